/*
 * Checks which notes.json StoreLocation::choose() settles on: the local one, one in the Sync
 * folder, or one in a fallback container. Each table row builds its own temporary directory tree,
 * calls choose() once, then compares the path, the flag and the document's contents. A separate
 * test starts from a data home that does not exist yet and checks the folder that gets created.
 */
#include "StoreLocation.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

const QString kContainerID = u"iCloud.app.cardwick.Cardwick"_s;

// The parent folders come first because opening a file does not create them. The file closes on
// return, so its bytes are on disk before choose() looks.
void put(const QString& path, const QByteArray& bytes) {
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A file that can't be opened reads as empty, which lets a row expect empty contents where no
// document exists.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestStoreLocation final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void chooses_data();
    void chooses();
    void createsPrivateLocalFolder();
};

void TestStoreLocation::chooses_data() {
    // What stands on disk before the choice: whether there is a local
    // document, what "Sync" is, whether the fallback container and a cloud
    // document exist.
    QTest::addColumn<bool>("localDocument");
    QTest::addColumn<QString>("sync"); // "", "folder", "link", "dangling"
    QTest::addColumn<bool>("fallback");
    QTest::addColumn<bool>("cloudDocument");
    QTest::addColumn<QString>("expected");    // relative to the data home
    QTest::addColumn<QByteArray>("contents"); // of the chosen document

    const QString local = u"Cardwick/notes.json"_s;
    const QString cloud = u"Cardwick/Sync/Documents/notes.json"_s;
    // The folder name is the container identifier with each dot turned into a tilde.
    const QString fallback = u"library/Mobile Documents/iCloud~app~cardwick~Cardwick/"
                             "Documents/notes.json"_s;
    QTest::newRow("signed out") << true << QString() << false << false << local
                                << QByteArray("local");
    // The fallback container alone changes nothing: with no Sync entry the local document is still
    // chosen.
    QTest::newRow("signed out, fallback container on disk")
        << true << QString() << true << false << local << QByteArray("local");
    // The local document is copied into the empty Sync folder, so the chosen file reads "local".
    QTest::newRow("signed in, first time: copy")
        << true << u"folder"_s << false << false << cloud << QByteArray("local");
    // An existing cloud document wins and is not overwritten by the local one.
    QTest::newRow("signed in, both documents")
        << true << u"folder"_s << false << true << cloud << QByteArray("cloud");
    QTest::newRow("signed in, nothing local")
        << false << u"folder"_s << false << false << cloud << QByteArray();
    QTest::newRow("Sync is a link to a folder")
        << true << u"link"_s << false << false << cloud << QByteArray("local");
    // A Sync link without a target leads to the fallback container if there is one, and otherwise,
    // as in the next row, back to the local document.
    QTest::newRow("Sync target missing, fallback exists")
        << true << u"dangling"_s << true << false << fallback << QByteArray("local");
    QTest::newRow("Sync target missing, no fallback")
        << true << u"dangling"_s << false << false << local << QByteArray("local");
}

void TestStoreLocation::chooses() {
    QFETCH(bool, localDocument);
    QFETCH(QString, sync);
    QFETCH(bool, fallback);
    QFETCH(bool, cloudDocument);
    QFETCH(QString, expected);
    QFETCH(QByteArray, contents);

    QTemporaryDir dir;
    const QString dataHome = dir.filePath(u"data"_s);
    // Lies inside the data home so that each expected path can be given relative to one folder.
    const QString libraryHome = dir.filePath(u"data/library"_s);
    const QString localPath = dataHome + u"/Cardwick/notes.json"_s;
    const QString syncPath = StoreLocation::syncFolder(dataHome);
    const QString fallbackPath = StoreLocation::fallbackContainer(libraryHome, kContainerID);
    if (localDocument)
        put(localPath, "local");
    // Needed when no local document was put there: making the Sync link below does not create its
    // parent folder.
    QVERIFY(QDir().mkpath(dataHome + u"/Cardwick"_s));
    if (sync == u"folder")
        QVERIFY(QDir().mkpath(syncPath));
    if (sync == u"link") {
        QVERIFY(QDir().mkpath(dir.filePath(u"synced"_s)));
        QVERIFY(QFile::link(dir.filePath(u"synced"_s), syncPath));
    }
    // Nothing creates "unmounted", so the link exists but leads nowhere.
    if (sync == u"dangling")
        QVERIFY(QFile::link(dir.filePath(u"unmounted"_s), syncPath));
    if (fallback)
        QVERIFY(QDir().mkpath(fallbackPath));
    const QString cloudPath = syncPath + u"/Documents/notes.json"_s;
    if (cloudDocument)
        put(cloudPath, "cloud");

    const StoreLocation location = StoreLocation::choose(dataHome, libraryHome, kContainerID);
    QCOMPARE(location.storePath, dataHome + u'/' + expected);
    // The flag is also true for the fallback container; only the local path leaves it false.
    QCOMPARE(location.usingSyncFolder, expected != u"Cardwick/notes.json");
    // The folder must be there even when it holds no document yet, so that a first save has
    // somewhere to go.
    if (location.usingSyncFolder)
        QVERIFY(QFileInfo(QFileInfo(location.storePath).absolutePath()).isDir());
    QCOMPARE(readAll(location.storePath), contents);
    // The local document is never moved or removed.
    QCOMPARE(QFileInfo::exists(localPath), localDocument);
}

void TestStoreLocation::createsPrivateLocalFolder() {
    QTemporaryDir dir;
    const QString dataHome = dir.filePath(u"fresh/share"_s);
    const StoreLocation location = StoreLocation::choose(dataHome, dataHome, kContainerID);
    QCOMPARE(location.storePath, dataHome + u"/Cardwick/notes.json"_s);
    QVERIFY(!location.usingSyncFolder);
    struct stat info {};
    QVERIFY(::stat(QFile::encodeName(dataHome + u"/Cardwick"_s).constData(), &info) == 0);
    // The mask drops the file type bits and keeps the permissions, which must give access to the
    // owner alone.
    QCOMPARE(info.st_mode & 07777, mode_t(0700));
    // Choosing a location creates the folder but no empty document in it.
    QVERIFY(!QFileInfo::exists(location.storePath));
}

QTEST_GUILESS_MAIN(TestStoreLocation)
#include "tst_StoreLocation.moc"
