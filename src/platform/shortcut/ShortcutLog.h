#pragma once

#include <QLoggingCategory>

// The log of the global shortcut.
// Failures only, each once and with its reason; never a note's text.
inline const QLoggingCategory& lcShortcut() {
    static const QLoggingCategory category("cardwick.shortcut");
    return category;
}
