#include "CardShape.h"

#include <algorithm>

namespace CardShape {

QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius) {
    // A continuous corner starts 1.528 radii before the corner and is made of
    // three cubic segments; these factors are the widely used approximation
    // of that curve. Small rectangles shrink the radius so corners never meet.
    constexpr qreal reach = 1.52866483;
    const qreal r = std::min(radius, std::min(rect.width(), rect.height()) / (2.0 * reach));
    const qreal l = rect.left(), t = rect.top(), rt = rect.right(), b = rect.bottom();

    // One corner, described from the corner point (cx, cy) with the
    // directions (dx, dy) pointing along the incoming and outgoing edges.
    QPainterPath path;
    auto corner = [&](qreal cx, qreal cy, qreal inX, qreal inY, qreal outX, qreal outY) {
        auto p = [&](qreal along, qreal across) {
            // `along`: distance back along the incoming edge; `across`: along the outgoing one.
            return QPointF(cx - inX * along + outX * across, cy - inY * along + outY * across);
        };
        path.lineTo(p(reach * r, 0));
        path.cubicTo(p(1.08849296 * r, 0), p(0.86840694 * r, 0.02335238 * r),
                     p(0.63149399 * r, 0.07491100 * r));
        path.cubicTo(p(0.37282392 * r, 0.16905899 * r), p(0.16905899 * r, 0.37282392 * r),
                     p(0.07491100 * r, 0.63149399 * r));
        path.cubicTo(p(0.02335238 * r, 0.86840694 * r), p(0, 1.08849296 * r), p(0, reach * r));
    };
    path.moveTo(l + reach * r, t);
    corner(rt, t, 1, 0, 0, 1);  // top right: coming rightwards, leaving downwards
    corner(rt, b, 0, 1, -1, 0); // bottom right
    corner(l, b, -1, 0, 0, -1); // bottom left
    corner(l, t, 0, -1, 1, 0);  // top left
    path.closeSubpath();
    return path;
}

} // namespace CardShape
