#include "CardFonts.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>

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
