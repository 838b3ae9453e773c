#include "X11WindowSystem.h"

#include "x11/X11Session.h"
#include "x11/X11Window.h"

std::unique_ptr<X11WindowSystem> X11WindowSystem::create() {
    xcb_connection_t* connection = X11Window::connection();
    if (!connection || xcb_connection_has_error(connection))
        return nullptr;
    return std::make_unique<X11WindowSystem>();
}

void X11WindowSystem::setWindowClass(QWindow* window, const QByteArray& name) {
    // Qt takes WM_CLASS from argv[0] and the application name.
    if (window)
        X11Window::setWmClass(window->winId(), name, name);
}

void X11WindowSystem::setPanelStates(QWindow* window) {
    if (!window)
        return;
    // Before the window manager has mapped the window its properties are set
    // directly (it reads them as it maps it); after, only it changes them. A
    // window just shown and not yet exposed is still on its way to the
    // window manager, which would drop a request for it.
    if (window->isVisible() && window->isExposed())
        X11Window::requestPanelStates(window->winId());
    else if (!window->isVisible())
        X11Window::setPanelStatesUnmapped(window->winId());
}

void X11WindowSystem::activate(QWindow* window, const UserAction& action) {
    X11Window::activate(window, action.x11Time);
}

bool X11WindowSystem::isComposited(QWindow* window) const {
    return window && X11Window::hasCompositor(window->winId());
}

void X11WindowSystem::setInputRect(QWindow* window, const QRect& rect) {
    if (window)
        X11Window::setInputRect(window->winId(), rect);
}

UserAction X11WindowSystem::launchAction(const UserAction& carried) {
    UserAction action = carried;
    if (action.x11Time == 0)
        action.x11Time = X11Session::serverTime();
    return action;
}

void X11WindowSystem::completeStartup(const QByteArray& startupId) {
    X11Session::completeStartup(startupId);
}

bool X11WindowSystem::hasXEmbedTray() const {
    // The tray of the default screen, as the toolkit's own tray icon looks.
    return X11Window::isSelectionOwned("_NET_SYSTEM_TRAY_S0");
}
