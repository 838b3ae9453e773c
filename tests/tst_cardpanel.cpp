#include "CardPanel.h"
#include "ManualAnimationDriver.h"
#include "UserDefaults.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantAnimation>

using Screens = QList<CardPanel::ScreenArea>;
Q_DECLARE_METATYPE(Screens)

class TestCardPanel final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void windowIsAFramelessFloatingTool();
    void centredOrigin_data();
    void centredOrigin();
    void originOnSomeScreen_data();
    void originOnSomeScreen();
    void savedOrigin_data();
    void savedOrigin();
    void placementUsesSavedOriginOrCentres();
    void movesAreStoredAndSurviveARestart();
    void shakeOffsets_data();
    void shakeOffsets();
    void shakeSwingsAndComesToRest();
    void repeatedShakesKeepTheRestPosition();

private:
    ManualAnimationDriver m_animations;
};

namespace {
const Screens oneScreen{{QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875)}};
const Screens twoScreens{{QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 800)},
                         {QRect(1440, 0, 1920, 1080), QRect(1440, 0, 1920, 1040)}};

void storeOrigin(UserDefaults& defaults, const QVariant& value) {
    defaults.setValue(CardPanel::lastOriginKey, value);
}
} // namespace

void TestCardPanel::windowIsAFramelessFloatingTool() {
    QTemporaryDir dir;
    UserDefaults defaults(dir.path());
    CardPanel panel(defaults);
    const Qt::WindowFlags flags = panel.windowFlags();
    QVERIFY(flags.testFlag(Qt::Tool));
    QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
    QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(!flags.testFlag(Qt::X11BypassWindowManagerHint));
    QVERIFY(panel.testAttribute(Qt::WA_TranslucentBackground));
    QCOMPARE(panel.windowTitle(), QStringLiteral("Cardwick"));
    QVERIFY(!panel.isVisible());
    // The card's rectangle is 460 by 280 whatever margin the shadow adds.
    QCOMPARE(panel.cardGeometry().size(), QSize(460, 280));
    QCOMPARE(panel.size(),
             QSize(460 + 2 * CardPanel::shadowMargin, 280 + 2 * CardPanel::shadowMargin));
}

void TestCardPanel::centredOrigin_data() {
    QTest::addColumn<Screens>("screens");
    QTest::addColumn<int>("primary");
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<QPointF>("expected");
    // Centre of the visible area (y 25..900): (720, 462.5).
    QTest::newRow("one screen") << oneScreen << 0 << QPoint(10, 10) << QPointF(490, 322.5);
    QTest::newRow("pointer on the second")
        << twoScreens << 0 << QPoint(2000, 500) << QPointF(1440 + 960 - 230, 520 - 140);
    QTest::newRow("left edge belongs to the screen")
        << twoScreens << 0 << QPoint(1440, 0) << QPointF(1440 + 960 - 230, 520 - 140);
    QTest::newRow("right edge does not")
        << twoScreens << 1 << QPoint(1439, 899) << QPointF(490, 425 - 140);
    QTest::newRow("off every screen: the primary")
        << twoScreens << 1 << QPoint(-50, -50) << QPointF(1440 + 960 - 230, 520 - 140);
    QTest::newRow("no primary: the first")
        << twoScreens << -1 << QPoint(-50, -50) << QPointF(490, 425 - 140);
}

void TestCardPanel::centredOrigin() {
    QFETCH(Screens, screens);
    QFETCH(int, primary);
    QFETCH(QPoint, pointer);
    QFETCH(QPointF, expected);
    QCOMPARE(CardPanel::centeredOrigin(pointer, screens, primary),
             std::optional<QPointF>(expected));
    QCOMPARE(CardPanel::centeredOrigin(pointer, Screens(), primary), std::nullopt);
}

void TestCardPanel::originOnSomeScreen_data() {
    QTest::addColumn<Screens>("screens");
    QTest::addColumn<QPointF>("origin");
    QTest::addColumn<bool>("onScreen");
    QTest::newRow("inside") << oneScreen << QPointF(100, 100) << true;
    QTest::newRow("far away") << oneScreen << QPointF(5000, 5000) << false;
    QTest::newRow("partly off, still overlapping") << oneScreen << QPointF(1300, 800) << true;
    QTest::newRow("touching the right edge only") << oneScreen << QPointF(1440, 100) << false;
    QTest::newRow("left of the screen by the card's width")
        << oneScreen << QPointF(-460, 100) << false;
    QTest::newRow("over the menu bar only") << oneScreen << QPointF(0, -255) << false;
    QTest::newRow("second screen") << twoScreens << QPointF(2500, 500) << true;
    QTest::newRow("no screens") << Screens() << QPointF(0, 0) << false;
}

void TestCardPanel::originOnSomeScreen() {
    QFETCH(Screens, screens);
    QFETCH(QPointF, origin);
    QFETCH(bool, onScreen);
    QCOMPARE(CardPanel::originIsOnSomeScreen(origin, screens), onScreen);
}

void TestCardPanel::savedOrigin_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<std::optional<QPointF>>("expected");
    const auto map = [](std::initializer_list<std::pair<QString, QVariant>> items) {
        QVariantMap m;
        for (const auto& [k, v] : items)
            m.insert(k, v);
        return QVariant(m);
    };
    QTest::newRow("nothing") << QVariant() << std::optional<QPointF>();
    QTest::newRow("point") << map({{u"x"_qs, 12.5}, {u"y"_qs, 40.0}})
                           << std::optional<QPointF>(QPointF(12.5, 40));
    QTest::newRow("extra number key") << map({{u"x"_qs, 1.0}, {u"y"_qs, 2.0}, {u"z"_qs, 3.0}})
                                      << std::optional<QPointF>(QPointF(1, 2));
    QTest::newRow("missing y") << map({{u"x"_qs, 10.0}}) << std::optional<QPointF>();
    QTest::newRow("string value") << map({{u"x"_qs, u"10"_qs}, {u"y"_qs, 2.0}})
                                  << std::optional<QPointF>();
    QTest::newRow("non-number extra")
        << map({{u"x"_qs, 1.0}, {u"y"_qs, 2.0}, {u"note"_qs, true}}) << std::optional<QPointF>();
    QTest::newRow("not a dictionary") << QVariant(u"10,20"_qs) << std::optional<QPointF>();
}

void TestCardPanel::savedOrigin() {
    QFETCH(QVariant, stored);
    QFETCH(std::optional<QPointF>, expected);
    QTemporaryDir dir;
    {
        UserDefaults defaults(dir.path());
        if (stored.isValid())
            storeOrigin(defaults, stored);
    }
    // Read back from the file, as on the next launch.
    UserDefaults defaults(dir.path());
    QCOMPARE(CardPanel::loadSavedOrigin(defaults), expected);
}

void TestCardPanel::placementUsesSavedOriginOrCentres() {
    QTemporaryDir dir;
    UserDefaults defaults(dir.path());
    const QRectF visible(QGuiApplication::primaryScreen()->availableGeometry());
    const QPointF centred(visible.center().x() - 230, visible.center().y() - 140);

    storeOrigin(defaults, QVariantMap{{u"x"_qs, 5000.0}, {u"y"_qs, 5000.0}});
    CardPanel offScreen(defaults);
    QCOMPARE(offScreen.cardOrigin(), centred);
    // A stale value stays until the card really moves.
    QCOMPARE(CardPanel::loadSavedOrigin(defaults), std::optional<QPointF>(QPointF(5000, 5000)));

    storeOrigin(defaults, QVariantMap{{u"x"_qs, 10.0}});
    CardPanel malformed(defaults);
    QCOMPARE(malformed.cardOrigin(), centred);

    storeOrigin(defaults, QVariantMap{{u"x"_qs, 100.0}, {u"y"_qs, 120.0}});
    CardPanel saved(defaults);
    QCOMPARE(saved.cardOrigin(), QPointF(100, 120));
}

void TestCardPanel::movesAreStoredAndSurviveARestart() {
    QTemporaryDir dir;
    {
        UserDefaults defaults(dir.path());
        CardPanel panel(defaults);
        int reported = 0;
        panel.onMoved = [&] { ++reported; };
        panel.present();
        panel.setCardOrigin(QPointF(200, 150));
        QCoreApplication::processEvents();
        QVERIFY(reported >= 1);
        QCOMPARE(CardPanel::loadSavedOrigin(defaults), std::optional<QPointF>(QPointF(200, 150)));
        panel.hide();
        QVERIFY(!panel.isVisible());
    }
    UserDefaults defaults(dir.path());
    CardPanel again(defaults);
    QCOMPARE(again.cardOrigin(), QPointF(200, 150));
    again.present();
    QCOMPARE(again.cardOrigin(), QPointF(200, 150));
}

void TestCardPanel::shakeOffsets_data() {
    QTest::addColumn<double>("progress");
    QTest::addColumn<double>("offset");
    QTest::newRow("start") << 0.0 << 0.0;
    QTest::newRow("first key") << 0.2 << -6.0;
    QTest::newRow("second key") << 0.4 << 6.0;
    QTest::newRow("third key") << 0.6 << -3.5999999999999996;
    QTest::newRow("fourth key") << 0.8 << 3.5999999999999996;
    QTest::newRow("end") << 1.0 << 0.0;
    QTest::newRow("between, linear") << 0.1 << -3.0;
    QTest::newRow("past the end") << 1.5 << 0.0;
}

void TestCardPanel::shakeOffsets() {
    QFETCH(double, progress);
    QFETCH(double, offset);
    QVERIFY(qAbs(CardPanel::shakeOffset(progress) - offset) < 1e-9);
}

void TestCardPanel::shakeSwingsAndComesToRest() {
    QTemporaryDir dir;
    UserDefaults defaults(dir.path());
    CardPanel panel(defaults);
    panel.present();
    panel.setCardOrigin(QPointF(300, 200));
    QCoreApplication::processEvents();
    int reported = 0;
    panel.onMoved = [&] { ++reported; };
    auto* animation = panel.findChild<QVariantAnimation*>();
    QVERIFY(animation);
    QCOMPARE(animation->duration(), 220);
    // Ease-out: ahead of linear early on, and arriving at 1.
    QVERIFY(animation->easingCurve().valueForProgress(0.25) > 0.3);
    QCOMPARE(animation->easingCurve().valueForProgress(1.0), 1.0);

    double minX = 1e9, maxX = -1e9;
    QObject::connect(animation, &QVariantAnimation::valueChanged, &panel, [&] {
        minX = std::min(minX, panel.cardOrigin().x());
        maxX = std::max(maxX, panel.cardOrigin().x());
        QCOMPARE(panel.cardOrigin().y(), 200.0);
    });
    panel.shake();
    QVERIFY(panel.isShaking());
    m_animations.advance(CardPanel::shakeDurationMs - 20);
    QVERIFY(panel.isShaking());
    m_animations.advance(40);
    QVERIFY(!panel.isShaking());
    QCOMPARE(panel.cardOrigin(), QPointF(300, 200));
    QVERIFY(minX < 300 && minX >= 294);
    QVERIFY(maxX > 300 && maxX <= 306);
    // The frames of the shake are neither reported nor stored.
    QCOMPARE(CardPanel::loadSavedOrigin(defaults), std::optional<QPointF>(QPointF(300, 200)));
    QVERIFY(reported <= 1);
}

void TestCardPanel::repeatedShakesKeepTheRestPosition() {
    QTemporaryDir dir;
    UserDefaults defaults(dir.path());
    CardPanel panel(defaults);
    panel.present();
    panel.setCardOrigin(QPointF(300, 200));
    for (int i = 0; i < 5; ++i) {
        panel.shake();
        m_animations.advance(30); // mid-swing, away from the rest position
    }
    m_animations.advance(CardPanel::shakeDurationMs);
    QVERIFY(!panel.isShaking());
    QCOMPARE(panel.cardOrigin(), QPointF(300, 200));
}

QTEST_MAIN(TestCardPanel)
#include "tst_cardpanel.moc"
