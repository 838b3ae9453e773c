// The dictation memory of the program as it runs: the speech module loaded at
// the first dictation, capture from a private PulseAudio server fed a
// recorded voice, the model freed after the program's own idle period (about
// a minute). Prints one line of figures in KiB: idle, after the dictation,
// and once the model has gone. bench/dictation-memory.sh runs it with
// "--program". With "--mappings" it also prints, per mapped file (or heap,
// anonymous, stack), how much more of it is resident once the model has gone
// than at idle: what the remaining growth is made of.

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

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Resident KiB per mapping name in /proc/self/smaps; unnamed mappings count
// as "[anon]".
QHash<QString, long> residentByMapping() {
    QHash<QString, long> byName;
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return byName;
    QString current;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.first().contains('-') && !fields.first().endsWith(':')) {
            current = fields.size() >= 6 ? QString::fromLocal8Bit(fields.mid(5).join(' '))
                                         : QStringLiteral("[anon]");
        } else if (fields.first() == "Rss:" && fields.size() >= 2) {
            byName[current] += fields.at(1).toLong();
        }
    }
    return byName;
}

void printGrowth(const QHash<QString, long>& before, const QHash<QString, long>& after) {
    QList<std::pair<long, QString>> growth;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const long delta = it.value() - before.value(it.key());
        if (delta != 0)
            growth.append({delta, it.key()});
    }
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key()) && it.value() != 0)
            growth.append({-it.value(), it.key()});
    }
    std::sort(growth.begin(), growth.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [kib, name] : growth)
        std::printf("mapping rss_kib=%ld %s\n", kib, qPrintable(name));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bool mappings = argc > 1 && std::strcmp(argv[1], "--mappings") == 0;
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
    const QHash<QString, long> idleMappings =
        mappings ? residentByMapping() : QHash<QString, long>();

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
    if (mappings)
        printGrowth(idleMappings, residentByMapping());

    std::printf("idle_kib=%ld loaded_kib=%ld released_kib=%ld idle_pss_kib=%ld "
                "loaded_pss_kib=%ld released_pss_kib=%ld left_kib=%ld left_pss_kib=%ld "
                "left_anon_kib=%ld released_after_ms=%lld text=\"%s\"\n",
                idle, loaded, released, idlePss, loadedPss, releasedPss, released - idle,
                releasedPss - idlePss, leftAnon, static_cast<long long>(releasedAfterMs),
                qPrintable(text));
    std::fflush(stdout);
    return text.isEmpty() ? 1 : 0;
}
