#pragma once

#include <QtGlobal>

// The X server's time now, or 0 off X11. For a user's request that came
// without an X time of its own (a launch from a terminal, a desktop portal's
// shortcut): a window manager lets a window take the keyboard only on behalf
// of a recent user action. Asked on a short connection of its own, since
// waiting for an event on the toolkit's would take events from its reader.
quint32 currentX11ServerTime();
