/*
 * Defaults these members here, where both pointed-to types are complete, as deleting through
 * unique_ptr requires.
 */
#include "SpeechBackends.h"

#include "AudioCapture.h"
#include "SpeechRecognizer.h"

SpeechBackends::SpeechBackends() = default;
SpeechBackends::SpeechBackends(SpeechBackends&&) noexcept = default;
SpeechBackends& SpeechBackends::operator=(SpeechBackends&&) noexcept = default;
SpeechBackends::~SpeechBackends() = default;
