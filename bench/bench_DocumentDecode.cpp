// The store document's decode by the program's own reader beside simdjson's
// DOM parser with the program's field parsers, at 10,000 and 100,000 notes
// (as many tombstones again). Run with repetitions and random interleaving
// so that both readers see the same load:
//   bench_DocumentDecode --benchmark_repetitions=15
//       --benchmark_enable_random_interleaving=true
// With --compare FOLDER it runs no benchmark and instead prints every input,
// of the *.json files in FOLDER and of a few forms of its own, that one
// reader accepts as a store document and the other refuses. With --resident
// it prints, per size, the peak of resident memory while each reader
// decodes, and what a parser kept for later decodes goes on holding.
#include "DomDocument.h"
#include "ResidentMemory.h"
#include "StoreDocument.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <benchmark/benchmark.h>

#include <simdjson.h>

#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

constexpr Timestamp kNow = 1700000000;

const QByteArray& document(int count) {
    static QHash<int, QByteArray> documents;
    auto it = documents.find(count);
    if (it != documents.end())
        return *it;
    const QString text = u"Call the plumber about the kitchen tap \u2014 ask for Tuesday "
                         "morning; bring the receipt from the caf\u00e9. "_s;
    QList<Note> notes;
    QList<Tombstone> tombstones;
    for (int i = 0; i < count; ++i) {
        const Timestamp edited = kNow - 60.0 * i;
        notes.append(
            Note{newNoteID(), text + QString::number(i), edited - 3600, edited, i % 7 == 0});
        tombstones.append(Tombstone{newNoteID(), kNow - 100.0 * i});
    }
    return *documents.insert(count, *StoreDocument::encode(notes, tombstones));
}

template <typename Decode>
void run(benchmark::State& state, Decode decode) {
    const QByteArray& bytes = document(int(state.range(0)));
    for (auto _ : state) {
        auto decoded = decode(bytes, kNow);
        if (!decoded || decoded->notes.size() != state.range(0)) {
            state.SkipWithError("the document did not decode");
            return;
        }
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_DecodeOwnReader(benchmark::State& state) {
    run(state,
        [](QByteArrayView bytes, Timestamp now) { return StoreDocument::decode(bytes, now); });
}
BENCHMARK(BM_DecodeOwnReader)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// With the copy into a padded buffer and the parser's allocation, as a load
// would pay them.
void BM_DecodeSimdjsonDom(benchmark::State& state) {
    run(state, [](QByteArrayView bytes, Timestamp now) { return DomDocument::decode(bytes, now); });
}
BENCHMARK(BM_DecodeSimdjsonDom)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Pays neither the parser's allocation nor its page faults after the first
// call, but would hold two to three times the document's size for the life
// of the process (see --resident).
void BM_DecodeSimdjsonDomKeptParser(benchmark::State& state) {
    static simdjson::dom::parser parser;
    run(state, [](QByteArrayView bytes, Timestamp now) {
        return DomDocument::decode(bytes, now, parser);
    });
}
BENCHMARK(BM_DecodeSimdjsonDomKeptParser)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Each input on its own and as the value of an unknown member, where the
// document reader only has to check it.
int compare(const QString& folder) {
    QList<std::pair<QByteArray, QByteArray>> inputs;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({u"*.json"_s}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(file.fileName()));
            return 1;
        }
        inputs.append({name.toUtf8(), file.readAll()});
    }
    const char* const forms[][2] = {
        {"integer beyond 64 bits", "123456789012345678901234"},
        {"negative integer beyond 64 bits", "-123456789012345678901234"},
        {"2^64", "18446744073709551616"},
        {"2^64 - 1", "18446744073709551615"},
        {"exponent beyond double", "1e400"},
        {"exponent below double", "1e-400"},
        {"long fraction", "1.00000000000000000000000000000000000000001"},
        {"negative zero", "-0"},
        {"lone high surrogate escape", R"("\uD800")"},
        {"lone low surrogate escape", R"("\uDC00")"},
        {"high surrogate then letter", R"("\uD800\u0041")"},
        {"two high surrogates", R"("\uD800\uD800")"},
        {"encoded surrogate", "\"\xed\xa0\x80\""},
        {"overlong slash", "\"\xc0\xaf\""},
        {"above U+10FFFF", "\"\xf4\x90\x80\x80\""},
        {"DEL", "\"\x7f\""},
        {"byte-order mark", "\xef\xbb\xbf{}"},
        {"two values", "{} {}"},
        {"comment", "{} // x"},
        {"duplicate keys", R"({"a":1,"a":2})"},
        {"vertical tab", "\v{}"},
        {"64 levels", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
                      "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"},
        {"version -0", R"({"version":-0})"},
        {"version 2^63", R"({"version":9223372036854775808})"},
        {"version -2^63", R"({"version":-9223372036854775808})"},
    };
    for (const auto& form : forms)
        inputs.append({form[0], QByteArray(form[1])});
    inputs.append({"NUL after the value", QByteArray("{}\0", 3)});
    inputs.append({"NUL in a string", QByteArray("[\"a\0b\"]", 7)});
    inputs.append({"empty", QByteArray()});
    int differ = 0;
    for (const auto& [name, bytes] : inputs) {
        for (const QByteArray& input : {bytes, "{\"other\": " + bytes + "}"}) {
            const bool own = StoreDocument::decode(input, kNow).has_value();
            const bool dom = DomDocument::decode(input, kNow).has_value();
            if (own != dom) {
                ++differ;
                std::printf("%s%s: own reader %s, simdjson %s\n", name.constData(),
                            input.size() == bytes.size() ? "" : " (in an unknown member)",
                            own ? "accepts" : "refuses", dom ? "accepts" : "refuses");
            }
        }
    }
    std::printf("%lld inputs, each alone and in an unknown member: %d differ\n",
                static_cast<long long>(inputs.size()), differ);
    return 0;
}

// The peak is reset through clear_refs, so each figure is the growth over
// what the process held just before.
template <typename Decode>
long peakGrowthKiB(Decode decode, QByteArrayView bytes) {
    QFile clear(u"/proc/self/clear_refs"_s);
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        return -1;
    clear.close();
    const long before = residentKiB();
    {
        auto decoded = decode(bytes, kNow);
        benchmark::DoNotOptimize(decoded);
    }
    return procKiB("/proc/self/status", "VmHWM") - before;
}

int resident() {
    for (int count : {10000, 100000}) {
        const QByteArray& bytes = document(count);
        const long own = peakGrowthKiB(
            [](QByteArrayView b, Timestamp now) { return StoreDocument::decode(b, now); }, bytes);
        const long dom = peakGrowthKiB(
            [](QByteArrayView b, Timestamp now) { return DomDocument::decode(b, now); }, bytes);
        simdjson::dom::parser parser;
        const long before = residentKiB();
        benchmark::DoNotOptimize(DomDocument::decode(bytes, kNow, parser));
        const long kept = residentKiB() - before;
        std::printf("%d notes (%lld KiB): peak growth own reader %ld KiB, simdjson %ld KiB; "
                    "a kept parser holds %ld KiB\n",
                    count, static_cast<long long>(bytes.size() / 1024), own, dom, kept);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--resident") == 0)
        return resident();
    if (argc == 3 && std::strcmp(argv[1], "--compare") == 0)
        return compare(QString::fromLocal8Bit(argv[2]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    for (int count : {10000, 100000})
        std::fprintf(stderr, "%d notes: %lld bytes\n", count,
                     static_cast<long long>(document(count).size()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
