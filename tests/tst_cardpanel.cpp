/*
 * Exercises the floating card window: where it is placed, how a move is stored and read back, how
 * it shakes and what it asks of the window system around a show. The placement and shake functions
 * are static and run from data tables without a window; the other tests build real panels. Stored
 * origins live in a temporary directory made afresh for each run, so no test sees another's. The
 * window system is passed in, either the null one or a recorder that logs calls in order. Origins
 * are those of the card, not of the larger window with its shadow margin.
 */
#include "CardPanel.h"
#include "UserDefaults.h"
#include "window/NullWindowSystem.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantAnimation>
#include <QWindow>

using Screens = QList<CardPanel::ScreenArea>;
// Lets a screen list travel through a test data column, which holds its values as meta types.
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
    void asksTheWindowSystemAroundEveryShow();
    void shapedWhereNothingComposites_data();
    void shapedWhereNothingComposites();
    void worksWithTheToolkitAlone();

private:
    // Shared by the tests that don't look at the calls; as a member it outlives the panels, which
    // are locals of the test methods.
    NullWindowSystem m_windowSystem;
};

namespace {
// Each entry is the full screen followed by its visible part. Here the top 25 rows are taken,
// which leaves y 25..900.
const Screens oneScreen{{QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875)}};
const Screens twoScreens{{QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 800)},
                         {QRect(1440, 0, 1920, 1080), QRect(1440, 0, 1920, 1040)}};

// Writes under the panel's own key but past the panel, so a test can store values that a moved
// card would not.
void storeOrigin(UserDefaults& defaults, const QVariant& value) {
    defaults.setValue(CardPanel::lastOriginKey, value);
}

// Notes what the panel asks of the window system, in order, and answers
// whether a compositor runs as told.
class RecordingWindowSystem final : public WindowSystem {
public:
    RecordingWindowSystem() = default;
    Q_DISABLE_COPY_MOVE(RecordingWindowSystem)

    bool composited = true;
    // One line for each noted request, ending in the window's visibility at that moment, which is
    // how a test tells a request made before the show from one made after.
    QStringList calls;

    void setWindowClass(QWindow* window, const QByteArray& name) override {
        calls << u"class "_qs + QString::fromLatin1(name) + shown(window);
    }
    void setPanelStates(QWindow* window) override { calls << u"states"_qs + shown(window); }
    void activate(QWindow* window, const UserAction& action) override {
        // An empty token still leaves its separating space, so time 4242 without a token reads
        // "activate 4242  (shown)" with two spaces.
        calls << u"activate %1 %2"_qs.arg(action.x11Time)
                         .arg(QString::fromLatin1(action.activationToken)) +
                     shown(window);
    }
    // Leaves no entry in the list, so the expected sequences don't depend on how often the panel
    // asks.
    bool isComposited(QWindow*) const override { return composited; }
    void setInputRect(QWindow* window, const QRect& rect) override {
        calls << u"input %1,%2 %3x%4"_qs.arg(rect.x())
                         .arg(rect.y())
                         .arg(rect.width())
                         .arg(rect.height()) +
                     shown(window);
    }
    UserAction launchAction(const UserAction& carried) override { return carried; }
    void completeStartup(const QByteArray&) override {}

private:
    // Must be evaluated during the call: the same window may be hidden for one request and visible
    // for the next.
    static QString shown(QWindow* window) {
        if (!window)
            return u" (no window)"_qs;
        return window->isVisible() ? u" (shown)"_qs : u" (hidden)"_qs;
    }
};
} // namespace

void TestCardPanel::windowIsAFramelessFloatingTool() {
    QTemporaryDir dir;
    UserDefaults defaults(dir.path());
    CardPanel panel(defaults, m_windowSystem);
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
    // With a margin of 28 on each side the window comes to 516 by 336.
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
    // The second screen's visible area is 1920 by 1040 from (1440, 0), so its centre is (2400,
    // 520) and the card's origin (2170, 380).
    QTest::newRow("pointer on the second")
        << twoScreens << 0 << QPoint(2000, 500) << QPointF(1440 + 960 - 230, 520 - 140);
    QTest::newRow("left edge belongs to the screen")
        << twoScreens << 0 << QPoint(1440, 0) << QPointF(1440 + 960 - 230, 520 - 140);
    // x 1439 is the last column of the first screen. y 899 lies below its visible part, which ends
    // at 825, yet the pointer still counts as on it. The primary is the second screen, so a wrong
    // fallback would show as a different origin.
    QTest::newRow("right edge does not")
        << twoScreens << 1 << QPoint(1439, 899) << QPointF(490, 425 - 140);
    QTest::newRow("off every screen: the primary")
        << twoScreens << 1 << QPoint(-50, -50) << QPointF(1440 + 960 - 230, 520 - 140);
    // The index -1 names no screen, so the first entry is used: its visible centre is (720, 425),
    // which puts the card at (490, 285).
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
    // With no screens there is nothing to centre on, whatever the pointer and primary say, and the
    // result is empty rather than some default point.
    QCOMPARE(CardPanel::centeredOrigin(pointer, Screens(), primary), std::nullopt);
}

void TestCardPanel::originOnSomeScreen_data() {
    QTest::addColumn<Screens>("screens");
    QTest::addColumn<QPointF>("origin");
    QTest::addColumn<bool>("onScreen");
    QTest::newRow("inside") << oneScreen << QPointF(100, 100) << true;
    QTest::newRow("far away") << oneScreen << QPointF(5000, 5000) << false;
    // The card would reach to (1760, 1080), but 140 by 100 of it still lies on the screen, and an
    // overlap is enough.
    QTest::newRow("partly off, still overlapping") << oneScreen << QPointF(1300, 800) << true;
    // The card starts exactly where the screen ends, so the shared area has no width; a common
    // edge is not an overlap.
    QTest::newRow("touching the right edge only") << oneScreen << QPointF(1440, 100) << false;
    QTest::newRow("left of the screen by the card's width")
        << oneScreen << QPointF(-460, 100) << false;
    // At y -255 the 280 high card ends at 25, just where the visible area begins. It covers part
    // of the full screen but nothing visible, so the visible part is what decides.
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
    // Wraps the map in a QVariant so that the rows fit the column type, like the rows that hold no
    // map at all.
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
    // Text that looks like a number is not converted: one such coordinate discards the whole
    // origin.
    QTest::newRow("string value") << map({{u"x"_qs, u"10"_qs}, {u"y"_qs, 2.0}})
                                  << std::optional<QPointF>();
    // An extra key is tolerated while its value is a number, as in the row with z; a boolean
    // beside good coordinates discards them too.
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
        // An invalid variant stands for a key that was never written, so nothing is stored for it.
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
    // Taken as floating point because QRect::center() rounds to whole pixels: for y 25..900 it
    // gives 462, where the exact middle is 462.5.
    const QRectF visible(QGuiApplication::primaryScreen()->availableGeometry());
    const QPointF centred(visible.center().x() - 230, visible.center().y() - 140);

    // The saved origin is read when a panel is built, so each value has to be stored before its
    // panel. This one is meant to lie off every screen of the test machine.
    storeOrigin(defaults, QVariantMap{{u"x"_qs, 5000.0}, {u"y"_qs, 5000.0}});
    CardPanel offScreen(defaults, m_windowSystem);
    QCOMPARE(offScreen.cardOrigin(), centred);
    // A stale value stays until the card really moves.
    QCOMPARE(CardPanel::loadSavedOrigin(defaults), std::optional<QPointF>(QPointF(5000, 5000)));

    storeOrigin(defaults, QVariantMap{{u"x"_qs, 10.0}});
    CardPanel malformed(defaults, m_windowSystem);
    QCOMPARE(malformed.cardOrigin(), centred);

    storeOrigin(defaults, QVariantMap{{u"x"_qs, 100.0}, {u"y"_qs, 120.0}});
    CardPanel saved(defaults, m_windowSystem);
    QCOMPARE(saved.cardOrigin(), QPointF(100, 120));
}

void TestCardPanel::movesAreStoredAndSurviveARestart() {
    QTemporaryDir dir;
    {
        UserDefaults defaults(dir.path());
        CardPanel panel(defaults, m_windowSystem);
        int reported = 0;
        panel.onMoved = [&] { ++reported; };
        panel.present();
        panel.setCardOrigin(QPointF(200, 150));
        // Lets a pending move event reach the panel before the report and the stored value are
        // checked.
        QCoreApplication::processEvents();
        QVERIFY(reported >= 1);
        QCOMPARE(CardPanel::loadSavedOrigin(defaults), std::optional<QPointF>(QPointF(200, 150)));
        panel.hide();
        QVERIFY(!panel.isVisible());
    }
    // The first panel and its defaults are gone by now, so this origin can come from the directory
    // alone. Showing the card must then leave it where it was placed.
    UserDefaults defaults(dir.path());
    CardPanel again(defaults, m_windowSystem);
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
    // Written as the double that 6 * 0.6 yields, a hair below 3.6; the comparison allows 1e-9
    // anyway.
    QTest::newRow("third key") << 0.6 << -3.5999999999999996;
    QTest::newRow("fourth key") << 0.8 << 3.5999999999999996;
    QTest::newRow("end") << 1.0 << 0.0;
    // Halfway between the keys at 0 and 0.2, so half of -6.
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
    CardPanel panel(defaults, m_windowSystem);
    panel.present();
    panel.setCardOrigin(QPointF(300, 200));
    // Handles the move to the rest position before the counter is attached, so that it is not
    // counted with the shake.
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
    // Follows the card through each change of the animation's value. A failed comparison in here
    // leaves just the lambda, but the test is still marked as failed.
    QObject::connect(animation, &QVariantAnimation::valueChanged, &panel, [&] {
        minX = std::min(minX, panel.cardOrigin().x());
        maxX = std::max(maxX, panel.cardOrigin().x());
        QCOMPARE(panel.cardOrigin().y(), 200.0);
    });
    panel.shake();
    QVERIFY(panel.isShaking());
    QTRY_VERIFY_WITH_TIMEOUT(!panel.isShaking(), 2000);
    QCOMPARE(panel.cardOrigin(), QPointF(300, 200));
    // The swing is at most 6 to either side of 300, so 294..306. The strict comparisons with 300
    // demand that the card really went both ways.
    QVERIFY(minX < 300 && minX >= 294);
    QVERIFY(maxX > 300 && maxX <= 306);
    // The frames of the shake are neither reported nor stored.
    QCOMPARE(CardPanel::loadSavedOrigin(defaults), std::optional<QPointF>(QPointF(300, 200)));
    // One late report of the earlier move is tolerated; reporting frame by frame would give many
    // more during the 220 ms.
    QVERIFY(reported <= 1);
}

void TestCardPanel::repeatedShakesKeepTheRestPosition() {
    QTemporaryDir dir;
    UserDefaults defaults(dir.path());
    CardPanel panel(defaults, m_windowSystem);
    panel.present();
    panel.setCardOrigin(QPointF(300, 200));
    // Each shake begins while the one before, 220 ms long, still runs. Were the current place
    // taken as the rest position, a shake begun at 294 would end there, and the card would drift
    // with each round.
    for (int i = 0; i < 5; ++i) {
        panel.shake();
        QTest::qWait(30); // mid-swing, away from the rest position
    }
    QTRY_VERIFY_WITH_TIMEOUT(!panel.isShaking(), 2000);
    QCOMPARE(panel.cardOrigin(), QPointF(300, 200));
}

void TestCardPanel::asksTheWindowSystemAroundEveryShow() {
    QTemporaryDir dir;
    UserDefaults defaults(dir.path());
    RecordingWindowSystem windowSystem;
    CardPanel panel(defaults, windowSystem);
    // The card's clicks only on the card, its shadow lets them through.
    QCOMPARE(windowSystem.calls,
             (QStringList{u"class cardwick (hidden)"_qs, u"input 28,28 460x280 (hidden)"_qs}));

    // The states go on before the window is shown (a window manager reads
    // them as it maps it) and again once it is; the keyboard is asked for
    // with the action that summoned the card.
    windowSystem.calls.clear();
    panel.present(UserAction::atX11Time(4242));
    QVERIFY(panel.isVisible());
    const QStringList shown{u"class cardwick (hidden)"_qs, u"states (hidden)"_qs,
                            u"states (shown)"_qs, u"activate 4242  (shown)"_qs};
    QCOMPARE(windowSystem.calls, shown);

    windowSystem.calls.clear();
    // This time the panel is already visible, so the class is not set again, but the states are
    // renewed before the keyboard is asked for. The action carries a token instead of a time.
    panel.activate(UserAction{0, "launch-token"});
    QCOMPARE(windowSystem.calls,
             (QStringList{u"states (shown)"_qs, u"activate 0 launch-token (shown)"_qs}));

    // Hidden, an activation asks for nothing; the next show sets it all again.
    panel.hide();
    windowSystem.calls.clear();
    panel.activate(UserAction::atX11Time(5000));
    QVERIFY(windowSystem.calls.isEmpty());
    QVERIFY(!panel.isVisible());
    // The same list as for the first show, starting from the window class: hiding must not leave a
    // later show with fewer requests.
    panel.present(UserAction::atX11Time(4242));
    QCOMPARE(windowSystem.calls, shown);
}

void TestCardPanel::shapedWhereNothingComposites_data() {
    QTest::addColumn<bool>("composited");
    QTest::newRow("compositor") << true;
    QTest::newRow("none") << false;
}

void TestCardPanel::shapedWhereNothingComposites() {
    QFETCH(bool, composited);
    QTemporaryDir dir;
    UserDefaults defaults(dir.path());
    RecordingWindowSystem windowSystem;
    windowSystem.composited = composited;
    CardPanel panel(defaults, windowSystem);
    const QRect card(CardPanel::shadowMargin, CardPanel::shadowMargin, 460, 280);
    // Reads the last input request, since the list is not cleared between the two checks. That
    // request must have been made while the window was hidden, before it could take a click with
    // the old area.
    const auto check = [&](bool expected) {
        QCOMPARE(panel.isComposited(), expected);
        if (expected) {
            // The whole window is drawn (the shadow); only the card takes the pointer.
            QVERIFY(panel.mask().isEmpty());
            QCOMPARE(windowSystem.calls.filter(u"input"_qs).last(),
                     u"input 28,28 460x280 (hidden)"_qs);
        } else {
            // Shaped to the card with its corners cut: no black corners, no
            // shadow margin, and input on the whole (shaped) window.
            QVERIFY(panel.mask().contains(card.center()));
            QVERIFY(!panel.mask().contains(QPoint(2, 2)));
            QVERIFY(!panel.mask().contains(card.topLeft()));
            QVERIFY(panel.mask().contains(card.topLeft() + QPoint(20, 20)));
            QCOMPARE(windowSystem.calls.filter(u"input"_qs).last(), u"input 0,0 0x0 (hidden)"_qs);
        }
    };
    check(composited);
    // QCOMPARE and QVERIFY return from the lambda alone, so a failure has to be looked up here to
    // stop the test.
    if (QTest::currentTestFailed())
        return;

    // A compositor that starts or stops is followed on the next show.
    panel.present();
    // The change comes while the card is hidden; the panel learns of it when it is presented
    // again, and the second check reads what that show left behind.
    panel.hide();
    windowSystem.composited = !composited;
    panel.present();
    panel.hide();
    check(!composited);
}

void TestCardPanel::worksWithTheToolkitAlone() {
    QTemporaryDir dir;
    UserDefaults defaults(dir.path());
    NullWindowSystem windowSystem;
    CardPanel panel(defaults, windowSystem);
    // Nothing tells of a missing compositor: the shadow is drawn, no shape.
    QVERIFY(panel.isComposited());
    QVERIFY(panel.mask().isEmpty());

    // Another window takes the keyboard first, so that the panel becoming active is a real change
    // and not left over from the start.
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    // A key's time means nothing here; the toolkit gives the keyboard.
    panel.present(UserAction::atX11Time(4242));
    QVERIFY(QTest::qWaitForWindowActive(&panel));
    QVERIFY(panel.isActive());
    panel.hide();
    QVERIFY(!panel.isActive());

    // An activation token goes to the toolkit, where Qt's Wayland plugin
    // looks for it; a launch's action is what it carried.
    const QByteArray before = qgetenv("XDG_ACTIVATION_TOKEN");
    // The environment belongs to the whole process, so it is put back even when a check below
    // returns early. A null value means the variable was unset, which differs from being set but
    // empty.
    const auto restore = qScopeGuard([&] {
        if (before.isNull())
            qunsetenv("XDG_ACTIVATION_TOKEN");
        else
            qputenv("XDG_ACTIVATION_TOKEN", before);
    });
    const UserAction launch{0, "launch-token"};
    QCOMPARE(windowSystem.launchAction(launch), launch);
    // The keyboard goes back to the other window, so the second present has to win it anew, this
    // time with a token.
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    panel.present(windowSystem.launchAction(launch));
    QVERIFY(QTest::qWaitForWindowActive(&panel));
    QCOMPARE(qgetenv("XDG_ACTIVATION_TOKEN"), QByteArray("launch-token"));
}

// Creates the application object before the tests run, which widgets, screens and the event loop
// need.
QTEST_MAIN(TestCardPanel)
#include "tst_cardpanel.moc"
