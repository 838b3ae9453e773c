#pragma once

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QWindow>

#include <optional>

#include <xcb/xcb.h>

// Small EWMH/ICCCM helpers for windows on an X11 (or XWayland) display, over
// Qt's own xcb connection. Each does nothing (or answers "no") without one.
// Only the X11 backends under src/platform (and tests) include this.
//
//   connection()                     Qt's connection, or null off X11
//   atom(c, name)                    an interned atom, XCB_ATOM_NONE on failure
//   setPanelStatesUnmapped(w)        sticky, skip taskbar/pager, above, all desktops
//   requestPanelStates(w)            the same for a mapped window, through the WM
//   activate(window, time)           the keyboard, with a user action's time
//   setWmClass(w, instance, class)   WM_CLASS
//   hasCompositor(w)                 someone owns _NET_WM_CM_S<screen>
//   setInputRect(w, rect)            pointer input only inside rect (X shape extension)
//   netWmState / netWmDesktop / wmClass   read back, for tests
namespace X11Window {

xcb_connection_t* connection();
xcb_atom_t atom(xcb_connection_t* connection, const char* name);

void setPanelStatesUnmapped(WId window);
void requestPanelStates(WId window);
// Gives `window` the keyboard on behalf of the user action at `time` (an X
// server timestamp, such as a key press's), so that focus-stealing prevention
// lets it through: _NET_ACTIVE_WINDOW with that time, sent once the window is
// exposed (a window manager ignores it for a window it has not mapped yet), or
// the focus set directly without a window manager that supports it. Without a
// time it is QWindow::requestActivate().
void activate(QWindow* window, quint32 time);
void setWmClass(WId window, const QByteArray& instance, const QByteArray& className);
bool hasCompositor(WId window);
// Limits where the window takes pointer input (its shadow lets clicks through);
// an empty rectangle restores the whole window.
void setInputRect(WId window, const QRect& rect);

QList<QByteArray> netWmState(WId window);
std::optional<quint32> netWmDesktop(WId window);
QByteArray wmClass(WId window);

// The atom name of the compositing-manager selection for the window's screen.
QByteArray compositorSelection(WId window);

} // namespace X11Window
