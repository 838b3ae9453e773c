#pragma once

#include "AudioCapture.h"

#include <mutex>

// The one tap of a capture, shared with the thread that feeds it. Calls into
// the tap happen under the lock, so removing it waits for a call in progress
// and no call starts afterwards.
class TapSlot {
public:
    // Returns the generation of the new tap, or 0 when one is installed.
    quint64 install(int framesPerBuffer, AudioCapture::Tap tap, AudioCapture::EndHandler onEnded) {
        std::lock_guard lock(m_mutex);
        if (m_tap)
            return 0;
        m_framesPerBuffer = framesPerBuffer;
        m_tap = std::move(tap);
        m_onEnded = std::move(onEnded);
        return ++m_generation;
    }

    void remove() {
        std::lock_guard lock(m_mutex);
        m_tap = nullptr;
        m_onEnded = nullptr;
    }

    bool isInstalled() const {
        std::lock_guard lock(m_mutex);
        return bool(m_tap);
    }

    quint64 generation() const {
        std::lock_guard lock(m_mutex);
        return m_tap ? m_generation : 0;
    }

    int framesPerBuffer() const {
        std::lock_guard lock(m_mutex);
        return m_framesPerBuffer;
    }

    void feed(quint64 generation, std::span<const qint16> frames) {
        std::lock_guard lock(m_mutex);
        if (m_tap && generation == m_generation)
            m_tap(frames);
    }

    // Tells the tap's owner once that capture ended; a tap installed since
    // the capture began is not told.
    void end(quint64 generation) {
        AudioCapture::EndHandler onEnded;
        {
            std::lock_guard lock(m_mutex);
            if (generation != m_generation)
                return;
            onEnded = std::exchange(m_onEnded, nullptr);
        }
        if (onEnded)
            onEnded();
    }

private:
    mutable std::mutex m_mutex;
    int m_framesPerBuffer = 1024;
    AudioCapture::Tap m_tap;
    AudioCapture::EndHandler m_onEnded;
    quint64 m_generation = 0;
};
