#pragma once

#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>

// Milestones of the start, for profiling it: with CARDWICK_TRACE_STARTUP set,
// each is written to standard error with the milliseconds since main began.
// Only the fixed milestone names are written, never anything of the notes.
namespace StartupTrace {

inline QElapsedTimer& clock() {
    static QElapsedTimer timer;
    return timer;
}

inline bool enabled() {
    static const bool on = std::getenv("CARDWICK_TRACE_STARTUP") != nullptr;
    return on;
}

inline void begin() {
    if (enabled())
        clock().start();
}

inline void mark(const char* milestone) {
    if (enabled())
        std::fprintf(stderr, "cardwick: start %8.2f ms  %s\n", double(clock().nsecsElapsed()) / 1e6,
                     milestone);
}

} // namespace StartupTrace
