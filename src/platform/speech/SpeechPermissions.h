#pragma once

#include <functional>

enum class SpeechAuthorization { NotDetermined, Denied, Restricted, Authorized };

// The two permission steps of dictation. Each completion is called once, on
// any thread.
class SpeechPermissions {
public:
    SpeechPermissions() = default;
    SpeechPermissions(const SpeechPermissions&) = delete;
    SpeechPermissions& operator=(const SpeechPermissions&) = delete;
    virtual ~SpeechPermissions() = default;

    virtual void requestMicrophoneAccess(std::function<void(bool granted)> completion) = 0;
    virtual void
    requestSpeechRecognitionAuthorization(std::function<void(SpeechAuthorization)> completion) = 0;
};
