#pragma once

#include "Appearance.h"

#include <QColor>

// A colour with a light and a dark value. The name only labels it.
class DynamicColor final {
public:
    DynamicColor(const char* name, QColor light, QColor dark)
        : m_name(name)
        , m_light(light)
        , m_dark(dark) {}

    const char* name() const { return m_name; }

    // The concrete colour under the given appearance.
    QColor cgColor(Appearance appearance) const {
        return appearance == Appearance::Dark ? m_dark : m_light;
    }
    // The concrete colour under the desktop's current appearance.
    QColor resolved() const { return cgColor(AppearanceMonitor::instance().current()); }

    // The same colour with its alpha replaced.
    DynamicColor withAlpha(qreal alpha) const {
        QColor l = m_light, d = m_dark;
        l.setAlphaF(float(alpha));
        d.setAlphaF(float(alpha));
        return DynamicColor(m_name, l, d);
    }

private:
    const char* m_name;
    QColor m_light;
    QColor m_dark;
};

namespace CardColors {
// The card's paper.
const DynamicColor& cardCream();
// Text, insertion point, toast, borders and the grid button's tint.
const DynamicColor& cardInk();
// The system yellow of the pin dot.
const DynamicColor& systemYellow();
} // namespace CardColors
