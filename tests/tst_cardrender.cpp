// Renders the card in light and dark to PNG files for a reviewer to look at
// (CARDWICK_RENDER_DIR, or the build's renders/ folder), and checks the
// pixels that matter.
#include "BoundedTextView.h"
#include "CardColors.h"
#include "CardContentView.h"
#include "CardPanel.h"
#include "GridButton.h"
#include "RootContainer.h"
#include "ToastView.h"
#include "UserDefaults.h"
#include "window/NullWindowSystem.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Card {
    QTemporaryDir config;
    UserDefaults defaults{config.path()};
    NullWindowSystem windowSystem;
    CardPanel panel{defaults, windowSystem};
    CardContentView* face = new CardContentView;
    QWidget* grid = new QWidget;
    ToastView* toast = new ToastView;
    RootContainer* root = new RootContainer(face, grid, toast);
    Card() {
        panel.setContent(root);
        grid->hide();
    }
    QImage render() {
        QCoreApplication::processEvents();
        return panel.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    }
    QPoint card(int x, int y) const { // a point of the card in the rendering
        return QPoint(CardPanel::shadowMargin + x, CardPanel::shadowMargin + y);
    }
};

QString renderDir() {
    const QString dir = qEnvironmentVariableIsSet("CARDWICK_RENDER_DIR")
                            ? qEnvironmentVariable("CARDWICK_RENDER_DIR")
                            : QStringLiteral(CARDWICK_RENDER_DIR);
    QDir().mkpath(dir);
    return dir;
}

int distance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
           std::abs(a.blue() - b.blue());
}

const QString sampleText = QStringLiteral(
    "Call the framer about the “Harbor at Dusk” print — Thursday before noon.\n"
    "Buy: linen thread, two brass hinges, beeswax.\n\nAsk Margo whether the recieve desk opens "
    "at eight.");

} // namespace

class TestCardRender final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { AppearanceMonitor::instance().setOverride(std::nullopt); }
    void cardFace_data();
    void cardFace();
    void toast_data();
    void toast();
};

void TestCardRender::cardFace_data() {
    QTest::addColumn<Appearance>("appearance");
    QTest::newRow("light") << Appearance::Light;
    QTest::newRow("dark") << Appearance::Dark;
}

void TestCardRender::cardFace() {
    QFETCH(Appearance, appearance);
    AppearanceMonitor::instance().setOverride(appearance);
    Card c;
    c.face->textView()->replaceText(sampleText);
    c.face->setPinVisible(true);
    c.face->gridButton()->setOpacity(1.0);
    const QImage image = c.render();
    const QString name =
        appearance == Appearance::Dark ? u"card-dark.png"_qs : u"card-light.png"_qs;
    QVERIFY(image.save(QDir(renderDir()).filePath(name)));

    const QColor cream = CardColors::cardCream().cgColor(appearance);
    const QColor ink = CardColors::cardInk().cgColor(appearance);
    // Paper inside the card, away from text.
    QVERIFY(distance(image.pixelColor(c.card(230, 270)), cream) < 6);
    // The corner is cut away: what is there is shadow, not paper.
    QVERIFY(image.pixelColor(c.card(0, 0)).alpha() < 100);
    // The pin dot is yellow.
    QVERIFY(distance(image.pixelColor(c.card(446, 14)),
                     CardColors::systemYellow().cgColor(appearance)) < 12);
    // The grid button's top-left square carries ink.
    const QColor square = image.pixelColor(c.card(432 + 4, 252 + 4));
    QVERIFY(distance(square, cream) > 60);
    QVERIFY(distance(square, ink) < distance(square, cream));
    // Some text was drawn in ink in the first line.
    bool inked = false;
    for (int x = 30; x < 300 && !inked; ++x)
        for (int y = 24; y < 44 && !inked; ++y)
            inked = distance(image.pixelColor(c.card(x, y)), ink) < 60;
    QVERIFY(inked);
}

void TestCardRender::toast_data() {
    cardFace_data();
}

void TestCardRender::toast() {
    QFETCH(Appearance, appearance);
    AppearanceMonitor::instance().setOverride(appearance);
    Card c;
    c.face->textView()->replaceText(sampleText);
    c.toast->setText(QStringLiteral("Note saved"));
    c.root->setViewOpacity(c.face, 0.0);
    c.root->setViewOpacity(c.toast, 1.0);
    const QImage image = c.render();
    const QString name =
        appearance == Appearance::Dark ? u"toast-dark.png"_qs : u"toast-light.png"_qs;
    QVERIFY(image.save(QDir(renderDir()).filePath(name)));

    const QColor cream = CardColors::cardCream().cgColor(appearance);
    // The card's text is gone; the message sits on the middle line.
    QVERIFY(distance(image.pixelColor(c.card(40, 34)), cream) < 6);
    int marked = 0;
    for (int x = 150; x < 310; ++x)
        marked += distance(image.pixelColor(c.card(x, 140)), cream) > 40;
    QVERIFY(marked > 5);

    // Half-way through the cross-fade the composite shows both, faintly.
    c.root->setViewOpacity(c.face, 0.5);
    c.root->setViewOpacity(c.toast, 0.5);
    QVERIFY(c.root->isCompositing());
    const QImage half = c.render();
    QVERIFY(half.save(QDir(renderDir())
                          .filePath(appearance == Appearance::Dark ? u"crossfade-dark.png"_qs
                                                                   : u"crossfade-light.png"_qs)));
}

QTEST_MAIN(TestCardRender)
#include "tst_cardrender.moc"
