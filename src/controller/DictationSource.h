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
    // The last recognised text; empty when nothing was recognised.
    virtual QString stop() = 0;

    // The whole text recognised since start(), delivered on the main thread.
    std::function<void(const QString&)> onPartialResult;
};
