#include "CardFonts.h"

#include "UiLog.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QScreen>
#include <QStringList>

#include <cmath>

namespace {
QFont sized(QFont font, qreal size) {
    // QFont takes whole pixels only, and the card needs 10.5: go through
    // points at the screen's logical resolution, so that the text keeps its
    // size against the card's fixed 460 by 280 also where the desktop sets a
    // resolution other than 96 dpi.
    const QScreen* screen = qGuiApp ? QGuiApplication::primaryScreen() : nullptr;
    const qreal dpi =
        screen && screen->logicalDotsPerInchY() > 0 ? screen->logicalDotsPerInchY() : 96.0;
    font.setPointSizeF(size * 72.0 / dpi);
    return font;
}
} // namespace

namespace CardFonts {

QString baskervilleFamily() {
    static const QString family = [] {
        const QStringList families = QFontDatabase::families();
        for (const QString& candidate :
             {QStringLiteral("Baskerville"), QStringLiteral("Baskervald ADF Std"),
              QStringLiteral("Baskervald ADF")}) {
            if (families.contains(candidate, Qt::CaseInsensitive))
                return candidate;
        }
        qCWarning(lcUi, "neither Baskerville nor Baskervald ADF is installed; the card "
                        "uses the system font");
        return QString();
    }();
    return family;
}

QFont baskerville(qreal size, qreal fallbackSize, bool italic) {
    const QString family = baskervilleFamily();
    if (family.isEmpty())
        return systemFont(fallbackSize);
    QFont font(family);
    font.setItalic(italic);
    font.setWeight(QFont::Normal);
    return sized(font, size);
}

QFont systemFont(qreal size) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setWeight(QFont::Normal);
    return sized(font, size);
}

int inkOverhang(const QFont& font) {
    static QHash<QString, int> known;
    const QString key = font.key();
    if (const auto it = known.constFind(key); it != known.cend())
        return *it;
    const QFontMetricsF metrics(font);
    qreal reach = 0.0;
    // Basic Latin, Latin-1, Extended-A and -B, and Extended Additional (the
    // stacked marks of Vietnamese): the letters a card is written in.
    for (const auto& [first, last] :
         {std::pair{0x21, 0x7E}, std::pair{0xC0, 0x24F}, std::pair{0x1E00, 0x1EFF}}) {
        for (int code = first; code <= last; ++code) {
            const QChar ch(code);
            if (!metrics.inFont(ch))
                continue;
            const QRectF box = metrics.boundingRect(ch); // the baseline is y 0
            reach = std::max({reach, -box.top() - metrics.ascent(),
                              box.bottom() - metrics.descent(), -box.left()});
        }
    }
    const int overhang = int(std::ceil(reach));
    known.insert(key, overhang);
    return overhang;
}

} // namespace CardFonts
