#pragma once

#include "ShortcutBackend.h"

#include <QString>

#include <memory>

enum class ShortcutBackendKind { X11, None };

// The one place where the backend is chosen. X11 grabs reach every window only
// on a real X11 session: under XWayland they fire only while an X11 window has
// the focus, so a Wayland session gets none (until a portal backend exists).
ShortcutBackendKind chooseShortcutBackend(const QString& platformName, const QString& sessionType,
                                          bool hasWaylandDisplay);

// Never null. When no backend works, `unavailableReason` (if given) receives a
// one-line message for the caller to print once on standard error; otherwise
// it is cleared.
std::unique_ptr<ShortcutBackend> createShortcutBackend(QString* unavailableReason);
