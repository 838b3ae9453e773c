#pragma once

#include <QEasingCurve>
#include <QPointF>

// The standard timing curves as cubic Béziers, so that fades and the shake
// pace the same way everywhere in the card window.
namespace CardCurves {

inline QEasingCurve bezier(qreal x1, qreal y1, qreal x2, qreal y2) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}

inline QEasingCurve easeIn() {
    return bezier(0.42, 0, 1, 1);
}
inline QEasingCurve easeOut() {
    return bezier(0, 0, 0.58, 1);
}
inline QEasingCurve easeInEaseOut() {
    return bezier(0.42, 0, 0.58, 1);
}
// The pacing of an animation that names no curve.
inline QEasingCurve defaultTiming() {
    return bezier(0.25, 0.1, 0.25, 1);
}

} // namespace CardCurves
