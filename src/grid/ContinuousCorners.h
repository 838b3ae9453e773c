#pragma once

#include <QPainterPath>
#include <QRectF>

namespace ContinuousCorners {
// A rounded rectangle whose corners ease into the straight edges (curvature
// without the jump of a circular arc), the look of the card's own corners.
// A rectangle too small for the corners gets plain circular ones.
QPainterPath roundedRect(const QRectF& rect, qreal radius);
} // namespace ContinuousCorners
