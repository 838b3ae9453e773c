#include "StoreSave.h"

#include "NoteMerge.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

using namespace Qt::StringLiterals;

namespace StoreSave {

namespace {

DurableFile::WriteResult writeDocument(const QString& path, const QByteArray& bytes,
                                       const std::optional<DurableFile::FileIdentity>& known) {
    DurableFile::WriteResult written =
        DurableFile::replace(path, bytes, known, StoreDocument::kMaxBytes);
    if (written.ok() || written.error != ENOENT)
        return written;
    // The document's folder can vanish while the program runs (a clean-up
    // tool, a sync engine replacing it); every later save would then fail and
    // lose what was typed since. Make it again, but only inside a parent that
    // still exists: a removed Sync folder means the drive is gone, not that
    // it should be recreated here.
    const QFileInfo folder(QFileInfo(DurableFile::resolveLinks(path)).absolutePath());
    if (folder.exists() || !QFileInfo(folder.absolutePath()).isDir())
        return written;
    if (DurableFile::makeFolder(folder.absoluteFilePath()))
        return DurableFile::replace(path, bytes, known, StoreDocument::kMaxBytes);
    return written;
}

QString recoveryPathFor(const QString& storePath, Timestamp now) {
    const QString time = QDateTime::fromMSecsSinceEpoch(qint64(now * 1000), Qt::UTC)
                             .toString(u"yyyyMMdd'T'HHmmss'Z'"_s);
    return QFileInfo(storePath).absolutePath() + u"/notes.recovered-"_s + time + u".json"_s;
}

// The lists a save works on, and what it has merged into them.
struct Lists {
    QList<Note> notes;
    QList<Tombstone> tombstones;
    bool merged = false;

    void merge(OnDisk document, Timestamp now, QList<OnDisk>& record) {
        record.append(document);
        NoteMerge::Result result = NoteMerge::merge(notes, tombstones, std::move(document.notes),
                                                    document.tombstones, now);
        notes = std::move(result.notes);
        tombstones = std::move(result.tombstones);
        merged = true;
    }
};

void writeRecovery(const Job& job, const Lists& lists, Outcome& out) {
    if (lists.notes.isEmpty() && lists.tombstones.isEmpty())
        return;
    const std::optional<QByteArray> bytes = StoreDocument::encode(lists.notes, lists.tombstones);
    if (!bytes)
        return;
    out.recoveryPath =
        job.ownRecovery.isEmpty() ? recoveryPathFor(job.storePath, job.now) : job.ownRecovery;
    const DurableFile::WriteResult written =
        DurableFile::replace(out.recoveryPath, *bytes, std::nullopt, StoreDocument::kMaxBytes);
    out.recovery = written.ok() ? Outcome::Recovery::Written : Outcome::Recovery::Failed;
    out.recoveryError = written.error;
}

void dropRecovery(const Job& job, Outcome& out) {
    if (job.ownRecovery.isEmpty() || out.droppedRecovery)
        return;
    QFile::remove(job.ownRecovery);
    out.droppedRecovery = true;
}

} // namespace

Look look(const QString& path, const std::optional<DurableFile::FileIdentity>& known,
          bool didLoadSuccessfully, Timestamp now) {
    Look result;
    result.read = DurableFile::read(path, StoreDocument::kMaxBytes);
    const QByteArray bytes = std::move(result.read.bytes);
    result.read.bytes = QByteArray();
    switch (result.read.status) {
    case DurableFile::ReadStatus::Absent:
        result.kind = Look::Kind::Absent;
        return result;
    case DurableFile::ReadStatus::Failed:
        result.kind = Look::Kind::Unreadable;
        return result;
    case DurableFile::ReadStatus::Read:
        break;
    }
    // The bytes last read or written hold nothing the lists lack.
    if (didLoadSuccessfully && known && known->hash == result.read.identity.hash) {
        result.kind = Look::Kind::Unchanged;
        return result;
    }
    result.document = StoreDocument::decode(bytes, now);
    result.kind = result.document ? Look::Kind::Document : Look::Kind::Damaged;
    return result;
}

Outcome run(Job job) {
    Outcome out;
    Lists lists{job.notes, job.tombstones};
    std::optional<DurableFile::FileIdentity> known = std::move(job.known);
    bool didLoad = job.didLoadSuccessfully;
    bool readFailed = job.readFailed;

    // Read before write: what another machine or program put there is merged
    // first. A stat settles the usual case, where nothing has changed.
    if (!didLoad || !known || !known->sameFile(DurableFile::identify(job.storePath))) {
        Look seen = look(job.storePath, known, didLoad, job.now);
        switch (seen.kind) {
        case Look::Kind::Absent:
            known = DurableFile::FileIdentity{};
            didLoad = true;
            readFailed = false;
            break;
        case Look::Kind::Unreadable:
        case Look::Kind::Damaged:
            readFailed = true;
            break;
        case Look::Kind::Unchanged:
            known = seen.read.identity;
            readFailed = false;
            break;
        case Look::Kind::Document:
            lists.merge(std::move(*seen.document), job.now, out.merged);
            seen.document.reset();
            known = seen.read.identity;
            didLoad = true;
            readFailed = false;
            break;
        }
        out.look = std::move(seen);
    }
    out.didLoadSuccessfully = didLoad;

    const auto finish = [&] {
        out.known = known;
        if (lists.merged) {
            out.notesChanged = lists.notes != job.notes;
            out.notes = std::move(lists.notes);
            out.tombstones = std::move(lists.tombstones);
        }
        return std::move(out);
    };

    if (!didLoad || readFailed) {
        // The unreadable document is never written over.
        writeRecovery(job, lists, out);
        return finish();
    }

    if (lists.notes.isEmpty()) {
        const DurableFile::ReadResult read =
            DurableFile::read(job.storePath, StoreDocument::kMaxBytes);
        if (read.status == DurableFile::ReadStatus::Read) {
            std::optional<OnDisk> document = StoreDocument::decode(read.bytes, job.now);
            if (document && !document->notes.isEmpty()) {
                // Expired notes are explained too: the purge removed them.
                QList<Note> unexplained;
                for (const Note& note : std::as_const(document->notes)) {
                    if (note.isPinned || !(note.createdAt < job.expiryCutoff))
                        unexplained.append(note);
                }
                if (!NoteMerge::allDeleted(unexplained, lists.tombstones)) {
                    out.adopted = std::move(document->notes);
                    return finish();
                }
            }
        }
    }

    std::optional<QByteArray> bytes = StoreDocument::encode(lists.notes, lists.tombstones);
    // Each pass merges a change that landed during the write before; a few
    // passes settle any real pace of remote writes.
    for (int pass = 0; pass < 4; ++pass) {
        if (!bytes) {
            out.write = Outcome::Write::EncodeFailed;
            return finish();
        }
        // Never rewrite the same bytes: a sync engine can lose another
        // machine's same-sized change over such a rewrite.
        if (known && known->exists && known->hash == DurableFile::contentHash(*bytes) &&
            known->sameFile(DurableFile::identify(job.storePath))) {
            out.write = Outcome::Write::Unchanged;
            dropRecovery(job, out);
            return finish();
        }
        if (job.onReplace)
            job.onReplace(false);
        DurableFile::WriteResult written = writeDocument(job.storePath, *bytes, known);
        if (job.onReplace)
            job.onReplace(true);
        if (!written.ok()) {
            out.write = Outcome::Write::Failed;
            out.writeError = written.error;
            return finish();
        }
        known = written.identity;
        out.write = Outcome::Write::Written;
        dropRecovery(job, out);
        if (!written.displaced)
            return finish();
        std::optional<OnDisk> document;
        if (written.displaced->status == DurableFile::ReadStatus::Read)
            document = StoreDocument::decode(written.displaced->bytes, job.now);
        if (!document) {
            out.replacedUnreadable = true;
            return finish();
        }
        lists.merge(std::move(*document), job.now, out.merged);
        bytes = StoreDocument::encode(lists.notes, lists.tombstones);
    }
    return finish();
}

} // namespace StoreSave
