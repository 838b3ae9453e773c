#pragma once

#include "SpeechPermissions.h"

// An unsandboxed Linux desktop has no prompt for either permission: both are
// granted. A sandboxed build answers through the desktop portal instead.
class DesktopSpeechPermissions final : public SpeechPermissions {
public:
    void requestMicrophoneAccess(std::function<void(bool granted)> completion) override;
    void requestSpeechRecognitionAuthorization(
        std::function<void(SpeechAuthorization)> completion) override;
};
