#include "CardFonts.h"

#include <QFontDatabase>
#include <QStringList>

namespace {
QFont sized(QFont font, qreal size) {
    // QFont takes whole pixels only, and the card needs 10.5: go through
    // points at 96 dpi, the resolution at which a point is one pixel here.
    font.setPointSizeF(size * 72.0 / 96.0);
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

} // namespace CardFonts
