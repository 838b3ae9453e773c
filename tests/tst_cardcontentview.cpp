#include "Appearance.h"
#include "BoundedTextView.h"
#include "CardColors.h"
#include "CardContentView.h"
#include "GridButton.h"
#include "PinIndicator.h"

#include <QDir>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

namespace {

void sendEnter(QWidget* w, QPoint local) {
    QEnterEvent e{QPointF(local), QPointF(local), QPointF(w->mapToGlobal(local))};
    QCoreApplication::sendEvent(w, &e);
}
void sendLeave(QWidget* w) {
    QEvent e(QEvent::Leave);
    QCoreApplication::sendEvent(w, &e);
}
void sendMove(QWidget* w, QPoint local) {
    QMouseEvent e{QEvent::MouseMove, QPointF(local), QPointF(w->mapToGlobal(local)),
                  Qt::NoButton,      Qt::NoButton,   Qt::NoModifier};
    QCoreApplication::sendEvent(w, &e);
}

// A shown card face whose pointer-at-show lies outside it, so that the first
// event counts.
struct Face {
    CardContentView view;
    Face() {
        view.show();
        sendLeave(&view);
        QTRY_COMPARE(view.gridButtonOpacity(), 0.0);
    }
};

} // namespace

class TestCardContentView final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { AppearanceMonitor::instance().setOverride(std::nullopt); }
    void geometry_data();
    void geometry();
    void construction();
    void gridButtonClick();
    void pointerFadesTheButtonInAndIdleFadesItOut();
    void leavingCancelsTheTimer();
    void cardShownUnderARestingPointerStaysFaded();
    void fadeTakesOverMidway();
    void colorsFollowTheAppearance_data();
    void colorsFollowTheAppearance();
    void linesAreDrawnWhole_data();
    void linesAreDrawnWhole();
    void pressesOnTheMarginReachTheCard_data();
    void pressesOnTheMarginReachTheCard();
};

void TestCardContentView::geometry_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("text");
    QTest::addColumn<QRect>("button");
    QTest::addColumn<QRect>("pin");
    // Qt's y grows downwards: 8 in from the bottom is y 252..272 on a 280 card.
    QTest::newRow("standard card") << QSize(460, 280) << QRect(22, 22, 416, 236)
                                   << QRect(432, 252, 20, 20) << QRect(442, 10, 8, 8);
    QTest::newRow("other size keeps the insets") << QSize(300, 200) << QRect(22, 22, 256, 156)
                                                 << QRect(272, 172, 20, 20) << QRect(282, 10, 8, 8);
}

void TestCardContentView::geometry() {
    QFETCH(QSize, size);
    QFETCH(QRect, text);
    QFETCH(QRect, button);
    QFETCH(QRect, pin);
    CardContentView view;
    view.resize(size);
    view.show();
    // The lines lie in the text area; the view reaches beyond it by the room
    // for ink outside the line boxes, and its viewport holds the whole bound.
    BoundedTextView* textView = view.textView();
    const int room = textView->inkMargin();
    QCOMPARE(textView->geometry(), text.adjusted(-room, -room, room, room + 1));
    QCOMPARE(textView->document()->documentMargin(), double(room));
    const QRect viewport(textView->viewport()->mapTo(&view, QPoint()),
                         textView->viewport()->size());
    QCOMPARE(viewport.topLeft() + QPoint(room, room),
             text.topLeft() + QPoint(BoundedTextView::linePadding, 0));
    QVERIFY(viewport.contains(
        text.adjusted(BoundedTextView::linePadding, 0, -BoundedTextView::linePadding, 1)));
    QCOMPARE(view.gridButton()->geometry(), button);
    QCOMPARE(view.pinIndicator()->geometry(), pin);
    // Back to front: text view, pin dot, grid button.
    const QObjectList children = view.children();
    QVERIFY(children.indexOf(view.textView()) < children.indexOf(view.pinIndicator()));
    QVERIFY(children.indexOf(view.pinIndicator()) < children.indexOf(view.gridButton()));
}

void TestCardContentView::construction() {
    CardContentView view;
    QCOMPARE(view.size(), QSize(460, 280));
    QCOMPARE(view.textView()->maxVisibleHeight, 236.0);
    QCOMPARE(view.gridButton()->toolTip(), QStringLiteral("Show all cards"));
    QCOMPARE(view.gridButton()->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(view.gridButtonOpacity(), 0.0);
    QVERIFY(view.pinIndicator()->isHidden());
    QVERIFY(!view.isIdleTimerActive());
    QVERIFY(!view.autoFillBackground());
    view.setPinVisible(true);
    QVERIFY(!view.pinIndicator()->isHidden());
}

void TestCardContentView::gridButtonClick() {
    CardContentView view;
    view.show();
    // Faded out, no callback: a click does nothing and breaks nothing.
    QTest::mouseClick(view.gridButton(), Qt::LeftButton);
    int taps = 0;
    view.onGridButtonTapped = [&] { ++taps; };
    QTest::mouseClick(view.gridButton(), Qt::LeftButton);
    QCOMPARE(taps, 1);
    // The button takes no keyboard focus away from the text.
    QCOMPARE(view.gridButton()->focusPolicy(), Qt::NoFocus);
}

void TestCardContentView::pointerFadesTheButtonInAndIdleFadesItOut() {
    Face f;
    sendEnter(&f.view, QPoint(100, 100));
    QVERIFY(f.view.isIdleTimerActive());
    QTRY_COMPARE_WITH_TIMEOUT(f.view.gridButtonOpacity(), 1.0, 600);
    // Movement over the text view counts too, and re-arms the timer.
    QTest::qWait(600);
    sendMove(f.view.textView()->viewport(), QPoint(50, 50));
    QTest::qWait(600);
    QCOMPARE(f.view.gridButtonOpacity(), 1.0);
    QVERIFY(f.view.isIdleTimerActive());
    // Resting: out after 1.0 s, over 0.18 s.
    QTRY_VERIFY_WITH_TIMEOUT(f.view.gridButtonOpacity() < 1.0, 1500);
    QTRY_COMPARE_WITH_TIMEOUT(f.view.gridButtonOpacity(), 0.0, 600);
    QVERIFY(!f.view.isIdleTimerActive());
}

void TestCardContentView::leavingCancelsTheTimer() {
    Face f;
    sendMove(&f.view, QPoint(10, 10));
    QTRY_COMPARE_WITH_TIMEOUT(f.view.gridButtonOpacity(), 1.0, 600);
    sendLeave(&f.view);
    QVERIFY(!f.view.isIdleTimerActive());
    QTRY_COMPARE_WITH_TIMEOUT(f.view.gridButtonOpacity(), 0.0, 600);
    // Back in before the old timer would have run out: it never fires early.
    QTest::qWait(500);
    sendMove(&f.view, QPoint(20, 20));
    QTest::qWait(700); // 1.2 s after the first movement
    QCOMPARE(f.view.gridButtonOpacity(), 1.0);
}

void TestCardContentView::cardShownUnderARestingPointerStaysFaded() {
    CardContentView view;
    view.move(0, 0);
    QCursor::setPos(view.mapToGlobal(QPoint(100, 100)));
    view.show();
    sendEnter(&view, view.mapFromGlobal(QCursor::pos()));
    sendMove(&view, view.mapFromGlobal(QCursor::pos()));
    QTest::qWait(250);
    QCOMPARE(view.gridButtonOpacity(), 0.0);
    QVERIFY(!view.isIdleTimerActive());
    sendMove(&view, view.mapFromGlobal(QCursor::pos()) + QPoint(3, 0));
    QTRY_COMPARE_WITH_TIMEOUT(view.gridButtonOpacity(), 1.0, 600);
}

void TestCardContentView::fadeTakesOverMidway() {
    Face f;
    sendMove(&f.view, QPoint(10, 10));
    // Put the fade-in half-way, and leave before the event loop moves it on,
    // whatever the machine's pace.
    QCoreApplication::processEvents(); // what the synthetic move queued
    auto* fade = f.view.findChild<QPropertyAnimation*>();
    QVERIFY(fade);
    fade->setCurrentTime(fade->duration() / 2);
    const qreal midway = f.view.gridButtonOpacity();
    QVERIFY(midway > 0.0 && midway < 1.0);
    sendLeave(&f.view);
    // Fading back from where it was, not jumping to 1 first.
    QCOMPARE(f.view.gridButtonOpacity(), midway);
    QTRY_COMPARE_WITH_TIMEOUT(f.view.gridButtonOpacity(), 0.0, 600);
}

void TestCardContentView::colorsFollowTheAppearance_data() {
    QTest::addColumn<Appearance>("appearance");
    QTest::addColumn<QColor>("cream");
    QTest::addColumn<QColor>("ink");
    QTest::addColumn<QColor>("yellow");
    QTest::newRow("light") << Appearance::Light << QColor::fromRgbF(0.996f, 0.988f, 0.948f)
                           << QColor::fromRgbF(0.137f, 0.118f, 0.09f) << QColor(0xFF, 0xCC, 0x00);
    QTest::newRow("dark") << Appearance::Dark << QColor::fromRgbF(0.13f, 0.112f, 0.082f)
                          << QColor::fromRgbF(0.94f, 0.92f, 0.86f) << QColor(0xFF, 0xD6, 0x0A);
}

void TestCardContentView::colorsFollowTheAppearance() {
    QFETCH(Appearance, appearance);
    QFETCH(QColor, cream);
    QFETCH(QColor, ink);
    QFETCH(QColor, yellow);
    QCOMPARE(CardColors::cardCream().cgColor(appearance), cream);
    QCOMPARE(CardColors::cardInk().cgColor(appearance), ink);
    QCOMPARE(CardColors::cardInk().withAlpha(0.55).cgColor(appearance).alphaF(), 0.55f);
    // A view built under the other appearance re-colours when it changes.
    AppearanceMonitor::instance().setOverride(appearance == Appearance::Dark ? Appearance::Light
                                                                             : Appearance::Dark);
    CardContentView view;
    AppearanceMonitor::instance().setOverride(appearance);
    QCOMPARE(view.pinIndicator()->color(), yellow);
    QCOMPARE(view.textView()->palette().color(QPalette::Text), ink);
}

void TestCardContentView::linesAreDrawnWhole_data() {
    QTest::addColumn<QString>("sample");
    QTest::addColumn<bool>("above");
    QTest::newRow("marks above the capitals")
        << QStringLiteral("Über Öl Ärger Ångström Éte") << true;
    QTest::newRow("tails below the baseline") << QStringLiteral("gjpqy Çedilla Şq") << false;
}

// The same words on the first line, in the middle and on the last line that
// fits leave the same ink above the cap height (accents) or below the
// baseline (tails): the card cuts nothing off its first or last line.
void TestCardContentView::linesAreDrawnWhole() {
    QFETCH(QString, sample);
    QFETCH(bool, above);
    AppearanceMonitor::instance().setOverride(Appearance::Light);
    CardContentView view;
    view.show();
    BoundedTextView* text = view.textView();
    text->setCursorWidth(0); // no caret in the probe
    auto card = [&](int n) { // the sample on lines 1, n / 2 and n; "x" between
        QStringList lines(n, QStringLiteral("x"));
        lines.first() = lines[n / 2] = lines.last() = sample;
        return lines.join(QLatin1Char('\n'));
    };
    int n = 3;
    for (text->replaceText(card(n + 1));
         text->measuredHeight() <= text->maxVisibleHeight + BoundedTextView::overflowTolerance;
         text->replaceText(card(n + 1)))
        ++n;
    text->replaceText(card(n));
    text->rebaseline();
    QVERIFY(n > 5);

    const QImage image = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QString dir = QDir::temp().filePath(QStringLiteral("cardwick-renders"));
    QDir().mkpath(dir);
    image.save(QDir(dir).filePath(
        QStringLiteral("lines-whole-%1.png").arg(QLatin1String(QTest::currentDataTag()))));

    const int paper = qGray(image.pixel(1, 1));
    const QFontMetricsF metrics(text->document()->defaultFont());
    const QTextDocument* doc = text->document();
    // Ink in the band above the cap height, or below the baseline, of a line;
    // the first line's top is the text area's top edge, and "x" leaves no ink
    // in either band of its neighbours.
    auto inkOf = [&](int line) {
        const double top = doc->findBlockByNumber(line).layout()->position().y() -
                           doc->firstBlock().layout()->position().y();
        // Up to where the line above ends, down to where the line below begins.
        const double lineTop = CardContentView::margin + top;
        const double baseline = lineTop + metrics.ascent();
        const double cap = baseline - metrics.capHeight();
        const int from =
            above ? int(std::floor(lineTop - metrics.descent())) + 1 : int(std::ceil(baseline)) + 1;
        const int to =
            above ? int(std::floor(cap)) - 1
                  : int(std::floor(baseline + metrics.descent() + metrics.capHeight() / 3));
        qint64 ink = 0;
        for (int y = std::max(0, from); y <= std::min(image.height() - 1, to); ++y) {
            for (int x = 0; x < image.width(); ++x)
                ink += std::max(0, paper - qGray(image.pixel(x, y)));
        }
        return ink;
    };
    const qint64 middle = inkOf(n / 2);
    QVERIFY2(middle > 0,
             "no ink in the band of the middle line: the probe looks in the wrong place");
    QCOMPARE_GE(inkOf(0), middle * 9 / 10);
    QCOMPARE_GE(inkOf(n - 1), middle * 9 / 10);
}

void TestCardContentView::pressesOnTheMarginReachTheCard_data() {
    QTest::addColumn<QPoint>("at"); // on the face
    QTest::addColumn<bool>("reachesTheCard");
    const int m = CardContentView::margin;
    QTest::newRow("above the first line") << QPoint(m + 60, m - 3) << true;
    QTest::newRow("left of the text") << QPoint(m + 2, m + 40) << true;
    QTest::newRow("below the last line") << QPoint(m + 60, 280 - m + 2) << true;
    QTest::newRow("on the text") << QPoint(m + 60, m + 6) << false;
}

// The card is dragged by its margin (the panel takes the presses that no
// view takes); the room kept for accents must not take that away.
void TestCardContentView::pressesOnTheMarginReachTheCard() {
    QFETCH(QPoint, at);
    QFETCH(bool, reachesTheCard);
    struct Card final : QWidget {
        int presses = 0;
        void mousePressEvent(QMouseEvent* event) override {
            ++presses;
            event->accept();
        }
    } card;
    auto* face = new CardContentView(&card);
    card.resize(face->size());
    card.show();
    face->textView()->replaceText(QStringLiteral("Über Öl Ärger"));
    const TextRange before = face->textView()->selectedRange();
    QWidget* target = card.childAt(at);
    QVERIFY(target);
    sendMove(target, target->mapFrom(&card, at));
    QCOMPARE(target->cursor().shape(), reachesTheCard ? Qt::ArrowCursor : Qt::IBeamCursor);
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(&card, at));
    QCOMPARE(card.presses, reachesTheCard ? 1 : 0);
    if (reachesTheCard)
        QCOMPARE(face->textView()->selectedRange(), before);
}

QTEST_MAIN(TestCardContentView)
#include "tst_cardcontentview.moc"
