#pragma once

#include "StoreSave.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

// Runs the store's saves on a thread of their own, one at a time.
//
// The thread starts with the first job. The caller hands the lists over
// sharing their data; the writer makes its own copy at once and frees what
// the job leaves on its own thread, so the caller's thread pays neither.
class StoreWriter final {
public:
    // `onFinished` runs on the writer's thread each time an outcome is ready.
    explicit StoreWriter(std::function<void()> onFinished);
    // Waits for the running job.
    ~StoreWriter();
    StoreWriter(const StoreWriter&) = delete;
    StoreWriter& operator=(const StoreWriter&) = delete;

    // Only when no job is running and no outcome waits to be taken.
    void start(StoreSave::Job job);
    // The outcome of the job started last, once it is ready.
    std::optional<StoreSave::Outcome> take();
    // Waits until the job started last has ended, then hands over its outcome.
    StoreSave::Outcome wait();

private:
    void serve();

    std::function<void()> m_onFinished;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<StoreSave::Job> m_job;
    std::optional<StoreSave::Outcome> m_outcome;
    bool m_stopping = false;
    std::thread m_thread;
};
