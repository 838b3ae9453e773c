#pragma once

#include <QLoggingCategory>

// The log of the desktop services: appearance, spelling, settings.
// Failures only, each once and with its reason; never a note's text.
inline const QLoggingCategory& lcPlatform() {
    static const QLoggingCategory category("cardwick.platform");
    return category;
}
