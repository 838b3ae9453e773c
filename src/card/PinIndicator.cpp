/*
 * Fills its whole rectangle with a rounded yellow shape, resolving the colour at each paint, so an
 * appearance change needs no more than the repaint connected in the constructor.
 */
#include "PinIndicator.h"

#include "CardColors.h"

#include <QPainter>

PinIndicator::PinIndicator(QWidget* parent)
    : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(tr("Pinned"));
    connect(&AppearanceMonitor::instance(), &AppearanceMonitor::changed, this,
            [this] { update(); });
}

QColor PinIndicator::color() const {
    return CardColors::systemYellow().resolved();
}

void PinIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color());
    p.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
}
