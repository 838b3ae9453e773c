#include "StatusItem.h"

#include "StartupTrace.h"
#include "window/WindowSystem.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QSystemTrayIcon>
#include <QTimer>

Q_DECLARE_LOGGING_CATEGORY(lcApp)

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

} // namespace

StatusItem::StatusItem(const WindowSystem* windowSystem, QObject* parent)
    : QObject(parent)
    , m_windowSystem(windowSystem)
    , m_menu(std::make_unique<QMenu>())
    , m_poll(new QTimer(this)) {
    connect(m_menu.get(), &QMenu::aboutToShow, this, &StatusItem::rebuildMenu);
    connect(&AppearanceMonitor::instance(), &AppearanceMonitor::changed, this,
            &StatusItem::refreshIcon);
    // One question at a time: the next is asked a while after an answer.
    m_poll->setSingleShot(true);
    connect(m_poll, &QTimer::timeout, this, [this] {
        m_polledMs += pollIntervalMs;
        askForTray();
    });
    // The answer comes through the event loop, so that a start does not
    // wait on the bus before it can serve the shortcut.
    askForTray();
}

StatusItem::~StatusItem() {
    // The tray holds the menu; it goes first.
    m_tray.reset();
}

void StatusItem::askForTray() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QMetaObject::invokeMethod(
            this, [this] { trayAnswered(false); }, Qt::QueuedConnection);
        return;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(
        watcherService, QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << watcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    // No watcher is an error answer straight from the bus; none is started.
    get.setAutoStartService(false);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(get, 1000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusMessage reply = call->reply();
                trayAnswered(reply.type() == QDBusMessage::ReplyMessage &&
                             !reply.arguments().isEmpty() &&
                             reply.arguments().first().value<QDBusVariant>().variant().toBool());
            });
}

void StatusItem::trayAnswered(bool statusNotifierHost) {
    if (m_polledMs == 0)
        StartupTrace::mark("tray host answered");
    if (statusNotifierHost || (m_windowSystem && m_windowSystem->hasXEmbedTray())) {
        // Making the icon waits on the bus again, inside Qt, for tens of
        // milliseconds. A timer, not a queued call, lets the window
        // system's events that are already in, a summoning key press, be
        // served first.
        QTimer::singleShot(1, this, [this] {
            createTray();
            StartupTrace::mark("tray icon shown");
        });
        return;
    }
    if (m_polledMs == 0)
        qCDebug(lcApp, "no tray yet; the icon comes when the panel does");
    else if (m_polledMs >= pollLimitMs) {
        qCDebug(lcApp, "no tray appeared; the menu-bar icon stays away for this run");
        return;
    }
    // The interval is read here: after a test set it.
    m_poll->start(pollIntervalMs);
}

void StatusItem::createTray() {
    m_tray = std::make_unique<QSystemTrayIcon>();
    rebuildMenu();
    m_tray->setContextMenu(m_menu.get());
    refreshIcon();
    // Hosts differ on what a plain click does; here it opens the menu too.
    connect(m_tray.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger && !m_menu->isVisible())
                    m_menu->popup(QCursor::pos());
            });
    m_tray->show();
}

void StatusItem::rebuildMenu() {
    m_menu->clear();
    if (onRebuildMenu)
        onRebuildMenu(*m_menu);
}

void StatusItem::setHealth(const StoreHealth& health) {
    if (health == m_health)
        return;
    m_health = health;
    refreshIcon();
}

QString StatusItem::toolTip() const {
    switch (m_health.state) {
    case StoreHealth::State::Fine:
        break;
    case StoreHealth::State::WriteFailed:
        if (m_health.reason.isEmpty())
            return tr("Cardwick \u2014 your notes are not being saved");
        return tr("Cardwick \u2014 your notes are not being saved: %1").arg(m_health.reason);
    case StoreHealth::State::Unreadable:
        return tr("Cardwick \u2014 the notes file cannot be read, so nothing is saved to it");
    }
    return tr("Cardwick");
}

QIcon StatusItem::glyph(Appearance panel, bool warning) {
    QSvgRenderer renderer(panel == Appearance::Dark
                              ? QStringLiteral(":/cardwick/cardwick-tray-dark.svg")
                              : QStringLiteral(":/cardwick/cardwick-tray-light.svg"));
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, size, size));
        if (warning) {
            // A red dot in the top-right corner: something needs the user.
            const qreal d = size * 0.42;
            painter.setPen(QPen(panel == Appearance::Dark ? Qt::black : Qt::white, size / 16.0));
            painter.setBrush(QColor(0xE5, 0x39, 0x35));
            painter.drawEllipse(QRectF(size - d - size / 24.0, size / 24.0, d, d));
        }
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void StatusItem::refreshIcon() {
    if (!m_tray)
        return;
    // The panel follows the desktop's light or dark choice.
    m_tray->setIcon(glyph(AppearanceMonitor::instance().current(), !m_health.isFine()));
    m_tray->setToolTip(toolTip());
}
