/*
 * Checks DurableFile's write, read and makeFolder against a real file system, each test in its own
 * temporary folder. Writes must either replace the whole file or leave the old entry and no
 * leftovers, reads must tell a missing file from one that cannot be used, and new folders must be
 * private. The small helpers use plain Qt and POSIX calls, so that results are not judged by the
 * code under test.
 */
#include "DurableFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A file that cannot be opened yields a marker text instead of empty bytes, so a comparison fails
// visibly and is not mistaken for an empty file.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// QVERIFY and QCOMPARE return from the function they stand in, so a failure here ends this helper
// and marks the running test as failed.
void put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. A
// failed stat gives 0, which equals neither of the modes expected below.
mode_t modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// Hidden entries are listed too, so that a leftover temporary with a leading dot would show up.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

} // namespace

class TestDurableFile final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void replacesWholeWithPrivateMode();
    void failedWriteKeepsTheOldFile();
    void failedRenameKeepsTheOldEntry();
    void writeIntoMissingFolderFails();
    void readsOutcomes();
    void refusesOversizedFiles();
    void makesPrivateFolders();
};

void TestDurableFile::replacesWholeWithPrivateMode() {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"notes.json"_s);
    // With a zero mask the file gets exactly the mode that the code asks for. Under a mask of 077
    // a request for 0666 would also end as 0600 and hide the mistake. The old mask is restored
    // before the first check, since a failing check returns at once.
    const mode_t oldMask = ::umask(0);
    const bool created = DurableFile::write(path, "first");
    ::umask(oldMask);
    QVERIFY(created);
    QCOMPARE(contents(path), QByteArray("first"));
    QCOMPARE(modeOf(path), mode_t(0600));

    // A file the user opened up gets the private mode back with the next write.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
    QVERIFY(DurableFile::write(path, "second, longer"));
    QCOMPARE(contents(path), QByteArray("second, longer"));
    QCOMPARE(modeOf(path), mode_t(0600));
    QCOMPARE(entries(dir.path()), QStringList{u"notes.json"_s});
}

void TestDurableFile::failedWriteKeepsTheOldFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"notes.json"_s);
    put(path, "old document");

    // A file size limit makes write() fail even for root, as a full disk would.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &previous) == 0);
    rlimit limited = previous;
    // Only the soft limit is lowered, so the old value can be set again afterwards. Of the 100
    // bytes at most 4 fit; with SIGXFSZ ignored, the write then fails with an error instead of the
    // signal ending the process.
    limited.rlim_cur = 4;
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &limited) == 0);
    const bool written = DurableFile::write(path, QByteArray(100, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    // Limit and handler are already restored here, so a failing check cannot leave them in force
    // for the tests that follow.
    QVERIFY(!written);
    QCOMPARE(contents(path), QByteArray("old document"));
    QCOMPARE(entries(dir.path()), QStringList{u"notes.json"_s});
}

void TestDurableFile::failedRenameKeepsTheOldEntry() {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"notes.json"_s);
    // A non-empty folder cannot be renamed over.
    QVERIFY(QDir(dir.path()).mkpath(u"notes.json/inside"_s));
    QVERIFY(!DurableFile::write(path, "document"));
    QVERIFY(QFileInfo(path).isDir());
    // The temporary written before the failed rename must have been removed.
    QCOMPARE(entries(dir.path()), QStringList{u"notes.json"_s});
}

void TestDurableFile::writeIntoMissingFolderFails() {
    QTemporaryDir dir;
    // Writing does not create missing parent folders; that is left to makeFolder.
    QVERIFY(!DurableFile::write(dir.filePath(u"missing/notes.json"_s), "document"));
    QVERIFY(entries(dir.path()).isEmpty());
}

void TestDurableFile::readsOutcomes() {
    QTemporaryDir dir;
    using Status = DurableFile::ReadStatus;
    const QString file = dir.filePath(u"file"_s);
    put(file, "bytes");
    const QString empty = dir.filePath(u"empty"_s);
    put(empty, {});
    const QString dangling = dir.filePath(u"dangling"_s);
    // The link's target does not exist, so opening it fails just as for a missing file, although
    // the name itself is taken.
    QVERIFY(QFile::link(dir.filePath(u"nowhere"_s), dangling));
    const QString link = dir.filePath(u"link"_s);
    QVERIFY(QFile::link(file, link));
    const QString fifo = dir.filePath(u"fifo"_s);
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);

    QCOMPARE(DurableFile::read(dir.filePath(u"absent"_s), 100).status, Status::Absent);
    QCOMPARE(DurableFile::read(file, 100).status, Status::Read);
    QCOMPARE(DurableFile::read(file, 100).bytes, QByteArray("bytes"));
    // An empty file is a successful read of no bytes, distinct from an absent one.
    QCOMPARE(DurableFile::read(empty, 100).status, Status::Read);
    QCOMPARE(DurableFile::read(link, 100).bytes, QByteArray("bytes"));
    // Something stands there, so it must not count as absent (and be overwritten).
    QCOMPARE(DurableFile::read(dangling, 100).status, Status::Failed);
    // The link itself counts as the entry, whether or not its target exists.
    QVERIFY(DurableFile::entryExists(dangling));
    QCOMPARE(DurableFile::read(dir.path(), 100).status, Status::Failed);
    // A pipe must neither block nor be read.
    QCOMPARE(DurableFile::read(fifo, 100).status, Status::Failed);
}

void TestDurableFile::refusesOversizedFiles() {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"big"_s);
    put(path, QByteArray(101, 'x'));
    // The limit is inclusive: 101 bytes are refused at 100 and accepted at 101.
    QCOMPARE(DurableFile::read(path, 100).status, DurableFile::ReadStatus::Failed);
    QCOMPARE(DurableFile::read(path, 101).status, DurableFile::ReadStatus::Read);
    // A sparse file claims gigabytes without using them; it is refused unread.
    QFile sparse(dir.filePath(u"sparse"_s));
    QVERIFY(sparse.open(QIODevice::WriteOnly));
    // 8 << 30 is 8,589,934,592 bytes, too much for a 32-bit int, so the shift is done in qint64.
    QVERIFY(sparse.resize(qint64(8) << 30));
    sparse.close();
    QCOMPARE(DurableFile::read(sparse.fileName(), 100).status, DurableFile::ReadStatus::Failed);
}

void TestDurableFile::makesPrivateFolders() {
    QTemporaryDir dir;
    const QString nested = dir.filePath(u"a/b/c"_s);
    QVERIFY(DurableFile::makeFolder(nested));
    QVERIFY(QFileInfo(nested).isDir());
    // Folders created on the way to the last one must be private too, not just the last.
    QCOMPARE(modeOf(dir.filePath(u"a"_s)), mode_t(0700));
    QCOMPARE(modeOf(nested), mode_t(0700));
    // Asking again for a folder that exists is a success, so callers need not check first.
    QVERIFY(DurableFile::makeFolder(nested));
    put(dir.filePath(u"file"_s), "x");
    // A plain file in the way is a failure, both as the folder itself and as a parent of it.
    QVERIFY(!DurableFile::makeFolder(dir.filePath(u"file"_s)));
    QVERIFY(!DurableFile::makeFolder(dir.filePath(u"file/sub"_s)));
}

QTEST_GUILESS_MAIN(TestDurableFile)
#include "tst_DurableFile.moc"
