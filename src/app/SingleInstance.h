#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <sys/types.h>

class QLocalServer;
class QLocalSocket;

// What a second launch hands to the running instance: the desktop's proof
// that the user just asked for the program, so that its window may take the
// keyboard. Either may be empty.
struct ReopenRequest {
    QByteArray activationToken; // XDG_ACTIVATION_TOKEN (Wayland)
    QByteArray startupId;       // DESKTOP_STARTUP_ID (X11 startup notification)
    // "cardwick --summon": what the summon shortcut does, for a key that the
    // desktop's own keyboard settings bind to the command.
    bool summon = false;

    // Both, from this process's environment; a value that is too long or has
    // characters outside printable ASCII is left out.
    static ReopenRequest fromEnvironment();
    // The X server time at the end of a startup id ("..._TIME1234"), or 0.
    quint32 x11Timestamp() const;

    // The one line on the wire: "reopen" (or "summon"), then
    // " activation=<token>" and " startup=<id>" for the values present,
    // then "\n".
    QByteArray encode() const;
    // Anything but a well-formed line (as encode writes it, newline included)
    // is refused.
    static std::optional<ReopenRequest> decode(const QByteArray& line);

    static constexpr qsizetype maxValueLength = 256;
    static constexpr qsizetype maxLineLength = 600;

    friend bool operator==(const ReopenRequest&, const ReopenRequest&) = default;
};

// Keeps the program to one process per user. The first launch listens on a
// local socket in a folder only the user can enter; a later launch finds it
// there, asks it to reopen and exits, before it has read any notes.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    enum class Reach {
        Delivered,  // the running instance took the request
        NoInstance, // nothing listens (no socket, or one left by a crash)
        NoAnswer,   // something listens but did not take it in time
    };
    enum class Claim {
        Primary,   // this process is the instance now
        Secondary, // another instance took the request: exit
        NoAnswer,  // another instance holds the socket but did not answer
        Failed,    // no socket could be had (see error())
    };

    // The socket of this user's instance, creating its folder as needed:
    // "<XDG_RUNTIME_DIR>/cardwick/instance.sock" when XDG_RUNTIME_DIR is an
    // absolute path to a folder of the user's with mode 0700, otherwise
    // "<tmpRoot>/cardwick-<uid>/instance.sock" (tmpRoot is /tmp). A folder that is not a real
    // directory of the user's is never used; one of the user's with a looser
    // mode is made 0700. Empty, with the reason in `error`, if there is none.
    static QString socketPath(QString* error = nullptr);
    static QString socketPathFor(const QByteArray& runtimeDir, const QString& tmpRoot, uid_t uid,
                                 QString* error = nullptr);

    // One attempt to hand `request` to the instance listening at `path`,
    // waiting at most `timeoutMs` for its answer. Plain POSIX sockets, so a
    // second launch needs no application object; a missing socket fails at
    // once.
    static Reach sendReopen(const QString& path, const ReopenRequest& request,
                            int timeoutMs = defaultTimeoutMs);

    explicit SingleInstance(QString path, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Becomes the instance or hands `request` to the one that is. Launches
    // that race here are serialised by a lock file next to the socket, so
    // exactly one of them listens; a socket is removed only after a connect
    // to it failed.
    Claim claim(const ReopenRequest& request);
    QString path() const { return m_path; }
    QString error() const { return m_error; }

    // A well-formed request from a process of the same user.
    std::function<void(const ReopenRequest&)> onReopen;

    // How long a connection may take to send its line; then it is dropped.
    int readTimeoutMs = 2000;
    // Whose connections are served: the process's own user. A test may
    // change it to see a stranger turned away.
    uid_t servedUid;

    static constexpr int defaultTimeoutMs = 3000;

private:
    Q_DISABLE_COPY_MOVE(SingleInstance)

    void acceptConnections();
    void readRequest(QLocalSocket* socket);

    QString m_path;
    QString m_error;
    std::unique_ptr<QLocalServer> m_server;
    int m_lockFd = -1;
    int m_openConnections = 0;
};
