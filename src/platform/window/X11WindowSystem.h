#pragma once

#include "WindowSystem.h"

// The window system of an X11 display (XWayland included), over Qt's own xcb
// connection: EWMH states and activation, WM_CLASS, the compositing manager's
// selection, the X shape extension for input, startup notification.
class X11WindowSystem final : public WindowSystem {
public:
    // Nothing when the application is not connected to an X server.
    static std::unique_ptr<X11WindowSystem> create();

    X11WindowSystem() = default;
    Q_DISABLE_COPY_MOVE(X11WindowSystem)

    void setWindowClass(QWindow* window, const QByteArray& name) override;
    void setPanelStates(QWindow* window) override;
    void activate(QWindow* window, const UserAction& action) override;
    bool isComposited(QWindow* window) const override;
    void setInputRect(QWindow* window, const QRect& rect) override;
    UserAction launchAction(const UserAction& carried) override;
    void completeStartup(const QByteArray& startupId) override;
};
