#pragma once

#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>

// Milestones of the start, for profiling it: with CARDWICK_TRACE_STARTUP set,
// each is written to standard error with the milliseconds since main began.
// Where the variable holds the CLOCK_MONOTONIC time of the exec in
// nanoseconds (bench/startup_probe --trace sets it), the time from the exec
// to main comes first. Only the fixed milestone names are written, never
// anything of the notes.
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
    if (!enabled())
        return;
    clock().start();
    const long long exec = std::atoll(std::getenv("CARDWICK_TRACE_STARTUP"));
    timespec now{};
    if (exec > 0 && ::clock_gettime(CLOCK_MONOTONIC, &now) == 0)
        std::fprintf(stderr, "cardwick: start %8.2f ms  main, after the exec\n",
                     double(now.tv_sec * 1000000000LL + now.tv_nsec - exec) / 1e6);
}

inline void mark(const char* milestone) {
    if (enabled())
        std::fprintf(stderr, "cardwick: start %8.2f ms  %s\n", double(clock().nsecsElapsed()) / 1e6,
                     milestone);
}

} // namespace StartupTrace
