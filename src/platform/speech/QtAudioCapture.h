#pragma once

#include "AudioCapture.h"

#include <memory>

class QtAudioCaptureWorker;
class TapSlot;

// The default input device through Qt Multimedia, on a thread of its own:
// opening a PulseAudio stream blocks until the server answers (libpulse gives
// up after 30 s), and that must never hold up the main thread. start()
// therefore always succeeds at once; no input device, or a server that is
// missing, fails or dies, ends capture through the end handler.
class QtAudioCapture final : public AudioCapture {
public:
    QtAudioCapture();
    ~QtAudioCapture() override;

    bool installTap(int framesPerBuffer, Tap tap, EndHandler onEnded) override;
    void removeTap() override;
    bool isTapInstalled() const override;
    bool start() override;
    void stop() override;

private:
    std::shared_ptr<TapSlot> m_slot;
    // Made at the first start(), so an idle program has no capture thread.
    QtAudioCaptureWorker* m_worker = nullptr;
};
