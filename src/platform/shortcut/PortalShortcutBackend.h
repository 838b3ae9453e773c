#pragma once

#include "ShortcutBackend.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QDBusMessage;
class QDBusServiceWatcher;
class PortalGlobalShortcuts;

// The desktop portal's GlobalShortcuts interface (Wayland sessions, where no
// client may grab keys): one session with one shortcut, whose key the desktop
// decides. The stored combination goes along as the preferred trigger, and
// ListShortcuts tells which key the desktop assigned.
//
// The session handle token is fixed, so the desktop finds the same session
// (and the user's own choice of key for it) on the next start; a new preferred
// trigger takes a new session, since a session binds once. Each request's
// answer is listened for on its predictable path before the request is sent.
// When the portal leaves the bus the shortcut is missing; when it comes back
// the shortcut is bound again.
class PortalShortcutBackend final : public ShortcutBackend {
    Q_OBJECT
public:
    static constexpr QLatin1StringView sessionToken{"cardwick"};

    // Nothing without a session bus.
    static std::unique_ptr<PortalShortcutBackend> create(const QString& shortcutId,
                                                         const QString& description);

    PortalShortcutBackend(QDBusConnection bus, QString shortcutId, QString description);
    ~PortalShortcutBackend() override;

    bool isAvailable() const override { return true; }
    ShortcutResult grab(const KeyCombination& combination) override;
    void ungrab() override;
    std::optional<DesktopAssignment> assignment() const override { return m_assignment; }

    // The X server time to hand on with a press: the portal's own timestamp
    // is in the compositor's clock, which an X11 window's activation cannot
    // use. Tests replace it.
    std::function<quint32()> currentX11Time;

private:
    Q_DISABLE_COPY_MOVE(PortalShortcutBackend)

    using ResponseHandler = std::function<void(uint response, const QVariantMap& results)>;

    void portalAppeared(const QString& owner);
    void portalLeft();
    void probe();
    void startSession();
    void createSession();
    void bindShortcuts();
    void listShortcuts(const QVariantMap& bound);
    void closeSession();
    void request(const QString& method, QVariantList arguments, QVariantMap options,
                 ResponseHandler onResponse);
    void finishBinding(const QVariantMap& results);
    void sequenceEnded();
    bool kdeBackendLacksKGlobalAccel() const;

    QVariant shortcutList() const;
    void setAssignment(DesktopAssignment assignment);
    void fail(DesktopAssignment::Status status, const QString& reason);

    void activated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                   const QVariantMap& options);
    void shortcutsChanged(const QDBusObjectPath& session, const QVariantMap& shortcutsById);

    QDBusConnection m_bus;
    QString m_id;
    QString m_description;
    QString m_senderPath; // the unique name as request paths spell it
    std::unique_ptr<QDBusServiceWatcher> m_watcher;
    std::unique_ptr<PortalGlobalShortcuts> m_portal;
    QString m_owner;        // the portal's unique name while it is on the bus
    bool m_offered = false; // the portal has the GlobalShortcuts interface
    bool m_probing = false;

    std::optional<KeyCombination> m_wanted;
    QString m_session;      // an open session's handle
    bool m_busy = false;    // a request of the binding sequence is on its way
    bool m_restart = false; // start again once it is answered
    quint64 m_generation = 0;
    quint64 m_nextToken = 0;
    DesktopAssignment m_assignment;
    bool m_notifyQueued = false;
};
