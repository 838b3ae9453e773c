#pragma once

#include <QLoggingCategory>

// The log of the program's wiring: one instance, the settings file.
// Failures only, each once and with its reason; never a note's text.
inline const QLoggingCategory& lcApp() {
    static const QLoggingCategory category("cardwick.app");
    return category;
}
