#pragma once

#include <QPainterPath>
#include <QRectF>

// The card's outline: a rounded rectangle whose corners blend into the edges
// with continuous curvature (the "squircle" look) rather than a circular arc.
namespace CardShape {

constexpr qreal cornerRadius = 14.0;

// The continuous-corner outline of `rect` with corners of `radius`.
QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius = cornerRadius);

} // namespace CardShape
