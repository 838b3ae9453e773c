#include "DesktopSpeechPermissions.h"
#include "Dictation.h"
#include "PocketSphinxRecognizer.h"
#include "QtAudioCapture.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;

// The real capture path: Qt Multimedia talking to a private PulseAudio whose
// default source is a pipe that the test fills with a recorded voice.
class tst_QtAudioCapture final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void deliversWholeBuffersOfTheInput();
    void dictatesFromTheDefaultInput();
    void serverThatDiesEndsTheRunSilently();

private:
    void feedPipe(const QByteArray& audio);

    QTemporaryDir m_dir;
    QProcess m_server;
    QByteArray m_voice;
};

void tst_QtAudioCapture::initTestCase() {
    const QString pulseaudio = QStandardPaths::findExecutable(u"pulseaudio"_s);
    if (pulseaudio.isEmpty())
        QSKIP("pulseaudio is not installed");
    QFile voice(QStringLiteral(CARDWICK_GOFORWARD_RAW));
    QVERIFY(voice.open(QIODevice::ReadOnly));
    m_voice = voice.readAll();

    QVERIFY(m_dir.isValid());
    const QString config = m_dir.filePath(u"server.pa"_s);
    QFile script(config);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(
        QStringLiteral("load-module module-native-protocol-unix socket=%1 auth-anonymous=1\n"
                       "load-module module-pipe-source source_name=voice file=%2 "
                       "format=s16le rate=16000 channels=1\n"
                       "set-default-source voice\n")
            .arg(m_dir.filePath(u"native"_s), m_dir.filePath(u"pipe"_s))
            .toUtf8());
    script.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_s, m_dir.path());
    env.insert(u"XDG_RUNTIME_DIR"_s, m_dir.path());
    env.insert(u"XDG_CONFIG_HOME"_s, m_dir.path());
    env.remove(u"PULSE_SERVER"_s);
    m_server.setProcessEnvironment(env);
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    m_server.start(pulseaudio,
                   {u"-n"_s, u"-F"_s, config, u"--daemonize=no"_s, u"--exit-idle-time=-1"_s,
                    u"--use-pid-file=no"_s, u"--disable-shm=yes"_s});
    if (!m_server.waitForStarted())
        QSKIP("the private PulseAudio server did not start");
    for (int i = 0; i < 200 && !QFile::exists(m_dir.filePath(u"pipe"_s)); ++i)
        QTest::qWait(50);
    if (!QFile::exists(m_dir.filePath(u"pipe"_s)))
        QSKIP(qPrintable(u"the private PulseAudio server did not come up: "_s +
                         QString::fromLocal8Bit(m_server.readAll())));
    // Before Qt Multimedia first looks for a server.
    qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(m_dir.filePath(u"native"_s)));
}

void tst_QtAudioCapture::cleanupTestCase() {
    if (m_server.state() != QProcess::NotRunning) {
        m_server.kill();
        m_server.waitForFinished();
    }
}

void tst_QtAudioCapture::feedPipe(const QByteArray& audio) {
    const QByteArray path = QFile::encodeName(m_dir.filePath(u"pipe"_s));
    // The server holds the pipe open for reading, so this never waits long.
    std::thread([path, audio] {
        const int fd = ::open(path.constData(), O_WRONLY);
        if (fd < 0)
            return;
        qsizetype written = 0;
        while (written < audio.size()) {
            const ssize_t n =
                ::write(fd, audio.constData() + written, size_t(audio.size() - written));
            if (n <= 0)
                break;
            written += n;
        }
        ::close(fd);
    }).detach();
}

void tst_QtAudioCapture::deliversWholeBuffersOfTheInput() {
    QtAudioCapture capture;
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
    QVERIFY(!capture.installTap(
        1024, [](std::span<const qint16>) {}, nullptr));
    QVERIFY(capture.start());
    QTest::qWait(300); // lets the stream connect before the voice begins
    feedPipe(m_voice);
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
    QVERIFY(!ended);
    for (qsizetype size : sizes)
        QCOMPARE(size, 1024);
    // The voice arrives unchanged, after whatever silence the server sent first.
    const QByteArray head = m_voice.mid(8000, 4096);
    QVERIFY(received.contains(head));
}

void tst_QtAudioCapture::dictatesFromTheDefaultInput() {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Dictation dictation(std::make_unique<QtAudioCapture>(),
                        std::make_unique<PocketSphinxRecognizerFactory>(),
                        std::make_unique<DesktopSpeechPermissions>());
    QStringList partials;
    dictation.onPartialResult = [&partials](const QString& text) { partials.append(text); };
    dictation.start();
    QTRY_COMPARE(dictation.runState(), Dictation::RunState::Running);
    QTest::qWait(300);
    feedPipe(m_voice + QByteArray(16000, '\0'));
    QTRY_VERIFY_WITH_TIMEOUT(
        dictation.transcript().contains(u"go forward ten meters"_s, Qt::CaseInsensitive), 60000);
    QVERIFY(partials.size() >= 2);
    QCOMPARE(dictation.runState(), Dictation::RunState::Running);
    QCOMPARE(dictation.stop(), partials.constLast());
}

void tst_QtAudioCapture::serverThatDiesEndsTheRunSilently() {
    Dictation dictation(std::make_unique<QtAudioCapture>(),
                        std::make_unique<PocketSphinxRecognizerFactory>(),
                        std::make_unique<DesktopSpeechPermissions>());
    dictation.start();
    QTRY_COMPARE(dictation.runState(), Dictation::RunState::Running);
    QTest::qWait(300);
    m_server.kill();
    QVERIFY(m_server.waitForFinished());
    QTRY_COMPARE_WITH_TIMEOUT(dictation.runState(), Dictation::RunState::Ended, 30000);
    QCOMPARE(dictation.stop(), QString());

    // The next press finds no server and gives up just as quietly.
    dictation.start();
    QTRY_VERIFY_WITH_TIMEOUT(dictation.runState() != Dictation::RunState::Running, 30000);
    dictation.stop();
}

QTEST_GUILESS_MAIN(tst_QtAudioCapture)
#include "tst_qtaudiocapture.moc"
