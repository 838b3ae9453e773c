// The light/dark setting: the portal's color-scheme when it states one,
// else the palette. A private D-Bus session with a stand-in portal makes the
// live path testable.
#include "Appearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <cstdlib>

// Lets the optional be stored in a QVariant, which the "expected" column and its QFETCH in
// portalValue depend on.
Q_DECLARE_METATYPE(std::optional<Appearance>)

namespace {

// The class info sets the D-Bus interface name under which the slots and signals are exported. It
// has to match the interface named in the signals that followsThePortalLive sends.
class FakePortal final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // What Read answers. 1 maps to Dark, the first value followsThePortalLive waits for.
    uint scheme = 1;
public Q_SLOTS:
    QDBusVariant Read(const QString& ns, const QString& key) {
        if (ns != QLatin1String("org.freedesktop.appearance") ||
            key != QLatin1String("color-scheme"))
            return QDBusVariant(QVariant());
        // Portal 1.16 wraps the value twice.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
    }
Q_SIGNALS:
    void SettingChanged(const QString& ns, const QString& key, const QDBusVariant& value);
};

// Puts v inside depth layers of QDBusVariant: wrapped(1u, 2) is a variant holding a variant
// holding 1, and depth 0 would return v unchanged.
QVariant wrapped(const QVariant& v, int depth) {
    QVariant result = v;
    for (int i = 0; i < depth; ++i)
        result = QVariant::fromValue(QDBusVariant(result));
    return result;
}

} // namespace

class TestAppearance final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void portalValue_data();
    void portalValue();
    void followsThePortalLive();
    void overrideWins();

private:
    // Registered on the bus by address, so it must live as long as the test object, not just as
    // long as initTestCase.
    FakePortal m_portal;
    bool m_hasBus = false;
};

// Puts the portal on the bus before any test asks for the monitor. The connection is named so that
// followsThePortalLive can fetch the same one again. Without a bus this returns without failing,
// and the tests that need none still run.
void TestAppearance::initTestCase() {
    QDBusConnection portalSide =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal"));
    m_hasBus = portalSide.isConnected();
    if (!m_hasBus)
        return;
    // The object goes up before the service name is claimed, so a caller that finds the name also
    // finds the object.
    QVERIFY(portalSide.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &m_portal,
                                      QDBusConnection::ExportAllSlots |
                                          QDBusConnection::ExportAllSignals));
    QVERIFY(portalSide.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
}

void TestAppearance::portalValue_data() {
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<std::optional<Appearance>>("expected");
    QTest::newRow("dark, twice wrapped") << wrapped(1u, 2) << std::optional(Appearance::Dark);
    QTest::newRow("light, once wrapped") << wrapped(2u, 1) << std::optional(Appearance::Light);
    QTest::newRow("bare dark") << QVariant(1u) << std::optional(Appearance::Dark);
    QTest::newRow("no preference") << wrapped(0u, 2) << std::optional<Appearance>();
    QTest::newRow("unknown value") << wrapped(7u, 1) << std::optional<Appearance>();
    // The text "1" would convert to the number 1, so this row fails if the value's type is not
    // checked before it is read as a number.
    QTest::newRow("a string") << wrapped(QStringLiteral("1"), 1) << std::optional<Appearance>();
    QTest::newRow("nothing") << QVariant() << std::optional<Appearance>();
}

void TestAppearance::portalValue() {
    QFETCH(QVariant, value);
    QFETCH(std::optional<Appearance>, expected);
    QCOMPARE(AppearanceMonitor::fromPortalValue(value), expected);
}

void TestAppearance::followsThePortalLive() {
    if (!m_hasBus)
        QSKIP("no D-Bus session bus");
    // The palette says light; the portal's dark preference wins.
    AppearanceMonitor& monitor = AppearanceMonitor::instance();
    QTRY_COMPARE(monitor.current(), Appearance::Dark);
    // Created only after the monitor has reached Dark, so the count below leaves out the start-up
    // change.
    QSignalSpy changed(&monitor, &AppearanceMonitor::changed);

    QDBusConnection portalSide(QStringLiteral("portal"));
    const auto announce = [&](uint scheme) {
        QDBusMessage signal = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(scheme));
        // QVERIFY returns from the lambda only: a failed send marks the test as failed, but the
        // steps after it still run.
        QVERIFY(portalSide.send(signal));
    };
    announce(2);
    QTRY_COMPARE(monitor.current(), Appearance::Light);
    QCOMPARE(changed.count(), 1);
    announce(1);
    QTRY_COMPARE(monitor.current(), Appearance::Dark);
    // No preference: the palette decides again, and it follows palette changes.
    announce(0);
    QTRY_COMPARE(monitor.current(), Appearance::Light);
    QPalette dark = QGuiApplication::palette();
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    QGuiApplication::setPalette(dark);
    QTRY_COMPARE(monitor.current(), Appearance::Dark);
    QGuiApplication::setPalette(QPalette());
    QTRY_COMPARE(monitor.current(), Appearance::Light);
}

// Light after the override ends relies on the state left behind: no portal preference and the
// default palette, as followsThePortalLive leaves them.
void TestAppearance::overrideWins() {
    AppearanceMonitor& monitor = AppearanceMonitor::instance();
    monitor.setOverride(Appearance::Dark);
    QCOMPARE(monitor.current(), Appearance::Dark);
    monitor.setOverride(std::nullopt);
    QCOMPARE(monitor.current(), Appearance::Light);
}

int main(int argc, char** argv) {
    // A private session bus for this test alone.
    FILE* daemon =
        popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
    char address[512] = {}, pidLine[64] = {};
    pid_t pid = 0;
    if (daemon && std::fgets(address, sizeof address, daemon) &&
        std::fgets(pidLine, sizeof pidLine, daemon)) {
        // fgets keeps the line break, which must not become part of the address.
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray(address).trimmed());
        pid = pid_t(std::atol(pidLine));
    } else {
        // An address nobody listens on keeps the test off the desktop's real session bus; m_hasBus
        // then stays false and the live test is skipped.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    }
    if (daemon)
        pclose(daemon);
    int result = 0;
    {
        QGuiApplication app(argc, argv);
        TestAppearance test;
        result = QTest::qExec(&test, argc, argv);
    }
    // The check matters: kill with pid 0 would signal this process's own group.
    if (pid > 0)
        kill(pid, SIGTERM);
    return result;
}

#include "tst_appearance.moc"
