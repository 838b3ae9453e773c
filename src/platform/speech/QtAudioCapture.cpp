/*
 * Records 16-bit mono sound from the default input device and passes it on in buffers of the size
 * asked for with the tap. QtAudioCapture only posts work to a worker on the capture thread, where
 * it runs in the order of the start() and stop() calls. Both sides share the slot, and samples and
 * the end of a stream go out through it, marked with the generation read at start(). The tap
 * therefore has to be installed before start().
 */
#include "QtAudioCapture.h"

#include "SpeechLog.h"
#include "TapSlot.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QByteArray>
#include <QIODevice>
#include <QMediaDevices>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <cstring>
#include <vector>

// Lives on the capture thread; every Qt Multimedia object is made and used
// there.
class QtAudioCaptureWorker final : public QObject {
    Q_DISABLE_COPY_MOVE(QtAudioCaptureWorker)

public:
    explicit QtAudioCaptureWorker(std::shared_ptr<TapSlot> slot)
        : m_slot(std::move(slot)) {}

    void begin(quint64 generation) {
        // A start without a stop in between replaces the running stream and drops its leftover
        // samples.
        finish();
        // Set before the first way to fail, because abandon() passes it to the slot.
        m_generation = generation;
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        if (device.isNull()) {
            qCWarning(lcSpeech, "no microphone: the sound server offers no audio input");
            abandon();
            return;
        }
        QAudioFormat format;
        format.setSampleRate(AudioCapture::sampleRate);
        format.setChannelCount(1);
        format.setSampleFormat(QAudioFormat::Int16);
        // Read anew for each stream, so a tap installed with another buffer size gets it at the
        // next start.
        m_framesPerBuffer = m_slot->framesPerBuffer();
        m_source = new QAudioSource(device, format, this);
        QObject::connect(m_source, &QAudioSource::stateChanged, this, [this](QAudio::State) {
            if (!m_source || m_source->error() == QAudio::NoError)
                return;
            // Not from inside the source's own signal: abandoning deletes it.
            QMetaObject::invokeMethod(
                this,
                [this, generation = m_generation] {
                    // Once per failed stream: abandoning ends its state changes.
                    if (m_source && generation == m_generation) {
                        qCWarning(lcSpeech, "the recording stopped: %s",
                                  describe(m_source->error()));
                        abandon();
                    }
                },
                Qt::QueuedConnection);
        });
        QIODevice* io = m_source->start();
        // An error raised inside start() has also queued the check above. Abandoning here clears
        // m_source, so that check then does nothing and the end is reported once.
        if (!io || !m_source || m_source->error() != QAudio::NoError) {
            qCWarning(lcSpeech, "cannot record from %s: %s", qPrintable(device.description()),
                      m_source ? describe(m_source->error()) : "the source went away");
            abandon();
            return;
        }
        m_io = io;
        QObject::connect(io, &QIODevice::readyRead, this, &QtAudioCaptureWorker::drain);
    }

    // Does nothing to the source when none is open, so it can be called at any time on the capture
    // thread. m_source is cleared before stop(), so a state change during the teardown finds no
    // source to report on.
    void finish() {
        if (m_source) {
            QAudioSource* source = std::exchange(m_source, nullptr);
            m_io = nullptr;
            source->disconnect(this);
            source->stop();
            delete source;
        }
        m_pending.clear();
    }

private:
    static const char* describe(QAudio::Error error) {
        switch (error) {
        case QAudio::NoError:
            return "no error";
        case QAudio::OpenError:
            return "the device would not open";
        case QAudio::IOError:
            return "reading from the device failed";
        case QAudio::UnderrunError:
            return "the device fell behind";
        case QAudio::FatalError:
            return "the sound server failed";
        }
        return "unknown error";
    }

    void drain() {
        // finish() cuts only the source's own signals, so readyRead may still arrive while it
        // stops the source; the cleared m_io turns that away.
        if (!m_io)
            return;
        const QByteArray bytes = m_io->readAll();
        const auto* samples = reinterpret_cast<const qint16*>(bytes.constData());
        m_pending.insert(m_pending.end(), samples,
                         samples + bytes.size() / qsizetype(sizeof(qint16)));
        const size_t whole = size_t(m_framesPerBuffer);
        size_t offset = 0;
        // With 2500 samples pending and buffers of 1024, this feeds those at 0 and 1024 and leaves
        // 452 for the next call. The offset never passes the size, so the unsigned subtraction
        // cannot wrap.
        while (m_pending.size() - offset >= whole) {
            m_slot->feed(m_generation, std::span<const qint16>(m_pending.data() + offset, whole));
            offset += whole;
        }
        m_pending.erase(m_pending.begin(), m_pending.begin() + qsizetype(offset));
    }

    // The stream is closed before the slot hears of the end, so whoever reacts to it finds the
    // device released.
    void abandon() {
        finish();
        m_slot->end(m_generation);
    }

    std::shared_ptr<TapSlot> m_slot;
    QAudioSource* m_source = nullptr;
    // Belongs to m_source and goes when that is deleted.
    QIODevice* m_io = nullptr;
    std::vector<qint16> m_pending;
    quint64 m_generation = 0;
    int m_framesPerBuffer = 1024;
};

namespace {

// One capture thread for the process: Qt Multimedia's PulseAudio engine is made
// on the thread that first asks for a device and works only while that thread
// runs its event loop.
class CaptureThread {
public:
    static QThread* instance() {
        static CaptureThread holder;
        return holder.m_thread;
    }

    ~CaptureThread() {
        // The event loop ends only after the call in progress returns, hence the wait. Deleting a
        // QThread that still runs would abort the program.
        m_thread->quit();
        // A sound server that hangs can hold the thread for good; then it is
        // left behind rather than freezing the exit.
        if (m_thread->wait(QDeadlineTimer(2000)))
            delete m_thread;
    }

private:
    CaptureThread()
        : m_thread(new QThread) {
        m_thread->setObjectName(QStringLiteral("Audio capture"));
        m_thread->start();
    }

    QThread* m_thread;
};

} // namespace

QtAudioCapture::QtAudioCapture()
    : m_slot(std::make_shared<TapSlot>()) {}

QtAudioCapture::~QtAudioCapture() {
    if (!m_worker)
        return;
    // Never waits: a worker stuck opening a stream goes when it comes back.
    QtAudioCaptureWorker* worker = m_worker;
    // Captures the worker and not this, which may be gone when the call runs. The worker's own
    // share of the slot keeps that alive until then.
    QMetaObject::invokeMethod(worker, [worker] {
        worker->finish();
        worker->deleteLater();
    });
}

bool QtAudioCapture::installTap(int framesPerBuffer, Tap tap, EndHandler onEnded) {
    // A size of zero would keep drain() looping without ever advancing.
    if (framesPerBuffer <= 0 || !tap)
        return false;
    return m_slot->install(framesPerBuffer, std::move(tap), std::move(onEnded)) != 0;
}

void QtAudioCapture::removeTap() {
    m_slot->remove();
}

bool QtAudioCapture::isTapInstalled() const {
    return m_slot->isInstalled();
}

bool QtAudioCapture::start() {
    if (!m_worker) {
        // Made without a parent, since Qt refuses to move an object that has one to another
        // thread.
        m_worker = new QtAudioCaptureWorker(m_slot);
        m_worker->moveToThread(CaptureThread::instance());
    }
    // Read here and not in begin(), which may run much later, so the stream carries the generation
    // current at this call.
    const quint64 generation = m_slot->generation();
    QtAudioCaptureWorker* worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker, generation] { worker->begin(generation); });
    return true;
}

// Returns before the stream is closed, so a buffer may still reach the slot afterwards.
void QtAudioCapture::stop() {
    if (!m_worker)
        return;
    QtAudioCaptureWorker* worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker] { worker->finish(); });
}
