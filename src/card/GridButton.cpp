/*
 * Paints a block of squares at a settable opacity: setOpacity() stores the value and asks for a
 * repaint, and paintEvent() applies it, so at 0 nothing is drawn although the widget itself stays
 * in place.
 */
#include "GridButton.h"

#include "CardColors.h"

#include <QPainter>

GridButton::GridButton(QWidget* parent)
    : QAbstractButton(parent) {
    setToolTip(tr("Show all cards"));
    setAccessibleName(toolTip());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

void GridButton::setOpacity(qreal opacity) {
    if (qFuzzyCompare(m_opacity, opacity))
        return;
    m_opacity = opacity;
    update();
}

void GridButton::paintEvent(QPaintEvent*) {
    if (m_opacity <= 0.0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_opacity);
    p.setPen(Qt::NoPen);
    p.setBrush(CardColors::cardInk().withAlpha(isDown() ? 0.8 : 0.55).resolved());
    // Nine squares in a 15-point block, centred on the button.
    constexpr qreal cell = 3.8, gap = 1.8, block = 3 * cell + 2 * gap;
    // 3 * 3.8 + 2 * 1.8 is 15, so at the hinted size of 20 the block starts 2.5 points in.
    const QPointF origin((width() - block) / 2.0, (height() - block) / 2.0);
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const QRectF square(origin.x() + col * (cell + gap), origin.y() + row * (cell + gap),
                                cell, cell);
            p.drawRoundedRect(square, 0.9, 0.9);
        }
    }
}
