#pragma once

#include <QAnimationDriver>
#include <QCoreApplication>

#include <algorithm>

// Animation time that moves only when the test says so: every fade, shake,
// glide and hold of the program runs on it, whatever the machine's pace.
//
//   ManualAnimationDriver animations;   // installed for its lifetime
//   animations.advance(100);            // 100 ms on, in frame-sized steps
//
// Starting an animation takes two turns of the event loop in Qt (the
// animation timer registers, then the unified timer starts the driver);
// advance() lets them happen before and after each step, so that no step is
// lost and animations started by a completion run on in the same call.
class ManualAnimationDriver final : public QAnimationDriver {
public:
    static constexpr int frameMs = 16;

    explicit ManualAnimationDriver(QObject* parent = nullptr)
        : QAnimationDriver(parent) {
        install();
    }
    ~ManualAnimationDriver() override { uninstall(); }
    Q_DISABLE_COPY_MOVE(ManualAnimationDriver)

    // Qt adds this to the time the driver started at.
    qint64 elapsed() const override { return m_sinceStart; }

    void advance(int msecs) {
        settle();
        while (msecs > 0) {
            const int step = std::min(msecs, frameMs);
            msecs -= step;
            m_sinceStart += step;
            if (isRunning())
                advanceAnimation();
            settle();
        }
    }
    // Nothing moves by itself.
    void advance() override {}

protected:
    void start() override {
        m_sinceStart = 0;
        QAnimationDriver::start();
    }

private:
    static void settle() {
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
    }

    qint64 m_sinceStart = 0;
};
