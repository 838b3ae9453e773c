// Resident memory of a process with a Dictation that never ran, and of the
// same process once the first dictation has loaded the model. Prints one line
// of figures in KiB; bench/dictation-memory.sh repeats it and takes medians.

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

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const long bare = residentKiB();

    Dictation dictation(
        std::make_unique<RawFileAudioCapture>(QStringLiteral(CARDWICK_GOFORWARD_RAW)),
        std::make_unique<PocketSphinxRecognizerFactory>(),
        std::make_unique<DesktopSpeechPermissions>());
    // Idle with the real default backends too: nothing may load up front.
    Dictation defaults;
    QCoreApplication::processEvents();
    const long idle = residentKiB();

    QString text;
    dictation.onPartialResult = [&text](const QString& t) { text = t; };
    QElapsedTimer timer;
    timer.start();
    dictation.start();
    while (dictation.runState() != Dictation::RunState::Ended && timer.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const qint64 firstRunMs = timer.elapsed();
    dictation.stop();
    const long loaded = residentKiB();

    std::printf(
        "bare_kib=%ld idle_kib=%ld loaded_kib=%ld model_kib=%ld first_run_ms=%lld text=\"%s\"\n",
        bare, idle, loaded, loaded - idle, static_cast<long long>(firstRunMs), qPrintable(text));
    return text.isEmpty() ? 1 : 0;
}
