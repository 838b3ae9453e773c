/*
 * Keeps each colour in a function-local static, built on the first call and shared by reference
 * afterwards.
 */
#include "CardColors.h"

namespace {
QColor rgb(float r, float g, float b) {
    return QColor::fromRgbF(r, g, b, 1.0f);
}
} // namespace

namespace CardColors {

const DynamicColor& cardCream() {
    // Light value first, then dark: about 254, 252, 242 of 255 against 33, 29, 21.
    static const DynamicColor color("cardwick.cardCream", rgb(0.996f, 0.988f, 0.948f),
                                    rgb(0.13f, 0.112f, 0.082f));
    return color;
}

// Runs opposite to cardCream, dark on light and light on dark.
const DynamicColor& cardInk() {
    static const DynamicColor color("cardwick.cardInk", rgb(0.137f, 0.118f, 0.09f),
                                    rgb(0.94f, 0.92f, 0.86f));
    return color;
}

const DynamicColor& systemYellow() {
    static const DynamicColor color("systemYellow", QColor(0xFF, 0xCC, 0x00),
                                    QColor(0xFF, 0xD6, 0x0A));
    return color;
}

} // namespace CardColors
