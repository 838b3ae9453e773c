#include "StoreWriter.h"

#include <pthread.h>

StoreWriter::StoreWriter(std::function<void()> onFinished)
    : m_onFinished(std::move(onFinished)) {}

StoreWriter::~StoreWriter() {
    {
        const std::scoped_lock lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void StoreWriter::start(StoreSave::Job job) {
    {
        const std::scoped_lock lock(m_mutex);
        m_job = std::move(job);
    }
    if (!m_thread.joinable()) {
        m_thread = std::thread([this] { serve(); });
        ::pthread_setname_np(m_thread.native_handle(), "cardwick-save");
    }
    m_changed.notify_all();
}

std::optional<StoreSave::Outcome> StoreWriter::take() {
    const std::scoped_lock lock(m_mutex);
    return std::exchange(m_outcome, std::nullopt);
}

StoreSave::Outcome StoreWriter::wait() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_outcome.has_value(); });
    return *std::exchange(m_outcome, std::nullopt);
}

void StoreWriter::serve() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || m_job.has_value(); });
        if (!m_job)
            return;
        std::optional<StoreSave::Job> job = std::exchange(m_job, std::nullopt);
        lock.unlock();
        // While the job shares the caller's lists, the caller's next change
        // in place copies them whole, on its thread (milliseconds at 100,000
        // notes). A copy made here at once keeps that window as short as
        // the copy, instead of the whole write.
        job->notes.detach();
        job->tombstones.detach();
        StoreSave::Outcome outcome = StoreSave::run(std::move(*job));
        job.reset();
        lock.lock();
        m_outcome = std::move(outcome);
        lock.unlock();
        m_changed.notify_all();
        if (m_onFinished)
            m_onFinished();
        lock.lock();
    }
}
