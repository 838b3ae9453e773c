/*
 * Tests the preferences and the autostart entry against real files in a temporary folder. Both
 * parts work from one config root: UserDefaults keeps its JSON document under it and LoginItem its
 * desktop entry, so a test can plant a file, build the objects and compare what they report.
 * Settings sits on top of UserDefaults and is joined to LoginItem through applyStartAtLogin, which
 * takes the wanted value and acts on the entry. The data-driven tests spell out the rules row by
 * row, and the rest follow one sequence of calls each.
 */
#include "LoginItem.h"
#include "Settings.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A file that can't be opened gives the same empty array as an empty file, so callers that must
// tell them apart check for existence themselves.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first, because the config root doesn't exist until something is
// written below it.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

class TestSettings final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, so no row sees files left by
    // the one before.
    void init();

    void emptyStoreGivesDefaultsAndWritesNothing();
    void storedValuesAreRead_data();
    void storedValuesAreRead();
    void changeIsAnnouncedBeforeAndAfter();
    void savedValuesSurviveARestart();

    void statusFollowsTheEntry_data();
    void statusFollowsTheEntry();
    void entryStartsThisProgramAfterThePanel();
    void execValueQuotesAndEscapes_data();
    void execValueQuotesAndEscapes();
    void applyFollowsTheRule_data();
    void applyFollowsTheRule();
    void aFailedWriteLeavesTheSettingAlone();

private:
    // A path inside the temporary folder that init() does not create, so each test starts with no
    // config root at all.
    QString configRoot() const { return m_dir->filePath(u"config"_s); }
    QString entryPath() const { return configRoot() + u"/autostart/cardwick.desktop"_s; }
    // The running test binary stands for the installed program, since its path is sure to exist.
    QString program() const { return QCoreApplication::applicationFilePath(); }

    // Replaced by init(); the old folder is deleted from disk as its owner is destroyed.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestSettings::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestSettings::emptyStoreGivesDefaultsAndWritesNothing() {
    {
        // The inner scope destroys both objects before the file is looked for, so a write made on
        // destruction would be caught too.
        UserDefaults defaults(configRoot());
        Settings settings(defaults);
        QCOMPARE(settings.showInMenuBar(), true);
        QCOMPARE(settings.startAtLogin(), false);
        // Setting the value it has is no change.
        settings.setShowInMenuBar(true);
    }
    QVERIFY(!QFileInfo::exists(configRoot() + u"/Cardwick/Cardwick.json"_s));
}

void TestSettings::storedValuesAreRead_data() {
    // The wrongly typed rows hold values that would turn into the opposite of the defaults if they
    // were converted. The number 0 would hide the menu bar item, yet true is expected, the default
    // for a value that isn't a Boolean. A missing key falls back on its own, without touching its
    // neighbour.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("showInMenuBar");
    QTest::addColumn<bool>("startAtLogin");
    QTest::newRow("both set")
        << R"({"cardwick.showInMenuBar":false,"cardwick.startAtLogin":true})"_ba << false << true;
    QTest::newRow("strings are not Booleans")
        << R"({"cardwick.showInMenuBar":"false","cardwick.startAtLogin":"true"})"_ba << true
        << false;
    QTest::newRow("numbers are not Booleans")
        << R"({"cardwick.showInMenuBar":0,"cardwick.startAtLogin":1})"_ba << true << false;
    QTest::newRow("one of them") << R"({"cardwick.startAtLogin":true})"_ba << true << true;
}

void TestSettings::storedValuesAreRead() {
    QFETCH(QByteArray, json);
    QFETCH(bool, showInMenuBar);
    QFETCH(bool, startAtLogin);
    // The document has to be in place before UserDefaults is built, as the test asks for no later
    // reload.
    writeFile(configRoot() + u"/Cardwick/Cardwick.json"_s, json);
    UserDefaults defaults(configRoot());
    Settings settings(defaults);
    QCOMPARE(settings.showInMenuBar(), showInMenuBar);
    QCOMPARE(settings.startAtLogin(), startAtLogin);
}

void TestSettings::changeIsAnnouncedBeforeAndAfter() {
    UserDefaults defaults(configRoot());
    Settings settings(defaults);
    QList<std::pair<bool, bool>> seen; // (delivered, what the property read then)
    // The handlers read the property back while the signal is being delivered, which is what tells
    // the two signals apart.
    connect(&settings, &Settings::showInMenuBarWillChange, this, [&](bool value) {
        seen.append({value, settings.showInMenuBar()});
    });
    connect(&settings, &Settings::showInMenuBarChanged, this, [&](bool value) {
        seen.append({value, settings.showInMenuBar()});
    });
    QSignalSpy login(&settings, &Settings::startAtLoginChanged);
    settings.setShowInMenuBar(false);
    // Starting from true, setting false gives (false, true) from the first signal, where the
    // property still has its old value, and (false, false) from the second. Setting false again
    // adds nothing, so the size stays at 2.
    QCOMPARE(seen, (QList<std::pair<bool, bool>>{{false, true}, {false, false}}));
    QCOMPARE(login.count(), 0);
    settings.setShowInMenuBar(false);
    QCOMPARE(seen.size(), 2);
}

void TestSettings::savedValuesSurviveARestart() {
    {
        UserDefaults defaults(configRoot());
        Settings settings(defaults);
        settings.setStartAtLogin(true);
        settings.setShowInMenuBar(false);
        settings.save();
        // On disk at once, whatever happens to the process next.
        const QByteArray json = readAll(defaults.fileName());
        // The space after the colon is part of the match, so this also depends on the indented
        // form of the JSON.
        QVERIFY(json.contains(R"("cardwick.startAtLogin": true)"));
        QVERIFY(json.contains(R"("cardwick.showInMenuBar": false)"));
    }
    // New objects on the same root stand for the restart: what they know can come only from the
    // file.
    UserDefaults defaults(configRoot());
    Settings settings(defaults);
    QCOMPARE(settings.startAtLogin(), true);
    QCOMPARE(settings.showInMenuBar(), false);
}

void TestSettings::statusFollowsTheEntry_data() {
    QTest::addColumn<QByteArray>("entry"); // empty: none
    QTest::addColumn<bool>("programExists");
    QTest::addColumn<int>("status");
    // The text ends inside the [Desktop Entry] group, so a key appended to it belongs to that
    // group. The row with another group opens that group first, and its Hidden key must then have
    // no effect.
    const QByteArray head = "[Desktop Entry]\nType=Application\nExec=cardwick\n";
    QTest::newRow("none") << QByteArray() << true << int(LoginItem::Status::NotRegistered);
    QTest::newRow("in effect") << head << true << int(LoginItem::Status::Enabled);
    QTest::newRow("Hidden") << head + "Hidden=true\n"
                            << true << int(LoginItem::Status::RequiresApproval);
    QTest::newRow("GNOME switch off") << head + "X-GNOME-Autostart-enabled=false\n"
                                      << true << int(LoginItem::Status::RequiresApproval);
    QTest::newRow("GNOME switch on") << head + "X-GNOME-Autostart-enabled=true\nHidden=false\n"
                                     << true << int(LoginItem::Status::Enabled);
    QTest::newRow("Hidden in another group") << head + "[Desktop Action new]\nHidden=true\n"
                                             << true << int(LoginItem::Status::Enabled);
    // Has the same entry as the row in effect. The difference is the executable path handed to
    // LoginItem, so a missing program outweighs an entry that is otherwise good.
    QTest::newRow("program gone") << head << false << int(LoginItem::Status::NotFound);
}

void TestSettings::statusFollowsTheEntry() {
    QFETCH(QByteArray, entry);
    QFETCH(bool, programExists);
    QFETCH(int, status);
    if (!entry.isEmpty())
        writeFile(entryPath(), entry);
    // Nothing creates the "gone" folder, so the second path names no file.
    const QString executable = programExists ? program() : m_dir->filePath(u"gone/cardwick"_s);
    QCOMPARE(int(LoginItem(configRoot(), executable).status()), status);
}

void TestSettings::entryStartsThisProgramAfterThePanel() {
    LoginItem item(configRoot(), program());
    QVERIFY(item.registerItem());
    QCOMPARE(item.status(), LoginItem::Status::Enabled);
    const QByteArray text = readAll(entryPath());
    QVERIFY(text.startsWith("[Desktop Entry]\n"));
    QVERIFY(text.contains("\nType=Application\n"));
    // The newlines on both sides pin the match to a whole line. The expected value goes through
    // execValue() because the build folder's path may itself need quoting.
    QVERIFY(text.contains("\nExec=" + LoginItem::execValue(program()).toUtf8() + "\n"));
    QVERIFY(text.contains("\nX-GNOME-Autostart-Delay="));
    QVERIFY(text.contains("\nX-KDE-autostart-after=panel\n"));
    QVERIFY(text.contains("\nX-LXQt-Need-Tray=true\n"));
    QVERIFY(item.unregisterItem());
    // Unregistering must delete the entry, not just switch it off: a hidden one would report
    // RequiresApproval instead.
    QVERIFY(!QFileInfo::exists(entryPath()));
    QCOMPARE(item.status(), LoginItem::Status::NotRegistered);
}

// A desktop entry's Exec value is escaped twice: once for the quoted argument and once for the
// string that holds it. A dollar sign thus gets two backslashes before it, and one backslash in
// the path becomes four. A percent sign is doubled, as a single one starts a field code, but it
// needs no quotes.
void TestSettings::execValueQuotesAndEscapes_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("value");
    QTest::newRow("plain") << u"/usr/bin/cardwick"_s << u"/usr/bin/cardwick"_s;
    QTest::newRow("space") << u"/opt/My Apps/cardwick"_s << u"\"/opt/My Apps/cardwick\""_s;
    QTest::newRow("dollar and quote")
        << u"/opt/$x\"y/cardwick"_s << u"\"/opt/\\\\$x\\\\\"y/cardwick\""_s;
    QTest::newRow("backslash") << u"/opt/a\\b/cardwick"_s << u"\"/opt/a\\\\\\\\b/cardwick\""_s;
    QTest::newRow("percent") << u"/opt/100%/cardwick"_s << u"/opt/100%%/cardwick"_s;
}

void TestSettings::execValueQuotesAndEscapes() {
    QFETCH(QString, path);
    QFETCH(QString, value);
    QCOMPARE(LoginItem::execValue(path), value);
}

void TestSettings::applyFollowsTheRule_data() {
    QTest::addColumn<QByteArray>("entry"); // before
    QTest::addColumn<bool>("requested");
    QTest::addColumn<bool>("rewritten"); // the entry is (re)written
    QTest::addColumn<bool>("present");   // an entry is there afterwards
    // Exec names another program on purpose: an entry written for this one has different bytes, so
    // a rewrite shows up in a plain comparison.
    const QByteArray enabled = "[Desktop Entry]\nType=Application\nExec=elsewhere\n";
    const QByteArray off = enabled + "Hidden=true\n";
    QTest::newRow("on, none") << QByteArray() << true << true << true;
    QTest::newRow("on, enabled: left alone") << enabled << true << false << true;
    QTest::newRow("on, switched off: registered again") << off << true << true << true;
    QTest::newRow("off, enabled: removed") << enabled << false << false << false;
    // An entry that is switched off already keeps the program from starting, so it stays as it is,
    // unlike the enabled one, which is deleted.
    QTest::newRow("off, switched off: left alone") << off << false << false << true;
    QTest::newRow("off, none") << QByteArray() << false << false << false;
}

void TestSettings::applyFollowsTheRule() {
    QFETCH(QByteArray, entry);
    QFETCH(bool, requested);
    QFETCH(bool, rewritten);
    QFETCH(bool, present);
    if (!entry.isEmpty())
        writeFile(entryPath(), entry);
    LoginItem item(configRoot(), program());
    Settings::applyStartAtLogin(requested, item);
    QCOMPARE(QFileInfo::exists(entryPath()), present);
    // The rewritten column counts only where an entry is left to compare. With no entry before,
    // the old bytes are empty and any new text differs from them, which is why "on, none" expects
    // true.
    if (present)
        QCOMPARE(readAll(entryPath()) != entry, rewritten);
}

void TestSettings::aFailedWriteLeavesTheSettingAlone() {
    // The autostart folder's place is taken by a file: nothing can be written.
    writeFile(configRoot() + u"/autostart"_s, "not a folder");
    UserDefaults defaults(configRoot());
    Settings settings(defaults);
    LoginItem item(configRoot(), program());
    QString error;
    QVERIFY(!item.registerItem(&error));
    QVERIFY(!error.isEmpty());
    // Has to come before applyStartAtLogin(), which logs the warning. The direct registerItem()
    // call above hands its failure back in the error string instead.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"could not set up start at login"_s));
    settings.setStartAtLogin(true);
    Settings::applyStartAtLogin(settings.startAtLogin(), item);
    settings.save();
    // The wish and the system's state may disagree: the setting stays true through the failure and
    // the save, while the status says that no entry exists.
    QCOMPARE(settings.startAtLogin(), true);
    QCOMPARE(item.status(), LoginItem::Status::NotRegistered);
}

// The test needs no display, but it does need the application object, from which program() gets
// its path.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
