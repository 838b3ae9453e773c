#pragma once

#include "SpeechBackends.h"

#include <functional>

// Where dictation gets its capture and recogniser when they are not handed to
// it: they are loaded only when the first dictation asks for them.
class SpeechBackendLoader {
public:
    SpeechBackendLoader() = default;
    SpeechBackendLoader(const SpeechBackendLoader&) = delete;
    SpeechBackendLoader& operator=(const SpeechBackendLoader&) = delete;
    virtual ~SpeechBackendLoader() = default;

    // Starts loading, once; later calls are ignored. `loaded` is called once,
    // on any thread, when loading is over, however it went.
    virtual void load(std::function<void()> loaded) = 0;
    // Main thread, after `loaded`: the capture and the recognisers, or none
    // of them when loading failed. Only the first call hands them over.
    virtual SpeechBackends takeBackends() = 0;
};
