/*
 * Checks that only the platform name "xcb" selects the X11 window system, and that on Qt's
 * offscreen platform createWindowSystem() returns a NullWindowSystem, with which showing and
 * activating a window still works.
 */
#include "window/NullWindowSystem.h"
#include "window/WindowSystem.h"

#include <QGuiApplication>
#include <QTest>
#include <QWindow>

class TestWindowSystem final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void choose_data();
    void choose();
    void offscreenLeavesTheWindowToTheToolkit();
};

void TestWindowSystem::choose_data() {
    QTest::addColumn<QString>("platform");
    QTest::addColumn<bool>("x11");
    // XWayland is "xcb" too: the card runs there so that it can place itself.
    QTest::newRow("X11 or XWayland") << QStringLiteral("xcb") << true;
    QTest::newRow("Wayland") << QStringLiteral("wayland") << false;
    QTest::newRow("Wayland with EGL") << QStringLiteral("wayland-egl") << false;
    QTest::newRow("offscreen") << QStringLiteral("offscreen") << false;
    QTest::newRow("unknown") << QString() << false;
}

void TestWindowSystem::choose() {
    QFETCH(QString, platform);
    QFETCH(bool, x11);
    QCOMPARE(chooseWindowSystem(platform) == WindowSystemKind::X11, x11);
}

void TestWindowSystem::offscreenLeavesTheWindowToTheToolkit() {
    // The run has to start on the offscreen platform, for instance with QT_QPA_PLATFORM=offscreen.
    // On another one the test stops here.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    const std::unique_ptr<WindowSystem> windowSystem = createWindowSystem();
    QVERIFY(dynamic_cast<NullWindowSystem*>(windowSystem.get()));
    QWindow window;
    window.resize(200, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(windowSystem->isComposited(&window));
    // A second window takes the focus first. Otherwise `window` could be active already, and the
    // last check would pass even if activate() did nothing.
    QWindow other;
    other.show();
    other.requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    windowSystem->activate(&window, UserAction::atX11Time(99));
    QVERIFY(QTest::qWaitForWindowActive(&window));
}

QTEST_MAIN(TestWindowSystem)
#include "tst_WindowSystem.moc"
