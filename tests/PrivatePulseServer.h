#pragma once

// A private PulseAudio server whose default source is a pipe that the test
// fills, so that the real capture path hears a recorded voice. It answers on
// a socket in a temporary folder; start() points this process at it.

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

class PrivatePulseServer {
public:
    ~PrivatePulseServer() { kill(); }

    // Empty when the server is up, else why it is not.
    QString start() {
        using namespace Qt::StringLiterals;
        const QString pulseaudio = QStandardPaths::findExecutable(u"pulseaudio"_s);
        if (pulseaudio.isEmpty())
            return u"pulseaudio is not installed"_s;
        if (!m_dir.isValid())
            return u"no temporary folder"_s;
        const QString config = m_dir.filePath(u"server.pa"_s);
        QFile script(config);
        if (!script.open(QIODevice::WriteOnly))
            return u"cannot write the server's script"_s;
        script.write(
            QStringLiteral("load-module module-native-protocol-unix socket=%1 auth-anonymous=1\n"
                           "load-module module-pipe-source source_name=voice file=%2 "
                           "format=s16le rate=16000 channels=1\n"
                           "set-default-source voice\n")
                .arg(m_dir.filePath(u"native"_s), pipePath())
                .toUtf8());
        script.close();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"HOME"_s, m_dir.path());
        env.insert(u"XDG_RUNTIME_DIR"_s, m_dir.path());
        env.insert(u"XDG_CONFIG_HOME"_s, m_dir.path());
        env.remove(u"PULSE_SERVER"_s);
        m_server.setProcessEnvironment(env);
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.start(pulseaudio,
                       {u"-n"_s, u"-F"_s, config, u"--daemonize=no"_s, u"--exit-idle-time=-1"_s,
                        u"--use-pid-file=no"_s, u"--disable-shm=yes"_s});
        if (!m_server.waitForStarted())
            return u"the private PulseAudio server did not start"_s;
        const bool up = QTest::qWaitFor([this] { return QFile::exists(pipePath()); }, 10000);
        if (!up)
            return u"the private PulseAudio server did not come up: "_s +
                   QString::fromLocal8Bit(m_server.readAll());
        // A feed still blocked on the pipe when the server goes (a run that
        // never listened) must fail its write, not kill the test with SIGPIPE.
        ::signal(SIGPIPE, SIG_IGN);
        // Before Qt Multimedia first looks for a server.
        qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(m_dir.filePath(u"native"_s)));
        return QString();
    }

    // Writes to the pipe from a thread of its own; the server holds the pipe
    // open for reading, so this never waits long.
    void feed(const QByteArray& audio) const {
        const QByteArray path = QFile::encodeName(pipePath());
        std::thread([path, audio] {
            const int fd = ::open(path.constData(), O_WRONLY);
            if (fd < 0)
                return;
            qsizetype written = 0;
            while (written < audio.size()) {
                const ssize_t n =
                    ::write(fd, audio.constData() + written, size_t(audio.size() - written));
                if (n <= 0)
                    break;
                written += n;
            }
            ::close(fd);
        }).detach();
    }

    // Whether a client records from the server: a capture that has started
    // hears what is fed from then on.
    bool isRecording() const {
        using namespace Qt::StringLiterals;
        QProcess pactl;
        pactl.start(u"pactl"_s, {u"--server=unix:"_s + m_dir.filePath(u"native"_s), u"list"_s,
                                 u"short"_s, u"source-outputs"_s});
        return pactl.waitForFinished() && pactl.exitCode() == 0 &&
               !pactl.readAllStandardOutput().trimmed().isEmpty();
    }

    bool kill() {
        if (m_server.state() == QProcess::NotRunning)
            return true;
        m_server.kill();
        return m_server.waitForFinished();
    }

private:
    QString pipePath() const { return m_dir.filePath(QStringLiteral("pipe")); }

    QTemporaryDir m_dir;
    QProcess m_server;
};
