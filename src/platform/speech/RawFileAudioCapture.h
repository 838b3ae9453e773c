#pragma once

#include "AudioCapture.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class TapSlot;

// Capture from a recording of raw 16 kHz mono signed 16-bit little-endian
// samples, fed on a thread of its own and ending when the recording does.
// For tests and measurements, which need a voice without a microphone.
class RawFileAudioCapture final : public AudioCapture {
public:
    enum class Pace { AsFastAsPossible, RealTime };

    explicit RawFileAudioCapture(const QString& path, Pace pace = Pace::AsFastAsPossible);
    ~RawFileAudioCapture() override;

    bool isLoaded() const { return !m_samples.empty(); }
    qsizetype sampleCount() const { return qsizetype(m_samples.size()); }
    int startCount() const { return m_startCount; }

    // Called on the capture thread after each buffer went to the tap, with
    // the samples handed on so far.
    std::function<void(qint64 samplesDelivered)> onDelivered;

    bool installTap(int framesPerBuffer, Tap tap, EndHandler onEnded) override;
    void removeTap() override;
    bool isTapInstalled() const override;
    bool start() override;
    void stop() override;

private:
    void feed(quint64 generation);

    std::vector<qint16> m_samples;
    Pace m_pace;
    std::shared_ptr<TapSlot> m_slot;
    std::thread m_thread;
    std::atomic<bool> m_stopping = false;
    int m_startCount = 0;
};
