#include "DocumentLock.h"

#include "DurableFile.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

DocumentLock::DocumentLock(QString folder)
    : m_path(folder + u"/instance.lock"_s) {
    if (!DurableFile::makeFolder(folder))
        m_error = u"cannot make the folder %1"_s.arg(folder);
}

DocumentLock::~DocumentLock() {
    // Closing the file releases the lock.
    if (m_fd >= 0)
        ::close(m_fd);
}

DocumentLock::Result DocumentLock::acquire(int waitMs) {
    if (m_held)
        return Result::Held;
    if (m_fd < 0) {
        if (!m_error.isEmpty())
            return Result::Failed;
        // Not through a link, and only a regular file of the user's: the
        // folder is the user's own, but the lock is what keeps a second
        // process away, so nothing else may stand in for it.
        m_fd = ::open(QFile::encodeName(m_path).constData(),
                      O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0) {
            m_error = u"cannot open %1: %2"_s.arg(m_path, systemError(errno));
            return Result::Failed;
        }
        struct stat info {};
        if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
            m_error = u"%1 is not a file of this user's"_s.arg(m_path);
            ::close(m_fd);
            m_fd = -1;
            return Result::Failed;
        }
    }
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
            m_held = true;
            return Result::Held;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            m_error = u"cannot lock %1: %2"_s.arg(m_path, systemError(errno));
            return Result::Failed;
        }
        if (deadline.hasExpired())
            return Result::HeldElsewhere;
        QThread::msleep(20);
    }
}
