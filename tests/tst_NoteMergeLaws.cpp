// The merge's laws over random replicas: whatever order machines meet in,
// they end up with the same lists; merging again changes nothing; no merge
// keeps a note that a live tombstone deleted after its last edit.
//
// The cases come from a fixed seed; CARDWICK_MERGE_SEED and
// CARDWICK_MERGE_CASES choose another seed and a larger run.
#include "NoteMerge.h"

#include <QSet>
#include <QTest>

#include <algorithm>
#include <array>
#include <random>

using namespace Qt::StringLiterals;

namespace {

constexpr Timestamp kNow = 1700000000;
constexpr Timestamp kCutoff = kNow - NoteMerge::kTombstoneRetention;
constexpr quint64 kDefaultSeed = 20261218;
constexpr int kDefaultCases = 400;

quint64 envNumber(const char* name, quint64 fallback) {
    bool ok = false;
    const quint64 value = qEnvironmentVariable(name).toULongLong(&ok);
    return ok ? value : fallback;
}

struct Replica {
    QList<Note> notes;
    QList<Tombstone> tombstones;
};

// Few identifiers, times and bodies, so that replicas often hold the same
// note at the same time, duplicates, and tombstones without a note.
class Generator {
public:
    explicit Generator(quint64 seed)
        : m_random(seed) {}

    Replica replica() {
        Replica r;
        const int notes = pick(6);
        for (int i = 0; i < notes; ++i)
            r.notes.append(Note{id(), body(), time(), 0, pick(2) == 1});
        for (Note& n : r.notes)
            n.lastEditedAt = std::max(n.createdAt, time());
        const int tombstones = pick(4);
        for (int i = 0; i < tombstones; ++i)
            r.tombstones.append(Tombstone{id(), time()});
        return r;
    }

private:
    int pick(int n) { return int(m_random() % quint64(n)); }

    NoteID id() {
        static const std::array<NoteID, 5> ids = [] {
            std::array<NoteID, 5> out;
            for (uint i = 0; i < out.size(); ++i)
                out[i] = QUuid(0x10 + i, 0, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 0);
            return out;
        }();
        return ids[size_t(pick(int(ids.size())))];
    }

    // Around the 30-day cut, and recent times close together.
    Timestamp time() {
        static constexpr std::array<Timestamp, 9> times = {kCutoff - 86400, kCutoff - 1, kCutoff,
                                                           kCutoff + 0.5,   kCutoff + 1, kNow - 10,
                                                           kNow - 1,        kNow - 0.25, kNow};
        return times[size_t(pick(int(times.size())))];
    }

    // "café" composed and decomposed are one text under canonical equivalence.
    QString body() {
        static const std::array<QString, 5> bodies = {u"caf\u00e9"_s, u"cafe\u0301"_s, u"tea"_s,
                                                      QString(), u"\U0001F375 tea"_s};
        return bodies[size_t(pick(int(bodies.size())))];
    }

    std::mt19937_64 m_random;
};

Replica merged(const Replica& held, const Replica& document) {
    const NoteMerge::Result r =
        NoteMerge::merge(held.notes, held.tombstones, document.notes, document.tombstones, kNow);
    return {r.notes, r.tombstones};
}

// Lists in an order of their own, for comparing results whose order among
// equal edit times is not fixed.
Replica sorted(Replica r) {
    std::sort(r.notes.begin(), r.notes.end(), [](const Note& a, const Note& b) {
        return std::tie(a.id, a.lastEditedAt) < std::tie(b.id, b.lastEditedAt);
    });
    std::sort(r.tombstones.begin(), r.tombstones.end(),
              [](const Tombstone& a, const Tombstone& b) { return a.id < b.id; });
    return r;
}

// Notes of which some replicas hold copies that differ only in the pin
// state at the same edit time. Their pin follows the document by design
// (toggling the pin keeps the edit time), so it depends on the order of the
// merges and is left out when results are compared.
QSet<NoteID> pinFollowsDocument(const std::array<Replica, 3>& replicas) {
    QSet<NoteID> ids;
    for (const Replica& r : replicas) {
        for (const Note& a : r.notes) {
            for (const Replica& other : replicas) {
                for (const Note& b : other.notes) {
                    if (a.id == b.id && a.isPinned != b.isPinned &&
                        a.lastEditedAt == b.lastEditedAt &&
                        Note{b.id, b.body, b.createdAt, b.lastEditedAt, a.isPinned} == a)
                        ids.insert(a.id);
                }
            }
        }
    }
    return ids;
}

bool sameLists(const Replica& a, const Replica& b, const QSet<NoteID>& anyPin) {
    Replica x = sorted(a);
    Replica y = sorted(b);
    for (Replica* r : {&x, &y}) {
        for (Note& n : r->notes) {
            if (anyPin.contains(n.id))
                n.isPinned = false;
        }
    }
    return x.notes == y.notes && x.tombstones == y.tombstones;
}

QString describe(const Replica& r) {
    QStringList parts;
    for (const Note& n : r.notes)
        parts.append(u"note %1 \"%2\" c%3 e%4%5"_s.arg(QString::number(n.id.data1 - 0x10), n.body)
                         .arg(n.createdAt - kNow, 0, 'f', 2)
                         .arg(n.lastEditedAt - kNow, 0, 'f', 2)
                         .arg(n.isPinned ? u" pinned"_s : QString()));
    for (const Tombstone& t : r.tombstones)
        parts.append(u"tombstone %1 d%2"_s.arg(QString::number(t.id.data1 - 0x10))
                         .arg(t.deletedAt - kNow, 0, 'f', 2));
    return u"["_s + parts.join(u"; "_s) + u"]"_s;
}

// Every way three replicas can meet two at a time, each pair in either role.
QList<Replica> everyOrder(const std::array<Replica, 3>& replicas) {
    QList<Replica> results;
    std::array<int, 3> order = {0, 1, 2};
    do {
        const Replica& x = replicas[size_t(order[0])];
        const Replica& y = replicas[size_t(order[1])];
        const Replica& z = replicas[size_t(order[2])];
        for (const Replica& first : {merged(x, y), merged(y, x)}) {
            results.append(merged(first, z));
            results.append(merged(z, first));
        }
    } while (std::next_permutation(order.begin(), order.end()));
    return results;
}

// A note in `result` that a live tombstone of an input deleted after the edit.
std::optional<Note> broughtBack(const Replica& result, const QList<const Replica*>& inputs) {
    for (const Note& n : result.notes) {
        for (const Replica* input : inputs) {
            for (const Tombstone& t : input->tombstones) {
                if (t.id == n.id && t.deletedAt > kCutoff && t.deletedAt > n.lastEditedAt)
                    return n;
            }
        }
    }
    return std::nullopt;
}

} // namespace

class TestNoteMergeLaws final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void laws();

private:
    quint64 m_seed = kDefaultSeed;
    int m_cases = kDefaultCases;
};

void TestNoteMergeLaws::initTestCase() {
    m_seed = envNumber("CARDWICK_MERGE_SEED", kDefaultSeed);
    m_cases = int(envNumber("CARDWICK_MERGE_CASES", kDefaultCases));
    qInfo("seed %llu, %d cases", static_cast<unsigned long long>(m_seed), m_cases);
}

void TestNoteMergeLaws::laws() {
    Generator generate(m_seed);
    for (int i = 0; i < m_cases; ++i) {
        const std::array<Replica, 3> r = {generate.replica(), generate.replica(),
                                          generate.replica()};
        const auto context = [&] {
            return u"case %1 of seed %2: %3 %4 %5"_s.arg(i).arg(m_seed).arg(
                describe(r[0]), describe(r[1]), describe(r[2]));
        };

        const QSet<NoteID> anyPin = pinFollowsDocument(r);
        const QList<Replica> results = everyOrder(r);
        for (const Replica& result : results) {
            if (!sameLists(result, results.first(), anyPin))
                QFAIL(qPrintable(u"orders disagree, %1 against %2 in %3"_s.arg(
                    describe(sorted(result)), describe(sorted(results.first())), context())));
        }

        for (const Replica& a : r) {
            for (const Replica& b : r) {
                const Replica m = merged(a, b);
                if (!sameLists(merged(m, m), m, anyPin) || !sameLists(merged(m, a), m, anyPin) ||
                    !sameLists(merged(b, m), m, anyPin))
                    QFAIL(qPrintable(
                        u"merging again changed %1 in %2"_s.arg(describe(m), context())));
                if (const auto note = broughtBack(m, {&a, &b}))
                    QFAIL(qPrintable(u"a deleted note came back in %1"_s.arg(context())));
            }
        }
        if (const auto note = broughtBack(results.first(), {&r[0], &r[1], &r[2]}))
            QFAIL(qPrintable(u"a deleted note came back in %1"_s.arg(context())));
    }
}

QTEST_GUILESS_MAIN(TestNoteMergeLaws)
#include "tst_NoteMergeLaws.moc"
