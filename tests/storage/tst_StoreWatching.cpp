/*
 * Exercises a NoteStore whose document, or conflict copies beside it, change on disk behind its
 * back. The tests that build a store first lay out a StoreHome, signing in where the sync document
 * is wanted, then construct the store from its environment, change files with put or replace, and
 * compare the store's notes with what the document holds. Checks that depend on the watch poll
 * with a timeout, while those after an explicit save, load or merge look at once. Two tests go
 * below the store and call DurableFile::replace and ConflictCopies::isConflictCopy directly.
 */
#include "ConflictCopies.h"
#include "DurableFile.h"
#include "StoreHome.h"

#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace {
// Note times are written as offsets from this one value, so their relative age, which decides
// order and which edit wins, does not depend on the real clock.
constexpr Timestamp kNow = StoreHome::kNow;
}

class TestStoreWatching final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void remoteReplacesAreMerged();
    void changeRightAfterOwnWriteIsMerged();
    void ownContentIsNotMergedAgain();
    void saveMergesWhatChangedOnDisk_data();
    void saveMergesWhatChangedOnDisk();
    void writeReadsBackAChangeThatLandedDuringIt();
    void conflictCopyNames_data();
    void conflictCopyNames();
    void conflictCopiesAreMergedThenRemoved();
    void conflictCopyArrivingLaterIsMerged();
    void localDocumentIsNotWatched();
};

void TestStoreWatching::remoteReplacesAreMerged() {
    StoreHome home;
    home.signIn();
    const Note mine = makeNote(u"mine"_s, kNow - 10, kNow - 10);
    StoreHome::put(home.syncDocument(), StoreHome::encode({mine}));
    NoteStore store(home.environment());
    // Signing in before the store is built is what makes it use the sync document;
    // localDocumentIsNotWatched shows the opposite case.
    QVERIFY(store.isWatching());

    // Each replace is a new inode: the watch must follow every one of them.
    QList<Note> remote{mine};
    for (int i = 0; i < 3; ++i) {
        // The new note goes to the front, so remote.first() is the one to wait for. The list keeps
        // growing: the last replace carries "remote 2", "remote 1", "remote 0" and "mine".
        remote.prepend(makeNote(u"remote %1"_s.arg(i), kNow + i, kNow + i));
        StoreHome::replace(home.syncDocument(), StoreHome::encode(remote));
        QTRY_VERIFY_WITH_TIMEOUT(store.note(remote.first().id).has_value(), 5000);
    }
    // A document that goes away and comes back later is seen by the folder's watch.
    QVERIFY(QFile::remove(home.syncDocument()));
    const Note late = makeNote(u"late"_s, kNow + 5, kNow + 5);
    // This document holds only the late note. The others are missing from it without any record of
    // their deletion, so the merge must keep them: "mine", three remote notes and "late" make the
    // 5 below.
    StoreHome::replace(home.syncDocument(), StoreHome::encode({late}));
    QTRY_VERIFY_WITH_TIMEOUT(store.note(late.id).has_value(), 5000);
    QCOMPARE(store.notes().size(), 5);
    // The merged list is written back.
    QTRY_COMPARE_WITH_TIMEOUT(StoreHome::document(home.syncDocument()).notes.size(), 5, 5000);
}

void TestStoreWatching::changeRightAfterOwnWriteIsMerged() {
    StoreHome home;
    home.signIn();
    StoreHome::put(home.syncDocument(), StoreHome::encode({}));
    NoteStore store(home.environment());
    const Note typed = typeNote(store, u"typed here"_s);
    store.save();
    // Another machine's change lands at once, well inside any echo window.
    OnDisk onDisk = StoreHome::document(home.syncDocument());
    // Their document is built on what the save has just written, so it contains the typed note
    // too. A store that took this change for an echo of its own write would never show the second
    // note.
    const Note theirs = makeNote(u"typed there"_s, kNow, kNow);
    onDisk.notes.append(theirs);
    StoreHome::replace(home.syncDocument(), StoreHome::encode(onDisk.notes));
    QTRY_VERIFY_WITH_TIMEOUT(store.note(theirs.id).has_value(), 5000);
    QVERIFY(store.note(typed.id).has_value());
}

void TestStoreWatching::ownContentIsNotMergedAgain() {
    StoreHome home;
    // Oldest first: a merge would sort them and announce the change.
    const Note older = makeNote(u"older"_s, kNow - 20, kNow - 20);
    const Note newer = makeNote(u"newer"_s, kNow - 10, kNow - 10);
    StoreHome::put(home.localDocument(), StoreHome::encode({}));
    NoteStore store(home.environment());
    // The spy is created after this call and the save, so only an announcement made by the reloads
    // that follow is counted.
    store.setNotes({older, newer});
    store.save();
    QSignalSpy announced(&store, &NoteStore::notesWillChange);
    store.reloadIfChanged();
    store.load();
    // Rewritten with the same bytes (a new inode, a new time): still ours.
    StoreHome::replace(home.localDocument(), StoreHome::bytes(home.localDocument()));
    store.reloadIfChanged();
    QCOMPARE(announced.size(), 0);
    // The order matters as much as the content: a merge would put the newer note first.
    QCOMPARE(store.notes(), (QList<Note>{older, newer}));
}

void TestStoreWatching::saveMergesWhatChangedOnDisk_data() {
    // "sync" picks which document the store uses; "inPlace" picks whether the change goes into the
    // existing file with put or arrives as a new one with replace.
    QTest::addColumn<bool>("sync");
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("sync folder, replaced") << true << false;
    QTest::newRow("local document, restored from a backup") << false << false;
    QTest::newRow("local document, rewritten in place") << false << true;
}

void TestStoreWatching::saveMergesWhatChangedOnDisk() {
    QFETCH(bool, sync);
    QFETCH(bool, inPlace);
    StoreHome home;
    if (sync)
        home.signIn();
    const QString path = sync ? home.syncDocument() : home.localDocument();
    const Note shared = makeNote(u"shared"_s, kNow - 100, kNow - 100);
    StoreHome::put(path, StoreHome::encode({shared}));
    StoreEnvironment env = home.environment();
    env.watchQuietMs = 60 * 60 * 1000; // only the save may see the change
    NoteStore store(env);

    const Note added = makeNote(u"added elsewhere"_s, kNow - 5, kNow - 5);
    // "shared" is in both lists, so that the result also shows that a note known to both sides
    // comes out once.
    const QByteArray changed = StoreHome::encode({added, shared}, {});
    // The same size as what the store wrote would not do: the content differs.
    if (inPlace)
        StoreHome::put(path, changed);
    else
        StoreHome::replace(path, changed);
    const Note typed = typeNote(store, u"typed here"_s);
    store.save();
    // Newest first: the typed note, then the one from kNow - 5, then the one from kNow - 100.
    // Losing "added" would mean that the save wrote over the change without reading it.
    QCOMPARE(StoreHome::document(path).notes, (QList<Note>{typed, added, shared}));
}

void TestStoreWatching::writeReadsBackAChangeThatLandedDuringIt() {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"notes.json"_s);
    // The third argument is the identity that the caller expects to find at the path. Nothing is
    // there yet, hence nullopt, and so nothing is reported as displaced.
    const DurableFile::WriteResult first = DurableFile::replace(path, "mine", std::nullopt, 100);
    QVERIFY(first.ok());
    QVERIFY(!first.displaced);
    QCOMPARE(first.identity.hash, DurableFile::contentHash("mine"));
    QVERIFY(first.identity.sameFile(DurableFile::identify(path)));

    // Replaced after the caller looked and before the write's rename.
    StoreHome::replace(path, "theirs");
    // The path now holds "theirs", which does not match first.identity. The write still goes
    // through, but the bytes it pushed out are handed back, so that the caller can merge them
    // instead of losing them.
    const DurableFile::WriteResult second =
        DurableFile::replace(path, "mine, again", first.identity, 100);
    QVERIFY(second.ok());
    QVERIFY(second.displaced);
    QCOMPARE(second.displaced->bytes, QByteArray("theirs"));
    QCOMPARE(StoreHome::bytes(path), QByteArray("mine, again"));
    // Neither a temporary nor the displaced file may stay behind in the folder.
    QCOMPARE(StoreHome::entries(dir.path()), QStringList{u"notes.json"_s});

    // What the caller expected is not reported back.
    const DurableFile::WriteResult third =
        DurableFile::replace(path, "third", second.identity, 100);
    QVERIFY(third.ok());
    QVERIFY(!third.displaced);
}

void TestStoreWatching::conflictCopyNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("isCopy");
    QTest::newRow("Syncthing") << u"notes.sync-conflict-20261218-131500-ABC2DEF.json"_s << true;
    QTest::newRow("Nextcloud") << u"notes (conflicted copy 2026-12-18 131500).json"_s << true;
    QTest::newRow("ownCloud") << u"notes_conflict-20261218-131500.json"_s << true;
    QTest::newRow("Dropbox") << u"notes (Ann's conflicted copy 2026-12-18).json"_s << true;
    // The count adds a second pair of parentheses inside the first, so a pattern that ends at the
    // first closing one would miss this name.
    QTest::newRow("Dropbox, second")
        << u"notes (Ann's conflicted copy 2026-12-18 (1)).json"_s << true;
    QTest::newRow("Seafile") << u"notes (SFConflict ann@example.org 2026-12-18-13-15-00).json"_s
                             << true;
    QTest::newRow("the document") << u"notes.json"_s << false;
    // A complete conflict name sits inside this one. The match has to cover the whole name, or a
    // half-transferred file would be merged.
    QTest::newRow("Syncthing's temporary")
        << u".syncthing.notes.sync-conflict-20261218-131500-ABC2DEF.json.tmp"_s << false;
    QTest::newRow("Syncthing's other temporary") << u"~syncthing~notes.json.tmp"_s << false;
    QTest::newRow("partial download")
        << u"notes (conflicted copy 2026-12-18 131500).json.part"_s << false;
    // The marker is right but the stem is not: copies count only for the document whose name is
    // passed in.
    QTest::newRow("another document")
        << u"todo.sync-conflict-20261218-131500-ABC2DEF.json"_s << false;
    QTest::newRow("recovery document") << u"notes.recovered-20261218T131500Z.json"_s << false;
}

void TestStoreWatching::conflictCopyNames() {
    QFETCH(QString, name);
    QFETCH(bool, isCopy);
    QCOMPARE(ConflictCopies::isConflictCopy(name, u"notes.json"_s), isCopy);
}

void TestStoreWatching::conflictCopiesAreMergedThenRemoved() {
    StoreHome home;
    home.signIn();
    const QString folder = home.syncDocuments();
    const Note kept = makeNote(u"kept"_s, kNow - 50, kNow - 50);
    // Same id as "kept" with a later edit time, kNow - 40 against kNow - 50, so this version must
    // win the merge.
    Note editedThere = kept;
    editedThere.body = u"kept, edited there"_s;
    editedThere.lastEditedAt = kNow - 40;
    const Note deletedThere = makeNote(u"deleted there"_s, kNow - 60, kNow - 60);
    const Note addedThere = makeNote(u"added there"_s, kNow - 30, kNow - 30);
    StoreHome::put(home.syncDocument(), StoreHome::encode({kept, deletedThere}));
    const QString syncthing = folder + u"/notes.sync-conflict-20261218-131500-ABC2DEF.json"_s;
    const QString dropbox = folder + u"/notes (Ann's conflicted copy 2026-12-18).json"_s;
    const QString broken = folder + u"/notes (conflicted copy 2026-12-18 131500).json"_s;
    const QStringList temporaries{folder + u"/.syncthing.notes.json.tmp"_s,
                                  folder + u"/~syncthing~notes.json.tmp"_s,
                                  folder + u"/notes.json.part"_s};
    // The second argument records deletions by note id and time. This one, at kNow - 35, is later
    // than the note's last edit at kNow - 60, so the note must go from the document as well.
    StoreHome::put(syncthing, StoreHome::encode({editedThere}, {{deletedThere.id, kNow - 35}}));
    StoreHome::put(dropbox, StoreHome::encode({addedThere}));
    // Cut-off JSON cannot be merged, so this copy must survive; removing it could lose notes that
    // were never taken in.
    StoreHome::put(broken, "{\"notes\": [");
    for (const QString& temporary : temporaries)
        StoreHome::put(temporary, StoreHome::encode({makeNote(u"partial"_s, kNow, kNow)}));

    // Announced before the store is built, because the constructor already looks at the copies.
    // The test also fails if the warning does not come.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(u"leaving the conflict copy .*conflicted copy.*"_s));
    NoteStore store(home.environment());
    // Newest edit first: kNow - 30, then kNow - 40. Nothing is polled here, as both the merge and
    // the write back must be complete once the constructor returns.
    const QList<Note> merged{addedThere, editedThere};
    QCOMPARE(store.notes(), merged);
    QCOMPARE(StoreHome::document(home.syncDocument()).notes, merged);
    QVERIFY(!QFileInfo::exists(syncthing));
    QVERIFY(!QFileInfo::exists(dropbox));
    QVERIFY(QFileInfo::exists(broken));
    for (const QString& temporary : temporaries)
        QVERIFY(QFileInfo::exists(temporary));
    // The unreadable copy is logged once, not at every look.
    QTest::failOnWarning(QRegularExpression(u"leaving the conflict copy"_s));
    // A second look finds the broken copy still in place, and a repeated warning would now fail
    // the test.
    store.mergeConflictCopies();
}

void TestStoreWatching::conflictCopyArrivingLaterIsMerged() {
    StoreHome home;
    home.signIn();
    const Note mine = makeNote(u"mine"_s, kNow - 50, kNow - 50);
    StoreHome::put(home.syncDocument(), StoreHome::encode({mine}));
    NoteStore store(home.environment());
    const Note theirs = makeNote(u"theirs"_s, kNow - 20, kNow - 20);
    const QString copy =
        home.syncDocuments() + u"/notes.sync-conflict-20261218-131500-ABC2DEF.json"_s;
    // The copy lands after the constructor's look, and no store method is called before the wait,
    // so only the watch can bring it in.
    StoreHome::replace(copy, StoreHome::encode({theirs}));
    // Removal is the last step. Once the copy is gone, its notes must already be in the store and
    // in the document, which is why the next two checks do not poll.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(copy), 5000);
    QVERIFY(store.note(theirs.id).has_value());
    QCOMPARE(StoreHome::document(home.syncDocument()).notes, (QList<Note>{theirs, mine}));
}

void TestStoreWatching::localDocumentIsNotWatched() {
    StoreHome home;
    NoteStore store(home.environment());
    // Without a sign-in the store falls back to the local document. Changes to that one are picked
    // up when saving, as saveMergesWhatChangedOnDisk shows.
    QVERIFY(!store.usingSyncFolder());
    QVERIFY(!store.isWatching());
}

// The polling checks and the watch need an event loop but no window, so a core application is
// enough. The moc output is included because the test class is declared in this source file.
QTEST_GUILESS_MAIN(TestStoreWatching)
#include "tst_StoreWatching.moc"
