/*
 * Compares the card's three easing curves with a cubic Bézier solved in the test itself. Each data
 * row pairs a curve with the two control points expected of it; the test then checks both ends and
 * samples the span between in steps of 0.05.
 */
#include "CardCurves.h"

#include <QtTest>

namespace {
// The progress of a cubic Bézier timing curve with control points (x1, y1)
// and (x2, y2) at time x, found by bisection on the curve's parameter.
qreal bezierAt(qreal x1, qreal y1, qreal x2, qreal y2, qreal x) {
    // The end points are fixed at 0 and 1, so the first Bernstein term vanishes and the last is
    // plain t cubed.
    auto coordinate = [](qreal a, qreal b, qreal t) {
        const qreal u = 1 - t;
        return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
    };
    qreal lo = 0, hi = 1;
    // Relies on x growing with t, as it does for x1 and x2 within 0..1: where the middle falls
    // short of x, the lower bound moves up.
    for (int i = 0; i < 60; ++i) {
        const qreal mid = (lo + hi) / 2;
        (coordinate(x1, x2, mid) < x ? lo : hi) = mid;
    }
    return coordinate(y1, y2, (lo + hi) / 2);
}
} // namespace

class TestCardCurves final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void curves_data();
    void curves();
};

void TestCardCurves::curves_data() {
    QTest::addColumn<QEasingCurve>("curve");
    QTest::addColumn<QPointF>("first");
    QTest::addColumn<QPointF>("second");
    QTest::newRow("ease-in") << CardCurves::easeIn() << QPointF(0.42, 0) << QPointF(1, 1);
    QTest::newRow("ease-in-ease-out")
        << CardCurves::easeInEaseOut() << QPointF(0.42, 0) << QPointF(0.58, 1);
    QTest::newRow("ease-out") << CardCurves::easeOut() << QPointF(0, 0) << QPointF(0.58, 1);
}

void TestCardCurves::curves() {
    QFETCH(QEasingCurve, curve);
    QFETCH(QPointF, first);
    QFETCH(QPointF, second);
    QCOMPARE(curve.valueForProgress(0), 0.0);
    QCOMPARE(curve.valueForProgress(1), 1.0);
    for (qreal x = 0.05; x < 1; x += 0.05) {
        const qreal expected = bezierAt(first.x(), first.y(), second.x(), second.y(), x);
        QVERIFY2(std::abs(curve.valueForProgress(x) - expected) < 0.005,
                 qPrintable(QStringLiteral("at %1: %2, not %3")
                                .arg(x)
                                .arg(curve.valueForProgress(x))
                                .arg(expected)));
    }
}

QTEST_APPLESS_MAIN(TestCardCurves)
#include "tst_cardcurves.moc"
