/*
 * Checks that the speech libraries come in through a module loaded at run time and not with the
 * program, and that a module that can't be used leaves dictation idle. A loader is used in a fixed
 * order: load(), wait for its callback, then takeBackends(). The order of the slots matters too,
 * because the mapping test needs a process that has no speech library mapped yet and so must run
 * before any test that loads the real module.
 */
#include "AudioCapture.h"
#include "Dictation.h"
#include "PrivatePulseServer.h"
#include "SpeechModuleLoader.h"
#include "SpeechPermissions.h"
#include "SpeechRecognizer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace Qt::StringLiterals;

namespace {

// The speech libraries that only the module may bring in.
const QStringList speechLibraries = {u"libQt6Multimedia"_s, u"libpulse"_s, u"libpocketsphinx"_s};

// Searches the kernel's list of files mapped into this process. Names are matched as substrings,
// so version suffixes don't matter, and the result keeps the order of speechLibraries, which lets
// a test compare whole lists. If the list can't be read, the odd entry returned equals neither an
// empty list nor the full one, so both comparisons fail.
QStringList mappedSpeechLibraries() {
    QFile maps(u"/proc/self/maps"_s);
    if (!maps.open(QIODevice::ReadOnly))
        return {u"unreadable maps"_s};
    const QString text = QString::fromLocal8Bit(maps.readAll());
    QStringList found;
    for (const QString& library : speechLibraries) {
        if (text.contains(library))
            found.append(library);
    }
    return found;
}

// The program's loader, telling the test when its loading is over.
class WatchedLoader final : public SpeechBackendLoader {
public:
    explicit WatchedLoader(std::unique_ptr<SpeechBackendLoader> inner)
        : m_inner(std::move(inner)) {}
    // Wraps the callback to set the flag after loaded() has returned. Once isOver() is true the
    // hand-over is therefore already on its way, and the test needs only to process events. The
    // callback holds this, so the watcher must outlive the loading.
    void load(std::function<void()> loaded) override {
        m_inner->load([this, loaded = std::move(loaded)] {
            loaded(); // hands over to the main thread first
            m_over = true;
        });
    }
    SpeechBackends takeBackends() override { return m_inner->takeBackends(); }
    bool isOver() const { return m_over; }

private:
    std::unique_ptr<SpeechBackendLoader> m_inner;
    // Atomic because the loading thread sets it while the test thread polls it.
    std::atomic<bool> m_over = false;
};

} // namespace

// The speech module as the program loads it. This test links the loader
// alone, as the program does, so the module is what maps the libraries.
class tst_SpeechModule final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The recognizer is later asked for with QLocale(), which means the default set here.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void programLinksNoSpeechLibraryAndHasItsModule();
    void moduleMapsTheLibrariesOnlyOnceLoaded();
    void unusableModuleGivesNoBackends_data();
    void unusableModuleGivesNoBackends();
    void dictationOnMissingModuleDoesNothing();
    void firstDictationHearsTheVoiceThroughTheModule();
};

void tst_SpeechModule::programLinksNoSpeechLibraryAndHasItsModule() {
    // ldd also lists what the linked libraries need in turn, so an indirect link to a speech
    // library would be found as well.
    QProcess ldd;
    ldd.start(u"ldd"_s, {QStringLiteral(CARDWICK_BINARY)});
    QVERIFY(ldd.waitForFinished());
    const QString needed = QString::fromLocal8Bit(ldd.readAllStandardOutput());
    // Shows that ldd gave a real listing. With empty output, the checks for absent libraries would
    // pass without proving anything.
    QVERIFY2(needed.contains(u"libQt6Core"_s), qPrintable(needed));
    for (const QString& library : speechLibraries)
        QVERIFY2(!needed.contains(library), qPrintable(library));

    const QString module = QFileInfo(QStringLiteral(CARDWICK_BINARY))
                               .dir()
                               .absoluteFilePath(QStringLiteral(CARDWICK_SPEECH_MODULE_RELATIVE));
    // Must come before the comparison: canonicalFilePath() is empty for a file that doesn't exist,
    // and two empty paths would compare equal.
    QVERIFY2(QFileInfo(module).isFile(), qPrintable(module));
    QCOMPARE(QFileInfo(module).canonicalFilePath(),
             QFileInfo(QStringLiteral(CARDWICK_SPEECH_MODULE_PATH)).canonicalFilePath());
}

void tst_SpeechModule::moduleMapsTheLibrariesOnlyOnceLoaded() {
    // Holds only while nothing in this process has loaded the module. The same check after loading
    // then shows what the module brought in.
    QCOMPARE(mappedSpeechLibraries(), QStringList());
    SpeechModuleLoader loader(QStringLiteral(CARDWICK_SPEECH_MODULE_PATH));
    // Waiting on it blocks the main thread, so the callback has to arrive without help from the
    // event loop. The thread id is stored before the release, which makes it ready to read once
    // the wait succeeds.
    QSemaphore done;
    Qt::HANDLE loadingThread = nullptr;
    loader.load([&] {
        loadingThread = QThread::currentThreadId();
        done.release();
    });
    QVERIFY(done.tryAcquire(1, 30000));
    // Loading must not happen on the thread that asked for it.
    QVERIFY(loadingThread != QThread::currentThreadId());
    QCOMPARE(mappedSpeechLibraries(), speechLibraries);

    SpeechBackends backends = loader.takeBackends();
    QVERIFY(backends.audioCapture);
    QVERIFY(backends.recognizers);
    const auto recognizer = backends.recognizers->recognizer(QLocale());
    QVERIFY(recognizer);
    QVERIFY(recognizer->isAvailable());
    // The capture arrives unused, so its new owner can install the first tap.
    QVERIFY(!backends.audioCapture->isTapInstalled());
    // Handed over once: a second Dictation on the same loader gets nothing.
    SpeechBackends again = loader.takeBackends();
    QVERIFY(!again.audioCapture && !again.recognizers);
}

// An empty path stands for a file in the test's temporary directory, and empty content means that
// nothing is written there. The first row thus names a file that doesn't exist, the second a
// script under a library's name, and the third an existing library used where it lies.
void tst_SpeechModule::unusableModuleGivesNoBackends_data() {
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("path");
    QTest::newRow("missing") << QString() << QString();
    QTest::newRow("not a library") << u"#!/bin/sh\necho speech\n"_s << QString();
    // A real library that lacks the entry point.
    QTest::newRow("no entry point") << QString() << QStringLiteral(CARDWICK_QTCORE_PATH);
}

void tst_SpeechModule::unusableModuleGivesNoBackends() {
    QFETCH(QString, content);
    QFETCH(QString, path);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (path.isEmpty())
        path = dir.filePath(u"cardwick-speech.so"_s);
    // The file object lives only in this block, so it is flushed and closed before the loader
    // opens the path.
    if (!content.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content.toUtf8());
    }
    SpeechModuleLoader loader(path);
    QSemaphore done;
    // The callback must come after a failed load too; otherwise the wait below runs into its 30
    // seconds.
    loader.load([&] { done.release(); });
    QVERIFY(done.tryAcquire(1, 30000));
    SpeechBackends backends = loader.takeBackends();
    QVERIFY(!backends.audioCapture);
    QVERIFY(!backends.recognizers);
}

void tst_SpeechModule::dictationOnMissingModuleDoesNothing() {
    QTemporaryDir dir;
    auto loader = std::make_unique<WatchedLoader>(
        std::make_unique<SpeechModuleLoader>(dir.filePath(u"none.so"_s)));
    // Taken before the move, since the dictation owns the loader from then on. The pointer stays
    // usable only as long as the dictation keeps it.
    WatchedLoader* watched = loader.get();
    Dictation dictation(std::move(loader), nullptr);
    bool called = false;
    dictation.onPartialResult = [&called](const QString&) { called = true; };
    dictation.start();
    // However long loading takes, it ends with no run and no crash.
    QTRY_VERIFY_WITH_TIMEOUT(watched->isOver(), 30000);
    QCoreApplication::processEvents(); // the hand-over to the main thread
    // Idle and not Ended: without backends no run ever began.
    QCOMPARE(dictation.runState(), Dictation::RunState::Idle);
    QCOMPARE(dictation.stop(), QString());
    // A second press after the failed load must be just as harmless as the first.
    dictation.start();
    QCoreApplication::processEvents();
    QCOMPARE(dictation.runState(), Dictation::RunState::Idle);
    QCOMPARE(dictation.stop(), QString());
    QVERIFY(!called);
}

void tst_SpeechModule::firstDictationHearsTheVoiceThroughTheModule() {
    QFile voice(QStringLiteral(CARDWICK_GOFORWARD_RAW));
    QVERIFY(voice.open(QIODevice::ReadOnly));
    // Declared before the dictation, so it is destroyed after it and the server object outlives
    // the capture that records from it.
    PrivatePulseServer server;
    const QString trouble = server.start();
    if (!trouble.isEmpty())
        QSKIP(qPrintable(trouble));

    Dictation dictation(
        std::make_unique<SpeechModuleLoader>(QStringLiteral(CARDWICK_SPEECH_MODULE_PATH)), nullptr);
    QStringList partials;
    dictation.onPartialResult = [&partials](const QString& text) { partials.append(text); };
    dictation.start();
    // The first start has to load the module, so the state changes only later; the macro keeps
    // processing events until the hand-over has come through.
    QTRY_COMPARE(dictation.runState(), Dictation::RunState::Running);
    QTRY_VERIFY_WITH_TIMEOUT(server.isRecording(), 30000); // the voice must find the stream
    server.feed(voice.readAll() + QByteArray(16000, '\0'));
    QTRY_VERIFY_WITH_TIMEOUT(
        dictation.transcript().contains(u"go forward ten meters"_s, Qt::CaseInsensitive), 60000);
    // At least two partial results show that the text was passed on while it grew, not just once
    // at the end.
    QVERIFY(partials.size() >= 2);
    QCOMPARE(dictation.stop(), partials.constLast());
}

QTEST_GUILESS_MAIN(tst_SpeechModule)
#include "tst_speechmodule.moc"
