/*
 * Reads whole files together with an identity, and replaces them by writing a temporary file and
 * renaming it over the target. The identity that read() or replace() returns is what a caller
 * hands to the next replace() as `expected`; displacedFile() then judges the file that was pushed
 * out against it. Failures travel as errno values in the results. The temporary's name is built in
 * replace() and recognised again in isOwnTemporary(), so the two must change together.
 */
#include "DurableFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// write() may take fewer bytes than asked, so this loops until none are left, and repeats a call
// that a signal interrupted. On failure errno is left for the caller to read.
bool writeAll(int fd, const char* data, qsizetype size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// A rename is a change to the folder, so the folder needs its own fsync to make it durable.
// Returns 0 or an errno; an fsync error takes precedence over one from close.
int syncFolder(const QByteArray& folder) {
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int synced = ::fsync(fd) == 0 ? 0 : errno;
    const int closed = ::close(fd) == 0 ? 0 : errno;
    return synced ? synced : closed;
}

DurableFile::FileIdentity identityOf(const struct stat& info) {
    DurableFile::FileIdentity identity;
    identity.exists = true;
    identity.device = quint64(info.st_dev);
    identity.inode = quint64(info.st_ino);
    identity.size = qint64(info.st_size);
    // Seconds and nanoseconds in one number: 2 s and 5 ns give 2000000005.
    identity.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return identity;
}

// The six characters that mkostemps puts in place of XXXXXX: letters or digits, and exactly six of
// them.
bool isTemplateSuffix(QStringView six) {
    if (six.size() != 6)
        return false;
    for (const QChar c : six) {
        if (!(c.isDigit() || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
            return false;
    }
    return true;
}

// The bytes of the file that a swap left at `path`, measured against what
// the caller expected to replace.
std::optional<DurableFile::ReadResult>
displacedFile(const QString& path, const std::optional<DurableFile::FileIdentity>& expected,
              qsizetype maxBytes) {
    // A caller without an expectation asks for no comparison, and the old file is not even read.
    if (!expected)
        return std::nullopt;
    DurableFile::ReadResult old = DurableFile::read(path, maxBytes);
    if (old.status == DurableFile::ReadStatus::Absent)
        return std::nullopt;
    // A rename keeps inode, size and modification time, so an untouched file still matches by stat
    // under its new name. One that was rewritten with the same bytes matches by hash. A file that
    // could not be read is returned too, with its failure, because nothing shows that it was the
    // expected one.
    if (old.status == DurableFile::ReadStatus::Read &&
        (expected->sameFile(old.identity) ||
         (!expected->hash.isEmpty() && expected->hash == old.identity.hash)))
        return std::nullopt;
    return old;
}

} // namespace

namespace DurableFile {

// Two absent files are the same whatever their other fields hold; an absent and a present one
// never are.
bool FileIdentity::sameFile(const FileIdentity& other) const {
    if (exists != other.exists)
        return false;
    return !exists || (device == other.device && inode == other.inode && size == other.size &&
                       modifiedNs == other.modifiedNs);
}

// A stat that fails for whatever reason gives the default identity, with exists false.
FileIdentity identify(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return identityOf(info);
}

QByteArray contentHash(QByteArrayView bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

bool entryExists(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

ReadResult read(const QString& path, qsizetype maxBytes) {
    ReadResult result;
    const QByteArray name = QFile::encodeName(path);
    // Non-blocking, so that a pipe put in the file's place cannot hang us.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        result.error = errno;
        result.failure = ReadFailure::System;
        // open() also reports ENOENT for a link to nothing. entryExists() looks at the link
        // itself, so that case stays Failed and only a free name becomes Absent.
        if (result.error == ENOENT && !entryExists(path)) {
            result.status = ReadStatus::Absent;
            result.failure = ReadFailure::None;
            result.error = 0;
        }
        return result;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        result.error = errno;
        result.failure = ReadFailure::System;
        ::close(fd);
        return result;
    }
    // Checked before the buffer is sized from st_size, so an oversized file costs no memory.
    if (!S_ISREG(info.st_mode) || info.st_size > maxBytes) {
        result.failure = S_ISREG(info.st_mode) ? ReadFailure::TooBig : ReadFailure::NotRegular;
        ::close(fd);
        return result;
    }
    QByteArray bytes;
    bytes.resize(qsizetype(info.st_size));
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            // The file may have grown since fstat: read on, up to the limit.
            if (bytes.size() > maxBytes)
                break;
            // One byte beyond the limit tells a full file from one too big. With maxBytes 10, a
            // 10-byte file fills the buffer, which grows to 11, and the next read returns 0:
            // accepted. If the file has grown to 12, the eleventh byte arrives and the result is
            // TooBig.
            bytes.resize(qMin(maxBytes + 1, bytes.size() + 65536));
        }
        const ssize_t n = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            result.error = errno;
            result.failure = ReadFailure::System;
            ::close(fd);
            return result;
        }
        if (n == 0)
            break;
        filled += n;
    }
    ::close(fd);
    if (filled > maxBytes) {
        result.failure = ReadFailure::TooBig;
        return result;
    }
    bytes.truncate(filled);
    result.status = ReadStatus::Read;
    // Measured before the read, so that a write racing with it shows as a
    // change at the next look.
    result.identity = identityOf(info);
    result.identity.hash = contentHash(bytes);
    result.bytes = std::move(bytes);
    return result;
}

// Follows one link per step, starting from the absolute path. The walk ends at the first name that
// is not a link or does not exist, so a link to nothing yields the name it points to, and
// replace() creates the file there.
QString resolveLinks(const QString& path) {
    QString current = QFileInfo(path).absoluteFilePath();
    // As many steps as the kernel follows before it gives up (ELOOP).
    for (int step = 0; step < 40; ++step) {
        const QByteArray name = QFile::encodeName(current);
        struct stat info {};
        if (::lstat(name.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t n = ::readlink(name.constData(), target.data(), size_t(target.size()));
        // readlink() cuts a long target short without an error, so a completely filled buffer may
        // hold only part of it and is refused.
        if (n <= 0 || n >= target.size())
            return path;
        target.truncate(n);
        // A relative target counts from the link's own folder: a link /a/x to "y/z" leads to
        // /a/y/z.
        const QString next = QFile::decodeName(target);
        current = QDir::cleanPath(
            QDir::isAbsolutePath(next) ? next : QFileInfo(current).absolutePath() + u'/' + next);
    }
    return path;
}

WriteResult replace(const QString& path, QByteArrayView bytes,
                    const std::optional<FileIdentity>& expected, qsizetype maxBytes) {
    WriteResult result;
    const QFileInfo info(resolveLinks(path));
    const QString targetPath = info.absoluteFilePath();
    const QByteArray target = QFile::encodeName(targetPath);
    const QByteArray folder = QFile::encodeName(info.absolutePath());

    // Only a file is ever replaced: a swap would move a folder aside.
    struct stat existing {};
    if (::lstat(target.constData(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        // EEXIST also covers a link chain without an end: resolveLinks() gave back the path
        // itself, which is still a link here.
        result.error = S_ISDIR(existing.st_mode) ? EISDIR : EEXIST;
        return result;
    }

    // Placed in the target's folder because a rename cannot cross file systems. The 4 passed to
    // mkostemps is the length of ".tmp", which follows the six X.
    QByteArray temporary =
        folder + "/~syncthing~" + QFile::encodeName(info.fileName()) + ".XXXXXX.tmp";
    // mkostemps creates the file with mode 0600 and O_EXCL.
    const int fd = ::mkostemps(temporary.data(), 4, O_CLOEXEC);
    if (fd < 0) {
        result.error = errno;
        return result;
    }
    struct stat written {};
    int error = 0;
    // The bytes must be on disk before the rename, or a crash could leave the target's name on
    // incomplete content. fstat comes last so that it sees the final size and modification time.
    // The chain stops at the first failure, which keeps its errno.
    if (!writeAll(fd, bytes.data(), bytes.size()) || ::fsync(fd) != 0 || ::fstat(fd, &written) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    if (error) {
        ::unlink(temporary.constData());
        result.error = error;
        return result;
    }

    const QString temporaryPath = QFile::decodeName(temporary);
    // An exchange needs both names to exist. Afterwards the temporary name holds the old file.
    bool swapped = ::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, target.constData(),
                               RENAME_EXCHANGE) == 0;
    if (!swapped) {
        error = errno;
        // The exchange found no target. RENAME_NOREPLACE fails with EEXIST if a file has appeared
        // since, and that error goes to the caller instead of the new file being overwritten.
        if (error == ENOENT) {
            // Nothing stood there; if something was expected, it was removed.
            error = ::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, target.constData(),
                                RENAME_NOREPLACE) == 0
                        ? 0
                        : errno;
        }
        // Either call above can end here: EINVAL when the file system does not support the flag,
        // ENOSYS when the kernel lacks the call. A plain rename leaves nothing of the old file to
        // read, so the comparison has to come before it.
        if (error == EINVAL || error == ENOSYS) {
            // No exchange on this file system: look once more, as late as we can.
            if (const FileIdentity now = identify(targetPath);
                expected && now.exists && !expected->sameFile(now))
                result.displaced = displacedFile(targetPath, expected, maxBytes);
            error = ::rename(temporary.constData(), target.constData()) == 0 ? 0 : errno;
        }
        if (error) {
            ::unlink(temporary.constData());
            // The rename did not happen, so the file read a moment ago still stands and was not
            // displaced.
            result.displaced.reset();
            result.error = error;
            return result;
        }
    }
    // The fstat of the temporary describes the target now, since the rename kept inode, size and
    // modification time.
    result.identity = identityOf(written);
    result.identity.hash = contentHash(bytes);
    if (swapped) {
        // The old file is read under the temporary name, so this must precede the unlink.
        result.displaced = displacedFile(temporaryPath, expected, maxBytes);
        ::unlink(temporary.constData());
    }
    // The swap is already done, so identity and displaced stay filled in even when this reports an
    // error.
    result.error = syncFolder(folder);
    return result;
}

bool write(const QString& path, QByteArrayView bytes) {
    // With no expectation nothing is read back, so the limit of 0 has no effect.
    return replace(path, bytes, std::nullopt, 0).ok();
}

bool isOwnTemporary(const QString& fileName, const QString& documentName) {
    const QString current = QStringLiteral("~syncthing~") + documentName + u'.';
    // 10 is six template characters plus ".tmp". For "notes.json" the prefix has 22 characters, so
    // a match such as "~syncthing~notes.json.aB3xY9.tmp" has 32.
    if (fileName.size() == current.size() + 10 && fileName.startsWith(current) &&
        fileName.endsWith(QStringLiteral(".tmp")))
        return isTemplateSuffix(QStringView(fileName).sliced(current.size(), 6));
    // Earlier versions wrote ".<name>.XXXXXX", which sync engines copy.
    const QString earlier = u'.' + documentName + u'.';
    return fileName.startsWith(earlier) &&
           isTemplateSuffix(QStringView(fileName).sliced(earlier.size()));
}

int removeStaleTemporaries(const QString& folder, const QString& documentName) {
    int removed = 0;
    // QDir::Hidden is needed for the earlier form, which starts with a dot.
    const QStringList names =
        QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (!isOwnTemporary(name, documentName))
            continue;
        const QByteArray path = QFile::encodeName(folder + u'/' + name);
        struct stat info {};
        // lstat does not follow links, so a link with a matching name is left alone. Files that
        // could not be unlinked are not counted.
        if (::lstat(path.constData(), &info) == 0 && S_ISREG(info.st_mode) &&
            info.st_uid == ::geteuid() && ::unlink(path.constData()) == 0)
            ++removed;
    }
    return removed;
}

// Tries the folder itself first and climbs only when a parent is missing. With only /a present,
// /a/b/c fails with ENOENT, the recursion creates /a/b, and the second mkdir succeeds. The root is
// its own parent, which ends the climb.
bool makeFolder(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) == 0)
        return true;
    if (errno == ENOENT) {
        const QString parent = QFileInfo(path).absolutePath();
        if (parent != path && makeFolder(parent) && ::mkdir(name.constData(), 0700) == 0)
            return true;
    }
    // mkdir also fails when the folder exists already, perhaps made by another process in the
    // meantime. That counts as success, as does a link to a folder; the mode of an existing folder
    // is not changed.
    struct stat info {};
    return ::stat(name.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace DurableFile
