#pragma once

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QWindow>

#include <optional>

// Small EWMH/ICCCM helpers for the card's window on an X11 (or XWayland)
// session. Every function does nothing (or answers "no") when the program is
// not running on xcb.
//
//   isAvailable()                    running on xcb with a connection
//   setPanelStatesUnmapped(w)        sticky, skip taskbar/pager, above, all desktops
//   requestPanelStates(w)            the same for a mapped window, through the WM
//   activate(w, timestamp)           _NET_ACTIVE_WINDOW with the key event's time
//   setWmClass(w, instance, class)   WM_CLASS
//   hasCompositor(w)                 someone owns _NET_WM_CM_S<screen>
//   setInputRect(w, rect)            pointer input only inside rect (X shape extension)
//   netWmState / netWmDesktop / wmClass / isMapped   read back, for tests
namespace X11Window {

bool isAvailable();

void setPanelStatesUnmapped(WId window);
void requestPanelStates(WId window);
void activate(WId window, quint32 timestamp);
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
