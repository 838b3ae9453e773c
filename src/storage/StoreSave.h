#pragma once

#include "DurableFile.h"
#include "Note.h"
#include "StoreDocument.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// One save's file work, apart from the store: what it starts from and what
// came of it, as plain values, so that it runs on any thread. The store
// applies the outcome on its own thread.
namespace StoreSave {

// What a look at the document found.
struct Look {
    enum class Kind {
        Absent,     // nothing there: an empty document, read
        Unreadable, // `read` says why
        Unchanged,  // the bytes are the ones last read or written
        Damaged,    // read, but not a notes document
        Document,   // read and decoded into `document`
    };
    Kind kind = Kind::Absent;
    // The read itself, without its bytes.
    DurableFile::ReadResult read;
    std::optional<OnDisk> document;
};

// Reads and decodes the document, unless its bytes hash to `known`'s (once a
// load has succeeded). `now` stands in for absent note times.
Look look(const QString& path, const std::optional<DurableFile::FileIdentity>& known,
          bool didLoadSuccessfully, Timestamp now);

struct Job {
    QString storePath;
    QList<Note> notes;
    QList<Tombstone> tombstones;
    std::optional<DurableFile::FileIdentity> known;
    bool didLoadSuccessfully = false;
    bool readFailed = false;
    Timestamp now = 0;
    // Notes created before this are expired, and their absence is explained.
    Timestamp expiryCutoff = 0;
    // The recovery document written earlier in this run, if any: the place
    // for the lists while the document cannot be read, removed once the
    // document holds them.
    QString ownRecovery;
    // Called just before each replace of the document (false) and right
    // after it (true).
    std::function<void(bool replaced)> onReplace;
};

struct Outcome {
    enum class Write {
        NotTried,  // the document could not be read, or the empty-list guard held
        Unchanged, // the document already held these bytes
        Written,
        EncodeFailed, // a time cannot be written
        Failed,       // `writeError` says why
    };
    enum class Recovery { NotTried, Written, Failed };

    // The look before the write, when the document had changed since it was
    // last read or written (or was never read).
    // Its document, if any, is the first of `merged`.
    std::optional<Look> look;
    // Documents merged into the lists, in order: what changed on disk before
    // the write, and what a write displaced.
    QList<OnDisk> merged;
    // The lists after those merges, only when something was merged;
    // `notesChanged` says whether the notes differ from the job's.
    QList<Note> notes;
    QList<Tombstone> tombstones;
    bool notesChanged = false;
    // The empty-list guard held: these notes of the document are to be taken
    // instead of writing.
    std::optional<QList<Note>> adopted;

    std::optional<DurableFile::FileIdentity> known;
    bool didLoadSuccessfully = false;

    Write write = Write::NotTried;
    int writeError = 0;
    // A write replaced a document that could not be read.
    bool replacedUnreadable = false;

    Recovery recovery = Recovery::NotTried;
    QString recoveryPath;
    int recoveryError = 0;
    // The job's own recovery document is gone: the document holds it all.
    bool droppedRecovery = false;

    bool saved() const { return write == Write::Unchanged || write == Write::Written; }
};

// Read before write, the empty-list guard, the write with up to four passes
// over changes that land during it, and the recovery document while the
// document cannot be read.
Outcome run(Job job);

} // namespace StoreSave
