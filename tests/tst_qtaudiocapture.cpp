/*
 * Drives the capture class alone and then inside a whole dictation, against one sound server that
 * hears a recorded voice. The first slot loads the voice and starts the server, and the tests
 * share both. Qt Test runs the slots in the order they are declared, and the last test kills the
 * server, so a new test that needs it must come before that one. A test that feeds the voice first
 * waits until the server reports a recording.
 */
#include "DesktopSpeechPermissions.h"
#include "Dictation.h"
#include "PocketSphinxRecognizer.h"
#include "PrivatePulseServer.h"
#include "QtAudioCapture.h"

#include <QFile>
#include <QTest>

#include <mutex>

using namespace Qt::StringLiterals;

// The real capture path: Qt Multimedia talking to a private PulseAudio that
// hears a recorded voice.
class tst_QtAudioCapture final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void deliversWholeBuffersOfTheInput();
    void dictatesFromTheDefaultInput();
    void serverThatDiesEndsTheRunSilently();

private:
    PrivatePulseServer m_server;
    QByteArray m_voice;
};

void tst_QtAudioCapture::initTestCase() {
    QFile voice(QStringLiteral(CARDWICK_GOFORWARD_RAW));
    QVERIFY(voice.open(QIODevice::ReadOnly));
    m_voice = voice.readAll();
    // start() reports failure as text and success as an empty string. A skip raised in
    // initTestCase() skips every test of the class, with that text as the reason.
    const QString trouble = m_server.start();
    if (!trouble.isEmpty())
        QSKIP(qPrintable(trouble));
}

void tst_QtAudioCapture::cleanupTestCase() {
    // Also runs after the last test has killed the server itself, so kill() must bear a second
    // call.
    m_server.kill();
}

void tst_QtAudioCapture::deliversWholeBuffersOfTheInput() {
    QtAudioCapture capture;
    // Guards sizes, received and ended, which the callbacks write while the test thread polls
    // them.
    std::mutex mutex;
    std::vector<qsizetype> sizes;
    QByteArray received;
    bool ended = false;
    QVERIFY(capture.installTap(
        1024,
        [&](std::span<const qint16> frames) {
            std::lock_guard lock(mutex);
            sizes.push_back(qsizetype(frames.size()));
            received.append(reinterpret_cast<const char*>(frames.data()),
                            qsizetype(frames.size_bytes()));
        },
        [&] {
            std::lock_guard lock(mutex);
            ended = true;
        }));
    // A second tap is refused while the first is in place.
    QVERIFY(!capture.installTap(
        1024, [](std::span<const qint16>) {}, nullptr));
    QVERIFY(capture.start());
    QTRY_VERIFY_WITH_TIMEOUT(m_server.isRecording(), 30000); // the voice must find the stream
    m_server.feed(m_voice);
    // A buffer is 1024 frames of 2 bytes, so only whole multiples of 2048 bytes can be awaited. A
    // voice of 5000 bytes would give 4096, and waiting for the rest could time out.
    const qsizetype wanted = m_voice.size() / 2048 * 2048;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            std::lock_guard lock(mutex);
            return received.size() >= wanted;
        }(),
        30000);
    capture.stop();
    capture.removeTap();

    std::lock_guard lock(mutex);
    // A stop asked for by the caller must not be reported as an end of the input.
    QVERIFY(!ended);
    for (qsizetype size : sizes)
        QCOMPARE(size, 1024);
    // The voice arrives unchanged, after whatever silence the server sent first.
    const QByteArray head = m_voice.mid(8000, 4096);
    // The 4096 bytes are longer than one 2048-byte buffer, so a match also proves that nothing was
    // lost or repeated where two buffers meet.
    QVERIFY(received.contains(head));
}

void tst_QtAudioCapture::dictatesFromTheDefaultInput() {
    // Stays the process default, so the next test runs under it too.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Dictation dictation(std::make_unique<QtAudioCapture>(),
                        std::make_unique<PocketSphinxRecognizerFactory>(),
                        std::make_unique<DesktopSpeechPermissions>());
    QStringList partials;
    dictation.onPartialResult = [&partials](const QString& text) { partials.append(text); };
    dictation.start();
    QTRY_COMPARE(dictation.runState(), Dictation::RunState::Running);
    QTRY_VERIFY_WITH_TIMEOUT(m_server.isRecording(), 30000);
    // The zero bytes add 8000 silent frames after the last word.
    m_server.feed(m_voice + QByteArray(16000, '\0'));
    QTRY_VERIFY_WITH_TIMEOUT(
        dictation.transcript().contains(u"go forward ten meters"_s, Qt::CaseInsensitive), 60000);
    QVERIFY(partials.size() >= 2);
    QCOMPARE(dictation.runState(), Dictation::RunState::Running);
    // stop() returns the text that was last handed out as a partial result.
    QCOMPARE(dictation.stop(), partials.constLast());
}

void tst_QtAudioCapture::serverThatDiesEndsTheRunSilently() {
    Dictation dictation(std::make_unique<QtAudioCapture>(),
                        std::make_unique<PocketSphinxRecognizerFactory>(),
                        std::make_unique<DesktopSpeechPermissions>());
    dictation.start();
    QTRY_COMPARE(dictation.runState(), Dictation::RunState::Running);
    QTRY_VERIFY_WITH_TIMEOUT(m_server.isRecording(), 30000);
    QVERIFY(m_server.kill());
    QTRY_COMPARE_WITH_TIMEOUT(dictation.runState(), Dictation::RunState::Ended, 30000);
    // No voice was fed before the server died, so there is no text to return.
    QCOMPARE(dictation.stop(), QString());

    // The next press finds no server and gives up just as quietly.
    dictation.start();
    QTRY_VERIFY_WITH_TIMEOUT(dictation.runState() != Dictation::RunState::Running, 30000);
    dictation.stop();
}

QTEST_GUILESS_MAIN(tst_QtAudioCapture)
#include "tst_qtaudiocapture.moc"
