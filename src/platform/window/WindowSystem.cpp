/*
 * Maps Qt's platform name to a window system, falling back to the toolkit-only one when X11 gives
 * no usable connection.
 */
#include "WindowSystem.h"

#include "NullWindowSystem.h"
#include "X11WindowSystem.h"

#include <QGuiApplication>

WindowSystemKind chooseWindowSystem(const QString& platformName) {
    return platformName == u"xcb" ? WindowSystemKind::X11 : WindowSystemKind::None;
}

std::unique_ptr<WindowSystem> createWindowSystem() {
    if (chooseWindowSystem(QGuiApplication::platformName()) == WindowSystemKind::X11) {
        // Null when the connection is missing or has failed.
        if (auto x11 = X11WindowSystem::create())
            return x11;
    }
    return std::make_unique<NullWindowSystem>();
}
