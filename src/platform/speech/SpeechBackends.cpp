#include "SpeechBackends.h"

#include "AudioCapture.h"
#include "DesktopSpeechPermissions.h"
#include "PocketSphinxRecognizer.h"
#include "QtAudioCapture.h"

SpeechBackends::SpeechBackends() = default;
SpeechBackends::SpeechBackends(SpeechBackends&&) noexcept = default;
SpeechBackends& SpeechBackends::operator=(SpeechBackends&&) noexcept = default;
SpeechBackends::~SpeechBackends() = default;

SpeechBackends defaultSpeechBackends() {
    SpeechBackends backends;
    backends.audioCapture = std::make_unique<QtAudioCapture>();
    backends.recognizers = std::make_unique<PocketSphinxRecognizerFactory>();
    backends.permissions = std::make_unique<DesktopSpeechPermissions>();
    return backends;
}
