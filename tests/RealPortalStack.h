/*
 * Brings the programs up in the order they need each other and takes them down in reverse. start()
 * checks the installed files, starts the bus, prepares one environment for the children, launches
 * them and waits until each has its name on the bus, which it polls through m_watch. When a step
 * fails, its reason is returned, and what already runs stays up until stop() or the destructor.
 */
#pragma once

// The real global-shortcuts portal stack of KDE Plasma on a private session
// bus: kglobalaccel5 (which grabs the keys on the X display, as KWin does on
// a Plasma session), xdg-desktop-portal-kde and xdg-desktop-portal, all
// with a home of their own. Nothing on the bus is started on demand.

#include "PrivateSessionBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <vector>

class RealPortalStack {
public:
    ~RealPortalStack() { stop(); }

    static constexpr const char* kdeBackend =
        "/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde";
    static constexpr const char* portal = "/usr/libexec/xdg-desktop-portal";

    // Empty when every part answers on the bus, else what is missing.
    QString start() {
        using namespace Qt::StringLiterals;
        // Checked before anything is started, so a missing program leaves nothing to stop.
        for (const char* program : {kdeBackend, portal, "/usr/bin/kglobalaccel5"}) {
            if (!QFileInfo(QString::fromLatin1(program)).isExecutable())
                return QString::fromLatin1(program) + u" is not installed"_s;
        }
        if (!m_home.isValid())
            return u"no temporary folder"_s;
        if (const QString why = m_bus.start(); !why.isEmpty())
            return why;
        // Only the launched programs get this environment; the test's own stays unchanged.
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, m_bus.address());
        m_env.insert(u"HOME"_s, m_home.path());
        m_env.insert(u"XDG_CONFIG_HOME"_s, m_home.filePath(u"config"_s));
        m_env.insert(u"XDG_DATA_HOME"_s, m_home.filePath(u"data"_s));
        m_env.insert(u"XDG_CACHE_HOME"_s, m_home.filePath(u"cache"_s));
        m_env.insert(u"XDG_CURRENT_DESKTOP"_s, u"KDE"_s);
        // With xcb set and WAYLAND_DISPLAY removed, the programs use the X display named in the
        // inherited environment.
        m_env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        m_env.remove(u"WAYLAND_DISPLAY"_s);
        m_env.remove(u"SESSION_MANAGER"_s);
        m_env.remove(u"ASAN_OPTIONS"_s);
        m_bus.connectionName = u"real-portal-stack"_s;
        m_watch = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(m_bus.address(), m_bus.connectionName));

        launch(u"/usr/bin/kglobalaccel5"_s);
        launch(QString::fromLatin1(kdeBackend));
        if (!waitForName(u"org.kde.kglobalaccel"_s))
            return u"kglobalaccel5 did not come onto the bus"_s;
        if (!waitForName(u"org.freedesktop.impl.portal.desktop.kde"_s))
            return u"xdg-desktop-portal-kde did not come onto the bus"_s;
        // Launched last, once the backend has its name, since nothing on this bus would start the
        // backend on request.
        launch(QString::fromLatin1(portal));
        if (!waitForName(u"org.freedesktop.portal.Desktop"_s))
            return u"xdg-desktop-portal did not come onto the bus"_s;
        return {};
    }

    QString busAddress() const { return m_bus.address(); }

    void stop() {
        // The portal goes first, then its backend, then kglobalaccel5. Each gets 5 seconds to end
        // by itself before it is killed. A second stop() finds the list empty.
        for (auto it = m_processes.rbegin(); it != m_processes.rend(); ++it) {
            (*it)->terminate();
            if (!(*it)->waitForFinished(5000)) {
                (*it)->kill();
                (*it)->waitForFinished();
            }
        }
        m_processes.clear();
        if (m_watch) {
            // Qt closes a named connection only when no QDBusConnection refers to it any more, so
            // this one is dropped before the name.
            m_watch.reset();
            QDBusConnection::disconnectFromBus(m_bus.connectionName);
        }
        m_bus.stop();
    }

private:
    struct Bus : PrivateSessionBus {
        QString connectionName;
    };

    // Does not wait: a program that fails to start shows only when waitForName() runs out. Its
    // error output goes to the home folder, as in kglobalaccel5.log, and is removed with it.
    void launch(const QString& program) {
        using namespace Qt::StringLiterals;
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(m_env);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(m_home.filePath(QFileInfo(program).fileName() + u".log"_s));
        process->start(program, {});
        m_processes.push_back(std::move(process));
    }

    // Polled: the name comes when the program is ready, after however long
    // a loaded machine takes.
    bool waitForName(const QString& name) {
        // Counted anew for each name, so the three waits in start() can take 90 seconds together.
        // A failed query counts as not registered yet.
        const QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            if (m_watch->interface()->isServiceRegistered(name))
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    // Declared first and so destroyed last, after the processes that write there.
    QTemporaryDir m_home;
    Bus m_bus;
    QProcessEnvironment m_env;
    std::unique_ptr<QDBusConnection> m_watch;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};
