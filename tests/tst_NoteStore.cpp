/*
 * Runs NoteStore against real files in a temporary folder and checks what it keeps in memory, what
 * it announces through its signals and what ends up on disk. A test usually writes a document,
 * builds a store on it, changes the notes and then reads the document back. Time comes from a
 * clock the test moves by hand, but delayed saves wait in real time and need a running event loop.
 * Without one, a change reaches the disk only through save() or an operation that saves at once.
 * Another machine is played by writing over the document while the store is open.
 */
#include "NoteStore.h"
#include "StoreDocument.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

constexpr Timestamp kNow = 1700000000;
constexpr Timestamp kDay = 86400;

// A temporary data home with a clock the test sets.
struct Home {
    // The folder is deleted together with Home. Declare Home before the store that uses it, so
    // that the store is destroyed first.
    QTemporaryDir dir;
    // The environment's clock shares this value, so `*home.now += 5` also moves the time for a
    // store that is already built. A plain copy would stay at kNow.
    std::shared_ptr<Timestamp> now = std::make_shared<Timestamp>(kNow);

    StoreEnvironment environment() const {
        StoreEnvironment env;
        env.dataHome = dir.filePath(u"data"_s);
        env.libraryHome = env.dataHome;
        env.cloudContainerID = u"iCloud.app.cardwick.Test"_s;
        env.clock = [clock = now] { return *clock; };
        return env;
    }
    QString localDocument() const { return dir.filePath(u"data/Cardwick/notes.json"_s); }
    QString cloudDocument() const {
        return dir.filePath(u"data/Cardwick/Sync/Documents/notes.json"_s);
    }
    // The presence of this folder makes a store use the cloud document, so call it before building
    // the store. QVERIFY in a helper normally returns from the helper alone, and the calling test
    // runs on after a failure.
    void signIn() const { QVERIFY(QDir().mkpath(dir.filePath(u"data/Cardwick/Sync"_s))); }

    void write(const QByteArray& bytes, const QString& path = {}) const {
        const QString target = path.isEmpty() ? localDocument() : path;
        // Tests write documents before a store exists, so the folder may have to be made here
        // first.
        QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    // Goes through the store's own encoder and writes the local document. The result is used
    // unchecked, so pass only notes that can be encoded.
    void write(const QList<Note>& notes, const QList<Tombstone>& tombstones = {}) const {
        write(*StoreDocument::encode(notes, tombstones));
    }
    QByteArray bytes(const QString& path = {}) const {
        QFile file(path.isEmpty() ? localDocument() : path);
        // A file that cannot be opened gives a marker text, so it is not mistaken for an empty
        // document.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
    }
    OnDisk document(const QString& path = {}) const {
        // A document that does not decode comes back as version -1 with empty lists. Checking for
        // empty notes alone does not tell it from a real empty document.
        return StoreDocument::decode(bytes(path), 0).value_or(OnDisk{-1, {}, {}});
    }
    // Identifies the file behind the local path. Comparing the value before and after shows a
    // rewrite even when the bytes are equal.
    ino_t inode() const {
        struct stat info {};
        ::stat(QFile::encodeName(localDocument()).constData(), &info);
        return info.st_ino;
    }
};

// Each call takes a new identifier, so keep the returned note to refer to it later.
Note makeNote(const QString& body, Timestamp created, Timestamp edited, bool pinned = false) {
    return Note{newNoteID(), body, created, edited, pinned};
}

mode_t modeOf(const QString& path) {
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    // The mask drops the file type and keeps the permission bits, so the result can be compared
    // with 0600 or 0700.
    return info.st_mode & 07777;
}

} // namespace

class TestNoteStore final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void firstRunSeedsTheWelcomeNote();
    void documentWithoutNotesSeedsNothing();
    void unreadableDocumentIsNeverOverwritten_data();
    void unreadableDocumentIsNeverOverwritten();
    void newNoteGoesFirst();
    void togglePinKeepsEditTime();
    void revertMayGoBackInTime();
    void deleteRecordsOneTombstone();
    void purgeExpired();
    void purgeRemovingNothingSavesLater();
    void restoreWelcomeAddsCopies();
    void singleChangeIsAnnouncedWithoutCopying();
    void wholeListChangeIsAnnouncedFirst();
    void loadMergesTheDocument();
    void loadOfEqualListAnnouncesNothing();
    void emptyListGuard();
    void emptyListExplainedByTombstonesIsWritten();
    void burstOfEditsSavesOnce();
    void encodingFailureWritesNothing();
    void vanishedFolderIsMadeAgain();
};

void TestNoteStore::firstRunSeedsTheWelcomeNote() {
    Home home;
    NoteStore store(home.environment());
    // No Sync folder was made, so the store falls back to the local document.
    QCOMPARE(store.storePath(), home.localDocument());
    QVERIFY(!store.usingSyncFolder());
    QVERIFY(store.didLoadSuccessfully());
    QCOMPARE(store.notes().size(), 1);
    const Note welcome = store.notes().first();
    // The identifier of the seeded note is offered only by the store that seeded it. The second
    // store below holds the same note and reports none.
    QCOMPARE(store.pendingWelcomeID(), std::optional<NoteID>(welcome.id));
    QVERIFY(welcome.isPinned);
    QCOMPARE(welcome.createdAt, kNow);
    QCOMPARE(welcome.lastEditedAt, kNow);
    const QString expected = QStringList{u"Welcome to Cardwick."_s,
                                         QString(),
                                         u"Ctrl+Shift+Space \u2014 summon a card"_s,
                                         u"Ctrl+Return \u2014 keep it"_s,
                                         u"Esc \u2014 discard it"_s,
                                         u"Ctrl+Shift+K \u2014 pin (yellow dot)"_s,
                                         u"Hold Alt \u2014 dictate"_s,
                                         u"Ctrl+, \u2014 preferences"_s,
                                         QString(),
                                         u"Cards expire in 7 days unless pinned."_s}
                                 .join(u'\n');
    QCOMPARE(welcome.body, expected);
    QCOMPARE(NoteStore::welcomeText(), expected);

    // Written at once, before any event loop runs.
    const OnDisk written = home.document();
    QCOMPARE(written.version, StoreDocument::kVersionWritten);
    QCOMPARE(written.notes, QList<Note>{welcome});
    QVERIFY(written.tombstones.isEmpty());
    // Notes are private: only the owner may read the file or enter its folder.
    QCOMPARE(modeOf(home.localDocument()), mode_t(0600));
    QCOMPARE(modeOf(QFileInfo(home.localDocument()).absolutePath()), mode_t(0700));

    // The next start is not a first run.
    NoteStore second(home.environment());
    QCOMPARE(second.notes(), QList<Note>{welcome});
    QVERIFY(!second.pendingWelcomeID());
}

void TestNoteStore::documentWithoutNotesSeedsNothing() {
    Home home;
    // The document exists and is valid but has no list of notes. That counts as a successful load
    // and not as a first run, so no welcome note appears.
    home.write("{}");
    NoteStore store(home.environment());
    QVERIFY(store.didLoadSuccessfully());
    QVERIFY(store.notes().isEmpty());
    QVERIFY(!store.pendingWelcomeID());
    // Opening the store changed nothing, so the document was not rewritten in the store's own
    // form.
    QCOMPARE(home.bytes(), QByteArray("{}"));
}

void TestNoteStore::unreadableDocumentIsNeverOverwritten_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("not JSON") << QByteArray("notes: none");
    // Only the first 80 bytes are kept, so the JSON breaks off before it is closed.
    QTest::newRow("truncated")
        << StoreDocument::encode({makeNote(u"kept"_s, kNow, kNow)}, {})->left(80);
    // The brackets balance, so the depth of 100000 levels is the only thing wrong with it.
    QTest::newRow("deeply nested")
        << QByteArray("{\"x\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}");
    // The byte E9 followed by a quotation mark is not valid UTF-8, though the JSON around it is
    // well formed.
    QTest::newRow("not UTF-8") << QByteArray("{\"notes\":[{\"body\":\"caf\xe9\"}]}");
    // The list of notes is fine here. Damage in the tombstones alone makes the whole document
    // unreadable; otherwise a deletion could be lost on the next write.
    QTest::newRow("wrong kind in a tombstone")
        << QByteArray(R"({"notes":[],"tombstones":[{"id":"x","deletedAt":"x"}]})");
    QTest::newRow("huge") << QByteArray(); // written as a sparse file below
}

void TestNoteStore::unreadableDocumentIsNeverOverwritten() {
    QFETCH(QByteArray, bytes);
    Home home;
    home.write(bytes);
    // An empty byte array marks the "huge" row. The file is stretched to one byte over the limit,
    // so its size alone must stop the load.
    if (bytes.isEmpty()) {
        QFile file(home.localDocument());
        QVERIFY(file.resize(StoreDocument::kMaxBytes + 1));
    }
    const QByteArray before = home.bytes();

    NoteStore store(home.environment());
    QVERIFY(!store.didLoadSuccessfully());
    // A failed load is not a first run either: seeding a welcome note here would put it in front
    // of notes that merely could not be read.
    QVERIFY(store.notes().isEmpty());
    QVERIFY(!store.pendingWelcomeID());

    // Notes made meanwhile live in memory; saves keep retrying the load.
    const NoteID id = store.newNote();
    Note typed = *store.note(id);
    typed.body = u"typed while unreadable"_s;
    // The list was empty, so the new note is at index 0.
    store.setNote(0, typed);
    store.save();
    QVERIFY(!store.didLoadSuccessfully());
    // The save tried the load again, failed, and left each byte of the document as it was.
    QCOMPARE(home.bytes(), before);

    // Once the document reads, the next save merges and writes both.
    const Note fromFile = makeNote(u"from the file"_s, kNow - 10, kNow - 10);
    home.write({fromFile});
    store.save();
    QVERIFY(store.didLoadSuccessfully());
    // The typed note was edited at kNow and the one from the file 10 s earlier, so the merge puts
    // the typed one first.
    QCOMPARE(store.notes(), (QList<Note>{typed, fromFile}));
    QCOMPARE(home.document().notes, (QList<Note>{typed, fromFile}));
}

void TestNoteStore::newNoteGoesFirst() {
    Home home;
    // An existing document keeps the welcome note out, so the list holds just the notes made here.
    home.write("{}");
    NoteStore store(home.environment());
    const NoteID first = store.newNote();
    *home.now += 1.5;
    const NoteID second = store.newNote();
    QVERIFY(first != second);
    QCOMPARE(store.notes().size(), 2);
    QCOMPARE(store.notes()[0].id, second);
    QCOMPARE(store.notes()[1].id, first);
    for (const Note& note : store.notes()) {
        QCOMPARE(note.createdAt, note.lastEditedAt);
        QVERIFY(note.body.isEmpty());
        QVERIFY(!note.isPinned);
    }
    // The creation time is the clock's at the moment of the call, with its fraction kept.
    QCOMPARE(store.notes()[0].createdAt, kNow + 1.5);
    QCOMPARE(store.indexOf(first), 1);
    // An identifier the store does not hold gives -1 here and an empty result from note().
    QCOMPARE(store.indexOf(newNoteID()), -1);
    QVERIFY(!store.note(newNoteID()));
}

void TestNoteStore::togglePinKeepsEditTime() {
    Home home;
    const Note note = makeNote(u"a"_s, kNow - 100, kNow - 50);
    home.write({note});
    NoteStore store(home.environment());
    store.togglePin(note.id);
    QVERIFY(store.note(note.id)->isPinned);
    // The edit time must not move, or pinning would count as a newer edit and beat a real text
    // change in a merge.
    QCOMPARE(store.note(note.id)->lastEditedAt, kNow - 50);
    store.togglePin(note.id);
    QCOMPARE(*store.note(note.id), note);

    // The spies start after the two toggles, so they count only the calls below. With an unknown
    // identifier neither call may announce anything.
    QSignalSpy whole(&store, &NoteStore::notesWillChange);
    QSignalSpy single(&store, &NoteStore::noteWillChange);
    store.togglePin(newNoteID());
    store.revert(newNoteID(), u"x"_s, kNow);
    QCOMPARE(whole.size() + single.size(), 0);
}

void TestNoteStore::revertMayGoBackInTime() {
    Home home;
    const Note note = makeNote(u"edited"_s, kNow - 100, kNow - 10, true);
    home.write({note});
    NoteStore store(home.environment());
    // The edit time goes from kNow - 10 back to kNow - 90. The store must take the given time as
    // it is and not keep the later one.
    store.revert(note.id, u"original"_s, kNow - 90);
    const Note reverted = *store.note(note.id);
    QCOMPARE(reverted.body, u"original"_s);
    QCOMPARE(reverted.lastEditedAt, kNow - 90);
    QCOMPARE(reverted.createdAt, kNow - 100);
    QVERIFY(reverted.isPinned);
}

void TestNoteStore::deleteRecordsOneTombstone() {
    Home home;
    const Note a = makeNote(u"a"_s, kNow - 10, kNow - 10);
    const Note b = makeNote(u"b"_s, kNow - 20, kNow - 20);
    home.write({a, b});
    NoteStore store(home.environment());
    QSignalSpy announced(&store, &NoteStore::notesWillChange);

    store.deleteNote(a.id);
    QCOMPARE(store.notes(), QList<Note>{b});
    *home.now += 5;
    // Deleting the same note again moves its tombstone to the new time, kNow + 5, and does not add
    // a second one.
    store.deleteNote(a.id);
    QCOMPARE(store.tombstones(), (QList<Tombstone>{{a.id, kNow + 5}}));

    // An identifier the store does not hold still gets its tombstone.
    const NoteID stranger = newNoteID();
    store.deleteNote(stranger);
    QCOMPARE(store.notes(), QList<Note>{b});
    QCOMPARE(store.tombstones(), (QList<Tombstone>{{a.id, kNow + 5}, {stranger, kNow + 5}}));
    // All three deletions are announced, including the two that found no note to remove.
    QCOMPARE(announced.size(), 3);

    // The id may live in the very list the delete replaces (no spy here: its
    // copies of the list would keep the old one alive).
    Home other;
    other.write({a});
    NoteStore plain(other.environment());
    // The argument comes straight out of the store's own list. The tombstone checked below must
    // still carry a's identifier after that list has been replaced.
    plain.deleteNote(plain.notes().constFirst().id);
    QVERIFY(plain.notes().isEmpty());
    QCOMPARE(plain.tombstones(), (QList<Tombstone>{{a.id, kNow}}));
}

void TestNoteStore::purgeExpired() {
    Home home;
    const Timestamp cutoff = kNow - 7 * kDay;
    // Age counts from creation: this note was edited just now but created a second before the
    // cutoff, so it goes.
    const Note expired = makeNote(u"old"_s, cutoff - 1, kNow);
    // Created exactly at the cutoff, which is not yet expired. Only a creation time before the
    // cutoff is.
    const Note atCutoff = makeNote(u"exactly seven days"_s, cutoff, cutoff);
    // A pin exempts a note from expiry, whatever its age.
    const Note pinned = makeNote(u"pinned"_s, kNow - 30 * kDay, kNow - 30 * kDay, true);
    const Note fresh = makeNote(u"fresh"_s, kNow - 1, kNow - 1);
    home.write({fresh, expired, atCutoff, pinned});
    // Construction purges, and saves at once.
    NoteStore store(home.environment());
    const QList<Note> kept{fresh, atCutoff, pinned};
    QCOMPARE(store.notes(), kept);
    QCOMPARE(home.document().notes, kept);

    // Later purges use the clock of their own call.
    *home.now += 1;
    store.purgeExpired();
    // One second later the cutoff has passed the note that was exactly seven days old, and it goes
    // too.
    QCOMPARE(store.notes(), (QList<Note>{fresh, pinned}));
    QCOMPARE(home.document().notes, (QList<Note>{fresh, pinned}));
    // Expiry is not a deletion: purged notes leave no tombstone, unlike those removed with
    // deleteNote.
    QVERIFY(store.tombstones().isEmpty());
}

void TestNoteStore::purgeRemovingNothingSavesLater() {
    Home home;
    home.write({makeNote(u"a"_s, kNow, kNow)});
    NoteStore store(home.environment());
    const ino_t before = home.inode();
    QSignalSpy announced(&store, &NoteStore::notesWillChange);
    store.purgeExpired();
    // The list is announced even though no note was removed. Only the save differs: it is put off
    // instead of made at once.
    QCOMPARE(announced.size(), 1);
    QCOMPARE(home.inode(), before);
    QVERIFY(store.hasPendingSave());
    // This wait runs the event loop, which lets the delayed save take place.
    QTRY_VERIFY_WITH_TIMEOUT(!store.hasPendingSave(), 5000);
    // The delayed save found the same bytes on disk and left them alone
    // (each write makes a new file, so a new inode would show a rewrite).
    QCOMPARE(home.inode(), before);
}

void TestNoteStore::restoreWelcomeAddsCopies() {
    Home home;
    const Note mine = makeNote(u"mine"_s, kNow - 5, kNow - 5);
    home.write({mine});
    NoteStore store(home.environment());
    store.restoreWelcomeNote();
    store.restoreWelcomeNote();
    // Each call adds a new note and does not look for an earlier copy, so two calls and the
    // existing note make three.
    QCOMPARE(store.notes().size(), 3);
    // These references point into the store's list and hold only as long as nothing changes it.
    const Note& newer = store.notes()[0];
    const Note& older = store.notes()[1];
    QVERIFY(newer.id != older.id);
    for (const Note& welcome : {newer, older}) {
        QVERIFY(welcome.isPinned);
        QCOMPARE(welcome.body, NoteStore::welcomeText());
    }
    // The pending identifier belongs to the first run. Restoring the note by hand does not set it.
    QVERIFY(!store.pendingWelcomeID());
    // No event loop has run, so the restored notes were saved within the calls.
    QCOMPARE(home.document().notes, store.notes());
}

void TestNoteStore::singleChangeIsAnnouncedWithoutCopying() {
    Home home;
    QList<Note> notes;
    for (int i = 0; i < 100; ++i)
        notes.append(makeNote(QString::number(i), kNow - i, kNow - i));
    home.write(notes);
    NoteStore store(home.environment());
    // The address of the list's storage. If setNote replaced or copied the list, the address
    // compared below would differ.
    const Note* storage = store.notes().constData();

    Note edited = store.notes()[42];
    edited.body = u"typed"_s;
    edited.lastEditedAt = kNow + 1;
    int calls = 0;
    // The signal comes before the change and carries the index and the new note, so a receiver can
    // still compare it with the old one.
    connect(&store, &NoteStore::noteWillChange, this, [&](qsizetype index, const Note& next) {
        ++calls;
        QCOMPARE(index, 42);
        QCOMPARE(next, edited);
        QCOMPARE(store.notes()[42], notes[42]); // not yet in place
    });
    QSignalSpy whole(&store, &NoteStore::notesWillChange);
    store.setNote(42, edited);
    QCOMPARE(calls, 1);
    QCOMPARE(store.notes()[42], edited);
    QCOMPARE(store.notes().constData(), storage);
    QCOMPARE(whole.size(), 0);

    // Index 100 is one past the last of the 100 notes and -1 lies before the first. Both are
    // ignored and neither is announced.
    store.setNote(100, edited);
    store.setNote(-1, edited);
    QCOMPARE(calls, 1);
}

void TestNoteStore::wholeListChangeIsAnnouncedFirst() {
    Home home;
    home.write("{}");
    NoteStore store(home.environment());
    const QList<Note> next{makeNote(u"x"_s, kNow, kNow)};
    int calls = 0;
    connect(&store, &NoteStore::notesWillChange, this, [&](const QList<Note>& incoming) {
        ++calls;
        QCOMPARE(incoming, next);
        // The receiver gets the new list while the store still holds the old one, here an empty
        // one.
        QVERIFY(store.notes().isEmpty());
    });
    store.setNotes(next);
    QCOMPARE(calls, 1);
    QCOMPARE(store.notes(), next);
}

void TestNoteStore::loadMergesTheDocument() {
    Home home;
    const Note a = makeNote(u"a"_s, kNow - 100, kNow - 100);
    const Note b = makeNote(u"b"_s, kNow - 100, kNow - 90);
    const Note gone = makeNote(u"gone"_s, kNow - 100, kNow - 80);
    home.write({a, b, gone});
    NoteStore store(home.environment());

    // Another machine pins a (same edit time), deletes `gone`, adds c; here
    // b is edited a second later than the other machine's copy.
    Note pinnedA = a;
    pinnedA.isPinned = true;
    Note theirB = b;
    theirB.body = u"their b"_s;
    theirB.lastEditedAt = kNow - 5;
    const Note c = makeNote(u"c"_s, kNow - 50, kNow - 50);
    Note mineB = b;
    mineB.body = u"my b"_s;
    mineB.lastEditedAt = kNow - 4;
    // This edit schedules a save, but no event loop runs in this test, so the document written
    // below is not overwritten before load() reads it.
    store.setNote(store.indexOf(b.id), mineB);
    // At 31 days this tombstone is past the 30-day limit, so the load must not take it over.
    const Tombstone oldTombstone{newNoteID(), kNow - 31 * kDay};
    home.write({pinnedA, theirB, c}, {{gone.id, kNow - 60}, oldTombstone});

    store.load();
    // Newest edit first: b at kNow - 4 beats the other copy at kNow - 5, c is new, and a takes the
    // document's pin at an equal edit time. `gone` was edited at kNow - 80 and deleted at kNow -
    // 60, so it leaves.
    QCOMPARE(store.notes(), (QList<Note>{mineB, c, pinnedA}));
    QCOMPARE(store.tombstones(), (QList<Tombstone>{{gone.id, kNow - 60}}));

    // A document that has gone away leaves the lists as they are.
    QVERIFY(QFile::remove(home.localDocument()));
    store.load();
    QCOMPARE(store.notes(), (QList<Note>{mineB, c, pinnedA}));
}

void TestNoteStore::loadOfEqualListAnnouncesNothing() {
    Home home;
    const Note a = makeNote(u"a"_s, kNow - 100, kNow - 10);
    home.write({a});
    NoteStore store(home.environment());
    Note newer = a;
    newer.lastEditedAt = kNow - 9;
    // The held copy is one second newer than the document's, so the merge gives back just what the
    // store already holds. The spies are made afterwards to leave out this change's own signal.
    store.setNote(0, newer);
    QSignalSpy whole(&store, &NoteStore::notesWillChange);
    QSignalSpy single(&store, &NoteStore::noteWillChange);
    store.load();
    QCOMPARE(store.notes(), QList<Note>{newer});
    QCOMPARE(whole.size() + single.size(), 0);
}

void TestNoteStore::emptyListGuard() {
    Home home;
    const Note a = makeNote(u"a"_s, kNow - 100, kNow - 100);
    const Note b = makeNote(u"b"_s, kNow - 100, kNow - 100);
    home.write({b, a});
    const QByteArray before = home.bytes();
    NoteStore store(home.environment());
    store.deleteNote(a.id); // later than a's edit: a is explained, b is not
    // The document is the one last read, so no load runs first: the guard
    // alone must stop the empty list.
    store.setNotes({});
    QSignalSpy announced(&store, &NoteStore::notesWillChange);
    store.save();
    QCOMPARE(home.bytes(), before);
    // Both notes come back from the document, even a, which has a tombstone. One unexplained note
    // is enough to refuse the empty list as a whole.
    QCOMPARE(store.notes(), (QList<Note>{b, a}));
    QCOMPARE(announced.size(), 1);
}

void TestNoteStore::emptyListExplainedByTombstonesIsWritten() {
    Home home;
    home.write("{}");
    NoteStore store(home.environment());
    const Note a = makeNote(u"a"_s, kNow - 100, kNow - 100);
    const Note b = makeNote(u"b"_s, kNow - 100, kNow - 100);
    // The store holds neither note yet, but deleting by identifier still records a tombstone at
    // kNow, later than both edits at kNow - 100.
    store.deleteNote(a.id);
    store.deleteNote(b.id);
    // The document changed after the store read it, so save() has to merge it first. Both notes
    // fall to their tombstones, and these also explain the empty list to the guard.
    home.write({a, b});
    store.save();
    const OnDisk written = home.document();
    QVERIFY(written.notes.isEmpty());
    // Shows that a real document was written: one that did not decode would also have no notes,
    // but no tombstones either.
    QCOMPARE(written.tombstones.size(), 2);
    QVERIFY(store.notes().isEmpty());
}

void TestNoteStore::burstOfEditsSavesOnce() {
    Home home;
    const Note note = makeNote(u"start"_s, kNow, kNow);
    home.write({note});
    NoteStore store(home.environment());
    const QByteArray before = home.bytes();

    QElapsedTimer clock;
    clock.start();
    for (const QString& body : {u"one"_s, u"two"_s, u"three"_s}) {
        // Gaps of 0.2 s: each edit comes before the wait of the one before ends.
        Note edited = note;
        edited.body = body;
        store.setNote(0, edited);
        // qWait runs the event loop, so a save that came due within these 0.2 s would really be
        // written and change the bytes.
        QTest::qWait(200);
        QCOMPARE(home.bytes(), before);
    }
    // 0.6 s after the first edit, nothing written yet: each edit restarted the wait.
    QVERIFY(clock.elapsed() >= 600);
    // value(0) gives a default note while the list is empty, so polling goes on until the last
    // text arrives.
    QTRY_COMPARE_WITH_TIMEOUT(home.document().notes.value(0).body, u"three"_s, 5000);
    QCOMPARE(home.document().notes.size(), 1);
}

void TestNoteStore::encodingFailureWritesNothing() {
    Home home;
    home.signIn();
    home.write("{}", home.cloudDocument());
    NoteStore store(home.environment());
    QVERIFY(store.usingSyncFolder());
    // An edit time of 1e300 is a valid number but cannot be encoded, so the save fails before it
    // has any bytes to write.
    store.setNotes({makeNote(u"far future"_s, kNow, 1e300)});
    store.save();
    QCOMPARE(home.bytes(home.cloudDocument()), QByteArray("{}"));
    // The failure must show in the store's health, as the untouched document gives no sign of it.
    QCOMPARE(store.health().state, StoreHealth::State::WriteFailed);
}

void TestNoteStore::vanishedFolderIsMadeAgain() {
    Home home;
    // The type is spelled out to choose the overload for notes. The document exists with an empty
    // list, so no welcome note is seeded.
    home.write(QList<Note>{});
    NoteStore store(home.environment());
    // Takes away the folder and the document under an open store. The save below must make both
    // again, with the folder private as on a first run.
    QVERIFY(QDir(home.dir.filePath(u"data/Cardwick"_s)).removeRecursively());

    const NoteID id = store.newNote();
    Note edited = *store.note(id);
    edited.body = u"still here"_s;
    store.setNote(store.indexOf(id), edited);
    store.save();
    QCOMPARE(home.document().notes.value(0).body, u"still here"_s);
    QCOMPARE(modeOf(home.dir.filePath(u"data/Cardwick"_s)), mode_t(0700));

    // A removed Sync folder is the drive going away: it is not made again.
    Home cloud;
    cloud.signIn();
    NoteStore cloudStore(cloud.environment());
    // Makes sure the store really chose the Sync folder; otherwise the last check would pass
    // without testing anything.
    QVERIFY(cloudStore.usingSyncFolder());
    QVERIFY(QDir(cloud.dir.filePath(u"data/Cardwick/Sync"_s)).removeRecursively());
    cloudStore.newNote();
    cloudStore.save();
    QVERIFY(!QFileInfo::exists(cloud.dir.filePath(u"data/Cardwick/Sync"_s)));
}

// Runs the tests with a QCoreApplication and no window system. The delayed saves and qWait need
// its event loop.
QTEST_GUILESS_MAIN(TestNoteStore)
#include "tst_NoteStore.moc"
