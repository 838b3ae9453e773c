#pragma once

#include <QString>

// At most one process of the user's owns the notes of one data folder: an
// exclusive flock on "instance.lock" in that folder (made 0700), held for
// the life of this object. It guards even where the single-instance socket
// cannot be had (no private runtime folder, and /tmp/cardwick-<uid> taken
// by someone else) or where two launches see different runtime folders.
class DocumentLock final {
public:
    enum class Result {
        Held,          // this process owns the folder's notes now
        HeldElsewhere, // another process holds the lock
        Failed,        // no lock file could be had (see error())
    };

    explicit DocumentLock(QString folder);
    ~DocumentLock();
    Q_DISABLE_COPY_MOVE(DocumentLock)

    // Tries for at most `waitMs`: an instance that is quitting keeps the
    // lock until its last save is written.
    Result acquire(int waitMs);
    static constexpr int defaultWaitMs = 3000;
    QString path() const { return m_path; }
    QString error() const { return m_error; }

private:
    QString m_path;
    QString m_error;
    int m_fd = -1;
    bool m_held = false;
};
