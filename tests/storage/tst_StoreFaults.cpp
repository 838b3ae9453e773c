/*
 * Puts the store through damaged, misplaced and unwritable files and checks that notes are kept
 * and trouble is reported. The usual path is to prepare a file through StoreHome, start a
 * NoteStore on it, type a note, save, and then look at the store's health and at the folder
 * itself. Expected log lines are announced before the call that writes them. The clock stands
 * still at a known moment, so ages and the time in a recovery document's name can be checked
 * exactly.
 */
#include "DurableFile.h"
#include "StoreHome.h"

#include <QRegularExpression>
#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace {

constexpr Timestamp kNow = StoreHome::kNow;
constexpr Timestamp kDay = StoreHome::kDay;

// Matches by pattern since the middle of the name is a time stamp; a folder with such a name isn't
// counted.
QStringList recoveryDocuments(const QString& folder) {
    return QDir(folder).entryList({u"notes.recovered-*.json"_s}, QDir::Files, QDir::Name);
}

} // namespace

class TestStoreFaults final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void timesOutsideTheWritableYearsAreUnreadable_data();
    void timesOutsideTheWritableYearsAreUnreadable();
    void allNotesExpiredExpire();
    void noteWithoutIdKeepsOneIdentity();
    void staleTemporariesAreRemovedAtStart();
    void unreadableDocumentKeepsNotesInARecoveryDocument_data();
    void unreadableDocumentKeepsNotesInARecoveryDocument();
    void failedWriteIsReportedOnceAndRecovers();
    void writesThroughASymbolicLink();
};

void TestStoreFaults::timesOutsideTheWritableYearsAreUnreadable_data() {
    QTest::addColumn<QByteArray>("bytes");
    // With its offset of minus one hour this is 00:30 UTC on the first day of the year 10000,
    // although the text itself still says 9999.
    QTest::newRow("tombstone past 9999")
        << QByteArray(R"({"tombstones":[{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E",)"
                      R"("deletedAt":"9999-12-31T23:30:00-01:00"}]})");
    // One minute ahead of UTC, so the moment is 23:59 on the day before year 0 begins.
    QTest::newRow("note before 0000")
        << QByteArray(R"({"notes":[{"body":"x","createdAt":"0000-01-01T00:00:00+00:01"}]})");
}

// Such a document read, but no save could ever write it back, the one at
// quit included: it counts as unreadable now, and what is typed is kept.
void TestStoreFaults::timesOutsideTheWritableYearsAreUnreadable() {
    QFETCH(QByteArray, bytes);
    StoreHome home;
    StoreHome::put(home.localDocument(), bytes);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"cannot read .*notes.json"_s));
    NoteStore store(home.environment());
    QCOMPARE(store.health().state, StoreHealth::State::Unreadable);
    typeNote(store, u"typed"_s);
    store.save();
    // The document must be left byte for byte as it was, and the typed note must go to a single
    // recovery document beside it.
    QCOMPARE(StoreHome::bytes(home.localDocument()), bytes);
    QCOMPARE(recoveryDocuments(QFileInfo(home.localDocument()).absolutePath()).size(), 1);
}

void TestStoreFaults::allNotesExpiredExpire() {
    StoreHome home;
    // Eight days before the test clock, for creation and edit alike, so both notes are due at once
    // and the list ends up empty.
    const Timestamp old = kNow - 8 * kDay;
    StoreHome::put(home.localDocument(),
                   StoreHome::encode({makeNote(u"a"_s, old, old), makeNote(u"b"_s, old, old)}));
    NoteStore store(home.environment());
    QVERIFY(store.notes().isEmpty());
    // No save is called here, so the start itself must have taken the expired notes out of the
    // file. An empty result is a normal outcome, and health has to stay fine.
    QVERIFY(StoreHome::document(home.localDocument()).notes.isEmpty());
    QVERIFY(store.health().isFine());
}

void TestStoreFaults::noteWithoutIdKeepsOneIdentity() {
    StoreHome home;
    // The note has no ID, so the store must derive one from what the note says. A random ID would
    // make each reading look like a different note.
    const QByteArray written = R"({"notes":[{"body":"no id","createdAt":"2023-11-14T22:00:00Z"}]})";
    StoreHome::put(home.localDocument(), written);
    NoteStore store(home.environment());
    QCOMPARE(store.notes().size(), 1);
    const NoteID id = store.notes().first().id;
    // Another program (or machine) writes the same note, formatted its own way.
    StoreHome::put(
        home.localDocument(),
        R"({ "notes" : [ { "createdAt" : "2023-11-14T23:00:00+01:00", "body" : "no id" } ] })");
    // The second text has other spacing, key order and time zone, but 23:00 at +01:00 is the same
    // moment as 22:00Z. The ID must therefore come from the decoded values and not from the bytes.
    store.load();
    QCOMPARE(store.notes().size(), 1);
    QCOMPARE(store.notes().first().id, id);

    // A second home shares nothing with the first, so an equal ID shows that it doesn't depend on
    // the machine or on earlier state.
    StoreHome other;
    StoreHome::put(other.localDocument(), written);
    NoteStore elsewhere(other.environment());
    QCOMPARE(elsewhere.notes().value(0).id, id);
}

void TestStoreFaults::staleTemporariesAreRemovedAtStart() {
    StoreHome home;
    const QString folder = QFileInfo(home.localDocument()).absolutePath();
    const QByteArray note = StoreHome::encode({makeNote(u"a"_s, kNow, kNow)});
    StoreHome::put(home.localDocument(), note);
    // The two forms of temporary name: a dot, the document's name and six characters, or the
    // ~syncthing~ prefix with six characters and .tmp.
    const QStringList stale{u".notes.json.Ab12Cd"_s, u"~syncthing~notes.json.x9Y8z7.tmp"_s};
    // Near misses, each wrong in one way: eight characters instead of six, no leading dot, another
    // document's name, and no random part. Removing one of these could delete somebody else's
    // file.
    const QStringList others{u".notes.json.toolong7"_s, u"notes.json.Ab12Cd"_s,
                             u".todo.json.Ab12Cd"_s, u"~syncthing~notes.json.tmp"_s};
    for (const QString& name : stale + others)
        StoreHome::put(folder + u'/' + name, note);
    // Only regular files: not a folder or a link that happens to have the name.
    QVERIFY(QDir(folder).mkdir(u".notes.json.Folder"_s));
    QVERIFY(QFile::link(home.localDocument(), folder + u"/.notes.json.LinkTo"_s));

    NoteStore store(home.environment());
    const QStringList left = StoreHome::entries(folder);
    for (const QString& name : stale)
        QVERIFY2(!left.contains(name), qPrintable(name));
    for (const QString& name :
         others + QStringList{u".notes.json.Folder"_s, u".notes.json.LinkTo"_s})
        QVERIFY2(left.contains(name), qPrintable(name));

    // The names writes use now are ones sync engines skip.
    for (const QString& name : stale)
        QVERIFY(DurableFile::isOwnTemporary(name, u"notes.json"_s));
    typeNote(store, u"b"_s);
    store.save();
    // The save must leave as many entries as before: the document is replaced and no new temporary
    // stays behind.
    QCOMPARE(StoreHome::entries(folder).size(), left.size());
}

// The kind picks the setup in the test body; the reason is the exact text that health must give
// for it.
void TestStoreFaults::unreadableDocumentKeepsNotesInARecoveryDocument_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("over the size limit") << u"huge"_s << u"the notes file is too large"_s;
    QTest::newRow("a link to a folder") << u"folder link"_s << u"the notes file is not a file"_s;
    QTest::newRow("a link to nothing") << u"dangling"_s << u"the notes file is a link to nothing"_s;
    QTest::newRow("not a notes document") << u"damaged"_s << u"the notes file is damaged"_s;
}

void TestStoreFaults::unreadableDocumentKeepsNotesInARecoveryDocument() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    StoreHome home;
    const QString path = home.localDocument();
    const QString folder = QFileInfo(path).absolutePath();
    QVERIFY(QDir().mkpath(folder));
    if (kind == u"huge"_s) {
        StoreHome::put(path, "{}");
        QFile file(path);
        // Grows the file to one byte over the limit without having to write that much data.
        QVERIFY(file.resize(StoreDocument::kMaxBytes + 1));
    } else if (kind == u"folder link"_s) {
        // The link's target is the temporary folder itself, so it exists but can't be read as a
        // document.
        QVERIFY(QFile::link(home.dir.path(), path));
    } else if (kind == u"dangling"_s) {
        QVERIFY(QFile::link(home.dir.filePath(u"nowhere.json"_s), path));
    } else {
        // Valid JSON whose body is a number, so it is the decoding of the note that fails and not
        // the parsing.
        StoreHome::put(path, "{\"notes\": [{\"body\": 1}]}");
    }
    // isFile() follows links, so the two link cases leave this empty and skip the byte comparison
    // below.
    const QByteArray before = QFileInfo(path).isFile() ? StoreHome::bytes(path) : QByteArray();

    // Logged once, with the system's words, and never with what was typed.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^cannot read .*notes.json: .+"_s));
    NoteStore store(home.environment());
    QCOMPARE(store.health().state, StoreHealth::State::Unreadable);
    QCOMPARE(store.health().reason, reason);
    QVERIFY(store.health().recoveryPath.isEmpty());
    QTest::failOnWarning(QRegularExpression(u"typed"_s));
    // Set only after the store is built, because its first failure to read is expected. From here
    // on, a repeated message or one that contains the typed text fails the test.
    QTest::failOnWarning(QRegularExpression(u"cannot read"_s));

    const Note typed = typeNote(store, u"typed while unreadable"_s);
    store.save();
    // The second save must go to the same recovery document, so the count stays at one.
    store.save();
    const QStringList recovered = recoveryDocuments(folder);
    QCOMPARE(recovered.size(), 1);
    const QString recovery = folder + u'/' + recovered.first();
    QCOMPARE(store.health().recoveryPath, recovery);
    QCOMPARE(store.health().state, StoreHealth::State::Unreadable);
    // The stamp is the test clock in UTC: 1700000000 is 22:13:20 on 14 November 2023.
    QVERIFY(QRegularExpression(u"^notes\\.recovered-20231114T221320Z\\.json$"_s)
                .match(recovered.first())
                .hasMatch());
    QCOMPARE(StoreHome::document(recovery).notes, QList<Note>{typed});
    QCOMPARE(StoreHome::modeOf(recovery), mode_t(0600));
    // The unreadable document itself is never written over.
    if (!before.isEmpty())
        QCOMPARE(StoreHome::bytes(path), before);
    // Saving must not put a regular file in a link's place, so exactly the two link cases are
    // still links.
    QVERIFY(QFileInfo(path).isSymLink() == (kind == u"folder link"_s || kind == u"dangling"_s));

    // The next start says where the notes are (and logs its own failure once).
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^cannot read .*notes.json: .+"_s));
    // The announced message is let through although failOnWarning still covers "cannot read", as
    // an ignored message takes precedence. This store has typed nothing, so it must find the
    // recovery document in the folder.
    NoteStore next(home.environment());
    QCOMPARE(next.health().recoveryPath, recovery);
}

void TestStoreFaults::failedWriteIsReportedOnceAndRecovers() {
    StoreHome home;
    // Starts from a valid document without notes, so the health is fine and later counts begin at
    // zero.
    StoreHome::put(home.localDocument(), StoreHome::encode({}));
    NoteStore store(home.environment());
    QVERIFY(store.health().isFine());
    QSignalSpy changed(&store, &NoteStore::healthChanged);
    typeNote(store, u"first"_s);
    {
        // Four bytes are too few for any notes document. The limit applies to the whole process
        // and ends with this scope.
        FileSizeLimit limit(4);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(u"^cannot write .*notes.json: File too large$"_s));
        store.save();
        typeNote(store, u"second"_s);
        store.save(); // still failing: no second log line, no second signal
    }
    QCOMPARE(store.health().state, StoreHealth::State::WriteFailed);
    QCOMPARE(store.health().reason, u"the file is too large for the disk"_s);
    QCOMPARE(changed.size(), 1);
    // The failed writes must leave the old document readable, still with no notes.
    QCOMPARE(StoreHome::document(home.localDocument()).notes.size(), 0);

    // With the limit gone, one save writes both notes typed during the failure, and the recovery
    // brings the second signal.
    store.save();
    QVERIFY(store.health().isFine());
    QCOMPARE(changed.size(), 2);
    QCOMPARE(StoreHome::document(home.localDocument()).notes.size(), 2);
}

void TestStoreFaults::writesThroughASymbolicLink() {
    StoreHome home;
    const QString elsewhere = home.dir.filePath(u"synced by a client/notes.json"_s);
    // Five seconds older than the note typed later, so the two have distinct times; the typed one
    // is expected first.
    const Note first = makeNote(u"first"_s, kNow - 5, kNow - 5);
    StoreHome::put(elsewhere, StoreHome::encode({first}));
    QVERIFY(QDir().mkpath(QFileInfo(home.localDocument()).absolutePath()));
    // A relative target is resolved from the link's own folder: two levels up from data/Cardwick
    // is the temporary folder.
    QVERIFY(QFile::link(u"../../synced by a client/notes.json"_s, home.localDocument()));

    NoteStore store(home.environment());
    QCOMPARE(store.notes(), QList<Note>{first});
    const Note typed = typeNote(store, u"typed"_s);
    store.save();
    // A rename onto the link's own path would replace the link and leave its target out of date,
    // so the write has to go to the resolved path.
    QVERIFY(QFileInfo(home.localDocument()).isSymLink());
    QCOMPARE(StoreHome::document(elsewhere).notes, (QList<Note>{typed, first}));
    QCOMPARE(StoreHome::modeOf(elsewhere), mode_t(0600));
    // Nothing is left beside the link or beside its target.
    QCOMPARE(StoreHome::entries(QFileInfo(elsewhere).absolutePath()), QStringList{u"notes.json"_s});
    QCOMPARE(StoreHome::entries(QFileInfo(home.localDocument()).absolutePath()),
             QStringList{u"notes.json"_s});
}

QTEST_GUILESS_MAIN(TestStoreFaults)
#include "tst_StoreFaults.moc"
