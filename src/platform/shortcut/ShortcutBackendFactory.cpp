#include "ShortcutBackendFactory.h"

#include "NullShortcutBackend.h"
#include "PortalShortcutBackend.h"
#include "X11ShortcutBackend.h"
#include "window/WindowSystem.h"

#include <QCoreApplication>
#include <QGuiApplication>

ShortcutBackendKind chooseShortcutBackend(const QString& platformName, const QString& sessionType,
                                          bool hasWaylandDisplay) {
    if (sessionType.compare(u"wayland", Qt::CaseInsensitive) == 0 || hasWaylandDisplay)
        return ShortcutBackendKind::Portal;
    if (chooseWindowSystem(platformName) == WindowSystemKind::X11)
        return ShortcutBackendKind::X11;
    return ShortcutBackendKind::None;
}

std::unique_ptr<ShortcutBackend> createShortcutBackend(QString* unavailableReason,
                                                       const QString& shortcutId,
                                                       const QString& description) {
    const QString platform = QGuiApplication::platformName();
    const QString sessionType = qEnvironmentVariable("XDG_SESSION_TYPE");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    QString reason;
    std::unique_ptr<ShortcutBackend> backend;
    switch (chooseShortcutBackend(platform, sessionType, wayland)) {
    case ShortcutBackendKind::X11:
        backend = X11ShortcutBackend::create();
        if (!backend)
            reason =
                QCoreApplication::translate("ShortcutBackend", "no connection to the X server");
        break;
    case ShortcutBackendKind::Portal:
        backend = PortalShortcutBackend::create(shortcutId, description);
        if (!backend)
            reason = QCoreApplication::translate(
                "ShortcutBackend",
                "a Wayland session without a session bus for the desktop portal");
        break;
    case ShortcutBackendKind::None:
        reason = QCoreApplication::translate("ShortcutBackend",
                                             "the window system is \"%1\", neither X11 nor Wayland")
                     .arg(platform);
        break;
    }
    if (unavailableReason)
        *unavailableReason = reason;
    if (!backend)
        backend = std::make_unique<NullShortcutBackend>();
    return backend;
}
