// How long the grid takes to rebuild for many notes.
//
//   bench_grid --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
//
// Reload: one reload of a grid already showing the same number of notes, as
// when the user enters grid mode again (the old thumbnails go, new ones
// come). ReloadAndPaint adds what the event loop does before the user sees
// the grid: the new widgets' posted polish requests and the first paint.
// Between iterations the posted events are delivered, as the event loop
// would; left queued, every deletion would scan them all.

#include "GridContentView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>

#include <benchmark/benchmark.h>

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

void reload(benchmark::State& state, bool paint) {
    const QList<Note> notes = makeNotes(int(state.range(0)));
    GridContentView grid;
    grid.resize(460, 280);
    grid.show();
    QImage card(grid.size(), QImage::Format_ARGB32_Premultiplied);
    grid.reload(notes, notes.first().id);
    settle();
    for (auto _ : state) {
        grid.reload(notes, notes.first().id);
        if (paint) {
            QCoreApplication::sendPostedEvents();
            grid.render(&card);
        }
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
} // namespace

// Every iteration also waits for the event loop, untimed: keep the runs short.
BENCHMARK(BM_Reload)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(0.2);
BENCHMARK(BM_ReloadAndPaint)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.2);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
