/*
 * Plays a file of raw samples through the slot as a device would, for a tap installed before
 * start(). The constructor reads the whole file, and each start() feeds it from the beginning on a
 * new thread. stop() joins that thread.
 */
#include "RawFileAudioCapture.h"

#include "TapSlot.h"

#include <QFile>
#include <QtEndian>

#include <chrono>

RawFileAudioCapture::RawFileAudioCapture(const QString& path, Pace pace)
    : m_pace(pace)
    , m_slot(std::make_shared<TapSlot>()) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    // The division drops an odd last byte: 7 bytes give 3 samples.
    m_samples.resize(size_t(bytes.size()) / sizeof(qint16));
    for (size_t i = 0; i < m_samples.size(); ++i)
        m_samples[i] = qFromLittleEndian<qint16>(bytes.constData() + i * sizeof(qint16));
}

RawFileAudioCapture::~RawFileAudioCapture() {
    stop();
}

bool RawFileAudioCapture::installTap(int framesPerBuffer, Tap tap, EndHandler onEnded) {
    if (framesPerBuffer <= 0 || !tap)
        return false;
    return m_slot->install(framesPerBuffer, std::move(tap), std::move(onEnded)) != 0;
}

void RawFileAudioCapture::removeTap() {
    m_slot->remove();
}

bool RawFileAudioCapture::isTapInstalled() const {
    return m_slot->isInstalled();
}

bool RawFileAudioCapture::start() {
    if (m_samples.empty())
        return false;
    // Must come before m_stopping is reset, and assigning over a thread that is still joinable
    // would terminate the program.
    stop();
    ++m_startCount;
    m_stopping = false;
    m_thread = std::thread(&RawFileAudioCapture::feed, this, m_slot->generation());
    return true;
}

void RawFileAudioCapture::stop() {
    m_stopping = true;
    if (m_thread.joinable())
        m_thread.join();
}

void RawFileAudioCapture::feed(quint64 generation) {
    using Clock = std::chrono::steady_clock;
    const size_t frames = size_t(m_slot->framesPerBuffer());
    const auto began = Clock::now();
    size_t offset = 0;
    // Only whole buffers, as a device would deliver them.
    while (!m_stopping && offset + frames <= m_samples.size()) {
        if (m_pace == Pace::RealTime) {
            // A buffer is due when its last sample would have been recorded: 1024 samples at 16
            // kHz after 64,000 µs. Counting from the beginning keeps delays from adding up.
            const auto due =
                began + std::chrono::microseconds(qint64(offset + frames) * 1'000'000 / sampleRate);
            std::this_thread::sleep_until(due);
        }
        m_slot->feed(generation, std::span<const qint16>(m_samples.data() + offset, frames));
        offset += frames;
        if (onDelivered)
            onDelivered(qint64(offset));
    }
    // Only a recording that ran out reports its end; stop() stays silent.
    if (!m_stopping)
        m_slot->end(generation);
}
