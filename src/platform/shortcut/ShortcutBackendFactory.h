#pragma once

#include "ShortcutBackend.h"

#include <QString>

#include <memory>

enum class ShortcutBackendKind { X11, Portal, None };

// The one place where the backend is chosen. X11 grabs reach every window only
// on a real X11 session: under XWayland they fire only while an X11 window has
// the focus, so a Wayland session asks the desktop portal instead (whichever
// platform the toolkit runs on there), which tells later whether it offers
// global shortcuts. Anything else (offscreen, a bare Wayland-less framebuffer)
// has none, and the command line is the way to summon.
ShortcutBackendKind chooseShortcutBackend(const QString& platformName, const QString& sessionType,
                                          bool hasWaylandDisplay);

// Never null. When no backend works, `unavailableReason` (if given) receives a
// one-line message for the caller to print once on standard error; otherwise
// it is cleared. `shortcutId` and `description` are what a desktop portal
// shows the user.
std::unique_ptr<ShortcutBackend> createShortcutBackend(QString* unavailableReason,
                                                       const QString& shortcutId,
                                                       const QString& description);
