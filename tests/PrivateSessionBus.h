#pragma once

// A session bus of the test's own: nothing on it is started on demand, so
// a test meets only the services it puts there itself, never the machine's.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class PrivateSessionBus {
public:
    ~PrivateSessionBus() { stop(); }

    // Empty when the bus is up (address() says where), else why it is not.
    QString start() {
        using namespace Qt::StringLiterals;
        if (!m_dir.isValid())
            return u"no temporary folder"_s;
        const QString services = m_dir.filePath(u"no-services"_s);
        QFile config(m_dir.filePath(u"bus.conf"_s));
        if (!QDir().mkpath(services) || !config.open(QIODevice::WriteOnly))
            return u"cannot write the bus configuration"_s;
        config.write(
            R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>
  <servicedir>)" +
            services.toUtf8() + R"(</servicedir>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
)");
        config.close();
        m_daemon.start(u"dbus-daemon"_s, {u"--config-file="_s + config.fileName(), u"--nofork"_s,
                                          u"--print-address=1"_s});
        if (!m_daemon.waitForStarted())
            return u"dbus-daemon does not start: "_s + m_daemon.errorString();
        while (!m_daemon.canReadLine()) {
            if (!m_daemon.waitForReadyRead(10000))
                return u"dbus-daemon gave no address"_s;
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        return {};
    }

    QString address() const { return m_address; }

    void stop() {
        if (m_daemon.state() == QProcess::NotRunning)
            return;
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished();
        }
    }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};
