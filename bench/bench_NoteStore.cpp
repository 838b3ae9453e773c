// The store's hot paths at 10,000 notes and 10,000 tombstones: one keystroke,
// a load with its merge, a save with its encoding and durable write, next to
// QJsonDocument's parse of the same bytes.
#include "DurableFile.h"
#include "NoteMerge.h"
#include "NoteStore.h"
#include "StoreDocument.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int kCount = 10000;
constexpr Timestamp kNow = 1700000000;

// The data the benchmarks share. Note i was last edited 60 * i seconds before kNow and created an
// hour before that. Tombstone i dates from 100 * i seconds before kNow, so the oldest, number
// 9,999, lies 999,900 seconds back, about 11.6 days.
struct Fixture {
    QList<Note> notes;           // as the document holds them
    QList<Note> held;            // the store's copy: every tenth note edited since
    QList<Tombstone> tombstones; // of other notes, within the 30 days
    QByteArray bytes;

    Fixture() {
        const QString text = u"Call the plumber about the kitchen tap \u2014 ask for Tuesday "
                             "morning; bring the receipt from the caf\u00e9. "_s;
        for (int i = 0; i < kCount; ++i) {
            const Timestamp edited = kNow - 60.0 * i;
            notes.append(
                Note{newNoteID(), text + QString::number(i), edited - 3600, edited, i % 7 == 0});
            tombstones.append(Tombstone{newNoteID(), kNow - 100.0 * i});
        }
        // The two lists share their data until the first held[i] below detaches held, so notes
        // keeps the unedited texts.
        held = notes;
        for (int i = 0; i < kCount; i += 10) {
            held[i].body += u" (edited)"_s;
            // 30 seconds is half the step between neighbours, so the order by edit time stays:
            // note 10 moves from 600 to 570 seconds before kNow, while note 9 is at 540.
            held[i].lastEditedAt += 30;
        }
        // Encoded from notes, so the document lacks the 1,000 edits made to held.
        bytes = *StoreDocument::encode(notes, tombstones);
    }
};

// Built on the first call and then reused, so the newly made ids are the same for every benchmark
// of a run.
const Fixture& fixture() {
    static const Fixture f;
    return f;
}

void BM_Keystroke(benchmark::State& state) {
    QTemporaryDir dir;
    const Fixture& f = fixture();
    {
        // The enclosing block ends the store's life before dir removes the folder it works in.
        StoreEnvironment env;
        env.dataHome = dir.path();
        env.libraryHome = dir.path();
        env.clock = [] { return kNow; };
        DurableFile::makeFolder(dir.filePath(u"Cardwick"_s));
        const qsizetype count = state.range(0);
        DurableFile::write(dir.filePath(u"Cardwick/notes.json"_s),
                           *StoreDocument::encode(f.notes.mid(0, count), {}));
        NoteStore store(env);
        // load is not called here, so this relies on the constructor having read the file; it also
        // catches a failed write above.
        if (store.notes().size() != count) {
            state.SkipWithError("store did not load the fixture");
            return;
        }
        const qsizetype index = count / 2;
        Note a = store.notes()[index];
        // a and b end up differing in one letter, and the loop alternates between them, b first.
        // Each setNote thus brings a changed text, yet the text does not grow with the iterations.
        Note b = a;
        a.body += u"x"_s;
        b.body += u"y"_s;
        bool flip = false;
        for (auto _ : state) {
            store.setNote(index, flip ? a : b);
            flip = !flip;
        }
    }
}
// The same cost at 100 notes as at 10,000: the list is never copied.
BENCHMARK(BM_Keystroke)->Arg(100)->Arg(kCount);

void BM_Decode(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        auto document = StoreDocument::decode(f.bytes, kNow);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(state.iterations() * f.bytes.size());
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);

void BM_QJsonDocumentParse(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        QJsonDocument document = QJsonDocument::fromJson(f.bytes);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(state.iterations() * f.bytes.size());
}
BENCHMARK(BM_QJsonDocumentParse)->Unit(benchmark::kMillisecond);

void BM_Merge(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        // This copy still shares its data with f.notes. detach gives it a list of its own while
        // the clock is stopped, so merge receives an unshared list and no copy on write is timed.
        QList<Note> read = f.notes;
        read.detach();
        state.ResumeTiming();
        auto merged = NoteMerge::merge(f.held, {}, std::move(read), f.tombstones, kNow);
        benchmark::DoNotOptimize(merged);
    }
}
BENCHMARK(BM_Merge)->Unit(benchmark::kMillisecond);

// What a load costs from bytes in memory: decode, merge, compare with the held list.
void BM_DecodeMerge(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        auto document = StoreDocument::decode(f.bytes, kNow);
        auto merged =
            NoteMerge::merge(f.held, {}, std::move(document->notes), document->tombstones, kNow);
        // QList's comparison stops at the first difference, so it runs the full length only when
        // the merge gives back the held notes.
        benchmark::DoNotOptimize(merged.notes == f.held);
    }
    state.SetBytesProcessed(state.iterations() * f.bytes.size());
}
BENCHMARK(BM_DecodeMerge)->Unit(benchmark::kMillisecond);

// The whole load of a store holding 10,000 notes, from the file.
void BM_StoreLoad(benchmark::State& state) {
    QTemporaryDir dir;
    const Fixture& f = fixture();
    StoreEnvironment env;
    env.dataHome = dir.path();
    env.libraryHome = dir.path();
    env.clock = [] { return kNow; };
    DurableFile::makeFolder(dir.filePath(u"Cardwick"_s));
    DurableFile::write(dir.filePath(u"Cardwick/notes.json"_s), f.bytes);
    NoteStore store(env);
    // The file does not change between iterations, so each load meets the notes the store already
    // holds.
    for (auto _ : state)
        store.load();
    state.SetBytesProcessed(state.iterations() * f.bytes.size());
}
BENCHMARK(BM_StoreLoad)->Unit(benchmark::kMillisecond);

void BM_Encode(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        auto bytes = StoreDocument::encode(f.notes, f.tombstones);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(state.iterations() * f.bytes.size());
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);

void BM_EncodeWrite(benchmark::State& state) {
    QTemporaryDir dir;
    const Fixture& f = fixture();
    const QString path = dir.filePath(u"notes.json"_s);
    for (auto _ : state) {
        auto bytes = StoreDocument::encode(f.notes, f.tombstones);
        if (!DurableFile::write(path, *bytes))
            state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(state.iterations() * f.bytes.size());
}
// Real time, since the CPU time that rates rest on by default leaves out waits for the disk.
BENCHMARK(BM_EncodeWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // Timers need an event dispatcher, though none fires here.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // This first call of fixture() builds the data before any benchmark is timed. stderr keeps the
    // line out of results written to stdout.
    std::fprintf(stderr, "document: %lld bytes, %d notes, %d tombstones\n",
                 static_cast<long long>(fixture().bytes.size()), kCount, kCount);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
