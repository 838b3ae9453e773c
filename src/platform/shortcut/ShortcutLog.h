#pragma once

#include <QLoggingCategory>

// The log of the global shortcut.
// Failures once each, with the reason; never a note's text. Debug output
// (each step of a desktop portal binding) only when asked for with
// QT_LOGGING_RULES="cardwick.shortcut.debug=true".
inline const QLoggingCategory& lcShortcut() {
    static const QLoggingCategory category("cardwick.shortcut", QtInfoMsg);
    return category;
}
