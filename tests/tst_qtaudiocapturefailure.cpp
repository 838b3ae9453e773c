#include "DesktopSpeechPermissions.h"
#include "Dictation.h"
#include "PocketSphinxRecognizer.h"
#include "QtAudioCapture.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// Built twice: Qt Multimedia connects to the sound server once per process,
// so a server that is missing and one that hangs each need a process.
class tst_QtAudioCaptureFailure final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
#if CARDWICK_HUNG_SERVER
    void hungServerNeverBlocksTheMainThread();
#else
    void missingServerEndsTheRunSilently();
#endif

private:
    QTemporaryDir m_dir;
    int m_listener = -1;
};

void tst_QtAudioCaptureFailure::initTestCase() {
    QVERIFY(m_dir.isValid());
    const QByteArray socketPath = QFile::encodeName(m_dir.filePath(u"native"_s));
#if CARDWICK_HUNG_SERVER
    // Accepts connections into its backlog and never says a word.
    m_listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(m_listener >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    QVERIFY(size_t(socketPath.size()) < sizeof(address.sun_path));
    memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    QCOMPARE(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    QCOMPARE(::listen(m_listener, 16), 0);
#endif
    qputenv("PULSE_SERVER", "unix:" + socketPath);
}

void tst_QtAudioCaptureFailure::cleanupTestCase() {
    if (m_listener >= 0)
        ::close(m_listener);
}

#if CARDWICK_HUNG_SERVER
void tst_QtAudioCaptureFailure::hungServerNeverBlocksTheMainThread() {
    QtAudioCapture capture;
    std::atomic<int> buffers = 0;
    std::atomic<bool> ended = false;
    QVERIFY(capture.installTap(
        1024, [&buffers](std::span<const qint16>) { ++buffers; }, [&ended] { ended = true; }));
    QVERIFY(capture.start());

    // The main thread keeps turning while the capture thread waits on the server.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, this, [&ticks] { ++ticks; });
    timer.start(50);
    QTRY_VERIFY(ticks >= 10);
    // Still waiting: the server has not been given up on yet.
    QVERIFY(!ended);
    capture.stop();
    capture.removeTap();
    QCOMPARE(buffers.load(), 0);

    Dictation dictation(std::make_unique<QtAudioCapture>(),
                        std::make_unique<PocketSphinxRecognizerFactory>(),
                        std::make_unique<DesktopSpeechPermissions>());
    dictation.start();
    QTRY_COMPARE(dictation.runState(), Dictation::RunState::Running);
    const int before = ticks;
    QTRY_VERIFY(ticks >= before + 5);
    QCOMPARE(dictation.stop(), QString());
}
#else
void tst_QtAudioCaptureFailure::missingServerEndsTheRunSilently() {
    QtAudioCapture capture;
    std::atomic<int> buffers = 0;
    std::atomic<bool> ended = false;
    QVERIFY(capture.installTap(
        1024, [&buffers](std::span<const qint16>) { ++buffers; }, [&ended] { ended = true; }));
    QVERIFY(capture.start());
    QTRY_VERIFY_WITH_TIMEOUT(ended.load(), 30000);
    QCOMPARE(buffers.load(), 0);
    capture.removeTap();

    Dictation dictation(std::make_unique<QtAudioCapture>(),
                        std::make_unique<PocketSphinxRecognizerFactory>(),
                        std::make_unique<DesktopSpeechPermissions>());
    QStringList partials;
    dictation.onPartialResult = [&partials](const QString& text) { partials.append(text); };
    dictation.start();
    QTRY_COMPARE_WITH_TIMEOUT(dictation.runState(), Dictation::RunState::Ended, 30000);
    QVERIFY(partials.isEmpty());
    QCOMPARE(dictation.stop(), QString());
}
#endif

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    tst_QtAudioCaptureFailure test;
    const int result = QTest::qExec(&test, argc, argv);
#if CARDWICK_HUNG_SERVER
    // The capture thread still waits on the server while holding a lock of
    // Qt Multimedia that the library's exit handlers take; skip them.
    fflush(stdout);
    fflush(stderr);
    _exit(result);
#else
    return result;
#endif
}

#include "tst_qtaudiocapturefailure.moc"
