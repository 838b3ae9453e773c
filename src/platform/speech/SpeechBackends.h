#pragma once

#include <memory>

class AudioCapture;
class SpeechRecognizerFactory;

// The capture and the recognisers that one Dictation runs on.
struct SpeechBackends {
    std::unique_ptr<AudioCapture> audioCapture;
    std::unique_ptr<SpeechRecognizerFactory> recognizers;

    SpeechBackends();
    SpeechBackends(SpeechBackends&&) noexcept;
    SpeechBackends& operator=(SpeechBackends&&) noexcept;
    ~SpeechBackends();
};
