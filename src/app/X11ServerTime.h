#pragma once

#include <QtGlobal>

// The X server's time now, or 0 when the program does not run on X11. For
// a user's request that came without a time of its own, such as a launch
// from a terminal: a window manager lets a window take the keyboard only on
// behalf of a recent user action.
quint32 currentX11ServerTime();
