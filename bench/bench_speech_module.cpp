// What loading the speech module costs at the first dictation: the time to
// open it (off the main thread), the time to make the backends (on it), and
// the resident memory it adds. Prints one line of figures; the process must
// not link the speech libraries itself. bench/speech-module.sh repeats it.

#include "AudioCapture.h"
#include "SpeechModuleLoader.h"
#include "SpeechRecognizer.h"

#include "ResidentMemory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QThread>

#include <atomic>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const long bare = residentKiB();

    SpeechModuleLoader loader(QStringLiteral(CARDWICK_SPEECH_MODULE_PATH));
    std::atomic<qint64> openNs = -1;
    QElapsedTimer timer;
    timer.start();
    loader.load([&] { openNs = timer.nsecsElapsed(); });
    while (openNs < 0)
        QThread::usleep(100);
    timer.restart();
    SpeechBackends backends = loader.takeBackends();
    const qint64 makeNs = timer.nsecsElapsed();
    const bool made =
        backends.audioCapture && backends.recognizers &&
        backends.recognizers->recognizer(QLocale(QLocale::English, QLocale::UnitedStates));
    const long loaded = residentKiB();

    std::printf("open_us=%lld make_us=%lld bare_kib=%ld loaded_kib=%ld module_kib=%ld\n",
                static_cast<long long>(openNs / 1000), static_cast<long long>(makeNs / 1000), bare,
                loaded, loaded - bare);
    return made ? 0 : 1;
}
