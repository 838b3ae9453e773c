/*
 * Each curve is one cubic segment from Qt's implicit start at (0, 0) to (1, 1), so callers only
 * choose the two control points.
 */
#include "StandardCurves.h"

#include <QPointF>

namespace {
QEasingCurve bezier(QPointF c1, QPointF c2) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(c1, c2, QPointF(1, 1));
    return curve;
}
} // namespace

namespace StandardCurves {

QEasingCurve easeIn() {
    return bezier(QPointF(0.42, 0), QPointF(1, 1));
}

QEasingCurve easeInEaseOut() {
    return bezier(QPointF(0.42, 0), QPointF(0.58, 1));
}

} // namespace StandardCurves
