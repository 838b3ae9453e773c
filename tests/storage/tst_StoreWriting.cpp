#include "StoreHome.h"
#include "StoreWatcher.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

constexpr Timestamp kNow = StoreHome::kNow;

// Holds the store's writer at points of its first write until released,
// and records what each replace left in the file.
class WriteGate final {
public:
    enum Stop { BeforeReplace, AfterReplace };

    explicit WriteGate(QList<Stop> stops)
        : m_stops(std::move(stops)) {}

    std::function<void(bool)> hook() {
        return [this](bool replaced) { pass(replaced ? AfterReplace : BeforeReplace); };
    }
    bool isHolding() const { return m_holdingAt != 0; }
    // Which stop the writer is held at, from 1; 0 while it runs.
    int holdingAt() const { return m_holdingAt; }
    // Lets the writer go on from where it is held, or from the next stop.
    void release() {
        {
            const std::scoped_lock lock(m_mutex);
            ++m_released;
        }
        m_changed.notify_all();
    }
    // For a test thread about to wait for the write.
    std::thread releaseFromAnotherThread() {
        return std::thread([this] { release(); });
    }
    QList<QStringList> written() const {
        const std::scoped_lock lock(m_mutex);
        return m_written;
    }
    void watch(const QString& path) { m_path = path; }

private:
    void pass(Stop stop) {
        std::unique_lock lock(m_mutex);
        if (stop == AfterReplace) {
            QStringList bodies;
            for (const Note& note : StoreHome::document(m_path).notes)
                bodies.append(note.body);
            m_written.append(bodies);
        }
        if (m_stops.isEmpty() || m_stops.constFirst() != stop || m_pastFirstWrite)
            return;
        m_stops.removeFirst();
        const int held = m_holds++;
        m_holdingAt = held + 1;
        m_changed.wait(lock, [&] { return m_released > held; });
        m_holdingAt = 0;
        if (m_stops.isEmpty() || stop == AfterReplace)
            m_pastFirstWrite = true;
    }

    QList<Stop> m_stops;
    QString m_path;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_holds = 0;
    int m_released = 0;
    bool m_pastFirstWrite = false;
    std::atomic<int> m_holdingAt = 0;
    QList<QStringList> m_written;
};

QStringList sortedBodies(const QList<Note>& notes) {
    QStringList bodies;
    for (const Note& note : notes)
        bodies.append(note.body);
    bodies.sort();
    return bodies;
}

// Counts the watcher's reports to the store.
std::shared_ptr<int> countReports(NoteStore& store) {
    auto count = std::make_shared<int>(0);
    StoreWatcher* watcher = store.findChild<StoreWatcher*>();
    if (!watcher)
        return count;
    watcher->onChange = [count, inner = watcher->onChange] {
        ++*count;
        inner();
    };
    return count;
}

} // namespace

class TestStoreWriting final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void onlyTheNewestListIsWrittenNext();
    void endWaitsForTheWriteUnderWay_data();
    void endWaitsForTheWriteUnderWay();
    void failedWriteOnTheWriterIsReported();
    void recoveryWhileUnreadableComesFromTheWriter();
    void changeOnDiskDuringAWrite_data();
    void changeOnDiskDuringAWrite();
};

void TestStoreWriting::onlyTheNewestListIsWrittenNext() {
    StoreHome home;
    StoreHome::put(home.localDocument(), StoreHome::encode({}));
    WriteGate gate({WriteGate::BeforeReplace});
    gate.watch(home.localDocument());
    StoreEnvironment env = home.environment();
    env.onReplace = gate.hook();
    NoteStore store(env);
    QTimer* delayed = store.findChild<QTimer*>();
    QVERIFY(delayed);

    typeNote(store, u"a"_s);
    QTRY_VERIFY_WITH_TIMEOUT(gate.isHolding(), 5000);
    // Two more delayed saves come due while the first list is being written.
    typeNote(store, u"b"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!delayed->isActive(), 5000);
    typeNote(store, u"c"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!delayed->isActive(), 5000);
    QVERIFY(store.hasPendingSave());
    QVERIFY(gate.written().isEmpty());

    gate.release();
    QTRY_VERIFY_WITH_TIMEOUT(!store.hasPendingSave(), 5000);
    QCOMPARE(gate.written(), (QList<QStringList>{{u"a"_s}, {u"c"_s, u"b"_s, u"a"_s}}));
    QCOMPARE(sortedBodies(StoreHome::document(home.localDocument()).notes),
             (QStringList{u"a"_s, u"b"_s, u"c"_s}));
    QVERIFY(store.health().isFine());
}

void TestStoreWriting::endWaitsForTheWriteUnderWay_data() {
    QTest::addColumn<bool>("destroy");
    QTest::newRow("a save, as at quit and at keep") << false;
    QTest::newRow("the store's end") << true;
}

void TestStoreWriting::endWaitsForTheWriteUnderWay() {
    QFETCH(bool, destroy);
    StoreHome home;
    StoreHome::put(home.localDocument(), StoreHome::encode({}));
    WriteGate gate({WriteGate::BeforeReplace});
    gate.watch(home.localDocument());
    StoreEnvironment env = home.environment();
    env.onReplace = gate.hook();
    auto store = std::make_unique<NoteStore>(env);
    QTimer* delayed = store->findChild<QTimer*>();

    typeNote(*store, u"under way"_s);
    QTRY_VERIFY_WITH_TIMEOUT(gate.isHolding(), 5000);
    typeNote(*store, u"asked for meanwhile"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!delayed->isActive(), 5000);
    // Typed after the last delayed save came due: the newest list is the
    // one written next, so this goes too.
    typeNote(*store, u"typed last"_s);

    std::thread releaser = gate.releaseFromAnotherThread();
    if (destroy) {
        store.reset();
    } else {
        store->save();
        QVERIFY(store->health().isFine());
    }
    releaser.join();
    QCOMPARE(sortedBodies(StoreHome::document(home.localDocument()).notes),
             (QStringList{u"asked for meanwhile"_s, u"typed last"_s, u"under way"_s}));
    QCOMPARE(StoreHome::entries(QFileInfo(home.localDocument()).absolutePath()),
             QStringList{u"notes.json"_s});
}

void TestStoreWriting::failedWriteOnTheWriterIsReported() {
    StoreHome home;
    StoreHome::put(home.localDocument(), StoreHome::encode({}));
    WriteGate gate({WriteGate::BeforeReplace});
    StoreEnvironment env = home.environment();
    env.onReplace = gate.hook();
    NoteStore store(env);
    QSignalSpy changed(&store, &NoteStore::healthChanged);
    {
        FileSizeLimit limit(4);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(u"^cannot write .*notes.json: File too large$"_s));
        typeNote(store, u"first"_s);
        QTRY_VERIFY_WITH_TIMEOUT(gate.isHolding(), 5000);
        // The card's keep asks for a save while one is pending, and says
        // "Note saved" only if the store is fine once that save returns.
        QVERIFY(store.hasPendingSave());
        QVERIFY(store.health().isFine());
        std::thread releaser = gate.releaseFromAnotherThread();
        store.save();
        releaser.join();
        QCOMPARE(store.health().state, StoreHealth::State::WriteFailed);
        QCOMPARE(store.health().reason, u"the file is too large for the disk"_s);

        // Still failing on the writer's thread: no second log line or signal.
        typeNote(store, u"second"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!store.hasPendingSave(), 5000);
        QCOMPARE(store.health().state, StoreHealth::State::WriteFailed);
    }
    QCOMPARE(changed.size(), 1);
    QVERIFY(StoreHome::document(home.localDocument()).notes.isEmpty());

    typeNote(store, u"third"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!store.hasPendingSave(), 5000);
    QVERIFY(store.health().isFine());
    QCOMPARE(changed.size(), 2);
    QCOMPARE(StoreHome::document(home.localDocument()).notes.size(), 3);
}

void TestStoreWriting::recoveryWhileUnreadableComesFromTheWriter() {
    StoreHome home;
    const QString folder = QFileInfo(home.localDocument()).absolutePath();
    StoreHome::put(home.localDocument(), "{\"notes\": [");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^cannot read .*notes.json: .+"_s));
    NoteStore store(home.environment());
    const auto recoveries = [&] {
        return QDir(folder).entryList({u"notes.recovered-*.json"_s}, QDir::Files);
    };

    // One recovery document for the run, however many saves reach it.
    typeNote(store, u"first"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!store.hasPendingSave(), 5000);
    // A later clock would name another.
    *home.now += 5;
    typeNote(store, u"second"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!store.hasPendingSave(), 5000);
    QCOMPARE(recoveries().size(), 1);
    const QString recovery = folder + u'/' + recoveries().constFirst();
    QCOMPARE(store.health().state, StoreHealth::State::Unreadable);
    QCOMPARE(store.health().recoveryPath, recovery);
    QCOMPARE(sortedBodies(StoreHome::document(recovery).notes),
             (QStringList{u"first"_s, u"second"_s}));

    // Readable again: the next save merges, writes, and the recovery goes.
    StoreHome::put(home.localDocument(), StoreHome::encode({}));
    typeNote(store, u"third"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!store.hasPendingSave(), 5000);
    QVERIFY(store.health().isFine());
    QVERIFY(store.health().recoveryPath.isEmpty());
    QVERIFY(recoveries().isEmpty());
    QCOMPARE(sortedBodies(StoreHome::document(home.localDocument()).notes),
             (QStringList{u"first"_s, u"second"_s, u"third"_s}));
}

void TestStoreWriting::changeOnDiskDuringAWrite_data() {
    QTest::addColumn<QString>("when");
    QTest::newRow("another machine's change before the replace, nothing typed meanwhile")
        << u"before"_s;
    QTest::newRow("another machine's change before the replace, typed meanwhile")
        << u"before, typed"_s;
    QTest::newRow("the write's own replace seen, an edit reverted meanwhile") << u"after"_s;
}

// A look at the document while a write is under way must neither merge the
// file that write is replacing nor be undone by the write's outcome.
void TestStoreWriting::changeOnDiskDuringAWrite() {
    QFETCH(QString, when);
    StoreHome home;
    home.signIn();
    const QString path = home.syncDocument();
    const Note mine = makeNote(u"mine"_s, kNow - 50, kNow - 50);
    StoreHome::put(path, StoreHome::encode({mine}));
    WriteGate gate(when == u"after"_s
                       ? QList<WriteGate::Stop>{WriteGate::BeforeReplace, WriteGate::AfterReplace}
                       : QList<WriteGate::Stop>{WriteGate::BeforeReplace});
    StoreEnvironment env = home.environment();
    env.onReplace = gate.hook();
    NoteStore store(env);
    const std::shared_ptr<int> reports = countReports(store);
    // The first report, for what changed between the first read and the watch.
    QTRY_COMPARE_WITH_TIMEOUT(*reports, 1, 5000);

    Note edited = mine;
    edited.body = u"mine, edited"_s;
    edited.lastEditedAt = kNow - 10;
    store.setNote(store.indexOf(mine.id), edited);
    QTRY_VERIFY_WITH_TIMEOUT(gate.isHolding(), 5000);

    QStringList expected;
    if (when == u"after"_s) {
        // Back to the text that was there: the edit being written must not
        // come back when the watcher's report of that write is answered.
        store.revert(mine.id, mine.body, mine.lastEditedAt);
        expected = QStringList{u"mine"_s};
        const int before = *reports;
        gate.release();
        QTRY_COMPARE_WITH_TIMEOUT(gate.holdingAt(), 2, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(*reports > before, 5000);
    } else {
        const Note theirs = makeNote(u"theirs"_s, kNow - 20, kNow - 20);
        StoreHome::replace(path, StoreHome::encode({theirs, mine}));
        expected = QStringList{u"mine, edited"_s, u"theirs"_s};
        if (when == u"before, typed"_s) {
            typeNote(store, u"typed meanwhile"_s);
            expected.append(u"typed meanwhile"_s);
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(*reports > 1, 5000);
    gate.release();

    QTRY_COMPARE_WITH_TIMEOUT(sortedBodies(store.notes()), expected, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(sortedBodies(StoreHome::document(path).notes), expected, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!store.hasPendingSave(), 5000);
    QCOMPARE(sortedBodies(store.notes()), expected);
    QCOMPARE(sortedBodies(StoreHome::document(path).notes), expected);
    QVERIFY(store.health().isFine());
}

QTEST_GUILESS_MAIN(TestStoreWriting)
#include "tst_StoreWriting.moc"
