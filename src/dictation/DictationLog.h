#pragma once

#include <QLoggingCategory>

// The log of dictation runs.
// Failures only, each once and with its reason; never a note's text.
inline const QLoggingCategory& lcDictation() {
    static const QLoggingCategory category("cardwick.dictation");
    return category;
}
