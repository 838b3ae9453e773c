/*
 * Builds the thumbnail paper's light and dark colours on first use and then shares them by
 * reference.
 */
#include "GridColors.h"

namespace GridColors {

const DynamicColor& thumbFill() {
    static const DynamicColor color("cardwick.thumbFill",
                                    QColor::fromRgbF(0.984f, 0.964f, 0.9f, 1.0f),
                                    QColor::fromRgbF(0.165f, 0.142f, 0.105f, 1.0f));
    return color;
}

} // namespace GridColors
