#pragma once

#include <QEasingCurve>

// The desktop's standard timing curves as cubic Béziers.
namespace StandardCurves {
QEasingCurve easeIn();        // (0.42, 0, 1, 1)
QEasingCurve easeInEaseOut(); // (0.42, 0, 0.58, 1)
} // namespace StandardCurves
