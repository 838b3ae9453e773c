#pragma once

#include <QFont>

// The card's typefaces. Sizes are in the card's points, which are Qt's
// device-independent pixels (the card is 460 by 280 of them).
namespace CardFonts {

// "Baskerville" when installed, else Baskervald ADF; empty when neither is.
QString baskervilleFamily();

// Baskerville (or its stand-in) at `size`, else the system font at
// `fallbackSize`, regular weight.
QFont baskerville(qreal size, qreal fallbackSize, bool italic = false);

// The system font at `size`.
QFont systemFont(qreal size);

// How far, in whole pixels, the font's Latin letters reach outside their line
// box: the marks over accented capitals (Ü, Å, É, Ấ) rise above the ascent in
// many book faces, and tails and overhangs pass the descent and the line's
// start. A view that clips at the line box cuts that much off its first and
// last lines.
int inkOverhang(const QFont& font);

} // namespace CardFonts
