/*
 * Merges three sources into one appearance: an override, the desktop portal's setting and the
 * palette, in that order. Portal replies, portal signals and palette changes each lead to
 * reevaluate(), which alone emits the change signal. The portal is asked asynchronously, so the
 * palette's answer stands until a reply arrives through the event loop.
 */
#include "Appearance.h"

#include "PlatformLog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
} // namespace

AppearanceMonitor& AppearanceMonitor::instance() {
    static AppearanceMonitor* monitor = new AppearanceMonitor; // lives as long as the process
    return *monitor;
}

// The event filter is installed only here, so the first instance() call belongs after the
// application object exists; otherwise palette changes go unnoticed.
AppearanceMonitor::AppearanceMonitor() {
    if (qGuiApp)
        qGuiApp->installEventFilter(this);
    m_current = fromPalette();
    watchPortal();
}

void AppearanceMonitor::watchPortal() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Subscribed before the read, so a change made between the two is not missed.
    bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"),
                this, SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                       QStringLiteral("Read"));
    read << appearanceNamespace << colorSchemeKey;
    // Asynchronous, so a missing or slow portal never holds up start-up.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<QVariant> reply = *call;
                if (reply.isError()) {
                    // Common without a desktop portal, and harmless.
                    qCDebug(lcPlatform,
                            "no colour scheme from the desktop portal (%s); following "
                            "the palette",
                            qPrintable(reply.error().message()));
                    return;
                }
                m_desktop = fromPortalValue(reply.value());
                reevaluate();
            });
}

void AppearanceMonitor::portalSettingChanged(const QString& ns, const QString& key,
                                             const QDBusVariant& value) {
    if (ns != appearanceNamespace || key != colorSchemeKey)
        return;
    // A switch to "no preference" empties m_desktop, which hands the decision back to the palette.
    m_desktop = fromPortalValue(value.variant());
    reevaluate();
}

std::optional<Appearance> AppearanceMonitor::fromPortalValue(const QVariant& value) {
    QVariant v = value;
    // Read() answers v(v(u)) on older portals and v(u) on newer ones.
    for (int depth = 0; depth < 4 && v.canConvert<QDBusVariant>() &&
                        v.metaType() == QMetaType::fromType<QDBusVariant>();
         ++depth)
        v = v.value<QDBusVariant>().variant();
    bool ok = false;
    const uint scheme = v.toUInt(&ok);
    // toUInt() also converts strings and booleans, so the type is checked too: a string "1" gives
    // no preference, not dark.
    if (!ok || (v.typeId() != QMetaType::UInt && v.typeId() != QMetaType::Int))
        return std::nullopt;
    switch (scheme) {
    case 1:
        return Appearance::Dark;
    case 2:
        return Appearance::Light;
    default:
        return std::nullopt;
    }
}

Appearance AppearanceMonitor::current() const {
    return m_current;
}

void AppearanceMonitor::setOverride(std::optional<Appearance> appearance) {
    // m_desktop goes on being updated under an override, so clearing it returns to the desktop's
    // latest setting.
    m_override = appearance;
    reevaluate();
}

Appearance AppearanceMonitor::fromPalette() const {
    if (!qGuiApp)
        return Appearance::Light;
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    // Dark means a lightness below one half: a window colour of #202020 has about 0.13 and is
    // dark.
    return window.lightnessF() < 0.5 ? Appearance::Dark : Appearance::Light;
}

void AppearanceMonitor::reevaluate() {
    const Appearance next = m_override ? *m_override : m_desktop ? *m_desktop : fromPalette();
    if (next == m_current)
        return;
    // Stored before the signal, so a slot that calls current() already gets the new value.
    m_current = next;
    Q_EMIT changed(next);
}

bool AppearanceMonitor::eventFilter(QObject* watched, QEvent* event) {
    // A filter on the application object sees events for other objects as well, hence the test of
    // the receiver. The event is passed on, not consumed.
    if (watched == qGuiApp && event->type() == QEvent::ApplicationPaletteChange)
        reevaluate();
    return QObject::eventFilter(watched, event);
}
