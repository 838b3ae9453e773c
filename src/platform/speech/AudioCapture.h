#pragma once

#include <QtGlobal>

#include <functional>
#include <span>

// The microphone as the dictation engine sees it: 16 kHz mono signed 16-bit
// audio, handed to one tap in buffers of a fixed number of frames.
class AudioCapture {
public:
    static constexpr int sampleRate = 16000;

    // Called on the capture's own thread with each buffer.
    using Tap = std::function<void(std::span<const qint16> frames)>;
    // Called once, on any thread, when capture ends by itself: the device
    // vanished, the sound server failed or did not answer, the source ran dry.
    using EndHandler = std::function<void()>;

    AudioCapture() = default;
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;
    virtual ~AudioCapture() = default;

    // Refuses (false) while a tap is installed: one capture feeds one run.
    virtual bool installTap(int framesPerBuffer, Tap tap, EndHandler onEnded) = 0;
    // Harmless without a tap. Once it returns, the tap is not called again.
    virtual void removeTap() = 0;
    virtual bool isTapInstalled() const = 0;

    // Returns at once. False only when capture plainly cannot start (no input
    // device); trouble found later is reported through the end handler.
    virtual bool start() = 0;
    // Harmless when not capturing. Never waits for the sound server.
    virtual void stop() = 0;
};
