// Resident memory of a process with a Dictation that never ran, of the same
// process once the first dictation has loaded the model, and once the
// recogniser has been idle for its idle period. Prints one line of figures in
// KiB; bench/dictation-memory.sh repeats it and takes medians.
// Usage: bench_dictation_memory [idle period in ms, default the program's own]

#include "DesktopSpeechPermissions.h"
#include "Dictation.h"
#include "PocketSphinxRecognizer.h"
#include "RawFileAudioCapture.h"

#include "ResidentMemory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QThread>

#include <cstdio>

namespace {

struct Figures {
    long rss;
    long pss;
};

Figures measure() {
    return {residentKiB(), proportionalKiB()};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const std::chrono::milliseconds idlePeriod =
        argc > 1 ? std::chrono::milliseconds(QByteArray(argv[1]).toLongLong())
                 : PocketSphinxRecognizer::defaultIdlePeriod;
    const long bare = residentKiB();

    auto* factory = new PocketSphinxRecognizerFactory(
        PocketSphinxRecognizerFactory::defaultModelRoots(), idlePeriod);
    Dictation dictation(
        std::make_unique<RawFileAudioCapture>(QStringLiteral(CARDWICK_GOFORWARD_RAW)),
        std::unique_ptr<SpeechRecognizerFactory>(factory),
        std::make_unique<DesktopSpeechPermissions>());
    // Idle with the real default backends too: nothing may load up front.
    Dictation defaults;
    QCoreApplication::processEvents();
    const Figures idle = measure();

    QString text;
    dictation.onPartialResult = [&text](const QString& t) { text = t; };
    QElapsedTimer timer;
    timer.start();
    dictation.start();
    while (dictation.runState() != Dictation::RunState::Ended && timer.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const qint64 firstRunMs = timer.elapsed();
    dictation.stop();
    const Figures loaded = measure();

    // The idle period counts from the end of the run; a little more lets the
    // decoder's thread free the model.
    auto recognizer = std::static_pointer_cast<PocketSphinxRecognizer>(
        factory->recognizer(QLocale(QLocale::English, QLocale::UnitedStates)));
    QElapsedTimer idleTimer;
    idleTimer.start();
    while (recognizer->isModelLoaded() && idleTimer.elapsed() < idlePeriod.count() + 30000)
        QThread::msleep(20);
    const qint64 releasedAfterMs = idleTimer.elapsed();
    const Figures released = measure();

    std::printf("bare_kib=%ld idle_kib=%ld loaded_kib=%ld released_kib=%ld "
                "idle_pss_kib=%ld loaded_pss_kib=%ld released_pss_kib=%ld "
                "model_kib=%ld left_kib=%ld left_pss_kib=%ld first_run_ms=%lld "
                "released_after_ms=%lld text=\"%s\"\n",
                bare, idle.rss, loaded.rss, released.rss, idle.pss, loaded.pss, released.pss,
                loaded.rss - idle.rss, released.rss - idle.rss, released.pss - idle.pss,
                static_cast<long long>(firstRunMs), static_cast<long long>(releasedAfterMs),
                qPrintable(text));
    return text.isEmpty() || recognizer->isModelLoaded() ? 1 : 0;
}
