/*
 * Paints a tile with a plus sign and reports left presses through a callback. Colours and the plus
 * path are worked out ahead and kept in members that painting only reads: an appearance change
 * refreshes the colours, a resize rebuilds the path. The constructor does both once, so the
 * getters have values before the first event.
 */
#include "NewCardThumbView.h"

#include "Appearance.h"
#include "CardColors.h"
#include "CardShape.h"
#include "GridColors.h"

#include <QMouseEvent>
#include <QPainter>

namespace {
constexpr qreal cornerRadius = 6;
constexpr qreal borderWidth = 0.5;
constexpr qreal plusHalfLength = 9;
constexpr qreal plusLineWidth = 1.6;
} // namespace

NewCardThumbView::NewCardThumbView(QWidget* parent)
    : QWidget(parent) {
    resize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    applyDynamicColors();
    // A hidden widget gets its resize event only when shown, so the path is built here for the
    // size just set.
    rebuildPlus();
    connect(&AppearanceMonitor::instance(), &AppearanceMonitor::changed, this, [this] {
        applyDynamicColors();
        update();
    });
}

QSize NewCardThumbView::sizeHint() const {
    return QSize(140, 80);
}

void NewCardThumbView::applyDynamicColors() {
    const Appearance appearance = AppearanceMonitor::instance().current();
    m_backgroundColor = GridColors::thumbFill().withAlpha(0.45).cgColor(appearance);
    m_borderColor = CardColors::cardInk().withAlpha(0.14).cgColor(appearance);
    m_plusColor = CardColors::cardInk().withAlpha(0.45).cgColor(appearance);
}

void NewCardThumbView::rebuildPlus() {
    // Going through QRectF gives the true centre: (70, 40) for 140 by 80, where QRect's integer
    // centre would be (69, 39).
    const QPointF mid = QRectF(rect()).center();
    QPainterPath path;
    path.moveTo(mid.x() - plusHalfLength, mid.y());
    path.lineTo(mid.x() + plusHalfLength, mid.y());
    path.moveTo(mid.x(), mid.y() - plusHalfLength);
    path.lineTo(mid.x(), mid.y() + plusHalfLength);
    m_plusPath = path;
}

void NewCardThumbView::paintEvent(QPaintEvent*) {
    if (width() <= 0 || height() <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    const QPainterPath shape = CardShape::continuousRoundedRect(bounds, cornerRadius);
    painter.fillPath(shape, m_backgroundColor);
    painter.setClipPath(shape);

    QPen plus(m_plusColor, plusLineWidth);
    plus.setCapStyle(Qt::RoundCap);
    painter.setPen(plus);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(m_plusPath);

    // A pen straddles its path, so the path moves in by 0.25 and its radius drops to 5.75, which
    // keeps the whole line inside the clip.
    const qreal half = borderWidth / 2;
    painter.setPen(QPen(m_borderColor, borderWidth));
    painter.drawPath(CardShape::continuousRoundedRect(bounds.adjusted(half, half, -half, -half),
                                                      cornerRadius - half));
}

void NewCardThumbView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    rebuildPlus();
}

void NewCardThumbView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    if (onClick) {
        // The call may replace onClick or delete the tile, as a grid reload does, so a copy runs
        // and no member is read afterwards.
        const auto callback = onClick;
        callback();
    }
}
