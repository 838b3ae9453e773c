#pragma once

#include "Clock.h"
#include "DurableFile.h"
#include "Note.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QTimer;
class StoreWatcher;
class StoreWriter;
struct OnDisk;

namespace StoreSave {
struct Job;
struct Look;
struct Outcome;
} // namespace StoreSave

// Every root the store reads from, injectable so tests run in temporary
// folders with a clock they set. Empty fields take fromSystem()'s values.
struct StoreEnvironment {
    // $XDG_DATA_HOME, default ~/.local/share. The local document is
    // dataHome/Cardwick/notes.json; dataHome/Cardwick/Sync is the cloud drive.
    QString dataHome;
    // The build setting CARDWICK_CLOUD_CONTAINER.
    QString cloudContainerID;
    // Holds the fallback container "Mobile Documents/<id with . as ~>", used
    // when dataHome/Cardwick/Sync exists but is no folder (a link to a synced
    // folder that is not mounted). Defaults to dataHome.
    QString libraryHome;
    Clock clock = systemNow;
    // The wait of the delayed save after the last change; tests shorten it.
    int saveDelayMs = 400;
    // The quiet time that gathers a burst of file-change signals into one
    // look at the document.
    int watchQuietMs = 50;
    // Called on the writer's thread just before each replace of the document
    // (false) and right after it (true); tests hold a write there.
    std::function<void(bool replaced)> onReplace;

    static StoreEnvironment fromSystem();
};

// Whether what the store holds reaches the disk.
struct StoreHealth {
    enum class State {
        Fine,        // the last write succeeded (or nothing was written yet)
        WriteFailed, // the last write failed; `reason` says why
        Unreadable,  // the document could not be read; nothing is written over it
    };
    State state = State::Fine;
    // A short sentence for the user, such as "the disk is full"; empty when fine.
    QString reason;
    // Where the notes typed while the document is unreadable are kept, if
    // anywhere: this run's recovery document, or one an earlier run left.
    QString recoveryPath;

    bool isFine() const { return state == State::Fine; }
    friend bool operator==(const StoreHealth&, const StoreHealth&) = default;
};

// The one owner of the notes while the program runs.
//
// Every change of the note list is announced before it takes effect, with
// the value it is about to take: notesWillChange for a whole new list (an
// assignment, an insertion, a removal), noteWillChange for one element
// replaced in place, which carries only that element so that a keystroke
// costs the same however many notes there are. Listeners that keep a copy
// of the list apply noteWillChange to it themselves. Each announcement
// restarts the 0.4 s wait of the delayed save.
//
// The delayed save encodes and writes on a thread of its own, one write at
// a time; changes made meanwhile are written next, newest list only. What
// that write merged from the disk, its health and the document's identity
// are taken over here, on the store's thread. Every other save waits for
// the write under way and then writes on the calling thread, and so does
// the store's end.
class NoteStore final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NoteStore)

public:
    static constexpr Timestamp kExpiry = 604800;

    // Chooses the location, loads, purges expired notes, seeds the welcome
    // note on a first run, then starts saving 0.4 s after each change.
    explicit NoteStore(StoreEnvironment env, QObject* parent = nullptr);
    ~NoteStore() override;

    const QList<Note>& notes() const { return m_notes; }
    void setNotes(QList<Note> notes);
    // Replaces one note in place, without copying the list; an index out of
    // range is ignored. (A copy of notes() kept elsewhere shares the list, and
    // the next change in place then copies it once: keep identifiers instead.)
    void setNote(qsizetype index, const Note& note);

    std::optional<Note> note(const NoteID& id) const;
    qsizetype indexOf(const NoteID& id) const;

    NoteID newNote();
    void togglePin(const NoteID& id);
    void revert(const NoteID& id, const QString& body, Timestamp lastEditedAt);
    // By value: callers may pass an id that lives in the list being changed.
    void deleteNote(NoteID id);
    void purgeExpired();
    void restoreWelcomeNote();

    std::optional<NoteID> pendingWelcomeID() const { return m_pendingWelcomeID; }
    void setPendingWelcomeID(std::optional<NoteID> id) { m_pendingWelcomeID = id; }

    const QList<Tombstone>& tombstones() const { return m_tombstones; }

    QString storePath() const { return m_storePath; }
    bool usingSyncFolder() const { return m_usingSyncFolder; }
    bool didLoadSuccessfully() const { return m_didLoadSuccessfully; }
    StoreHealth health() const { return m_health; }
    // True while the document in the sync folder is watched.
    bool isWatching() const { return m_watcher != nullptr; }

    // Reads the document and merges it into the lists; an unreadable document
    // changes nothing. A document whose bytes are the ones last read or
    // written is not merged again. Waits for a write under way first.
    void load();
    // load(), unless the file is still the one last read or written.
    void reloadIfChanged();
    // Merges the sync engines' conflict copies beside the document, saves,
    // and removes each copy once the document holds it.
    void mergeConflictCopies();
    // Writes the lists, once a load has succeeded, and never an empty list
    // over notes that neither a tombstone nor expiry explains. A document
    // changed since it was last read or written is merged first, and a
    // change that lands during the write is merged and written too. While
    // the document cannot be read, the lists go to a recovery document
    // beside it instead. Waits for the delayed save's write under way first;
    // returns once the newest lists are written (or failed to be).
    void save();
    // True while the delayed save waits to run or to be written.
    bool hasPendingSave() const;

    static QString welcomeText();

Q_SIGNALS:
    void notesWillChange(const QList<Note>& newNotes);
    void noteWillChange(qsizetype index, const Note& newNote);
    // After health() changed.
    void healthChanged();

private:
    Note makeNote(const QString& body, bool isPinned) const;
    void insertFront(Note note);
    void seedWelcomeNote();
    bool saveNow();
    void saveLater();
    StoreSave::Job makeJob() const;
    void startWrite();
    void collectWrite();
    void finishWrite();
    bool takeOutcome(StoreSave::Outcome outcome, quint64 listsVersion);
    void takeLook(const StoreSave::Look& look);
    void lookAtRemote();
    void mergeDocument(OnDisk document);
    void findEarlierRecovery();
    void setReadProblem(const QString& reason, const QString& detail);
    void setWriteProblem(const QString& reason, const QString& detail);
    void updateHealth();
    void startWatching();

    StoreEnvironment m_env;
    QList<Note> m_notes;
    QList<Tombstone> m_tombstones;
    std::optional<NoteID> m_pendingWelcomeID;
    QString m_storePath;
    bool m_usingSyncFolder = false;
    QTimer* m_saveTimer = nullptr;
    StoreWatcher* m_watcher = nullptr;
    bool m_didLoadSuccessfully = false;
    // What the document was when last read or written; absent until a load
    // succeeds.
    std::optional<DurableFile::FileIdentity> m_known;
    QString m_readProblem;
    QString m_writeProblem;
    // The system's words for the current problem, for the log.
    QString m_problemDetail;
    QString m_loggedProblem;
    QString m_ownRecovery;
    QString m_earlierRecovery;
    QSet<QString> m_loggedCopies;
    StoreHealth m_health;

    std::unique_ptr<StoreWriter> m_writer;
    bool m_writeInFlight = false;
    // A save was asked for while a write was under way.
    bool m_saveQueued = false;
    // A change on disk was reported while a write was under way.
    bool m_lookDeferred = false;
    // Counts the changes of the lists, so that a write's outcome can tell
    // whether the lists are still the ones it wrote.
    quint64 m_listsVersion = 0;
    quint64 m_writtenVersion = 0;
};
