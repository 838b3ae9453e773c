#include "ShortcutLog.h"

// Debug output (each step of a portal binding) only when asked for with
// QT_LOGGING_RULES="cardwick.shortcut.debug=true".
Q_LOGGING_CATEGORY(lcShortcut, "cardwick.shortcut", QtInfoMsg)
