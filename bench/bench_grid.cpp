// How long the grid takes to rebuild for many notes, and what it holds.
//
//   bench_grid --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
//   bench_grid --resident 100000      (one fresh grid; prints its memory)
//
// Reload: one reload of a grid already showing the same number of notes, as
// when the user enters grid mode again. ReloadAndPaint adds what the event loop does before the
// user sees the grid: the posted polish requests and the first paint. Between iterations the posted
// events are delivered, as the event loop would; left queued, every deletion would scan them all.
//
// --resident measures in a fresh process, where the allocator has no freed
// memory of an earlier grid to hand back: the growth of the resident set
// from just before the grid is made to after its first reload and paint,
// with the notes themselves made beforehand; it also prints that first
// reload and paint's time, which includes what the first paint of any
// window loads (fonts, style). bench/grid.sh repeats it.

#include "GridContentView.h"
#include "ResidentMemory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {
QList<Note> makeNotes(int count) {
    QList<Note> notes;
    notes.reserve(count);
    for (int i = 0; i < count; ++i) {
        Note note;
        note.id = newNoteID();
        note.body = u"Note %1: a line or two of text, as a quick note usually has, wrapping "
                    "onto a second line"_s.arg(i);
        note.createdAt = 1'700'000'000;
        // Shuffled edit times, so the sort has work to do.
        note.lastEditedAt = 1'700'000'000 + double((i * 7919) % count);
        note.isPinned = i % 17 == 0;
        notes.append(note);
    }
    return notes;
}

// Lets the event loop deliver what the reload posted and paint the window,
// as it would before the user acts again.
void settle() {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void reloadAndPaint(GridContentView& grid, const QList<Note>& notes, QImage& card) {
    grid.reload(notes, notes.first().id);
    QCoreApplication::sendPostedEvents();
    grid.render(&card);
}

void reload(benchmark::State& state, bool paint) {
    const QList<Note> notes = makeNotes(int(state.range(0)));
    GridContentView grid;
    grid.resize(460, 280);
    grid.show();
    QImage card(grid.size(), QImage::Format_ARGB32_Premultiplied);
    grid.reload(notes, notes.first().id);
    settle();
    for (auto _ : state) {
        if (paint)
            reloadAndPaint(grid, notes, card);
        else
            grid.reload(notes, notes.first().id);
        benchmark::DoNotOptimize(grid.thumbs().data());
        state.PauseTiming();
        settle();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Reload(benchmark::State& state) {
    reload(state, false);
}
void BM_ReloadAndPaint(benchmark::State& state) {
    reload(state, true);
}

int printResident(int count) {
    const QList<Note> notes = makeNotes(count);
    QImage card(QSize(460, 280), QImage::Format_ARGB32_Premultiplied);
    const long before = residentKiB();
    QElapsedTimer clock;
    clock.start();
    GridContentView grid;
    grid.resize(460, 280);
    grid.show();
    reloadAndPaint(grid, notes, card);
    const double firstMs = double(clock.nsecsElapsed()) / 1e6;
    settle();
    const long after = residentKiB();
    if (before < 0 || after < 0)
        return 1;
    std::printf("notes %d first_reload_paint_ms %.2f grid_kib %ld\n", count, firstMs,
                after - before);
    return 0;
}
} // namespace

// Every iteration also waits for the event loop, untimed: keep the runs short.
BENCHMARK(BM_Reload)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.2);
BENCHMARK(BM_ReloadAndPaint)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.2);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--resident") == 0)
        return printResident(std::atoi(argv[2]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
