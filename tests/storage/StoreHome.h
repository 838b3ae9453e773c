/*
 * Gives the store's tests a private folder, a clock they control and ways to write files as other
 * programs do. A test makes a StoreHome, puts documents in place, and then builds a NoteStore from
 * environment(); the paths it checks afterwards come from the same object. The note helpers supply
 * content, and a scoped limit on file size makes writes fail on demand.
 */
#pragma once

#include "NoteStore.h"
#include "StoreDocument.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// A temporary data home with a clock the test sets, for the store's tests.
struct StoreHome {
    static constexpr Timestamp kNow = 1700000000;
    static constexpr Timestamp kDay = 86400;

    QTemporaryDir dir;
    // Shared with the clock function in each environment, so changing the value here moves the
    // time for stores already built.
    std::shared_ptr<Timestamp> now = std::make_shared<Timestamp>(kNow);

    StoreEnvironment environment() const {
        StoreEnvironment env;
        env.dataHome = dir.filePath(QStringLiteral("data"));
        env.libraryHome = env.dataHome;
        env.cloudContainerID = QStringLiteral("iCloud.app.cardwick.Test");
        env.clock = [clock = now] { return *clock; };
        // Short delays, in milliseconds, keep tests that wait for the store quick.
        env.saveDelayMs = 20;
        env.watchQuietMs = 10;
        return env;
    }
    QString localDocument() const {
        return dir.filePath(QStringLiteral("data/Cardwick/notes.json"));
    }
    QString syncDocument() const {
        return dir.filePath(QStringLiteral("data/Cardwick/Sync/Documents/notes.json"));
    }
    QString syncDocuments() const { return QFileInfo(syncDocument()).absolutePath(); }
    void signIn() const { QVERIFY(QDir().mkpath(syncDocuments())); }

    // As another program writes: in place, truncating.
    static void put(const QString& path, const QByteArray& bytes) {
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    // As a sync engine writes: a new file renamed over the old one.
    static void replace(const QString& path, const QByteArray& bytes) {
        // Lies in the target's own folder, since rename() replaces a file in one step only within
        // a file system.
        const QString aside = QFileInfo(path).absolutePath() + QStringLiteral("/.engine.tmp");
        put(aside, bytes);
        QVERIFY(::rename(QFile::encodeName(aside).constData(),
                         QFile::encodeName(path).constData()) == 0);
    }
    static QByteArray bytes(const QString& path) {
        QFile file(path);
        // The marker text keeps a file that can't be read distinct from an empty one.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
    }
    static OnDisk document(const QString& path) {
        // A document that can't be decoded comes back with -1 in front and both lists empty.
        return StoreDocument::decode(bytes(path), 0).value_or(OnDisk{-1, {}, {}});
    }
    static QByteArray encode(const QList<Note>& notes, const QList<Tombstone>& tombstones = {}) {
        // The notes must be ones that can be encoded, as the result is dereferenced directly.
        return *StoreDocument::encode(notes, tombstones);
    }
    static mode_t modeOf(const QString& path) {
        struct stat info {};
        ::stat(QFile::encodeName(path).constData(), &info);
        // Masks off the file type: a regular file's 0100600 becomes 0600. stat() follows links, so
        // a link gives its target's mode.
        return info.st_mode & 07777;
    }
    static QStringList entries(const QString& folder) {
        // Hidden and system entries are included so that dot files and broken links show up as
        // well.
        return QDir(folder).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }
};

inline Note makeNote(const QString& body, Timestamp created, Timestamp edited,
                     bool pinned = false) {
    return Note{newNoteID(), body, created, edited, pinned};
}

// Types into a new note the way the card controller does.
inline Note typeNote(NoteStore& store, const QString& body) {
    // The index is looked up by ID when it is needed, so the helper doesn't rely on where new
    // notes go.
    const NoteID id = store.newNote();
    Note note = *store.note(id);
    note.body = body;
    store.setNote(store.indexOf(id), note);
    return note;
}

// Fails writes with EFBIG while it lives, even for root, as a full disk would.
class FileSizeLimit final {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // Must come before the limit is lowered: the default action of SIGXFSZ ends the process,
        // and only with it ignored does the write return EFBIG.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        rlimit limited = m_previous;
        // Lowers only the soft limit, which the destructor may raise again without privileges.
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_handler);
    }
    Q_DISABLE_COPY_MOVE(FileSizeLimit)

private:
    rlimit m_previous{};
    void (*m_handler)(int) = nullptr;
};
