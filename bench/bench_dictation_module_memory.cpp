// The dictation memory of the program as it runs: the speech module loaded at
// the first dictation, capture from a private PulseAudio server fed a
// recorded voice, the model freed after the program's own idle period (about
// a minute). Prints one line of figures in KiB: idle, after the dictation,
// and once the model has gone. bench/dictation-memory.sh runs it with
// "--program".

#include "Dictation.h"
#include "SpeechModuleLoader.h"
#include "SpeechPermissions.h"

#include "../tests/PrivatePulseServer.h"
#include "ResidentMemory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QTest>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QFile voice(QStringLiteral(CARDWICK_GOFORWARD_RAW));
    if (!voice.open(QIODevice::ReadOnly))
        return 1;
    PrivatePulseServer server;
    const QString trouble = server.start();
    if (!trouble.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(trouble));
        return 1;
    }

    Dictation dictation(
        std::make_unique<SpeechModuleLoader>(QStringLiteral(CARDWICK_SPEECH_MODULE_PATH)), nullptr);
    QCoreApplication::processEvents();
    const long idle = residentKiB(), idlePss = proportionalKiB();
    const long idleAnon = procKiB("/proc/self/status", "RssAnon");

    dictation.start();
    QElapsedTimer timer;
    timer.start();
    while (dictation.runState() != Dictation::RunState::Running && timer.elapsed() < 30000)
        QTest::qWait(10);
    QTest::qWait(300); // lets the stream connect before the voice begins
    server.feed(voice.readAll() + QByteArray(16000, '\0'));
    while (!dictation.transcript().contains(QStringLiteral("go forward ten meters"),
                                            Qt::CaseInsensitive) &&
           timer.elapsed() < 60000)
        QTest::qWait(10);
    const QString text = dictation.stop();
    QTest::qWait(100);
    const long loaded = residentKiB(), loadedPss = proportionalKiB();

    // The model is gone when most of what it added has gone back.
    QElapsedTimer idleTimer;
    idleTimer.start();
    while (residentKiB() > loaded - (loaded - idle) / 2 && idleTimer.elapsed() < 120000)
        QTest::qWait(200);
    const qint64 releasedAfterMs = idleTimer.elapsed();
    QTest::qWait(500);
    const long released = residentKiB(), releasedPss = proportionalKiB();
    // What stays: heap, or the pages of the libraries the module mapped.
    const long leftAnon = procKiB("/proc/self/status", "RssAnon") - idleAnon;

    std::printf("idle_kib=%ld loaded_kib=%ld released_kib=%ld idle_pss_kib=%ld "
                "loaded_pss_kib=%ld released_pss_kib=%ld left_kib=%ld left_pss_kib=%ld "
                "left_anon_kib=%ld released_after_ms=%lld text=\"%s\"\n",
                idle, loaded, released, idlePss, loadedPss, releasedPss, released - idle,
                releasedPss - idlePss, leftAnon, static_cast<long long>(releasedAfterMs),
                qPrintable(text));
    std::fflush(stdout);
    return text.isEmpty() ? 1 : 0;
}
