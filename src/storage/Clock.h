#pragma once

#include "Note.h"

#include <QDateTime>

#include <functional>

// The current time, injectable so tests set "now" exactly.
using Clock = std::function<Timestamp()>;

inline Timestamp systemNow() {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}
