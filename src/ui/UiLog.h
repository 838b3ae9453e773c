#pragma once

#include <QLoggingCategory>

// The log of the look the card and the grid share.
// Failures only, each once and with its reason; never a note's text.
inline const QLoggingCategory& lcUi() {
    static const QLoggingCategory category("cardwick.ui");
    return category;
}
