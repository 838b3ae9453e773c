/*
 * Tests how GlobalShortcut stores its key combination, grabs it through a backend and passes
 * presses on, and which backend kind is chosen for a session. A fake backend stands in for the
 * window system, and the settings live in a temporary directory that is renewed for each test row.
 * Tests usually open a store, build a shortcut on it, and then look at the fake, the raw stored
 * value or both. Closing a store and opening it again imitates a new launch of the program.
 */
#include "../LogCapture.h"
#include "GlobalShortcut.h"
#include "NullShortcutBackend.h"
#include "ShortcutBackendFactory.h"

#include <QDataStream>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

namespace {

// Holds what it is told to, refuses what another program "holds".
class FakeBackend final : public ShortcutBackend {
public:
    // Copies the last grab out to the test, because the fake itself can no longer be asked once
    // its owner has destroyed it.
    ~FakeBackend() override {
        if (heldAtDestruction)
            *heldAtDestruction = held;
    }
    bool isAvailable() const override { return true; }
    // A refused grab returns before held is touched, so an earlier grab survives it. A successful
    // one replaces whatever was held.
    ShortcutResult grab(const KeyCombination& combination) override {
        if (std::find(takenElsewhere.begin(), takenElsewhere.end(), combination) !=
            takenElsewhere.end())
            return ShortcutResult::Conflict;
        held = combination;
        return ShortcutResult::Ok;
    }
    void ungrab() override { held.reset(); }
    // Imitates the key press arriving from the system: it goes nowhere unless something is held
    // and a callback is set.
    void press(quint32 time) {
        if (held && onPressed)
            onPressed(time);
    }

    // Empty means nothing is grabbed. Tests read this directly and also set it to force a state.
    std::optional<KeyCombination> held;
    std::vector<KeyCombination> takenElsewhere;
    std::optional<KeyCombination>* heldAtDestruction = nullptr;
};

// A store that keeps value types, as the program's own JSON store does.
bool readTyped(QIODevice& device, QSettings::SettingsMap& map) {
    // QDataStream writes each QVariant together with its type, so a bool comes back as a bool and
    // a string as a string.
    QDataStream stream(&device);
    stream >> map;
    return stream.status() == QDataStream::Ok;
}
bool writeTyped(QIODevice& device, const QSettings::SettingsMap& map) {
    QDataStream stream(&device);
    stream << map;
    return stream.status() == QDataStream::Ok;
}

// Tests read and write this key directly, so it has to match the one GlobalShortcut uses.
const QString summonKey = QStringLiteral("cardwick.globalShortcut.summon");
// Differs from the default in its key code, 40 against 49, so a kept choice cannot be mistaken for
// a fallback.
constexpr KeyCombination ctrlAltK{40, KeyCombination::commandBit | KeyCombination::optionBit};

} // namespace

class TestGlobalShortcut : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void storesTheDefaultWhenNothingIsStored_data();
    void storesTheDefaultWhenNothingIsStored();
    void keepsTheUsersChoiceAcrossLaunches_data();
    void keepsTheUsersChoiceAcrossLaunches();
    void leavesAnUnreadableValueAlone_data();
    void leavesAnUnreadableValueAlone();
    void callsTheHandlerOnlyWhileRegistered();
    void keepsTheOldCombinationWhenTheNewOneIsTaken();
    void removingLetsGoAndRecordingGrabsAgain();
    void letsGoWhenDestroyed();
    void sessionWithoutBackend();
    void chooseBackend_data();
    void chooseBackend();

private:
    std::unique_ptr<QSettings> openStore(const QString& format) const;
    std::unique_ptr<GlobalShortcut> makeShortcut(QSettings& settings, FakeBackend** fake = nullptr);

    QSettings::Format m_typedFormat = QSettings::InvalidFormat;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestGlobalShortcut::initTestCase() {
    // A registered format stays for the life of the process, so this is done once and not for each
    // row.
    m_typedFormat = QSettings::registerFormat(QStringLiteral("typed"), readTyped, writeTyped);
    QVERIFY(m_typedFormat != QSettings::InvalidFormat);
}

void TestGlobalShortcut::init() {
    // Replacing the old directory object removes its files too, so each row starts with nothing
    // stored.
    m_dir = std::make_unique<QTemporaryDir>();
}

// Any name other than "ini" selects the typed format. The two formats use different files, so one
// test can have both open without them sharing values.
std::unique_ptr<QSettings> TestGlobalShortcut::openStore(const QString& format) const {
    const bool ini = format == u"ini";
    return std::make_unique<QSettings>(
        m_dir->filePath(ini ? QStringLiteral("defaults.ini") : QStringLiteral("defaults.typed")),
        ini ? QSettings::IniFormat : m_typedFormat);
}

// The shortcut takes ownership of the backend, so the pointer handed out through fake is good only
// while the shortcut lives. The shortcut also writes to settings later on, which is why tests
// declare the store first: it is then destroyed last.
std::unique_ptr<GlobalShortcut> TestGlobalShortcut::makeShortcut(QSettings& settings,
                                                                 FakeBackend** fake) {
    auto backend = std::make_unique<FakeBackend>();
    if (fake)
        *fake = backend.get();
    return std::make_unique<GlobalShortcut>(settings, std::move(backend),
                                            GlobalShortcut::summonName(),
                                            KeyCombination::summonDefault());
}

void TestGlobalShortcut::storesTheDefaultWhenNothingIsStored_data() {
    QTest::addColumn<QString>("format");
    QTest::newRow("typed store") << QStringLiteral("typed");
    QTest::newRow("INI file") << QStringLiteral("ini");
}

// Building the shortcut is enough to store the default; nothing is registered here. The inner
// block closes the shortcut and then the store, so the changes are written out before the store is
// reopened.
void TestGlobalShortcut::storesTheDefaultWhenNothingIsStored() {
    QFETCH(QString, format);
    {
        auto settings = openStore(format);
        auto shortcut = makeShortcut(*settings);
        QCOMPARE(shortcut->combination(), KeyCombination::summonDefault());
        QCOMPARE(shortcut->keySequence(), QKeySequence(QStringLiteral("Ctrl+Shift+Space")));
    }
    auto reopened = openStore(format);
    const QVariant stored = reopened->value(summonKey);
    QCOMPARE(stored.typeId(), int(QMetaType::QString));
    // The default is kept as JSON text with key code 49 and modifiers 768, the same combination
    // that keySequence() gives as Ctrl+Shift+Space.
    QCOMPARE(stored.toString(), QStringLiteral(R"({"carbonKeyCode":49,"carbonModifiers":768})"));
}

void TestGlobalShortcut::keepsTheUsersChoiceAcrossLaunches_data() {
    storesTheDefaultWhenNothingIsStored_data();
}

// Plays three launches on one store: the first records a new combination, the second finds it and
// removes it, and the third must find it still removed.
void TestGlobalShortcut::keepsTheUsersChoiceAcrossLaunches() {
    QFETCH(QString, format);
    {
        auto settings = openStore(format);
        auto shortcut = makeShortcut(*settings);
        QSignalSpy changed(shortcut.get(), &GlobalShortcut::combinationChanged);
        QCOMPARE(shortcut->setCombination(ctrlAltK), GlobalShortcut::Result::Ok);
        QCOMPARE(changed.count(), 1);
    }
    {
        auto settings = openStore(format);
        auto shortcut = makeShortcut(*settings);
        QCOMPARE(shortcut->combination(), ctrlAltK);
        QCOMPARE(shortcut->setCombination(std::nullopt), GlobalShortcut::Result::Ok);
    }
    auto settings = openStore(format);
    // Read before the third shortcut is built, so that the last check can show that building it
    // left the value as it was.
    const QVariant stored = settings->value(summonKey);
    // Removal is stored as false, which sets it apart from a missing value that would bring in the
    // default. The type is checked only for the typed store, since an INI file holds text.
    if (format == u"typed") {
        QCOMPARE(stored.typeId(), int(QMetaType::Bool));
        QCOMPARE(stored.toBool(), false);
    }
    // A removed shortcut stays removed: the default does not come back.
    auto shortcut = makeShortcut(*settings);
    QCOMPARE(shortcut->combination(), std::nullopt);
    QVERIFY(shortcut->keySequence().isEmpty());
    QCOMPARE(settings->value(summonKey), stored);
}

// Covers text that is not JSON, JSON without the needed fields, and values of the wrong type. The
// true row matters because false is a valid value, meaning removed.
void TestGlobalShortcut::leavesAnUnreadableValueAlone_data() {
    QTest::addColumn<QVariant>("value");
    QTest::newRow("not JSON") << QVariant(QStringLiteral("Ctrl+Shift+Space"));
    QTest::newRow("empty object") << QVariant(QStringLiteral("{}"));
    QTest::newRow("true") << QVariant(true);
    QTest::newRow("number") << QVariant(49);
    QTest::newRow("dictionary") << QVariant(QVariantMap{{QStringLiteral("carbonKeyCode"), 49}});
}

void TestGlobalShortcut::leavesAnUnreadableValueAlone() {
    QFETCH(QVariant, value);
    auto settings = openStore(QStringLiteral("typed"));
    settings->setValue(summonKey, value);
    auto shortcut = makeShortcut(*settings);
    // The default is used in memory only. Unlike a missing value, an unreadable one is not
    // overwritten.
    QCOMPARE(shortcut->combination(), KeyCombination::summonDefault());
    QCOMPARE(settings->value(summonKey), value);
}

void TestGlobalShortcut::callsTheHandlerOnlyWhileRegistered() {
    auto settings = openStore(QStringLiteral("typed"));
    FakeBackend* fake = nullptr;
    auto shortcut = makeShortcut(*settings, &fake);
    std::vector<quint32> times;
    shortcut->onActivated = [&](quint32 time) { times.push_back(time); };

    // Building the shortcut grabs nothing; only registering does.
    QCOMPARE(fake->held, std::nullopt);
    QCOMPARE(shortcut->registerShortcut(), GlobalShortcut::Result::Ok);
    QVERIFY(shortcut->isRegistered());
    QCOMPARE(fake->held, KeyCombination::summonDefault());
    fake->press(1234);
    fake->press(5678);
    QCOMPARE(times, (std::vector<quint32>{1234, 5678}));

    shortcut->unregisterShortcut();
    QCOMPARE(fake->held, std::nullopt);
    // Setting held by hand gets the press past the fake's own check, so it is the shortcut that
    // must drop 9999 and leave the count at two.
    fake->held = KeyCombination::summonDefault(); // a press still under way
    fake->press(9999);
    QCOMPARE(times.size(), size_t(2));
}

void TestGlobalShortcut::keepsTheOldCombinationWhenTheNewOneIsTaken() {
    auto settings = openStore(QStringLiteral("typed"));
    FakeBackend* fake = nullptr;
    auto shortcut = makeShortcut(*settings, &fake);
    // The first registration asks for the default, which is not in this list, so it succeeds; only
    // the later change runs into the conflict.
    fake->takenElsewhere = {ctrlAltK};
    QCOMPARE(shortcut->registerShortcut(), GlobalShortcut::Result::Ok);
    QSignalSpy changed(shortcut.get(), &GlobalShortcut::combinationChanged);

    LogCapture log;
    QCOMPARE(shortcut->setCombination(ctrlAltK), GlobalShortcut::Result::Conflict);
    // Said once, with the keys and the reason.
    const QList<LogCapture::Entry> said = log.in(QStringLiteral("cardwick.shortcut"));
    QCOMPARE(said.size(), 1);
    QVERIFY(
        said.first().text.contains(ctrlAltK.toKeySequence().toString(QKeySequence::PortableText)));
    QVERIFY(said.first().text.contains(QStringLiteral("another program")));
    // A refused change must leave four things as they were: the combination in memory, the grab,
    // the stored value and the signal count.
    QCOMPARE(shortcut->combination(), KeyCombination::summonDefault());
    QCOMPARE(fake->held, KeyCombination::summonDefault());
    QCOMPARE(settings->value(summonKey).toString(), KeyCombination::summonDefault().toJson());
    QCOMPARE(changed.count(), 0);

    // Registering a combination that is taken holds nothing and says so.
    auto other = openStore(QStringLiteral("ini"));
    other->setValue(summonKey, ctrlAltK.toJson());
    FakeBackend* secondFake = nullptr;
    auto second = makeShortcut(*other, &secondFake);
    // Setting this after construction is early enough, because the grab is first tried in
    // registerShortcut().
    secondFake->takenElsewhere = {ctrlAltK};
    QCOMPARE(second->registerShortcut(), GlobalShortcut::Result::Conflict);
    QVERIFY(!second->isRegistered());
    QCOMPARE(secondFake->held, std::nullopt);
}

void TestGlobalShortcut::removingLetsGoAndRecordingGrabsAgain() {
    auto settings = openStore(QStringLiteral("typed"));
    FakeBackend* fake = nullptr;
    auto shortcut = makeShortcut(*settings, &fake);
    int activations = 0;
    shortcut->onActivated = [&](quint32) { ++activations; };
    QCOMPARE(shortcut->registerShortcut(), GlobalShortcut::Result::Ok);
    // Removing the combination of a registered shortcut releases the grab at once, without a call
    // to unregisterShortcut().
    QCOMPARE(shortcut->setCombination(std::nullopt), GlobalShortcut::Result::Ok);
    QCOMPARE(fake->held, std::nullopt);

    // With nothing to grab, registering still succeeds, and recording grabs.
    shortcut->unregisterShortcut();
    QCOMPARE(shortcut->registerShortcut(), GlobalShortcut::Result::Ok);
    QCOMPARE(fake->held, std::nullopt);
    // The earlier registration still counts although it had nothing to grab, so setting a
    // combination grabs it without registering again.
    QCOMPARE(shortcut->setCombination(ctrlAltK), GlobalShortcut::Result::Ok);
    QCOMPARE(fake->held, ctrlAltK);
    fake->press(1);
    QCOMPARE(activations, 1);
}

void TestGlobalShortcut::letsGoWhenDestroyed() {
    auto settings = openStore(QStringLiteral("typed"));
    FakeBackend* fake = nullptr;
    auto shortcut = makeShortcut(*settings, &fake);
    // Starts out holding a value, so finding it empty at the end proves both that the fake's
    // destructor ran and that the grab was released before it.
    std::optional<KeyCombination> heldAtDestruction = KeyCombination{};
    fake->heldAtDestruction = &heldAtDestruction;
    QCOMPARE(shortcut->registerShortcut(), GlobalShortcut::Result::Ok);
    // The fake is destroyed along with the shortcut, so its pointer must not be used after this.
    shortcut.reset();
    QCOMPARE(heldAtDestruction, std::nullopt);
}

// Uses create(), which finds its own backend, in place of the fake. The test expects to run on
// Qt's offscreen platform, since the reason has to name it.
void TestGlobalShortcut::sessionWithoutBackend() {
    auto settings = openStore(QStringLiteral("typed"));
    // Filled beforehand so that the checks below fail if create() leaves the text untouched.
    QString reason = QStringLiteral("stale");
    auto shortcut = GlobalShortcut::create(*settings, &reason);
    QVERIFY(!shortcut->isAvailable());
    QVERIFY(reason.startsWith(u"cardwick: "));
    QVERIFY(reason.contains(u"offscreen"));
    QVERIFY(!reason.contains(u'\n'));
    QCOMPARE(shortcut->registerShortcut(), GlobalShortcut::Result::Unavailable);
    QVERIFY(!shortcut->isRegistered());

    // The user's choice is still kept for a session where shortcuts work.
    QCOMPARE(shortcut->setCombination(ctrlAltK), GlobalShortcut::Result::Ok);
    QCOMPARE(settings->value(summonKey).toString(), ctrlAltK.toJson());
}

// The xcb platform alone does not decide for X11, because programs under XWayland report it too.
// With xcb and no session type, the Wayland display flag settles it: false gives X11, true does
// not.
void TestGlobalShortcut::chooseBackend_data() {
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("sessionType");
    QTest::addColumn<bool>("waylandDisplay");
    QTest::addColumn<bool>("x11");
    QTest::newRow("X11 session") << QStringLiteral("xcb") << QStringLiteral("x11") << false << true;
    QTest::newRow("X11, session unknown") << QStringLiteral("xcb") << QString() << false << true;
    QTest::newRow("XWayland") << QStringLiteral("xcb") << QStringLiteral("wayland") << true
                              << false;
    QTest::newRow("XWayland, type unset") << QStringLiteral("xcb") << QString() << true << false;
    QTest::newRow("Wayland") << QStringLiteral("wayland") << QStringLiteral("wayland") << true
                             << false;
    QTest::newRow("offscreen") << QStringLiteral("offscreen") << QString() << false << false;
}

void TestGlobalShortcut::chooseBackend() {
    QFETCH(QString, platform);
    QFETCH(QString, sessionType);
    QFETCH(bool, waylandDisplay);
    QFETCH(bool, x11);
    // Only whether X11 was chosen is compared; the rows do not tell the other outcomes apart.
    QCOMPARE(chooseShortcutBackend(platform, sessionType, waylandDisplay) ==
                 ShortcutBackendKind::X11,
             x11);
}

QTEST_MAIN(TestGlobalShortcut)
#include "tst_GlobalShortcut.moc"
