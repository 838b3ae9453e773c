#include "StatusItem.h"

#include "../PrivateSessionBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QImage>
#include <QMenu>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The mean lightness of the glyph's opaque pixels, and whether any is red.
struct Ink {
    double lightness = 0;
    bool red = false;
};

Ink inkOf(const QIcon& icon) {
    const QImage image = icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
    Ink ink;
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() < 200)
                continue;
            ++opaque;
            ink.lightness += c.lightnessF();
            if (c.red() > 200 && c.green() < 100 && c.blue() < 100)
                ink.red = true;
        }
    }
    if (opaque > 0)
        ink.lightness /= opaque;
    return ink;
}

} // namespace

class TestStatusItem final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void glyphSuitsThePanel();
    void aFailedSaveMarksTheIcon();
    void toolTipSaysWhenNotesAreNotSaved_data();
    void toolTipSaysWhenNotesAreNotSaved();
    void menuIsRebuiltOnRequest();
    void goneBeforeTheBusAnswers();

private:
    PrivateSessionBus m_bus;
    QString m_busMissing;
};

void TestStatusItem::initTestCase() {
    // The session bus is the test's own, with no tray on it: the item is
    // told "no watcher" by the bus itself, never by the machine's panel.
    m_busMissing = m_bus.start();
    if (m_busMissing.isEmpty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());
}

void TestStatusItem::glyphSuitsThePanel() {
    const Ink light = inkOf(StatusItem::glyph(Appearance::Light, false));
    const Ink dark = inkOf(StatusItem::glyph(Appearance::Dark, false));
    // Dark ink on a light panel, light ink on a dark one.
    QVERIFY2(light.lightness < 0.3, qPrintable(QString::number(light.lightness)));
    QVERIFY2(dark.lightness > 0.7, qPrintable(QString::number(dark.lightness)));
    QVERIFY(!light.red && !dark.red);
}

void TestStatusItem::aFailedSaveMarksTheIcon() {
    QVERIFY(inkOf(StatusItem::glyph(Appearance::Light, true)).red);
    QVERIFY(inkOf(StatusItem::glyph(Appearance::Dark, true)).red);
}

void TestStatusItem::toolTipSaysWhenNotesAreNotSaved_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("toolTip");
    QTest::newRow("fine") << int(StoreHealth::State::Fine) << QString() << u"Cardwick"_s;
    QTest::newRow("write failed")
        << int(StoreHealth::State::WriteFailed) << u"the disk is full"_s
        << u"Cardwick \u2014 your notes are not being saved: the disk is full"_s;
    QTest::newRow("unreadable")
        << int(StoreHealth::State::Unreadable) << QString()
        << u"Cardwick \u2014 the notes file cannot be read, so nothing is saved to it"_s;
}

void TestStatusItem::toolTipSaysWhenNotesAreNotSaved() {
    QFETCH(int, state);
    QFETCH(QString, reason);
    QFETCH(QString, toolTip);
    StatusItem item;
    StoreHealth health;
    health.state = StoreHealth::State(state);
    health.reason = reason;
    item.setHealth(health);
    QCOMPARE(item.toolTip(), toolTip);
    // Until a write succeeds.
    item.setHealth(StoreHealth{});
    QCOMPARE(item.toolTip(), u"Cardwick"_s);
}

void TestStatusItem::menuIsRebuiltOnRequest() {
    StatusItem item;
    int builds = 0;
    item.onRebuildMenu = [&](QMenu& menu) {
        ++builds;
        menu.addAction(u"New Card"_s);
    };
    item.rebuildMenu();
    item.rebuildMenu();
    QCOMPARE(builds, 2);
    // Emptied first: the items never pile up.
    QCOMPARE(item.menu()->actions().size(), 1);
}

void TestStatusItem::goneBeforeTheBusAnswers() {
    if (!m_busMissing.isEmpty())
        QSKIP(qPrintable(m_busMissing));
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY(bus.isConnected());
    auto item = std::make_unique<StatusItem>();
    item->pollIntervalMs = 1;
    item.reset();
    // The bus answers in order: once a later question is answered, the
    // item's answer has been delivered too, to nobody.
    QDBusPendingCall later = bus.asyncCall(
        QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                                       u"org.freedesktop.DBus"_s, u"GetId"_s));
    QTRY_VERIFY(later.isFinished());
    QCoreApplication::processEvents();
    QVERIFY(!later.isError());
}

QTEST_MAIN(TestStatusItem)
#include "tst_statusitem.moc"
