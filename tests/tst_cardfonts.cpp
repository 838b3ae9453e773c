#include "CardFonts.h"

#include <QGuiApplication>
#include <QtTest>

// The start measures the card's face on a worker while the main thread goes
// on; what the card then gets must be what the main thread would measure.
class TestCardFonts final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void preparedOverhangMatchesMainThread() {
        CardFonts::loadConfigurationInBackground();
        CardFonts::prepareInBackground();
        // Asked again, nothing starts beside what runs.
        CardFonts::loadConfigurationInBackground();
        CardFonts::prepareInBackground();

        const QFont font = CardFonts::textFont();
        const int prepared = CardFonts::inkOverhang(font);
        // The same face and size under another cache key: measured here.
        QFont twin = font;
        twin.setStyleStrategy(QFont::PreferQuality);
        QVERIFY(twin.key() != font.key());
        QCOMPARE(prepared, CardFonts::inkOverhang(twin));
        QCOMPARE(font, CardFonts::baskerville(17, 16));
    }
};

QTEST_MAIN(TestCardFonts)
#include "tst_cardfonts.moc"
