// The store document's round trip under libFuzzer: whatever decodes must
// encode (unless a time lies outside the years the writer can write), and
// what is written must decode to the same lists and encode to the same bytes.
#include "StoreDocument.h"

#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Both decodes get this fixed time instead of the clock's, so an input that fails once fails again
// when replayed.
constexpr Timestamp kNow = 1700000000;
// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
constexpr Timestamp kFirstWritable = -62167219200;
constexpr Timestamp kLastWritable = 253402300799;

bool writable(Timestamp t) {
    // Rounded down before the comparison, as the writer does: 253402300799.5 counts as
    // 253402300799 and passes, while -62167219200.5 becomes -62167219201 and fails. NaN and the
    // infinities drop out first.
    return std::isfinite(t) && std::floor(t) >= kFirstWritable && std::floor(t) <= kLastWritable;
}

bool allWritable(const OnDisk& document) {
    for (const Note& n : document.notes) {
        if (!writable(n.createdAt) || !writable(n.lastEditedAt))
            return false;
    }
    for (const Tombstone& t : document.tombstones) {
        if (!writable(t.deletedAt))
            return false;
    }
    return true;
}

// What the writer keeps of a body: unpaired surrogates become U+FFFD.
QString written(const QString& body) {
    QString out = body;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out[i];
        // A whole pair is stepped over, so a low surrogate that reaches the next test has no
        // partner: D83C DF75 stays, D83C 0041 becomes FFFD 0041. The bounds test covers a high
        // surrogate at the very end. One unit replaces one, so the length holds.
        if (c.isHighSurrogate() && i + 1 < out.size() && out[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            out[i] = QChar::ReplacementCharacter;
    }
    return out;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "round trip: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<OnDisk> first = StoreDocument::decode(bytes, kNow);
    if (!first)
        return 0;
    const std::optional<QByteArray> encoded =
        StoreDocument::encode(first->notes, first->tombstones);
    if (!encoded) {
        if (allWritable(*first))
            fail("a readable document with writable times did not encode");
        return 0;
    }
    const std::optional<OnDisk> second = StoreDocument::decode(*encoded, kNow);
    if (!second)
        fail("the written document did not decode");
    if (second->version != StoreDocument::kVersionWritten)
        fail("the written version did not read back");
    // The loops below index both lists with one counter, so the lengths must agree first.
    if (second->notes.size() != first->notes.size() ||
        second->tombstones.size() != first->tombstones.size())
        fail("the written lists read back with other lengths");
    // Times are written to the second, rounded down.
    for (qsizetype i = 0; i < first->notes.size(); ++i) {
        Note expected = first->notes[i];
        expected.body = written(expected.body);
        // Rounding goes towards the past, not towards zero: 1700000000.75 is expected as
        // 1700000000, and -0.5 as -1.
        expected.createdAt = std::floor(expected.createdAt);
        expected.lastEditedAt = std::floor(expected.lastEditedAt);
        // The body is compared on its own as well, so a change in its code units shows whatever
        // the notes' == takes into account.
        if (!(second->notes[i] == expected) || second->notes[i].body != expected.body)
            fail("a note read back changed");
    }
    for (qsizetype i = 0; i < first->tombstones.size(); ++i) {
        const Tombstone expected{first->tombstones[i].id,
                                 std::floor(first->tombstones[i].deletedAt)};
        if (!(second->tombstones[i] == expected))
            fail("a tombstone read back changed");
    }
    const std::optional<QByteArray> again =
        StoreDocument::encode(second->notes, second->tombstones);
    // Compared with the first written bytes, not with the input, which may have had fractional
    // seconds or unpaired surrogates. Those are gone after one pass, so a second has nothing left
    // to change.
    if (!again || *again != *encoded)
        fail("writing what was read back gave other bytes");
    return 0;
}
