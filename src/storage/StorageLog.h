#pragma once

#include <QLoggingCategory>

// "cardwick.storage": the note store's failures, with their reasons and
// never with note text.
Q_DECLARE_LOGGING_CATEGORY(lcStorage)
