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

// The face the card's text is written in.
QFont textFont();

// Start-up work that a worker can do while the main thread goes on:
// loadConfiguration() reads the font configuration and may run before the
// application object exists; prepare(), once it exists, looks up the card's
// families and measures textFont()'s overhang. The calls above wait for
// whatever of it is still running instead of doing it twice. Both are
// optional: without them the first caller does the work itself.
void loadConfigurationInBackground();
void prepareInBackground();
// Waits for that work: it uses the application's font database, so the
// application object must outlive it.
void finishBackgroundWork();

// How far, in whole pixels, the font's Latin letters reach outside their line
// box: the marks over accented capitals (Ü, Å, É, Ấ) rise above the ascent in
// many book faces, and tails and overhangs pass the descent and the line's
// start. A view that clips at the line box cuts that much off its first and
// last lines.
int inkOverhang(const QFont& font);

} // namespace CardFonts
