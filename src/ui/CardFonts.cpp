#include "CardFonts.h"

#include "UiLog.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QScreen>
#include <QStringList>

#include <fontconfig/fontconfig.h>

#include <cmath>
#include <future>
#include <mutex>

namespace {

qreal logicalDpi() {
    const QScreen* screen = qGuiApp ? QGuiApplication::primaryScreen() : nullptr;
    return screen && screen->logicalDotsPerInchY() > 0 ? screen->logicalDotsPerInchY() : 96.0;
}

QFont sized(QFont font, qreal size, qreal dpi = logicalDpi()) {
    // QFont takes whole pixels only, and the card needs 10.5: go through
    // points at the screen's logical resolution, so that the text keeps its
    // size against the card's fixed 460 by 280 also where the desktop sets a
    // resolution other than 96 dpi.
    font.setPointSizeF(size * 72.0 / dpi);
    return font;
}

constexpr qreal textSize = 17;
constexpr qreal textFallbackSize = 16;

// Reading fontconfig's files and caches takes a good part of a start; the
// font database and the overhang's hundreds of glyphs another. Once started,
// they are waited for, never begun a second time beside them.
std::mutex& backgroundMutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_future<void>& configuration() {
    static std::shared_future<void> future;
    return future;
}
std::shared_future<void>& preparation() {
    static std::shared_future<void> future;
    return future;
}
void waitFor(std::shared_future<void>& (*which)()) {
    std::shared_future<void> pending;
    {
        const std::lock_guard lock(backgroundMutex());
        pending = which();
    }
    if (pending.valid())
        pending.wait();
}

QFont systemFontAt(qreal size, qreal dpi) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setWeight(QFont::Normal);
    return sized(font, size, dpi);
}

QFont baskervilleAt(const QString& family, qreal size, qreal fallbackSize, bool italic, qreal dpi) {
    if (family.isEmpty())
        return systemFontAt(fallbackSize, dpi);
    QFont font(family);
    font.setItalic(italic);
    font.setWeight(QFont::Normal);
    return sized(font, size, dpi);
}

int measureOverhang(const QFont& font) {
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
    return int(std::ceil(reach));
}

std::mutex& overhangMutex() {
    static std::mutex mutex;
    return mutex;
}
QHash<QString, int>& knownOverhangs() {
    static QHash<QString, int> known;
    return known;
}

} // namespace

namespace CardFonts {

QString baskervilleFamily() {
    waitFor(configuration);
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
    return baskervilleAt(baskervilleFamily(), size, fallbackSize, italic, logicalDpi());
}

QFont systemFont(qreal size) {
    return systemFontAt(size, logicalDpi());
}

QFont textFont() {
    return baskerville(textSize, textFallbackSize);
}

int inkOverhang(const QFont& font) {
    waitFor(preparation);
    const QString key = font.key();
    {
        const std::lock_guard lock(overhangMutex());
        if (const auto it = knownOverhangs().constFind(key); it != knownOverhangs().cend())
            return *it;
    }
    const int overhang = measureOverhang(font);
    const std::lock_guard lock(overhangMutex());
    knownOverhangs().insert(key, overhang);
    return overhang;
}

void loadConfigurationInBackground() {
    const std::lock_guard lock(backgroundMutex());
    if (!configuration().valid())
        configuration() = std::async(std::launch::async, [] { FcInit(); }).share();
}

void prepareInBackground() {
    // The screen is the main thread's to ask.
    const qreal dpi = logicalDpi();
    const std::lock_guard lock(backgroundMutex());
    if (preparation().valid())
        return;
    preparation() = std::async(std::launch::async, [dpi] {
                        const QFont font = baskervilleAt(baskervilleFamily(), textSize,
                                                         textFallbackSize, false, dpi);
                        const int overhang = measureOverhang(font);
                        const std::lock_guard lock(overhangMutex());
                        knownOverhangs().insert(font.key(), overhang);
                    }).share();
}

void finishBackgroundWork() {
    waitFor(configuration);
    waitFor(preparation);
}

} // namespace CardFonts
