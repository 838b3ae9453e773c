#pragma once

#include "WindowSystem.h"

// For sessions without a window system of their own here (Wayland, offscreen):
// the window is left to the toolkit. Activation is the toolkit's, with the
// action's activation token handed on the way Qt's Wayland plugin takes it.
class NullWindowSystem final : public WindowSystem {
public:
    NullWindowSystem() = default;
    Q_DISABLE_COPY_MOVE(NullWindowSystem)

    void setWindowClass(QWindow*, const QByteArray&) override {}
    void setPanelStates(QWindow*) override {}
    void activate(QWindow* window, const UserAction& action) override;
    bool isComposited(QWindow*) const override { return true; }
    void setInputRect(QWindow*, const QRect&) override {}
    UserAction launchAction(const UserAction& carried) override { return carried; }
    void completeStartup(const QByteArray&) override {}
};
