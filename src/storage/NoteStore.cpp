/*
 * Keeps notes and tombstones in memory in step with a JSON document that may also change from
 * outside. Construction settles the path, loads, folds in conflict copies, drops expired notes and
 * only then connects the save timer. Later changes to the notes pass through setNotes or setNote,
 * whose signals restart the timer; when it fires, a snapshot goes to a StoreWriter, and
 * takeOutcome folds the result back in. m_listsVersion tells whether the lists changed since that
 * snapshot, and m_known holds the document's identity as last seen. Loads and direct saves first
 * wait for a write under way.
 */
#include "NoteStore.h"

#include "ConflictCopies.h"
#include "DurableFile.h"
#include "NoteMerge.h"
#include "StorageLog.h"
#include "StoreDocument.h"
#include "StoreLocation.h"
#include "StoreSave.h"
#include "StoreWatcher.h"
#include "StoreWriter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSignalBlocker>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

const QString kDocumentName = u"notes.json"_s;

QString systemText(int error) {
    // strerror answers in the locale's encoding, not necessarily UTF-8.
    return QString::fromLocal8Bit(std::strerror(error));
}

// How a read failed, in words that finish "Not saved: ...".
QString readReason(const DurableFile::ReadResult& read) {
    switch (read.failure) {
    case DurableFile::ReadFailure::TooBig:
        return NoteStore::tr("the notes file is too large");
    case DurableFile::ReadFailure::NotRegular:
        return NoteStore::tr("the notes file is not a file");
    case DurableFile::ReadFailure::System:
    case DurableFile::ReadFailure::None:
        break;
    }
    switch (read.error) {
    case EACCES:
    case EPERM:
        return NoteStore::tr("the notes file may not be read");
    // takeLook asks for a reason only when a look was unreadable, and an absent document is a kind
    // of its own there. ENOENT is therefore worded as a link whose target is missing.
    case ENOENT:
    case ELOOP:
        return NoteStore::tr("the notes file is a link to nothing");
    default:
        return NoteStore::tr("the notes file cannot be read (%1)").arg(systemText(read.error));
    }
}

// The untranslated counterpart of readReason, for the log. For a system failure it gives the
// system's own text.
QString readDetail(const DurableFile::ReadResult& read) {
    switch (read.failure) {
    case DurableFile::ReadFailure::TooBig:
        return u"larger than %1 bytes"_s.arg(StoreDocument::kMaxBytes);
    case DurableFile::ReadFailure::NotRegular:
        return u"not a regular file"_s;
    case DurableFile::ReadFailure::System:
    case DurableFile::ReadFailure::None:
        break;
    }
    return systemText(read.error);
}

// Gives the translated reason shown in the store's health. The system's text appears only for
// codes without a wording here; takeOutcome passes it along separately as the detail for the log.
QString writeReason(int error) {
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return NoteStore::tr("the disk is full");
    case EROFS:
        return NoteStore::tr("the disk is read-only");
    case EACCES:
    case EPERM:
        return NoteStore::tr("the folder may not be written");
    case EFBIG:
        return NoteStore::tr("the file is too large for the disk");
    case ENOENT:
        return NoteStore::tr("the folder is missing");
    case EISDIR:
    case EEXIST:
        return NoteStore::tr("the notes file is not a file");
    default:
        return NoteStore::tr("the notes file could not be written (%1)").arg(systemText(error));
    }
}

bool isRecoveryDocument(const QString& name) {
    return name.startsWith(u"notes.recovered-"_s) && name.endsWith(u".json"_s);
}

} // namespace

StoreEnvironment StoreEnvironment::fromSystem() {
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // The base directory rules ignore a relative path.
    if (dataHome.isEmpty() || QDir::isRelativePath(dataHome))
        dataHome = QDir::homePath() + u"/.local/share"_s;
    // The save delay, the watch delay and onReplace are not set here and keep their defaults.
    StoreEnvironment env;
    env.dataHome = dataHome;
    env.cloudContainerID = QStringLiteral(CARDWICK_CLOUD_CONTAINER);
    env.libraryHome = dataHome;
    env.clock = systemNow;
    return env;
}

NoteStore::NoteStore(StoreEnvironment env, QObject* parent)
    : QObject(parent)
    , m_env(std::move(env)) {
    // Roots left empty take the system's, so a partial environment never
    // puts the document at the file system's root.
    const StoreEnvironment system = StoreEnvironment::fromSystem();
    if (m_env.dataHome.isEmpty())
        m_env.dataHome = system.dataHome;
    // Follows the data root just settled, not the system's, so an environment that names only
    // dataHome keeps both roots together. It has to come after that root is filled in.
    if (m_env.libraryHome.isEmpty())
        m_env.libraryHome = m_env.dataHome;
    if (m_env.cloudContainerID.isEmpty())
        m_env.cloudContainerID = system.cloudContainerID;
    // The clock is called without a check from here on, first by load() below.
    if (!m_env.clock)
        m_env.clock = systemNow;

    const StoreLocation location =
        StoreLocation::choose(m_env.dataHome, m_env.libraryHome, m_env.cloudContainerID);
    m_storePath = location.storePath;
    m_usingSyncFolder = location.usingSyncFolder;

    // Asked before anything below can save and so create the document; the welcome note depends on
    // the answer.
    const bool existed = DurableFile::entryExists(m_storePath);
    // Interrupted writes leave full copies of every note beside the
    // document, which a sync engine would carry to every machine.
    const QString target = DurableFile::resolveLinks(m_storePath);
    // When the document is a link, its own folder and its target's folder can differ, and both are
    // cleaned.
    for (const QString& path : {m_storePath, target})
        DurableFile::removeStaleTemporaries(QFileInfo(path).absolutePath(), kDocumentName);
    findEarlierRecovery();
    // The order matters: conflict copies merge into what the document gave, the purge then also
    // covers notes that came from the copies, and the welcome note is added only if nothing is
    // left and no document existed.
    load();
    mergeConflictCopies();
    purgeExpired();
    if (!existed && m_notes.isEmpty())
        seedWelcomeNote();

    // Subscribed only now, so the changes above cause no delayed save.
    m_saveTimer = new QTimer(this);
    // Each change starts the timer anew, so a run of quick edits leads to one save, made
    // saveDelayMs after the last of them.
    m_saveTimer->setSingleShot(true);
    m_saveTimer->setInterval(m_env.saveDelayMs);
    m_saveTimer->setTimerType(Qt::PreciseTimer);
    connect(m_saveTimer, &QTimer::timeout, this, &NoteStore::saveLater);
    // The signals come before the change is made, but the timer fires from the event loop later,
    // when the lists already hold it.
    connect(this, &NoteStore::notesWillChange, m_saveTimer, qOverload<>(&QTimer::start));
    connect(this, &NoteStore::noteWillChange, m_saveTimer, qOverload<>(&QTimer::start));

    if (m_usingSyncFolder)
        startWatching();
}

NoteStore::~NoteStore() {
    // The write under way ends, and one asked for after it is made, so that
    // nothing typed is lost; nobody is told any more.
    const QSignalBlocker quiet(this);
    // Taking over the outcome may still merge notes into the lists, so it comes before the queued
    // save, which then writes them too.
    finishWrite();
    if (m_saveQueued)
        saveNow();
}

QString NoteStore::welcomeText() {
    return QStringLiteral("Welcome to Cardwick.\n"
                          "\n"
                          "Ctrl+Shift+Space — summon a card\n"
                          "Ctrl+Return — keep it\n"
                          "Esc — discard it\n"
                          "Ctrl+Shift+K — pin (yellow dot)\n"
                          "Hold Alt — dictate\n"
                          "Ctrl+, — preferences\n"
                          "\n"
                          "Cards expire in 7 days unless pinned.");
}

// Receivers get the new list while the store still holds the old one, so they can compare the two.
// Raising the version makes the outcome of a write under way merge into this list instead of
// replacing it.
void NoteStore::setNotes(QList<Note> notes) {
    Q_EMIT notesWillChange(notes);
    m_notes = std::move(notes);
    ++m_listsVersion;
}

// An index out of range is ignored without a signal. Otherwise it keeps the order of setNotes:
// signal, change, version.
void NoteStore::setNote(qsizetype index, const Note& note) {
    if (index < 0 || index >= m_notes.size())
        return;
    Q_EMIT noteWillChange(index, note);
    m_notes[index] = note;
    ++m_listsVersion;
}

std::optional<Note> NoteStore::note(const NoteID& id) const {
    const qsizetype index = indexOf(id);
    if (index < 0)
        return std::nullopt;
    return m_notes[index];
}

// Searches from the front and gives -1 for an unknown identifier, which callers must check before
// indexing.
qsizetype NoteStore::indexOf(const NoteID& id) const {
    for (qsizetype i = 0; i < m_notes.size(); ++i) {
        if (m_notes[i].id == id)
            return i;
    }
    return -1;
}

// Only builds the note; insertFront puts it in the list. The clock is read once, so creation and
// last edit are exactly equal.
Note NoteStore::makeNote(const QString& body, bool isPinned) const {
    Note note;
    note.id = newNoteID();
    const Timestamp now = m_env.clock();
    note.body = body;
    note.createdAt = now;
    note.lastEditedAt = now;
    note.isPinned = isPinned;
    return note;
}

// Builds a separate list rather than changing m_notes in place, because setNotes has to announce
// the new list while the old one still stands.
void NoteStore::insertFront(Note note) {
    QList<Note> next;
    next.reserve(m_notes.size() + 1);
    next.append(std::move(note));
    next.append(m_notes);
    setNotes(std::move(next));
}

NoteID NoteStore::newNote() {
    Note note = makeNote(QString(), false);
    const NoteID id = note.id;
    insertFront(std::move(note));
    return id;
}

void NoteStore::togglePin(const NoteID& id) {
    const qsizetype index = indexOf(id);
    if (index < 0)
        return;
    // lastEditedAt stays as it is: with a new time, a mere pin change would outrank a text edit
    // made a little earlier on another machine.
    Note changed = m_notes[index];
    changed.isPinned = !changed.isPinned;
    setNote(index, changed);
}

// Takes the edit time from the caller instead of the clock. A merge compares that time, so a
// document's copy with a later edit wins over the reverted one.
void NoteStore::revert(const NoteID& id, const QString& body, Timestamp lastEditedAt) {
    const qsizetype index = indexOf(id);
    if (index < 0)
        return;
    Note changed = m_notes[index];
    changed.body = body;
    changed.lastEditedAt = lastEditedAt;
    setNote(index, changed);
}

// The identifier comes by value, because a reference into the list would dangle once setNotes
// replaces it, and it is still needed for the tombstone.
void NoteStore::deleteNote(NoteID id) {
    QList<Note> next;
    next.reserve(m_notes.size());
    for (const Note& note : std::as_const(m_notes)) {
        if (note.id != id)
            next.append(note);
    }
    setNotes(std::move(next));

    const Timestamp now = m_env.clock();
    // Raised again because the tombstones change after setNotes has counted its own change.
    ++m_listsVersion;
    // Keeps one tombstone per identifier: a second deletion moves the time forward instead of
    // adding another entry.
    for (Tombstone& tombstone : m_tombstones) {
        if (tombstone.id == id) {
            tombstone.deletedAt = now;
            return;
        }
    }
    m_tombstones.append(Tombstone{id, now});
}

// Age counts from creation, so editing does not prolong a note's life; pinned notes stay. Removed
// notes leave no tombstone. setNotes runs even when nothing expired, so its signal is sent each
// time, but the direct save follows only when the count changed.
void NoteStore::purgeExpired() {
    const Timestamp cutoff = m_env.clock() - kExpiry;
    const qsizetype count = m_notes.size();
    QList<Note> next;
    next.reserve(count);
    for (const Note& note : std::as_const(m_notes)) {
        // The negated form keeps a note created exactly at the cutoff, and one whose time is NaN.
        if (note.isPinned || !(note.createdAt < cutoff))
            next.append(note);
    }
    setNotes(std::move(next));
    if (m_notes.size() != count)
        save();
}

// Pinned, so purgeExpired leaves it alone. The constructor calls this before the save timer
// exists, so it has to save by itself.
void NoteStore::seedWelcomeNote() {
    Note note = makeNote(welcomeText(), true);
    const NoteID id = note.id;
    insertFront(std::move(note));
    m_pendingWelcomeID = id;
    save();
}

void NoteStore::restoreWelcomeNote() {
    insertFront(makeNote(welcomeText(), true));
    save();
}

void NoteStore::load() {
    // A load beside a write could merge what that write is replacing.
    finishWrite();
    StoreSave::Look look =
        StoreSave::look(m_storePath, m_known, m_didLoadSuccessfully, m_env.clock());
    // Merged before takeLook, so that whoever receives healthChanged from there already finds the
    // notes that were read.
    if (look.document)
        mergeDocument(std::move(*look.document));
    takeLook(look);
}

// Records what a look at the document found. An unreadable or damaged document only raises a
// problem: m_known and m_didLoadSuccessfully keep their values, and makeJob passes both on to the
// next save together with the failure.
void NoteStore::takeLook(const StoreSave::Look& look) {
    switch (look.kind) {
    case StoreSave::Look::Kind::Absent:
        // An empty identity says the document is known to be absent, unlike an empty optional,
        // which says that no look has settled anything yet.
        m_known = DurableFile::FileIdentity{};
        m_didLoadSuccessfully = true;
        setReadProblem({}, {});
        break;
    case StoreSave::Look::Kind::Unreadable:
        setReadProblem(readReason(look.read), readDetail(look.read));
        break;
    case StoreSave::Look::Kind::Unchanged:
        // The content needs no merge, but the identity is renewed and an earlier read problem is
        // over.
        m_known = look.read.identity;
        setReadProblem({}, {});
        break;
    case StoreSave::Look::Kind::Damaged:
        setReadProblem(tr("the notes file is damaged"), u"not a notes document"_s);
        break;
    case StoreSave::Look::Kind::Document:
        m_known = look.read.identity;
        m_didLoadSuccessfully = true;
        setReadProblem({}, {});
        break;
    }
}

// Folds a document into the held lists. When copies of a note differ only in the pin, the
// document's pin wins, so the document must be passed as the second pair. Once the timer is
// connected, a changed list also brings on a save through the signal of setNotes.
void NoteStore::mergeDocument(OnDisk document) {
    NoteMerge::Result merged = NoteMerge::merge(m_notes, m_tombstones, std::move(document.notes),
                                                document.tombstones, m_env.clock());
    // Equal lists stay untouched, so reading back our own write saves nothing.
    if (merged.notes != m_notes)
        setNotes(std::move(merged.notes));
    m_tombstones = std::move(merged.tombstones);
    // Raised even when the notes were equal, since the tombstones may have changed and a write
    // under way must not replace them with its older result.
    ++m_listsVersion;
}

// Loads when no identity is known yet or when the file at the path is no longer the one last seen.
void NoteStore::reloadIfChanged() {
    if (m_known && m_known->sameFile(DurableFile::identify(m_storePath)))
        return;
    load();
}

// Merges every readable conflict copy, saves once, and deletes the copies only if that save
// succeeded. After a failed save they stay on disk and are merged again on the next call.
void NoteStore::mergeConflictCopies() {
    const QString folder = QFileInfo(m_storePath).absolutePath();
    QStringList merged;
    for (const QString& copy : ConflictCopies::find(folder, kDocumentName)) {
        const DurableFile::ReadResult read = DurableFile::read(copy, StoreDocument::kMaxBytes);
        std::optional<OnDisk> document;
        if (read.status == DurableFile::ReadStatus::Read)
            document = StoreDocument::decode(read.bytes, m_env.clock());
        if (!document) {
            // A copy that vanished between the search and the read is passed over in silence.
            // Others are logged once per path, as this runs again at every look.
            if (read.status != DurableFile::ReadStatus::Absent && !m_loggedCopies.contains(copy)) {
                m_loggedCopies.insert(copy);
                qCWarning(lcStorage).noquote()
                    << "leaving the conflict copy" << copy << "alone: it cannot be read ("
                    << (read.status == DurableFile::ReadStatus::Read ? u"not a notes document"_s
                                                                     : readDetail(read))
                    << ")";
            }
            continue;
        }
        mergeDocument(std::move(*document));
        merged.append(copy);
    }
    // Only once the document holds what the copies held.
    if (merged.isEmpty() || !saveNow())
        return;
    for (const QString& copy : std::as_const(merged)) {
        if (QFile::remove(copy))
            qCInfo(lcStorage).noquote() << "merged and removed the conflict copy" << copy;
        else
            qCWarning(lcStorage).noquote() << "cannot remove the merged conflict copy" << copy;
    }
}

// A save can be pending in three places: waiting for the timer, being written, or queued behind
// that write. The timer does not exist yet during construction.
bool NoteStore::hasPendingSave() const {
    return (m_saveTimer && m_saveTimer->isActive()) || m_writeInFlight || m_saveQueued;
}

void NoteStore::save() {
    saveNow();
}

// Saves on the calling thread and returns whether the document now holds the lists. Waiting for
// the write under way first keeps two writes from overlapping and brings its result into the job.
// The current version is passed along, so takeOutcome treats the lists as unchanged.
bool NoteStore::saveNow() {
    finishWrite();
    // This save writes the newest lists; one asked for meanwhile is done.
    m_saveQueued = false;
    return takeOutcome(StoreSave::run(makeJob()), m_listsVersion);
}

// The timer's slot. It hands the work to the writer's thread, and however many requests arrive
// during a write, one more write follows.
void NoteStore::saveLater() {
    if (m_writeInFlight) {
        // Only the newest lists are written next, when this write ends.
        m_saveQueued = true;
        return;
    }
    startWrite();
}

// Takes a snapshot for a save that may run on another thread. The lists are copied by value; QList
// shares its data until one side changes, so the copy is cheap and later edits do not reach the
// job.
StoreSave::Job NoteStore::makeJob() const {
    StoreSave::Job job;
    job.storePath = m_storePath;
    job.notes = m_notes;
    job.tombstones = m_tombstones;
    job.known = m_known;
    job.didLoadSuccessfully = m_didLoadSuccessfully;
    job.readFailed = !m_readProblem.isEmpty();
    job.now = m_env.clock();
    // Derived from the same clock reading as job.now, so both describe one instant.
    job.expiryCutoff = job.now - kExpiry;
    job.ownRecovery = m_ownRecovery;
    job.onReplace = m_env.onReplace;
    return job;
}

void NoteStore::startWrite() {
    if (!m_writer) {
        // The writer's thread ends before the store does.
        m_writer = std::make_unique<StoreWriter>([this] {
            // Queued, so that collectWrite runs in the store's own thread; a direct call would
            // change the lists from the writer's thread.
            QMetaObject::invokeMethod(this, &NoteStore::collectWrite, Qt::QueuedConnection);
        });
    }
    // Noted together with the snapshot. If it is 7 here and an edit raises m_listsVersion to 8
    // during the write, takeOutcome sees the difference and merges.
    m_writtenVersion = m_listsVersion;
    m_writeInFlight = true;
    m_writer->start(makeJob());
}

void NoteStore::collectWrite() {
    if (m_writeInFlight) {
        std::optional<StoreSave::Outcome> outcome = m_writer->take();
        // A report of a write that a save waited for and took over; the
        // write now running reports on its own.
        if (!outcome)
            return;
        m_writeInFlight = false;
        takeOutcome(std::move(*outcome), m_writtenVersion);
    }
    // A queued save goes before a deferred look. The look keeps its flag and gets its turn when no
    // further save is waiting.
    if (m_saveQueued) {
        m_saveQueued = false;
        startWrite();
    } else if (m_lookDeferred) {
        m_lookDeferred = false;
        lookAtRemote();
    }
}

// Blocks until the write under way has ended and takes over its outcome. Its queued collectWrite
// still arrives later and must find nothing left to take.
void NoteStore::finishWrite() {
    if (!m_writeInFlight)
        return;
    StoreSave::Outcome outcome = m_writer->wait();
    // Cleared before the outcome is taken over: a slot that saves in reply to a signal from there
    // would otherwise wait for an outcome that is already gone.
    m_writeInFlight = false;
    takeOutcome(std::move(outcome), m_writtenVersion);
}

// Brings the result of a save into the store: first the lists, then what is known of the document,
// then recovery and problems. Returns true only if the document was written or already held the
// same content; callers rely on this before they delete anything.
bool NoteStore::takeOutcome(StoreSave::Outcome outcome, quint64 listsVersion) {
    // Lists unchanged since the job took them take the merged result as it
    // stands; lists changed meanwhile merge what was read, so that neither
    // the change nor the remote notes are lost.
    const bool untouched = m_listsVersion == listsVersion;
    if (untouched && !outcome.merged.isEmpty()) {
        // setNotes would send its signal and start the timer, so it is skipped when the notes
        // stayed the same.
        if (outcome.notesChanged)
            setNotes(std::move(outcome.notes));
        m_tombstones = std::move(outcome.tombstones);
        ++m_listsVersion;
    } else {
        for (OnDisk& document : outcome.merged)
            mergeDocument(std::move(document));
    }
    // Comes before m_known is set below, since takeLook may set it too and the write's own value
    // has to be the last.
    if (outcome.look)
        takeLook(*outcome.look);
    // Nothing here reads or writes the document while a write is under way,
    // so what the write last saw is what the document is now known to be.
    m_known = outcome.known;
    if (outcome.droppedRecovery) {
        m_ownRecovery.clear();
        updateHealth();
    }

    // Adopted notes end the handling here with false, so mergeConflictCopies keeps its files. Into
    // an empty list they go as they are; otherwise they are merged like a document without
    // tombstones, where the held tombstones can still remove some.
    if (outcome.adopted) {
        if (m_notes.isEmpty())
            setNotes(std::move(*outcome.adopted));
        else
            mergeDocument(OnDisk{StoreDocument::kVersionWritten, std::move(*outcome.adopted), {}});
        return false;
    }

    switch (outcome.recovery) {
    case StoreSave::Outcome::Recovery::NotTried:
        break;
    case StoreSave::Outcome::Recovery::Written:
        m_ownRecovery = outcome.recoveryPath;
        updateHealth();
        break;
    case StoreSave::Outcome::Recovery::Failed:
        qCWarning(lcStorage).noquote()
            << "cannot write the recovery document" << outcome.recoveryPath << ":"
            << systemText(outcome.recoveryError);
        // Forgets the path so that the health does not point to a document that was not written;
        // updateHealth falls back to an earlier one if there is any.
        m_ownRecovery.clear();
        updateHealth();
        break;
    }

    switch (outcome.write) {
    // Leaves an earlier write problem standing, since nothing was tried that could have ended it.
    case StoreSave::Outcome::Write::NotTried:
        return false;
    case StoreSave::Outcome::Write::EncodeFailed:
        // Encoding refuses a time without a four-digit year, so such a note blocks the save until
        // its time changes or the note goes.
        setWriteProblem(tr("a note's time cannot be written"), u"time out of range"_s);
        return false;
    case StoreSave::Outcome::Write::Failed:
        setWriteProblem(writeReason(outcome.writeError), systemText(outcome.writeError));
        return false;
    case StoreSave::Outcome::Write::Unchanged:
    case StoreSave::Outcome::Write::Written:
        break;
    }
    setWriteProblem({}, {});
    if (outcome.replacedUnreadable)
        qCWarning(lcStorage) << "a document that could not be read was replaced during a save";
    return true;
}

// Looks for recovery documents from earlier runs beside the store path. Names come sorted and each
// match replaces the one before, so the last by name is kept.
void NoteStore::findEarlierRecovery() {
    const QDir folder = QFileInfo(m_storePath).absoluteDir();
    const QStringList names = folder.entryList(QDir::Files, QDir::Name);
    for (const QString& name : names) {
        if (isRecoveryDocument(name))
            m_earlierRecovery = folder.filePath(name);
    }
    if (m_earlierRecovery.isEmpty())
        return;
    const QByteArray line = tr("Cardwick: notes typed while the notes file could not be read are "
                               "in %1\n")
                                .arg(m_earlierRecovery)
                                .toLocal8Bit();
    // Printed to stderr besides being set in the health, in the terminal's encoding.
    std::fputs(line.constData(), stderr);
    updateHealth();
}

// The reason goes into the health, the detail into the log. m_problemDetail is shared with
// setWriteProblem, so the detail is compared too, as the other setter may have replaced it. An
// empty reason ends the problem and leaves the detail alone.
void NoteStore::setReadProblem(const QString& reason, const QString& detail) {
    if (m_readProblem == reason && (reason.isEmpty() || m_problemDetail == detail))
        return;
    m_readProblem = reason;
    if (!reason.isEmpty())
        m_problemDetail = detail;
    updateHealth();
}

void NoteStore::setWriteProblem(const QString& reason, const QString& detail) {
    if (m_writeProblem == reason && (reason.isEmpty() || m_problemDetail == detail))
        return;
    m_writeProblem = reason;
    if (!reason.isEmpty())
        m_problemDetail = detail;
    updateHealth();
}

// Works out the health from the stored problems and paths, and signals only when it differs from
// the last. A read problem hides a write problem until it is cleared.
void NoteStore::updateHealth() {
    StoreHealth next;
    if (!m_readProblem.isEmpty()) {
        next.state = StoreHealth::State::Unreadable;
        next.reason = m_readProblem;
    } else if (!m_writeProblem.isEmpty()) {
        next.state = StoreHealth::State::WriteFailed;
        next.reason = m_writeProblem;
    }
    // A recovery document of this run goes before one found at the start.
    next.recoveryPath = m_ownRecovery.isEmpty() ? m_earlierRecovery : m_ownRecovery;
    if (next == m_health)
        return;
    if (!next.isFine()) {
        // Once per problem, not once per save while it lasts.
        const QString problem =
            (next.state == StoreHealth::State::Unreadable ? u"cannot read "_s
                                                          : u"cannot write "_s) +
            m_storePath + u": "_s + m_problemDetail;
        // The health can change while the problem stays, for instance when a recovery path is
        // added; the same line is then not logged again.
        if (problem != m_loggedProblem) {
            m_loggedProblem = problem;
            qCWarning(lcStorage).noquote() << problem;
        }
    } else {
        // Forgotten once all is well, so that the same problem is logged anew if it comes back.
        m_loggedProblem.clear();
    }
    m_health = std::move(next);
    Q_EMIT healthChanged();
}

void NoteStore::startWatching() {
    const QString target = DurableFile::resolveLinks(m_storePath);
    QStringList files{m_storePath};
    // The container too: a sync engine may remove and make again the
    // document's own folder, whose watch ends with it.
    const QFileInfo folder(QFileInfo(m_storePath).absolutePath());
    // For a document in /a/b this gives the folders /a/b and /a.
    QStringList folders{folder.absoluteFilePath(), folder.absolutePath()};
    if (target != m_storePath) {
        files.append(target);
        folders.append(QFileInfo(target).absolutePath());
    }
    // A link and its target may share a folder, which would then be listed twice.
    folders.removeDuplicates();
    m_watcher = new StoreWatcher(files, folders, m_env.watchQuietMs, this);
    // The guarded pointer turns a report that arrives after the store is gone into nothing.
    m_watcher->onChange = [self = QPointer<NoteStore>(this)] {
        if (self)
            self->lookAtRemote();
    };
}

void NoteStore::lookAtRemote() {
    // Looked at once the write under way is taken over: a look now could
    // merge the file that write is replacing, and the write's outcome would
    // then set the document's identity back.
    if (m_writeInFlight) {
        // Several reports during one write leave a single look, which collectWrite makes
        // afterwards.
        m_lookDeferred = true;
        return;
    }
    // The document comes first, so conflict copies merge into its latest state. They are searched
    // for even when the document itself is unchanged, as a copy can appear beside it on its own.
    reloadIfChanged();
    mergeConflictCopies();
}
