#include "NoteStore.h"

#include "DurableFile.h"
#include "NoteMerge.h"
#include "StoreDocument.h"
#include "StoreLocation.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

using namespace Qt::StringLiterals;

StoreEnvironment StoreEnvironment::fromSystem() {
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // The base directory rules ignore a relative path.
    if (dataHome.isEmpty() || QDir::isRelativePath(dataHome))
        dataHome = QDir::homePath() + u"/.local/share"_s;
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
    if (m_env.libraryHome.isEmpty())
        m_env.libraryHome = m_env.dataHome;
    if (m_env.cloudContainerID.isEmpty())
        m_env.cloudContainerID = system.cloudContainerID;
    if (!m_env.clock)
        m_env.clock = systemNow;

    const StoreLocation location =
        StoreLocation::choose(m_env.dataHome, m_env.libraryHome, m_env.cloudContainerID);
    m_storePath = location.storePath;
    m_usingSyncFolder = location.usingSyncFolder;

    const bool existed = DurableFile::entryExists(m_storePath);
    load();
    purgeExpired();
    if (!existed && m_notes.isEmpty())
        seedWelcomeNote();

    // Subscribed only now, so the changes above cause no delayed save.
    m_saveTimer = new QTimer(this);
    m_saveTimer->setSingleShot(true);
    m_saveTimer->setInterval(m_env.saveDelayMs);
    m_saveTimer->setTimerType(Qt::PreciseTimer);
    connect(m_saveTimer, &QTimer::timeout, this, &NoteStore::save);
    connect(this, &NoteStore::notesWillChange, m_saveTimer, qOverload<>(&QTimer::start));
    connect(this, &NoteStore::noteWillChange, m_saveTimer, qOverload<>(&QTimer::start));
}

NoteStore::~NoteStore() = default;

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

void NoteStore::setNotes(QList<Note> notes) {
    Q_EMIT notesWillChange(notes);
    m_notes = std::move(notes);
}

void NoteStore::setNote(qsizetype index, const Note& note) {
    if (index < 0 || index >= m_notes.size())
        return;
    Q_EMIT noteWillChange(index, note);
    m_notes[index] = note;
}

std::optional<Note> NoteStore::note(const NoteID& id) const {
    const qsizetype index = indexOf(id);
    if (index < 0)
        return std::nullopt;
    return m_notes[index];
}

qsizetype NoteStore::indexOf(const NoteID& id) const {
    for (qsizetype i = 0; i < m_notes.size(); ++i) {
        if (m_notes[i].id == id)
            return i;
    }
    return -1;
}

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
    Note changed = m_notes[index];
    changed.isPinned = !changed.isPinned;
    setNote(index, changed);
}

void NoteStore::revert(const NoteID& id, const QString& body, Timestamp lastEditedAt) {
    const qsizetype index = indexOf(id);
    if (index < 0)
        return;
    Note changed = m_notes[index];
    changed.body = body;
    changed.lastEditedAt = lastEditedAt;
    setNote(index, changed);
}

void NoteStore::deleteNote(NoteID id) {
    QList<Note> next;
    next.reserve(m_notes.size());
    for (const Note& note : std::as_const(m_notes)) {
        if (note.id != id)
            next.append(note);
    }
    setNotes(std::move(next));

    const Timestamp now = m_env.clock();
    for (Tombstone& tombstone : m_tombstones) {
        if (tombstone.id == id) {
            tombstone.deletedAt = now;
            return;
        }
    }
    m_tombstones.append(Tombstone{id, now});
}

void NoteStore::purgeExpired() {
    const Timestamp cutoff = m_env.clock() - kExpiry;
    const qsizetype count = m_notes.size();
    QList<Note> next;
    next.reserve(count);
    for (const Note& note : std::as_const(m_notes)) {
        if (note.isPinned || !(note.createdAt < cutoff))
            next.append(note);
    }
    setNotes(std::move(next));
    if (m_notes.size() != count)
        save();
}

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
    const DurableFile::ReadResult read = DurableFile::read(m_storePath, StoreDocument::kMaxBytes);
    if (read.status == DurableFile::ReadStatus::Absent) {
        m_didLoadSuccessfully = true;
        return;
    }
    if (read.status != DurableFile::ReadStatus::Read)
        return;
    const Timestamp now = m_env.clock();
    std::optional<OnDisk> document = StoreDocument::decode(read.bytes, now);
    if (!document)
        return;

    NoteMerge::Result merged = NoteMerge::merge(m_notes, m_tombstones, std::move(document->notes),
                                                document->tombstones, now);
    // Equal lists stay untouched, so reading back our own write saves nothing.
    if (merged.notes != m_notes)
        setNotes(std::move(merged.notes));
    m_tombstones = std::move(merged.tombstones);
    m_didLoadSuccessfully = true;
}

bool NoteStore::hasPendingSave() const {
    return m_saveTimer && m_saveTimer->isActive();
}

void NoteStore::save() {
    if (!m_didLoadSuccessfully) {
        load();
        if (!m_didLoadSuccessfully)
            return;
    }

    if (m_notes.isEmpty()) {
        const DurableFile::ReadResult read =
            DurableFile::read(m_storePath, StoreDocument::kMaxBytes);
        if (read.status == DurableFile::ReadStatus::Read) {
            std::optional<OnDisk> document = StoreDocument::decode(read.bytes, m_env.clock());
            if (document && !document->notes.isEmpty() &&
                !NoteMerge::allDeleted(document->notes, m_tombstones)) {
                setNotes(std::move(document->notes));
                return;
            }
        }
    }

    const std::optional<QByteArray> bytes = StoreDocument::encode(m_notes, m_tombstones);
    if (!bytes)
        return;
    if (m_usingSyncFolder) {
        m_ignoreNextRemoteUpdate = true;
        writeDocument(*bytes);
        QTimer::singleShot(m_env.ownWriteWindowMs, this,
                           [this] { m_ignoreNextRemoteUpdate = false; });
    } else {
        writeDocument(*bytes);
    }
}

void NoteStore::writeDocument(const QByteArray& bytes) {
    if (DurableFile::write(m_storePath, bytes))
        return;
    // The document's folder can vanish while the program runs (a clean-up
    // tool, a sync engine replacing it); every later save would then fail and
    // lose what was typed since. Make it again, but only inside a parent that
    // still exists: a removed Sync folder means the drive is gone, not that
    // it should be recreated here.
    const QFileInfo folder(QFileInfo(m_storePath).absolutePath());
    if (folder.exists() || !QFileInfo(folder.absolutePath()).isDir())
        return;
    if (DurableFile::makeFolder(folder.absoluteFilePath()))
        DurableFile::write(m_storePath, bytes);
}
