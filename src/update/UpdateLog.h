#pragma once

#include <QLoggingCategory>

// The updater's log: refused addresses, signatures that do not match,
// downloads that could not be kept. Failures only, each once with its reason.
inline const QLoggingCategory& lcUpdate() {
    static const QLoggingCategory category("cardwick.update");
    return category;
}
