#include "ContinuousCorners.h"

#include <algorithm>
#include <array>

namespace {
// One corner as three cubic segments, in units of the radius: `along` is the
// distance back along the incoming edge, `across` along the outgoing one.
struct CornerPoint {
    qreal along;
    qreal across;
};
constexpr qreal reach = 1.52866483; // how far along each edge a corner starts
constexpr std::array<CornerPoint, 9> segments{{
    {1.08849323, 0},
    {0.86840689, 0},
    {0.63149399, 0.07491100},
    {0.37282392, 0.16905190},
    {0.16905190, 0.37282392},
    {0.07491100, 0.63149399},
    {0, 0.86840689},
    {0, 1.08849323},
    {0, reach},
}};
} // namespace

namespace ContinuousCorners {

QPainterPath roundedRect(const QRectF& rect, qreal radius) {
    QPainterPath path;
    const qreal room = std::min(rect.width(), rect.height()) / 2;
    if (radius <= 0 || room <= 0) {
        path.addRect(rect);
        return path;
    }
    if (radius * reach > room) {
        const qreal r = std::min(radius, room);
        path.addRoundedRect(rect, r, r);
        return path;
    }
    struct Corner {
        QPointF at;
        QPointF back; // unit vector back along the incoming edge
        QPointF out;  // unit vector along the outgoing edge
    };
    const std::array<Corner, 4> corners{{
        {rect.topRight(), {-1, 0}, {0, 1}},
        {rect.bottomRight(), {0, -1}, {-1, 0}},
        {rect.bottomLeft(), {1, 0}, {0, -1}},
        {rect.topLeft(), {0, 1}, {1, 0}},
    }};
    auto point = [radius](const Corner& c, qreal along, qreal across) {
        return c.at + c.back * (along * radius) + c.out * (across * radius);
    };
    path.moveTo(point(corners[3], 0, reach));
    for (const Corner& c : corners) {
        path.lineTo(point(c, reach, 0));
        for (std::size_t i = 0; i < segments.size(); i += 3)
            path.cubicTo(point(c, segments[i].along, segments[i].across),
                         point(c, segments[i + 1].along, segments[i + 1].across),
                         point(c, segments[i + 2].along, segments[i + 2].across));
    }
    path.closeSubpath();
    return path;
}

} // namespace ContinuousCorners
