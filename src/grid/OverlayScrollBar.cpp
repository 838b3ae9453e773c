/*
 * Draws a scroll knob and drives another scroll bar with it, holding no scroll position of its
 * own. The range, page and value are read from the source whenever the knob is computed, and its
 * signals lead through sync() to showing, hiding or repainting. Mouse input goes the other way: it
 * sets the source's value, and the resulting valueChanged brings the repaint. The source is held
 * weakly, so every entry point checks it before use.
 */
#include "OverlayScrollBar.h"

#include "CardColors.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>

namespace {
constexpr qreal endInset = 3;   // from the top and bottom of the viewport
constexpr qreal rightInset = 2; // from the right edge
constexpr qreal knobWidth = 5;  // at rest
constexpr qreal hoverWidth = 7; // under the pointer or while dragged
constexpr qreal minimumKnob = 24;
} // namespace

OverlayScrollBar::OverlayScrollBar(QScrollBar* source, QWidget* parent)
    : QWidget(parent)
    , m_source(source) {
    setAttribute(Qt::WA_NoSystemBackground);
    setCursor(Qt::ArrowCursor);
    connect(source, &QScrollBar::rangeChanged, this, &OverlayScrollBar::sync);
    connect(source, &QScrollBar::valueChanged, this, &OverlayScrollBar::sync);
    connect(&AppearanceMonitor::instance(), &AppearanceMonitor::changed, this,
            qOverload<>(&QWidget::update));
    sync();
}

// Compares with isHidden(), the widget's own flag, because isVisible() is also false while a
// parent is not shown. The update is unconditional since a value change moves the knob without
// changing visibility.
void OverlayScrollBar::sync() {
    const bool needed = m_source && m_source->maximum() > m_source->minimum();
    if (needed != !isHidden())
        setVisible(needed);
    update();
}

QRectF OverlayScrollBar::track() const {
    return QRectF(0, endInset, width(), std::max<qreal>(height() - 2 * endInset, 0));
}

// The knob takes the page's share of the whole content. With a 400 pixel track, range 600 and page
// 400 it is 400 * 400 / 1000 = 160 long. Long content is held at minimumKnob, and a track shorter
// than that caps it. Callers check m_source first.
qreal OverlayScrollBar::knobLength() const {
    const qreal range = m_source->maximum() - m_source->minimum();
    const qreal page = std::max(m_source->pageStep(), 1);
    const qreal length = track().height() * page / (range + page);
    return std::min(std::max(length, minimumKnob), track().height());
}

QRectF OverlayScrollBar::knobRect() const {
    if (!m_source || isHidden())
        return QRectF();
    const qreal range = m_source->maximum() - m_source->minimum();
    if (range <= 0)
        return QRectF();
    const QRectF t = track();
    const qreal length = knobLength();
    // The knob travels over what the track leaves free: at value 300 of 600, a 160 long knob on a
    // 400 pixel track starts 3 + 240 * 0.5 = 123 down.
    const qreal fraction = (m_source->value() - m_source->minimum()) / range;
    const qreal w = (m_hovered || m_dragging) ? hoverWidth : knobWidth;
    return QRectF(width() - rightInset - w, t.top() + (t.height() - length) * fraction, w, length);
}

void OverlayScrollBar::paintEvent(QPaintEvent*) {
    const QRectF knob = knobRect();
    if (knob.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal alpha = (m_hovered || m_dragging) ? 0.42 : 0.26;
    painter.setPen(Qt::NoPen);
    painter.setBrush(CardColors::cardInk().withAlpha(alpha).resolved());
    painter.drawRoundedRect(knob, knob.width() / 2, knob.width() / 2);
}

void OverlayScrollBar::mousePressEvent(QMouseEvent* event) {
    if (!m_source || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    const QRectF knob = knobRect();
    const qreal y = event->position().y();
    // Only y is compared, so a press beside the thin knob at its height still grabs it. Above or
    // below pages once, and setValue keeps the result in range.
    if (y < knob.top()) {
        m_source->setValue(m_source->value() - m_source->pageStep());
    } else if (y > knob.bottom()) {
        m_source->setValue(m_source->value() + m_source->pageStep());
    } else {
        m_dragging = true;
        m_dragStartY = y;
        m_dragStartValue = m_source->value();
        update();
    }
}

void OverlayScrollBar::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging || !m_source)
        return;
    const qreal travel = track().height() - knobLength();
    if (travel <= 0)
        return;
    const qreal range = m_source->maximum() - m_source->minimum();
    // Inverse of the placement in knobRect(): with 240 pixels of travel and range 600, 24 pixels
    // scroll by 60. Measuring from the press rather than the previous move keeps rounding from
    // adding up.
    const qreal delta = (event->position().y() - m_dragStartY) * range / travel;
    m_source->setValue(m_dragStartValue + qRound(delta));
}

void OverlayScrollBar::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_dragging) {
        m_dragging = false;
        update();
    }
}

void OverlayScrollBar::wheelEvent(QWheelEvent* event) {
    if (m_source)
        QCoreApplication::sendEvent(m_source, event);
}

void OverlayScrollBar::enterEvent(QEnterEvent*) {
    m_hovered = true;
    update();
}

void OverlayScrollBar::leaveEvent(QEvent*) {
    m_hovered = false;
    update();
}
