#pragma once

#include <QByteArray>
#include <QtGlobal>

// Small requests to the X server, each on a short connection of its own;
// off X11 they do nothing.
namespace X11Session {

// The X server's time now, or 0. For a user's request that came without a
// time of its own, such as a launch from a terminal: a window manager lets a
// window take the keyboard only on behalf of a recent user action.
quint32 serverTime();

// Tells the desktop that the launch with `startupId` is done, so that its
// busy cursor or taskbar entry goes away: a launch handed over to the
// running instance maps no window that would say so itself.
void completeStartup(const QByteArray& startupId);

} // namespace X11Session
