#pragma once

#include <QByteArray>
#include <QRect>
#include <QString>
#include <QtGlobal>

#include <memory>

class QWindow;

// What a user's action (a key press, a click on a launcher) carries that lets
// a window take the keyboard on its behalf: window managers hold back a window
// that asks for the focus without a recent action of the user.
struct UserAction {
    quint32 x11Time = 0;        // the X server's time of the action; 0: none
    QByteArray activationToken; // an XDG activation token; empty: none

    static UserAction atX11Time(quint32 time) { return UserAction{time, {}}; }
    friend bool operator==(const UserAction&, const UserAction&) = default;
};

// What the card's window needs of the window system beyond what Qt gives it,
// and what a launch handed over by a second instance needs. One is chosen for
// the session (createWindowSystem()) and handed down; nothing else asks which
// window system it runs on.
//
//   auto windowSystem = createWindowSystem();
//   windowSystem->setWindowClass(window, "cardwick");  // before the first show
//   windowSystem->setPanelStates(window);   // before each show, and on a shown window
//   windowSystem->activate(window, action); // raise the keyboard to it, for `action`
//   windowSystem->isComposited(window);     // false: transparent pixels show black
//   windowSystem->setInputRect(window, r);  // pointer input only inside r
//   windowSystem->launchAction(carried);    // a handed-over launch's action
//   windowSystem->completeStartup(id);      // the launch's busy cursor ends
//
// The windows passed have a native window (winId() was called). Main thread only.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    Q_DISABLE_COPY_MOVE(WindowSystem)

    // The name the desktop knows the window by, to match it with the program.
    virtual void setWindowClass(QWindow* window, const QByteArray& name) = 0;
    // On every workspace, above other windows, without a taskbar or pager
    // entry. Window managers drop these when a window is withdrawn: set them
    // before every show, and again on the shown window when it is raised.
    virtual void setPanelStates(QWindow* window) = 0;
    // Gives the shown (or just shown) window the keyboard on behalf of
    // `action`; with an empty action, on the toolkit's own terms.
    virtual void activate(QWindow* window, const UserAction& action) = 0;
    // True when translucent pixels are blended with what lies behind;
    // otherwise they show black and the window is to be shaped instead.
    virtual bool isComposited(QWindow* window) const = 0;
    // Pointer input only inside `rect` (window coordinates), so that clicks on
    // a drawn shadow reach what lies behind; an empty rect gives it back to
    // the whole window.
    virtual void setInputRect(QWindow* window, const QRect& rect) = 0;

    // The action that a launch handed over by a second instance stands for:
    // what the launch carried, and where it carried no time, its arrival.
    virtual UserAction launchAction(const UserAction& carried) = 0;
    // Tells the desktop that the launch with `startupId` (DESKTOP_STARTUP_ID)
    // is done: the running instance maps no new window that would say so.
    virtual void completeStartup(const QByteArray& startupId) = 0;

protected:
    WindowSystem() = default;
};

enum class WindowSystemKind { X11, None };

// The one place where the window system is told apart. The X11 one also
// serves under XWayland, where the card runs so that it can place itself.
WindowSystemKind chooseWindowSystem(const QString& platformName);

// Never null: the session's window system, or the toolkit-only one.
std::unique_ptr<WindowSystem> createWindowSystem();
