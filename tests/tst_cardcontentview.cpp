#include "Appearance.h"
#include "BoundedTextView.h"
#include "CardColors.h"
#include "CardContentView.h"
#include "GridButton.h"
#include "ManualAnimationDriver.h"
#include "PinIndicator.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QTest>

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
    explicit Face(ManualAnimationDriver& animations) {
        view.show();
        // The window system's own enter for the new window comes first.
        QCoreApplication::processEvents();
        sendLeave(&view);
        animations.advance(CardContentView::fadeMs);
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

private:
    ManualAnimationDriver m_animations;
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
    QCOMPARE(view.textView()->geometry(), text);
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
    Face f(m_animations);
    sendEnter(&f.view, QPoint(100, 100));
    QVERIFY(f.view.isIdleTimerActive());
    m_animations.advance(90);
    const qreal midway = f.view.gridButtonOpacity();
    QVERIFY(midway > 0.0 && midway < 1.0);
    m_animations.advance(110);
    QCOMPARE(f.view.gridButtonOpacity(), 1.0);
    // Movement over the text view counts too, and re-arms the timer.
    m_animations.advance(400);
    sendMove(f.view.textView()->viewport(), QPoint(50, 50));
    m_animations.advance(900);
    QCOMPARE(f.view.gridButtonOpacity(), 1.0);
    QVERIFY(f.view.isIdleTimerActive());
    // Resting: out 1.0 s after the last movement, over 0.18 s.
    m_animations.advance(200);
    QVERIFY(!f.view.isIdleTimerActive());
    const qreal fading = f.view.gridButtonOpacity();
    QVERIFY(fading > 0.0 && fading < 1.0);
    m_animations.advance(CardContentView::fadeMs);
    QCOMPARE(f.view.gridButtonOpacity(), 0.0);
}

void TestCardContentView::leavingCancelsTheTimer() {
    Face f(m_animations);
    sendMove(&f.view, QPoint(10, 10));
    m_animations.advance(200);
    QCOMPARE(f.view.gridButtonOpacity(), 1.0);
    sendLeave(&f.view);
    QVERIFY(!f.view.isIdleTimerActive());
    m_animations.advance(200);
    QCOMPARE(f.view.gridButtonOpacity(), 0.0);
    // Back in before the old timer would have run out: it never fires early.
    m_animations.advance(300);
    sendMove(&f.view, QPoint(20, 20));
    m_animations.advance(700); // 1.2 s after the first movement
    QCOMPARE(f.view.gridButtonOpacity(), 1.0);
    QVERIFY(f.view.isIdleTimerActive());
}

void TestCardContentView::cardShownUnderARestingPointerStaysFaded() {
    CardContentView view;
    view.move(0, 0);
    QCursor::setPos(view.mapToGlobal(QPoint(100, 100)));
    view.show();
    sendEnter(&view, view.mapFromGlobal(QCursor::pos()));
    sendMove(&view, view.mapFromGlobal(QCursor::pos()));
    m_animations.advance(250);
    QCOMPARE(view.gridButtonOpacity(), 0.0);
    QVERIFY(!view.isIdleTimerActive());
    sendMove(&view, view.mapFromGlobal(QCursor::pos()) + QPoint(3, 0));
    m_animations.advance(200);
    QCOMPARE(view.gridButtonOpacity(), 1.0);
}

void TestCardContentView::fadeTakesOverMidway() {
    Face f(m_animations);
    sendMove(&f.view, QPoint(10, 10));
    m_animations.advance(CardContentView::fadeMs / 2);
    const qreal midway = f.view.gridButtonOpacity();
    QVERIFY(midway > 0.0 && midway < 1.0);
    sendLeave(&f.view);
    // Fading back from where it was, not jumping to 1 first.
    QCOMPARE(f.view.gridButtonOpacity(), midway);
    m_animations.advance(16);
    QVERIFY(f.view.gridButtonOpacity() < midway);
    m_animations.advance(CardContentView::fadeMs);
    QCOMPARE(f.view.gridButtonOpacity(), 0.0);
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

QTEST_MAIN(TestCardContentView)
#include "tst_cardcontentview.moc"
