/*
 * Checks how NoteMerge::merge joins the notes and tombstones held in memory with those read from a
 * document. Times are offsets from kNow, which is also passed to merge as the current time, so no
 * result depends on the real clock. The tests first settle which of two copies of a note wins,
 * then whether the order of merging matters, and then how deletions act on notes and when they are
 * forgotten. The last ones cover the order of the result and the test for a list whose notes are
 * all accounted for by deletions.
 */
#include "NoteMerge.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

constexpr Timestamp kNow = 1700000000;
constexpr Timestamp kDay = 86400;

const NoteID kA = QUuid::fromString(u"{00000000-0000-4000-8000-00000000000a}"_s);
const NoteID kB = QUuid::fromString(u"{00000000-0000-4000-8000-00000000000b}"_s);
const NoteID kC = QUuid::fromString(u"{00000000-0000-4000-8000-00000000000c}"_s);

// Creation is fixed at 100 s before the edit, so two notes with equal edit times also have equal
// creation times. Rows that need creation to decide must build the Note directly.
Note note(const NoteID& id, Timestamp edited, const QString& body = u"text"_s,
          bool pinned = false) {
    return Note{id, body, edited - 100, edited, pinned};
}

QList<NoteID> ids(const QList<Note>& notes) {
    QList<NoteID> out;
    for (const Note& n : notes)
        out.append(n.id);
    return out;
}

} // namespace

class TestNoteMerge final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs a `_data` slot first to fill a table, then the slot of the same name once per
    // row. Column names and types must match the QFETCH lines there.
    void newestEditWins_data();
    void newestEditWins();
    void duplicatesInOneList_data();
    void duplicatesInOneList();
    void orderOfMeetingDoesNotMatter_data();
    void orderOfMeetingDoesNotMatter();
    void tombstones_data();
    void tombstones();
    void laterDeletionWins();
    void sortsNewestFirstStably();
    void allDeleted();
};

void TestNoteMerge::newestEditWins_data() {
    QTest::addColumn<Note>("held");
    QTest::addColumn<Note>("read");
    QTest::addColumn<bool>("heldWins");
    // The copies differ only in the pin, which has no time of its own, so the document's copy is
    // taken.
    QTest::newRow("equal times: the document's pin state")
        << note(kA, kNow, u"x"_s, false) << note(kA, kNow, u"x"_s, true) << false;
    // Edit and creation times are equal here, so length decides: 4 characters against 6. The next
    // row swaps the lengths, which shows that the document does not simply win each tie.
    QTest::newRow("equal times: the longer text, the document's")
        << note(kA, kNow, u"mine"_s) << note(kA, kNow, u"theirs"_s) << false;
    QTest::newRow("equal times: the longer text, the held one")
        << note(kA, kNow, u"mine, longer"_s) << note(kA, kNow, u"theirs"_s) << true;
    // Creation ranks above length: the held copy was created at kNow - 5, after kNow - 9, and wins
    // although "a" is shorter than "bb".
    QTest::newRow("equal times: the later creation, the held one")
        << Note{kA, u"a"_s, kNow - 5, kNow, false} << Note{kA, u"bb"_s, kNow - 9, kNow, false}
        << true;
    QTest::newRow("memory one second newer")
        << note(kA, kNow + 1, u"mine"_s) << note(kA, kNow, u"theirs"_s) << true;
    // A comparison in whole seconds would see a tie here and pick "theirs" for its length. The
    // fraction must count.
    QTest::newRow("memory a fraction newer")
        << note(kA, kNow + 0.25, u"mine"_s) << note(kA, kNow, u"theirs"_s) << true;
    QTest::newRow("document newer")
        << note(kA, kNow, u"mine"_s) << note(kA, kNow + 1, u"theirs"_s) << false;
}

void TestNoteMerge::newestEditWins() {
    QFETCH(Note, held);
    QFETCH(Note, read);
    QFETCH(bool, heldWins);
    // Only the document holds this note. Its edit is older than both copies of the other note in
    // each row, so it comes second whichever copy wins.
    const Note other = note(kB, kNow - 50);
    const NoteMerge::Result result = NoteMerge::merge({held}, {}, {read, other}, {}, kNow);
    QCOMPARE(result.notes.size(), 2);
    // The whole note is compared, so a result mixing fields of both copies would fail.
    QCOMPARE(result.notes[0], heldWins ? held : read);
    QCOMPARE(result.notes[1], other);
}

void TestNoteMerge::duplicatesInOneList_data() {
    QTest::addColumn<Note>("first");
    QTest::addColumn<Note>("second");
    QTest::addColumn<bool>("firstWins");
    QTest::newRow("the later edit, first in the list")
        << note(kA, kNow, u"first"_s) << note(kA, kNow - 10, u"second"_s) << true;
    QTest::newRow("the later edit, second in the list")
        << note(kA, kNow - 10, u"first"_s) << note(kA, kNow, u"second"_s) << false;
    // Nothing but the pin differs, so the position in the list decides and the unpinned second
    // copy is expected.
    QTest::newRow("equal times, only the pin differs: the later in the list")
        << note(kA, kNow, u"x"_s, true) << note(kA, kNow, u"x"_s, false) << false;
}

void TestNoteMerge::duplicatesInOneList() {
    QFETCH(Note, first);
    QFETCH(Note, second);
    QFETCH(bool, firstWins);
    const QList<Note> expected{firstWins ? first : second};
    // The same two copies go in once as the document's list and once as the held one. Both sides
    // must reduce them to the same single note.
    QCOMPARE(NoteMerge::merge({}, {}, {first, second}, {}, kNow).notes, expected);
    QCOMPARE(NoteMerge::merge({first, second}, {}, {}, {}, kNow).notes, expected);
}

void TestNoteMerge::orderOfMeetingDoesNotMatter_data() {
    // Three machines' lists; whichever two meet first, all end up alike.
    QTest::addColumn<QList<Note>>("notesA");
    QTest::addColumn<QList<Tombstone>>("tombstonesA");
    QTest::addColumn<QList<Note>>("notesB");
    QTest::addColumn<QList<Note>>("notesC");
    const Timestamp month = 30 * kDay;
    // The third machine does not know note A, so some merges carry it through unchanged before its
    // two texts meet.
    QTest::newRow("one note, two texts at the same instant")
        << QList{note(kA, kNow, u"from A"_s)} << QList<Tombstone>{}
        << QList{note(kA, kNow, u"from B, longer"_s)} << QList{note(kB, kNow - 1)};
    // A merge that kept whichever copy came last would pick "old" from the first list, although
    // "new" was edited 10 s later.
    QTest::newRow("a duplicate in one list, the older copy last")
        << QList{note(kA, kNow, u"new"_s), note(kA, kNow - 10, u"old"_s)} << QList<Tombstone>{}
        << QList{note(kA, kNow - 10, u"old"_s)} << QList<Note>{};
    // If a tombstone of exactly 30 days still removed notes while being dropped itself, A with B
    // would lose the note and C would bring it back, whereas B with C and then A would end without
    // it. It must therefore remove nothing.
    QTest::newRow("a tombstone at the 30-day cut, the note on two machines")
        << QList<Note>{} << QList{Tombstone{kA, kNow - month}} << QList{note(kA, kNow - month - 10)}
        << QList{note(kA, kNow - month - 10)};
}

void TestNoteMerge::orderOfMeetingDoesNotMatter() {
    QFETCH(QList<Note>, notesA);
    QFETCH(QList<Tombstone>, tombstonesA);
    QFETCH(QList<Note>, notesB);
    QFETCH(QList<Note>, notesC);
    // The first argument plays the memory side and the second the document. A result has the same
    // shape as an input, so it can be merged again.
    const auto meet = [](const NoteMerge::Result& held, const NoteMerge::Result& document) {
        return NoteMerge::merge(held.notes, held.tombstones, document.notes, document.tombstones,
                                kNow);
    };
    const NoteMerge::Result a{notesA, tombstonesA}, b{notesB, {}}, c{notesC, {}};
    const NoteMerge::Result abThenC = meet(meet(a, b), c);
    const NoteMerge::Result bcThenA = meet(meet(b, c), a);
    // Here the merged pair is the document and the single list is held, the reverse of the two
    // lines above, so the roles are varied along with the order.
    const NoteMerge::Result caThenB = meet(b, meet(c, a));
    QCOMPARE(bcThenA.notes, abThenC.notes);
    QCOMPARE(caThenB.notes, abThenC.notes);
    QCOMPARE(bcThenA.tombstones, abThenC.tombstones);
    QCOMPARE(caThenB.tombstones, abThenC.tombstones);
}

void TestNoteMerge::tombstones_data() {
    // One note edited at `edited`, one tombstone for it deleted at `deleted`;
    // the merge runs at kNow.
    QTest::addColumn<Timestamp>("edited");
    QTest::addColumn<Timestamp>("deleted");
    QTest::addColumn<bool>("tombstoneInFile");
    QTest::addColumn<bool>("noteStays");
    QTest::addColumn<bool>("tombstoneStays");
    const Timestamp month = 30 * kDay;
    // This row and the next use the same times with the tombstone on either side. As the test also
    // runs with the note on either side, the two rows cover all four placements.
    QTest::newRow("deleted after the edit") << kNow - 10 << kNow - 5 << true << false << true;
    QTest::newRow("held tombstone, note from file")
        << kNow - 10 << kNow - 5 << false << false << true;
    // A deletion must be strictly later than the edit to remove the note. At the same instant both
    // are kept.
    QTest::newRow("deleted at the edit's instant") << kNow << kNow << true << true << true;
    // The tombstone no longer affects this note, but it is under 30 days old and so stays in the
    // list.
    QTest::newRow("edited after the deletion") << kNow - 5 << kNow - 10 << true << true << true;
    // The limit itself counts as expired: a deletion at kNow - 2592000 is forgotten, while the
    // next row's, one second later, still removes the note.
    QTest::newRow("exactly 30 days: forgotten, removes nothing")
        << kNow - month - 10 << kNow - month << true << true << false;
    QTest::newRow("a second under 30 days")
        << kNow - month - 10 << kNow - month + 1 << true << false << true;
    QTest::newRow("old tombstone, newer note")
        << kNow - kDay << kNow - month - 1 << true << true << false;
}

void TestNoteMerge::tombstones() {
    QFETCH(Timestamp, edited);
    QFETCH(Timestamp, deleted);
    QFETCH(bool, tombstoneInFile);
    QFETCH(bool, noteStays);
    QFETCH(bool, tombstoneStays);
    const Note deletedNote = note(kA, edited);
    // No tombstone names this note, so it must survive in each row. It stays in memory in both
    // runs.
    const Note bystander = note(kB, kNow - 2 * kDay);
    const Tombstone tombstone{kA, deleted};
    const QList<Tombstone> held = tombstoneInFile ? QList<Tombstone>{} : QList{tombstone};
    const QList<Tombstone> read = tombstoneInFile ? QList{tombstone} : QList<Tombstone>{};
    // The note comes from memory here, from the file in the second run.
    for (const bool noteInFile : {false, true}) {
        const QList<Note> heldNotes = noteInFile ? QList{bystander} : QList{deletedNote, bystander};
        const QList<Note> readNotes = noteInFile ? QList{deletedNote} : QList<Note>{};
        const NoteMerge::Result result = NoteMerge::merge(heldNotes, held, readNotes, read, kNow);
        QCOMPARE(result.notes.contains(deletedNote), noteStays);
        QVERIFY(result.notes.contains(bystander));
        // The full list is compared, so a tombstone kept twice or with a changed time would fail.
        QCOMPARE(result.tombstones, tombstoneStays ? QList{tombstone} : QList<Tombstone>{});
    }
}

void TestNoteMerge::laterDeletionWins() {
    // A was deleted later in the document, B later in memory, and C at the same time in both. One
    // tombstone for each must remain, carrying the later time.
    const QList<Tombstone> held{{kA, kNow - 10}, {kB, kNow - 10}, {kC, kNow - 10}};
    const QList<Tombstone> read{{kA, kNow - 5}, {kB, kNow - 20}, {kC, kNow - 10}};
    const NoteMerge::Result result = NoteMerge::merge({}, held, {}, read, kNow);
    QCOMPARE(result.tombstones.size(), 3);
    QCOMPARE(result.tombstones[0], (Tombstone{kA, kNow - 5}));
    QCOMPARE(result.tombstones[1], (Tombstone{kB, kNow - 10}));
    QCOMPARE(result.tombstones[2], (Tombstone{kC, kNow - 10}));
    // A note edited between the two deletions of A goes; one edited after stays.
    const NoteMerge::Result withNote = NoteMerge::merge({note(kA, kNow - 7)}, held, {}, read, kNow);
    // The held deletion at kNow - 10 comes before the edit at kNow - 7 and would leave the note.
    // The document's deletion at kNow - 5 is the one that removes it.
    QVERIFY(withNote.notes.isEmpty());
}

void TestNoteMerge::sortsNewestFirstStably() {
    QList<Note> read;
    QList<NoteID> expected;
    // The remainder gives four edit times with five notes each, interleaved, so the sort has to
    // move notes and also has ties to keep in order.
    for (int i = 0; i < 20; ++i) {
        read.append(note(newNoteID(), kNow - (i % 4)));
    }
    // Builds the expected order group by group, newest first: the notes with i = 0, 4, 8, 12, 16,
    // then 1, 5, 9 and so on. Within a group the order of reading is kept.
    for (int t = 0; t < 4; ++t) {
        for (const Note& n : read) {
            if (n.lastEditedAt == kNow - t)
                expected.append(n.id);
        }
    }
    const NoteMerge::Result result = NoteMerge::merge({}, {}, read, {}, kNow);
    QCOMPARE(ids(result.notes), expected);
    // Merging the result with itself changes nothing: a store reading back
    // its own write sees an equal list.
    const NoteMerge::Result again = NoteMerge::merge(result.notes, {}, result.notes, {}, kNow);
    QCOMPARE(again.notes, result.notes);
}

void TestNoteMerge::allDeleted() {
    const QList<Note> notes{note(kA, kNow - 10), note(kB, kNow - 10)};
    // With no notes there is nothing left to explain, so the answer is true even without
    // tombstones.
    QVERIFY(NoteMerge::allDeleted({}, {}));
    // Each note needs its own tombstone, later than its edit. B's is later by one second, which is
    // enough.
    QVERIFY(NoteMerge::allDeleted(notes, {{kA, kNow - 5}, {kB, kNow - 9}}));
    QVERIFY(!NoteMerge::allDeleted(notes, {{kA, kNow - 5}}));
    // B's deletion falls at the instant of its edit and does not count, as in the merge itself.
    QVERIFY(!NoteMerge::allDeleted(notes, {{kA, kNow - 5}, {kB, kNow - 10}}));
}

QTEST_GUILESS_MAIN(TestNoteMerge)
#include "tst_NoteMerge.moc"
