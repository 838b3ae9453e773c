/*
 * Lets one process per user own a local socket and has later launches pass it a one-line request.
 * claim() first tries sendReopen(); if nobody listens, it takes a file lock, looks again and only
 * then puts its own server in the socket's place. On the serving side acceptConnections() filters
 * peers by user id and number, and readRequest() collects a line, decodes it, acknowledges it and
 * calls onReopen. The client half uses blocking POSIX calls and the server half Qt's event loop,
 * so a primary answers others only while that loop runs.
 */
#include "SingleInstance.h"

#include "AppLog.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr QByteArrayView verb = "reopen";
constexpr QByteArrayView activationField = "activation=";
constexpr QByteArrayView startupField = "startup=";
constexpr QByteArrayView acknowledgement = "ok\n";
// Connections served at once; more are turned away until these end.
constexpr int maxOpenConnections = 8;
// A launch that keeps meeting an instance on its way out gives up after this.
constexpr int maxClaimRounds = 5;

// Accepts 1 to 256 bytes from 0x21 to 0x7e. Space and newline must stay out because they separate
// fields and end the line. Bytes above 0x7f fail whether char is signed (they are negative) or
// unsigned.
bool isValidValue(QByteArrayView value) {
    if (value.isEmpty() || value.size() > ReopenRequest::maxValueLength)
        return false;
    return std::all_of(value.begin(), value.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

QByteArray validatedEnv(const char* name) {
    const QByteArray value = qgetenv(name);
    return isValidValue(value) ? value : QByteArray();
}

// A folder for the socket: created 0700 if missing, used only if it is a real
// directory (no symbolic link) of `uid`'s, tightened to 0700 if it is looser.
bool ensurePrivateFolder(const QString& folder, uid_t uid, QString* error) {
    const QByteArray native = QFile::encodeName(folder);
    // EEXIST is no failure: a folder that is already there goes through the same checks below as a
    // new one.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        *error = QCoreApplication::translate("SingleInstance", "cannot create %1: %2")
                     .arg(folder, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    // lstat does not follow a symbolic link, so a link to a directory fails the S_ISDIR test.
    struct stat st = {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) {
        *error = QCoreApplication::translate("SingleInstance", "%1 is not a folder of this user's")
                     .arg(folder);
        return false;
    }
    // Any group or other bit counts as loose: 0755 & 077 is 055, so the mode is changed, while
    // 0700 gives 0 and is left alone.
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        *error =
            QCoreApplication::translate("SingleInstance", "cannot make %1 private").arg(folder);
        return false;
    }
    return true;
}

// Unlike ensurePrivateFolder(), this changes nothing: an unset, relative, foreign or looser
// directory makes socketPathFor() fall back to the temporary folder.
bool isPrivateRuntimeDir(const QByteArray& dir, uid_t uid) {
    if (!dir.startsWith('/'))
        return false;
    struct stat st = {};
    return ::lstat(dir.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
           (st.st_mode & 077) == 0;
}

bool fitsSocketAddress(const QString& path) {
    // Counts encoded bytes, not characters, and keeps one for the closing null: with Linux's
    // 108-byte sun_path the longest path is 107 bytes.
    return QFile::encodeName(path).size() < qsizetype(sizeof(sockaddr_un::sun_path));
}

// Closes its descriptor on every return path of sendReopen(); a negative value is not closed.
class Fd final {
public:
    explicit Fd(int fd)
        : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Q_DISABLE_COPY_MOVE(Fd)
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 µs. A timeout of
// 0 would mean no limit to the kernel. The send limit also bounds a connect that waits on a full
// backlog.
void setTimeouts(int fd, int timeoutMs) {
    const timeval tv = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Asks the kernel who is at the other end. An empty result compares unequal to every uid, so both
// callers turn away a peer they cannot identify.
std::optional<uid_t> peerUid(int fd) {
    ucred cred = {};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred)
        return std::nullopt;
    return cred.uid;
}

enum class Connect { Connected, Nothing, Busy };

// Nothing: no socket, or one nobody listens on (a crashed instance's). Busy:
// anything else, which is never taken for a leftover.
Connect connectTo(const QString& path, int timeoutMs, int* fdOut) {
    *fdOut = -1;
    if (!fitsSocketAddress(path))
        return Connect::Busy;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Connect::Busy;
    setTimeouts(fd, timeoutMs);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    // Relies on the length check above; the zeroed address supplies the closing null.
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // Saved first, since close may change errno.
        const int error = errno;
        ::close(fd);
        // Only these two errors let claim() remove the socket file. A full backlog or a refused
        // permission, for example, gives Busy and leaves it in place.
        return error == ENOENT || error == ECONNREFUSED ? Connect::Nothing : Connect::Busy;
    }
    *fdOut = fd;
    return Connect::Connected;
}

} // namespace

ReopenRequest ReopenRequest::fromEnvironment() {
    return {validatedEnv("XDG_ACTIVATION_TOKEN"), validatedEnv("DESKTOP_STARTUP_ID")};
}

quint32 ReopenRequest::x11Timestamp() const {
    // The last "_TIME" counts, as the rest of the id may contain one too. For "host_TIME1234" it
    // is at 4, so the digits start at 9 and the result is 1234.
    const qsizetype at = startupId.lastIndexOf("_TIME");
    if (at < 0)
        return 0;
    const QByteArray digits = startupId.mid(at + 5);
    // Checked by hand because toUInt would also take a leading plus sign or white space.
    if (digits.isEmpty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    bool ok = false;
    const quint32 time = digits.toUInt(&ok);
    // A number beyond 32 bits, such as 4294967296, fails the conversion and gives 0, the same as
    // no timestamp.
    return ok ? time : 0;
}

// Drops invalid values instead of failing, so the fields it writes pass decode(). The longest line
// is 6 + 12 + 256 + 9 + 256 + 1 = 540 bytes, within maxLineLength.
QByteArray ReopenRequest::encode() const {
    QByteArray line = verb.toByteArray();
    if (isValidValue(activationToken))
        line += ' ' + activationField.toByteArray() + activationToken;
    if (isValidValue(startupId))
        line += ' ' + startupField.toByteArray() + startupId;
    return line + '\n';
}

std::optional<ReopenRequest> ReopenRequest::decode(const QByteArray& line) {
    if (line.size() > maxLineLength || !line.endsWith('\n') || line.count('\n') != 1)
        return std::nullopt;
    // split returns at least one element, so first() is valid even for a bare newline. Two spaces
    // in a row yield an empty field, which matches no prefix and refuses the line.
    const QList<QByteArray> fields = line.chopped(1).split(' ');
    if (fields.first() != verb)
        return std::nullopt;
    ReopenRequest request;
    bool haveActivation = false, haveStartup = false;
    for (qsizetype i = 1; i < fields.size(); ++i) {
        const QByteArray& field = fields[i];
        QByteArray* target = nullptr;
        bool* seen = nullptr;
        qsizetype prefix = 0;
        if (field.startsWith(activationField)) {
            target = &request.activationToken;
            seen = &haveActivation;
            prefix = activationField.size();
        } else if (field.startsWith(startupField)) {
            target = &request.startupId;
            seen = &haveStartup;
            prefix = startupField.size();
        } else {
            return std::nullopt;
        }
        const QByteArray value = field.mid(prefix);
        // A repeated field refuses the whole line instead of letting the later value win. The two
        // fields may come in either order, and "reopen" alone gives an empty request.
        if (*seen || !isValidValue(value))
            return std::nullopt;
        *seen = true;
        *target = value;
    }
    return request;
}

QString SingleInstance::socketPath(QString* error) {
    // /tmp itself rather than TMPDIR, which launches from different
    // environments need not share.
    return socketPathFor(qgetenv("XDG_RUNTIME_DIR"), u"/tmp"_s, ::geteuid(), error);
}

QString SingleInstance::socketPathFor(const QByteArray& runtimeDir, const QString& tmpRoot,
                                      uid_t uid, QString* error) {
    // Holds the message of the latest failed attempt; it reaches the caller only if the fallback
    // folder fails as well.
    QString reason;
    if (isPrivateRuntimeDir(runtimeDir, uid)) {
        const QString folder = QFile::decodeName(runtimeDir) + u"/cardwick"_s;
        const QString path = folder + u"/instance.sock"_s;
        if (fitsSocketAddress(path) && ensurePrivateFolder(folder, uid, &reason))
            return path;
    }
    // Without a usable runtime folder (a bare X session, su, a container).
    const QString folder = QDir(tmpRoot).absolutePath() + u"/cardwick-%1"_s.arg(uid);
    // For uid 1000 and /tmp this is /tmp/cardwick-1000/instance.sock; the uid keeps users apart in
    // a shared folder.
    const QString path = folder + u"/instance.sock"_s;
    if (!fitsSocketAddress(path))
        reason = tr("the path %1 is too long for a socket").arg(path);
    else if (ensurePrivateFolder(folder, uid, &reason))
        return path;
    if (error)
        *error = reason;
    return {};
}

SingleInstance::Reach SingleInstance::sendReopen(const QString& path, const ReopenRequest& request,
                                                 int timeoutMs) {
    // Started before the connect, so time spent connecting is taken from the wait for the answer.
    const QDeadlineTimer deadline(timeoutMs);
    int rawFd = -1;
    switch (connectTo(path, timeoutMs, &rawFd)) {
    case Connect::Nothing:
        return Reach::NoInstance;
    case Connect::Busy:
        return Reach::NoAnswer;
    case Connect::Connected:
        break;
    }
    const Fd fd(rawFd);
    // Only the user's own instance hears what this launch forwards.
    if (peerUid(fd.get()) != ::geteuid()) {
        qCWarning(lcApp,
                  "the instance socket %s is held by another user's process; nothing "
                  "is sent to it",
                  qPrintable(path));
        return Reach::NoAnswer;
    }

    const QByteArray line = request.encode();
    for (qsizetype sent = 0; sent < line.size();) {
        // May take only part of the line, hence the offset. MSG_NOSIGNAL turns a closed peer into
        // EPIPE, where SIGPIPE would by default end this process.
        const ssize_t n =
            ::send(fd.get(), line.constData() + sent, size_t(line.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // Gone while we spoke: it was on its way out.
        if (n < 0)
            return errno == EPIPE || errno == ECONNRESET ? Reach::NoInstance : Reach::NoAnswer;
        sent += n;
    }

    QByteArray answer;
    while (!answer.contains('\n') && answer.size() < acknowledgement.size()) {
        pollfd p = {fd.get(), POLLIN, 0};
        // Once the deadline has passed, the remaining time is 0 and poll returns at once, which
        // counts as no answer.
        const int ready = ::poll(&p, 1, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return Reach::NoAnswer;
        char buffer[8];
        const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Closed without an answer: an instance that is quitting stops
        // listening this way, and the next one may start.
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            return Reach::NoInstance;
        if (n < 0)
            return Reach::NoAnswer;
        answer.append(buffer, n);
    }
    // The answer may arrive in pieces, but it must be exactly the three bytes; anything longer or
    // different does not count as delivered.
    return answer == acknowledgement ? Reach::Delivered : Reach::NoAnswer;
}

SingleInstance::SingleInstance(QString path, QObject* parent)
    : QObject(parent)
    , servedUid(::geteuid())
    , m_path(std::move(path)) {}

SingleInstance::~SingleInstance() {
    if (m_server) {
        // Under the lock, so that the socket file removed here is this
        // instance's own and never one a successor has just made.
        if (m_lockFd >= 0)
            ::flock(m_lockFd, LOCK_EX);
        m_server->close();
        m_server.reset();
    }
    // Closing the descriptor also releases the lock, so this has to come after the server has shut
    // down.
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

SingleInstance::Claim SingleInstance::claim(const ReopenRequest& request) {
    // m_server is set only once it listens, so a repeated call changes nothing.
    if (m_server)
        return Claim::Primary;
    const QString lockPath = QFileInfo(m_path).absolutePath() + u"/instance.lock"_s;
    if (m_lockFd < 0) {
        // Opened once and kept for later rounds and the destructor. The lock file is not removed
        // with the socket: launches holding different files of the same name would not exclude
        // each other.
        m_lockFd = ::open(QFile::encodeName(lockPath).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_lockFd < 0) {
            m_error =
                tr("cannot open %1: %2").arg(lockPath, QString::fromLocal8Bit(strerror(errno)));
            return Claim::Failed;
        }
    }
    for (int round = 0; round < maxClaimRounds; ++round) {
        switch (sendReopen(m_path, request)) {
        case Reach::Delivered:
            return Claim::Secondary;
        case Reach::NoAnswer:
            return Claim::NoAnswer;
        case Reach::NoInstance:
            break;
        }
        // Only one launch at a time may decide that nobody listens and take
        // the socket's place; the others then find it listening.
        while (::flock(m_lockFd, LOCK_EX) != 0 && errno == EINTR) {
        }
        int probe = -1;
        // Looks again under the lock, since another launch may have begun to listen after
        // sendReopen() found nobody. If A and B both found nothing and A locks first, B connects
        // here and sends its request to A in the next round.
        const Connect found = connectTo(m_path, defaultTimeoutMs, &probe);
        if (probe >= 0)
            ::close(probe);
        if (found == Connect::Connected) {
            // Someone won the race: hand the request to it.
            ::flock(m_lockFd, LOCK_UN);
            continue;
        }
        if (found == Connect::Busy) {
            ::flock(m_lockFd, LOCK_UN);
            return Claim::NoAnswer;
        }
        // The connect failed: what is there is a crashed instance's socket.
        QFile::remove(m_path);
        auto server = std::make_unique<QLocalServer>();
        server->setSocketOptions(QLocalServer::UserAccessOption);
        server->setMaxPendingConnections(maxOpenConnections);
        // Must happen before the unlock, so that the next launch to get the lock finds a listening
        // socket and does not remove it.
        const bool listening = server->listen(m_path);
        ::flock(m_lockFd, LOCK_UN);
        if (!listening) {
            m_error = tr("cannot listen on %1: %2").arg(m_path, server->errorString());
            return Claim::Failed;
        }
        m_server = std::move(server);
        // Connecting after listen misses nobody, because new connections are announced from the
        // event loop.
        connect(m_server.get(), &QLocalServer::newConnection, this,
                &SingleInstance::acceptConnections);
        return Claim::Primary;
    }
    return Claim::NoAnswer;
}

void SingleInstance::acceptConnections() {
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        // Takes the socket from the server, which would otherwise delete it along with itself.
        socket->setParent(this);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        const bool stranger = peerUid(int(socket->socketDescriptor())) != servedUid;
        if (stranger)
            qCWarning(lcApp, "refused a connection from another user's process");
        if (stranger || m_openConnections >= maxOpenConnections) {
            socket->abort();
            // A socket that is already disconnected emits no further signal, so deletion is asked
            // for here too; asking twice does no harm.
            socket->deleteLater();
            continue;
        }
        ++m_openConnections;
        // Counted down on destruction, which happens once however the connection ends, and only
        // for sockets that were counted above.
        connect(socket, &QObject::destroyed, this, [this] { --m_openConnections; });
        connect(socket, &QLocalSocket::readyRead, socket, [this, socket] { readRequest(socket); });
        // The socket is the timer's context, so nothing fires after it is gone. The limit runs
        // from acceptance and is not renewed by incoming bytes.
        QTimer::singleShot(readTimeoutMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        // Bytes that came with the connection raise no readyRead of their own.
        if (socket->bytesAvailable() > 0)
            readRequest(socket);
    }
}

void SingleInstance::readRequest(QLocalSocket* socket) {
    if (socket->property("cardwick.answered").toBool())
        return;
    // The line so far lives on the socket; at most one line's worth is read.
    QByteArray line = socket->property("cardwick.line").toByteArray();
    // Reads up to one byte past the limit so that an overlong line shows. With 600 bytes stored
    // there is room for one more; 601 without a newline is dropped below, and 601 with one is
    // refused by decode().
    line += socket->read(ReopenRequest::maxLineLength + 1 - line.size());
    if (!line.contains('\n')) {
        if (line.size() > ReopenRequest::maxLineLength) {
            socket->abort();
            socket->deleteLater();
        } else {
            socket->setProperty("cardwick.line", line);
        }
        return;
    }
    // One line and nothing after it; whatever else is dropped unread and
    // unlogged.
    const std::optional<ReopenRequest> request = ReopenRequest::decode(line);
    // decode() refuses extra bytes already read into the line; bytesAvailable catches those still
    // waiting in the socket.
    if (!request || socket->bytesAvailable() > 0) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // Set before writing, so that a later readyRead cannot run the same request again.
    socket->setProperty("cardwick.answered", true);
    socket->write(acknowledgement.data(), acknowledgement.size());
    socket->flush();
    // Closes only after pending bytes are written, so the acknowledgement is not cut off. The
    // callback comes last, and the other launch need not wait for it.
    socket->disconnectFromServer();
    if (onReopen)
        onReopen(*request);
}
