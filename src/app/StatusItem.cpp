#include "StatusItem.h"

#include "window/WindowSystem.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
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

bool statusNotifierHostRegistered() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() ||
        !bus.interface()->isServiceRegistered(watcherService))
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(
        watcherService, QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << watcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = bus.call(get, QDBus::Block, 1000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

} // namespace

StatusItem::StatusItem(const WindowSystem* windowSystem, QObject* parent)
    : QObject(parent)
    , m_windowSystem(windowSystem)
    , m_menu(std::make_unique<QMenu>()) {
    connect(m_menu.get(), &QMenu::aboutToShow, this, &StatusItem::rebuildMenu);
    connect(&AppearanceMonitor::instance(), &AppearanceMonitor::changed, this,
            &StatusItem::refreshIcon);
    if (trayHostPresent()) {
        createTray();
        return;
    }
    qCDebug(lcApp, "no tray yet; the icon comes when the panel does");
    m_poll = new QTimer(this);
    connect(m_poll, &QTimer::timeout, this, &StatusItem::lookForTray);
    // The interval is read when the timer starts: after a test set it.
    QTimer::singleShot(0, this, [this] {
        if (!m_tray)
            m_poll->start(pollIntervalMs);
    });
}

StatusItem::~StatusItem() {
    // The tray holds the menu; it goes first.
    m_tray.reset();
}

bool StatusItem::trayHostPresent() const {
    return statusNotifierHostRegistered() || (m_windowSystem && m_windowSystem->hasXEmbedTray());
}

void StatusItem::lookForTray() {
    m_polledMs += pollIntervalMs;
    if (trayHostPresent()) {
        m_poll->stop();
        createTray();
    } else if (m_polledMs >= pollLimitMs) {
        m_poll->stop();
        qCDebug(lcApp, "no tray appeared; the menu-bar icon stays away for this run");
    }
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
