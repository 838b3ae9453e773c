#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

// Whole-file reads and atomic, durable replacements, with private modes.
//
// Everything here works on values (paths, bytes, identities) and touches no
// shared state, so it may run on any thread.
namespace DurableFile {

// What a file was when it was last read or written: enough to tell, from a
// stat alone, that nobody has replaced or rewritten it since.
struct FileIdentity {
    bool exists = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    // A hash of the bytes, when they were read or written; empty otherwise.
    QByteArray hash;

    // The same entry as far as a stat can tell (the hash is not compared).
    bool sameFile(const FileIdentity& other) const;
};

// The file's identity from a stat that follows links; no hash.
FileIdentity identify(const QString& path);
QByteArray contentHash(QByteArrayView bytes);

enum class ReadStatus { Absent, Failed, Read };
enum class ReadFailure { None, System, NotRegular, TooBig };

struct ReadResult {
    ReadStatus status = ReadStatus::Failed;
    QByteArray bytes;
    // Of the file the bytes came from, hash included, when Read.
    FileIdentity identity;
    ReadFailure failure = ReadFailure::None;
    // errno, when failure is System.
    int error = 0;
};

// True when anything has the name, a dangling symbolic link included.
bool entryExists(const QString& path);

// Absent only when no entry exists at the path. Anything but a regular file
// (a folder, a pipe, a link to nothing), a read error or more than maxBytes
// is Failed.
ReadResult read(const QString& path, qsizetype maxBytes);

struct WriteResult {
    // errno of the failure; 0 when the bytes are in place.
    int error = 0;
    // Of the file now at the path, hash included.
    FileIdentity identity;
    // The file the write replaced, when it was not `expected`: another
    // program wrote it after the caller last looked. Merge and write again.
    std::optional<ReadResult> displaced;

    bool ok() const { return error == 0; }
};

// Replaces the file in one step: a temporary file in the target's folder
// with mode 0600, written, fsync'ed, swapped with the target, then the
// folder fsync'ed. A path that is a symbolic link is written through: the
// link's final target is replaced in its own folder and the link stays.
// The swap (rename with exchange, where the file system has it) leaves the
// replaced file readable until it is compared with `expected`, so no write
// can drop a change that lands between the caller's last look and the
// rename. On any failure before the rename the old file is untouched and
// the temporary file is removed. Fails on a failed final folder sync too
// (the new content is then in place but may not survive a crash).
WriteResult replace(const QString& path, QByteArrayView bytes,
                    const std::optional<FileIdentity>& expected, qsizetype maxBytes);

// replace() without the comparison; true on success.
bool write(const QString& path, QByteArrayView bytes);

// The path with every symbolic link of its last part followed (the parent
// folders as they are). A link chain that does not end gives the path itself.
QString resolveLinks(const QString& path);

// Names of the temporary files that writes of `documentName` use, now and
// in earlier versions: sync engines skip the current form
// ("~syncthing~<name>.XXXXXX.tmp": Syncthing's own temporary prefix and
// suffix, and the "~*.tmp" that Nextcloud's and Dropbox's clients skip).
bool isOwnTemporary(const QString& fileName, const QString& documentName);

// Removes the regular files of this user in `folder` that are temporaries
// of `documentName` left by interrupted writes. Returns how many went.
int removeStaleTemporaries(const QString& folder, const QString& documentName);

// Creates the folder and any missing parents with mode 0700. True when the
// folder exists afterwards.
bool makeFolder(const QString& path);

} // namespace DurableFile
