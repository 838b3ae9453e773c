#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Whole-file reads and atomic, durable replacements, with private modes.
namespace DurableFile {

enum class ReadStatus { Absent, Failed, Read };

struct ReadResult {
    ReadStatus status = ReadStatus::Failed;
    QByteArray bytes;
};

// True when anything has the name, a dangling symbolic link included.
bool entryExists(const QString& path);

// Absent only when no entry exists at the path. Anything but a regular file
// (a folder, a pipe, a link to nothing), a read error or more than maxBytes
// is Failed.
ReadResult read(const QString& path, qsizetype maxBytes);

// Replaces the file in one step: a temporary file in the same folder with
// mode 0600, written, fsync'ed, renamed over the path, then the folder
// fsync'ed. On any failure before the rename the old file is untouched and
// the temporary file is removed. False on any failure, including the final
// folder sync (the new content is then in place but may not survive a crash).
bool write(const QString& path, QByteArrayView bytes);

// Creates the folder and any missing parents with mode 0700. True when the
// folder exists afterwards.
bool makeFolder(const QString& path);

} // namespace DurableFile
