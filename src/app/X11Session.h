#pragma once

#include "X11ServerTime.h"

#include <QByteArray>
#include <QtGlobal>

// Small requests to the X server, each on a short connection of its own;
// off X11 they do nothing.

// Tells the desktop that the launch with `startupId` is done, so that its
// busy cursor or taskbar entry goes away: a launch handed over to the
// running instance maps no window that would say so itself.
void completeX11Startup(const QByteArray& startupId);
