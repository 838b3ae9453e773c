#pragma once

#include <memory>

class AudioCapture;
class SpeechPermissions;
class SpeechRecognizerFactory;

struct SpeechBackends {
    std::unique_ptr<AudioCapture> audioCapture;
    std::unique_ptr<SpeechRecognizerFactory> recognizers;
    std::unique_ptr<SpeechPermissions> permissions;

    SpeechBackends();
    SpeechBackends(SpeechBackends&&) noexcept;
    SpeechBackends& operator=(SpeechBackends&&) noexcept;
    ~SpeechBackends();
};

// The one place that picks the desktop's backends for dictation. Cheap: no
// device is opened and no model is loaded until the first dictation.
SpeechBackends defaultSpeechBackends();
