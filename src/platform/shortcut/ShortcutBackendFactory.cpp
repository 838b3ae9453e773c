/*
 * Decides from the toolkit's platform name and the session's environment whether X11 key grabs can
 * work, and builds the backend to match. The choice itself takes its inputs as arguments, while
 * the creating function reads them from the running application. A negative choice or a failed X11
 * start becomes a message for the caller and a NullShortcutBackend.
 */
#include "ShortcutBackendFactory.h"

#include "NullShortcutBackend.h"
#include "X11ShortcutBackend.h"
#include "window/WindowSystem.h"

#include <QCoreApplication>
#include <QGuiApplication>

ShortcutBackendKind chooseShortcutBackend(const QString& platformName, const QString& sessionType,
                                          bool hasWaylandDisplay) {
    if (chooseWindowSystem(platformName) != WindowSystemKind::X11)
        return ShortcutBackendKind::None;
    // Either sign of Wayland is enough. An X11 platform with the session type "tty" still gets
    // None when a Wayland display is set.
    if (sessionType.compare(u"wayland", Qt::CaseInsensitive) == 0 || hasWaylandDisplay)
        return ShortcutBackendKind::None;
    return ShortcutBackendKind::X11;
}

std::unique_ptr<ShortcutBackend> createShortcutBackend(QString* unavailableReason) {
    const QString platform = QGuiApplication::platformName();
    const QString sessionType = qEnvironmentVariable("XDG_SESSION_TYPE");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    QString reason;
    std::unique_ptr<ShortcutBackend> backend;
    if (chooseShortcutBackend(platform, sessionType, wayland) == ShortcutBackendKind::X11) {
        // Comes back null when there is no usable connection or screen, so an X11 choice can still
        // end without a backend.
        backend = X11ShortcutBackend::create();
        if (!backend)
            reason = QCoreApplication::translate("ShortcutBackend",
                                                 "cardwick: no connection to the X server for "
                                                 "global shortcuts; the summon shortcut is off");
    } else if (wayland || sessionType.compare(u"wayland", Qt::CaseInsensitive) == 0) {
        reason = QCoreApplication::translate("ShortcutBackend",
                                             "cardwick: global shortcuts are not available on a "
                                             "Wayland session; the summon shortcut is off");
    } else {
        reason = QCoreApplication::translate("ShortcutBackend",
                                             "cardwick: global shortcuts need an X11 session "
                                             "(the window system here is \"%1\"); the summon "
                                             "shortcut is off")
                     .arg(platform);
    }
    // Written on success too: `reason` is still empty then and wipes an older message.
    if (unavailableReason)
        *unavailableReason = reason;
    if (!backend)
        backend = std::make_unique<NullShortcutBackend>();
    return backend;
}
