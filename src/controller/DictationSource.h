#pragma once

#include <QString>

#include <functional>

// What the card needs of a dictation engine: start on Alt down, stop on Alt up
// with the final transcript, and the text recognised so far as it grows.
class DictationSource {
public:
    virtual ~DictationSource() = default;

    // Returns at once; results arrive later through onPartialResult.
    virtual void start() = 0;
    // The last recognised text; empty when nothing was recognised. Audio
    // heard before the call may still be in recognition: see onFinalResult.
    virtual QString stop() = 0;

    // The whole text recognised since start(), delivered on the main thread.
    std::function<void(const QString&)> onPartialResult;
    // Taken by each stop() for the dictation it ends: called once, later, on
    // the main thread, with that dictation's whole text when recognising what
    // was heard before the stop changed it.
    std::function<void(const QString&)> onFinalResult;
};
