#pragma once

#include <QByteArray>
#include <QtGlobal>

class QWindow;

// Gives `window` the keyboard on behalf of the user action that happened at
// `time` (an X server timestamp, such as a global shortcut's key press), so
// that focus-stealing prevention lets it through. On X11 this asks the window
// manager with _NET_ACTIVE_WINDOW (source: an application, the given time),
// once the window is mapped if it is not yet; without a window manager that
// supports it the focus is set directly. Elsewhere, or without a time, it is
// QWindow::requestActivate().
void activateWindowWithTimestamp(QWindow* window, quint32 time);

// Hands an XDG activation token (from a desktop portal's shortcut press, or
// from a launch) to the toolkit, whose Wayland platform lets the next window
// activation present it to the compositor and then drops it. On any other
// platform the token means nothing and is left out of the environment.
void handOverActivationToken(const QByteArray& token);
