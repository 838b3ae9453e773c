// The longest time the main thread is held up by one save, at 10,000 and
// 100,000 notes: the delayed save, written on the writer's thread, beside
// the same save made on the main thread (save(), what every save did
// before), in alternating rounds of one run.
//
// A timer with no interval runs on every pass of the event loop and records
// the longest gap between two passes, from the edit that makes the save due
// until the save's outcome has been taken over. Each round edits one note,
// so every save writes. Beside them: the same loop with nothing to do (the
// machine's own noise), and keys pressed while a write is under way. Also
// measured: what handing the list to the writer costs (a copy that shares
// the data), and what an edit made while the list is still shared costs
// (the list is then copied once; the writer makes its own copy at once to
// keep that window short).
//
//   bench_save_stall [rounds [hand-off]]    (default 15 rounds; "hand-off"
//   measures only the hand-off, at 100,000 notes, for a profile)
#include "DurableFile.h"
#include "NoteStore.h"
#include "StoreDocument.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr Timestamp kNow = 1700000000;

QList<Note> makeNotes(int count) {
    const QString text = u"Call the plumber about the kitchen tap \u2014 ask for Tuesday "
                         "morning; bring the receipt from the caf\u00e9. "_s;
    QList<Note> notes;
    notes.reserve(count);
    for (int i = 0; i < count; ++i) {
        const Timestamp edited = kNow - 60.0 * i;
        notes.append(
            Note{newNoteID(), text + QString::number(i), edited - 3600, edited, i % 7 == 0});
    }
    return notes;
}

struct Spread {
    double min = 0, q1 = 0, median = 0, q3 = 0, max = 0;
};

Spread spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        const double position = q * double(values.size() - 1);
        const size_t low = size_t(position);
        const size_t high = std::min(low + 1, values.size() - 1);
        return values[low] + (values[high] - values[low]) * (position - double(low));
    };
    return {values.front(), at(0.25), at(0.5), at(0.75), values.back()};
}

void print(const char* what, const Spread& s, const char* unit) {
    std::printf("  %-48s median %9.4f %s   quartiles %9.4f – %9.4f   min–max %9.4f – %9.4f\n", what,
                s.median, unit, s.q1, s.q3, s.min, s.max);
}

// A store on its own document of `count` notes.
struct Subject {
    QTemporaryDir dir;
    std::unique_ptr<NoteStore> store;
    qsizetype index = 0;
    int edits = 0;

    Subject(const QList<Note>& notes, int saveDelayMs) {
        StoreEnvironment env;
        env.dataHome = dir.path();
        env.libraryHome = dir.path();
        env.clock = [] { return kNow; };
        env.saveDelayMs = saveDelayMs;
        DurableFile::makeFolder(dir.filePath(u"Cardwick"_s));
        DurableFile::write(dir.filePath(u"Cardwick/notes.json"_s),
                           *StoreDocument::encode(notes, {}));
        store = std::make_unique<NoteStore>(env);
        index = store->notes().size() / 2;
    }
    void edit() {
        Note note = store->notes()[index];
        note.body += QString::number(++edits % 10);
        store->setNote(index, note);
    }
};

struct Round {
    double longestGapMs = 0;
    // The most CPU time the main thread spent between two passes: its own
    // work, without the time the machine's load kept it off a core.
    double longestBusyMs = 0;
    double totalMs = 0;
};

qint64 threadCpuNs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Runs the event loop, ticking on every pass, from `begin` until `done`,
// which is asked on each pass with the milliseconds since `begin`.
Round measure(const std::function<void()>& begin, const std::function<bool(double)>& done) {
    QElapsedTimer clock;
    QEventLoop loop;
    QTimer ticker;
    ticker.setInterval(0);
    qint64 last = 0;
    qint64 longest = 0;
    qint64 lastCpu = threadCpuNs();
    qint64 longestCpu = 0;
    qint64 begun = -1;
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        const qint64 now = clock.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        longest = std::max(longest, now - last);
        longestCpu = std::max(longestCpu, cpu - lastCpu);
        last = now;
        lastCpu = cpu;
        if (begun < 0) {
            begun = now;
            begin();
        } else if (done(double(now - begun) / 1e6)) {
            loop.quit();
        }
    });
    clock.start();
    ticker.start();
    loop.exec();
    return {double(longest) / 1e6, double(longestCpu) / 1e6, double(clock.nsecsElapsed()) / 1e6};
}

void stalls(int count, int rounds) {
    const QList<Note> notes = makeNotes(count);
    // The delayed save, due as soon as the loop runs again.
    Subject writer(notes, 0);
    // Never due: this one saves only when asked.
    Subject onMain(notes, 24 * 60 * 60 * 1000);

    const auto viaWriter = [&] {
        return measure([&] { writer.edit(); },
                       [&](double) { return !writer.store->hasPendingSave(); });
    };
    // Keys pressed while the write is under way, 2, 20 and 100 ms after it
    // became due: each makes the next save due as well.
    const auto typingMeanwhile = [&] {
        int pressed = 0;
        return measure([&] { writer.edit(); },
                       [&](double ms) {
                           if (pressed < 3 && ms >= (pressed == 0 ? 2 : pressed == 1 ? 20 : 100)) {
                               writer.edit();
                               ++pressed;
                           }
                           return pressed == 3 && !writer.store->hasPendingSave();
                       });
    };
    bool saved = false;
    const auto viaMain = [&] {
        saved = false;
        return measure(
            [&] {
                onMain.edit();
                QTimer::singleShot(0, [&] {
                    onMain.store->save();
                    saved = true;
                });
            },
            [&](double) { return saved; });
    };
    // The writer's thread starts with the first write; neither warm-up is counted.
    viaWriter();
    viaMain();

    // The same loop for as long, with nothing to do: what the machine's load
    // alone costs the main thread.
    const auto idle = [&](double ms) {
        QElapsedTimer since;
        since.start();
        return measure([] {}, [&](double) { return double(since.nsecsElapsed()) / 1e6 >= ms; });
    };

    std::vector<double> writerGap, writerTotal, mainGap, mainTotal, idleGap, typingGap;
    std::vector<double> writerBusy, mainBusy, idleBusy, typingBusy;
    for (int i = 0; i < rounds; ++i) {
        const Round w = viaWriter();
        const Round m = viaMain();
        writerGap.push_back(w.longestGapMs);
        writerTotal.push_back(w.totalMs);
        mainGap.push_back(m.longestGapMs);
        mainTotal.push_back(m.totalMs);
        const Round quiet = idle(w.totalMs);
        const Round typing = typingMeanwhile();
        idleGap.push_back(quiet.longestGapMs);
        typingGap.push_back(typing.longestGapMs);
        writerBusy.push_back(w.longestBusyMs);
        mainBusy.push_back(m.longestBusyMs);
        idleBusy.push_back(quiet.longestBusyMs);
        typingBusy.push_back(typing.longestBusyMs);
    }
    if (!writer.store->health().isFine() || !onMain.store->health().isFine())
        std::printf("  (a save failed: %s)\n",
                    qPrintable(writer.store->health().reason + onMain.store->health().reason));
    std::printf("%d notes, %d rounds, document %.1f MiB\n", count, rounds,
                double(StoreDocument::encode(notes, {})->size()) / (1 << 20));
    const Spread writerStall = spread(writerGap);
    const Spread mainStall = spread(mainGap);
    print("longest main-thread stall, writer thread", writerStall, "ms");
    print("longest main-thread stall, on the main thread", mainStall, "ms");
    print("longest gap, nothing to do, as long", spread(idleGap), "ms");
    print("longest stall, writer thread, typing meanwhile", spread(typingGap), "ms");
    std::printf("  of which the main thread's own CPU time:\n");
    print("writer thread", spread(writerBusy), "ms");
    print("on the main thread", spread(mainBusy), "ms");
    print("nothing to do", spread(idleBusy), "ms");
    print("writer thread, typing meanwhile", spread(typingBusy), "ms");
    print("edit to saved, writer thread", spread(writerTotal), "ms");
    print("edit to saved, on the main thread", spread(mainTotal), "ms");
    std::vector<double> ratios;
    for (size_t i = 0; i < writerGap.size(); ++i)
        ratios.push_back(writerGap[i] / mainGap[i]);
    print("stall ratio, writer / main, per round", spread(ratios), "  ");
}

// What the hand-off of the list costs, and an edit while the writer holds it.
void handOff(int count, int rounds) {
    const QList<Note> notes = makeNotes(count);
    QList<Note> held = notes;
    held.detach();
    std::vector<double> copyNs, detachMs;
    QElapsedTimer clock;
    for (int i = 0; i < rounds; ++i) {
        clock.start();
        QList<Note> handed = held;
        copyNs.push_back(double(clock.nsecsElapsed()));
        clock.start();
        held[count / 2].body += u'x';
        detachMs.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::printf("%d notes, hand-off\n", count);
    print("copy of the list handed to the writer", spread(copyNs), "ns");
    print("edit while the list is shared (copies it once)", spread(detachMs), "ms");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    if (argc > 2 && std::strcmp(argv[2], "hand-off") == 0) {
        handOff(100000, rounds);
        return 0;
    }
    for (const int count : {10000, 100000}) {
        stalls(count, rounds);
        handOff(count, rounds);
    }
    return 0;
}
