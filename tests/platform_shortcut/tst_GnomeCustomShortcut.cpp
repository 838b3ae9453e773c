// GNOME's custom keyboard shortcut for the summon command, against a private
// GSettings store (the keyfile backend in a temporary configuration folder),
// read back by GNOME's own command-line tool as GNOME would read it.
#include "GnomeCustomShortcut.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gio/gio.h>

using namespace Qt::StringLiterals;

namespace {

// Slashes at both ends are required: GSettings refuses a relocatable path without them, so each
// test appends a name such as custom0/ with its own final slash.
const QString folder = u"/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/"_s;
const QString command = u"/usr/bin/cardwick --summon"_s;
constexpr KeyCombination ctrlShiftSpace = KeyCombination::summonDefault();
// 0x2D is 45, the N key. The command bit stands for Ctrl and the option bit for Alt, so GNOME's
// text for this value is <Control><Alt>n.
constexpr KeyCombination ctrlAltN{0x2D, KeyCombination::commandBit | KeyCombination::optionBit};

// What another program (GNOME Settings, the user) does to the same store.
GSettings* entrySettings(const QString& path) {
    // GLib owns the default source, so it is not released here. The lookup returns a reference of
    // its own, dropped once the GSettings object holds the schema.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = g_settings_schema_source_lookup(
        source, "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding", TRUE);
    // The null backend means the default one, which GSETTINGS_BACKEND selects. The schema has no
    // fixed path, so the entry's path must be passed.
    GSettings* settings = g_settings_new_full(schema, nullptr, path.toUtf8().constData());
    g_settings_schema_unref(schema);
    return settings;
}

// Fills in an entry but does not list it. GNOME takes its entries from the custom-keybindings
// list, so tests that add new paths call setList afterwards.
void setEntry(const QString& path, const QString& name, const QString& cmd,
              const QString& binding) {
    GSettings* settings = entrySettings(path);
    g_settings_set_string(settings, "name", name.toUtf8().constData());
    g_settings_set_string(settings, "command", cmd.toUtf8().constData());
    g_settings_set_string(settings, "binding", binding.toUtf8().constData());
    g_object_unref(settings);
}

void setList(const QStringList& paths) {
    GSettings* settings = g_settings_new("org.gnome.settings-daemon.plugins.media-keys");
    std::vector<QByteArray> bytes;
    // Holds bare pointers into bytes, so bytes is filled completely first and has to outlive the
    // call that reads them.
    std::vector<const gchar*> values;
    for (const QString& p : paths)
        bytes.push_back(p.toUtf8());
    for (const QByteArray& b : bytes)
        values.push_back(b.constData());
    // The array ends at a null pointer. For an empty list this is the sole element, which stores
    // an empty array.
    values.push_back(nullptr);
    g_settings_set_strv(settings, "custom-keybindings", values.data());
    g_object_unref(settings);
    // Waits for pending writes, so that a gsettings process started next finds them in the file.
    g_settings_sync();
}

// GNOME's own tool, in a process of its own, reading the file as GNOME would.
QString gsettings(const QStringList& args) {
    // A failure comes back as text instead of stopping the test here. The caller's QCOMPARE then
    // fails and prints the tool's own error output.
    QProcess process;
    process.start(u"gsettings"_s, args);
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return u"<gsettings failed: "_s + QString::fromUtf8(process.readAllStandardError()) + u'>';
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The tool takes a relocatable schema as schema:path. It prints values in GVariant text form,
// which is why the expected strings carry single quotes.
QString entryKey(const QString& path, const QString& key) {
    return gsettings({u"get"_s,
                      u"org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:"_s + path,
                      key});
}

QString listed() {
    return gsettings(
        {u"get"_s, u"org.gnome.settings-daemon.plugins.media-keys"_s, u"custom-keybindings"_s});
}

} // namespace

class TestGnomeCustomShortcut final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QtTest calls this once before everything else, and init() before each test function and
    // again before each data row.
    void initTestCase();
    void init();

    void nothingIsWrittenUntilAsked();
    void writesTheEntryGnomeRuns();
    void leavesTheUsersOwnEntriesAlone();
    void updatesItsOwnEntryInPlace_data();
    void updatesItsOwnEntryInPlace();
    void readsTheBindingAsGnomeHasIt();
    void aQuotedCommandRoundTrips();

private:
    // Holds the whole store. It is a member so that the folder lasts through all tests and is
    // removed with the test object.
    QTemporaryDir m_config;
};

void TestGnomeCustomShortcut::initTestCase() {
    QVERIFY(m_config.isValid());
    // Before GLib looks either up; the gsettings processes inherit both.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    qputenv("GSETTINGS_BACKEND", "keyfile");
    // A skip at this point skips all the test functions, since none could create an entry without
    // the schema.
    if (!GnomeCustomShortcut::isAvailable())
        QSKIP("GNOME's media-keys schema is not installed (gnome-settings-daemon-common)");
}

// Resets custom0 to custom3, the range the tests use, and then empties the list. Both are needed:
// removing a path from the list leaves the values stored under it.
void TestGnomeCustomShortcut::init() {
    for (int n = 0; n < 4; ++n) {
        GSettings* settings = entrySettings(folder + u"custom%1/"_s.arg(n));
        for (const char* key : {"name", "command", "binding"})
            g_settings_reset(settings, key);
        g_object_unref(settings);
    }
    setList({});
}

void TestGnomeCustomShortcut::nothingIsWrittenUntilAsked() {
    // This is where the keyfile backend keeps its data below XDG_CONFIG_HOME. The time is taken
    // after init() has written, so a change could come only from the calls below.
    const QString keyfile = m_config.filePath(u"glib-2.0/settings/keyfile"_s);
    const QDateTime before = QFileInfo(keyfile).lastModified();
    GnomeCustomShortcut gnome(command);
    QVERIFY(GnomeCustomShortcut::isAvailable());
    QCOMPARE(gnome.read().has_value(), false);
    QCOMPARE(QFileInfo(keyfile).lastModified(), before);
    QCOMPARE(listed(), u"@as []"_s);
}

void TestGnomeCustomShortcut::writesTheEntryGnomeRuns() {
    GnomeCustomShortcut gnome(command);
    QString error;
    const std::optional<GnomeCustomShortcut::Entry> entry = gnome.write(ctrlShiftSpace, &error);
    QVERIFY2(entry, qPrintable(error));
    // With an empty list the first entry gets number 0.
    const QString path = folder + u"custom0/"_s;
    QCOMPARE(entry->path, path);
    QCOMPARE(entry->binding, u"<Control><Shift>space"_s);
    QCOMPARE(entry->combination(), ctrlShiftSpace);
    // As GNOME reads it.
    QCOMPARE(listed(), u"['%1']"_s.arg(path));
    QCOMPARE(entryKey(path, u"name"_s), u"'Cardwick: summon a card'"_s);
    QCOMPARE(entryKey(path, u"command"_s), u"'/usr/bin/cardwick --summon'"_s);
    QCOMPARE(entryKey(path, u"binding"_s), u"'<Control><Shift>space'"_s);
}

void TestGnomeCustomShortcut::leavesTheUsersOwnEntriesAlone() {
    setEntry(folder + u"custom0/"_s, u"Terminal"_s, u"gnome-terminal"_s, u"<Super>t"_s);
    setEntry(folder + u"custom1/"_s, u"Mail"_s, u"evolution"_s, u"<Super>m"_s);
    // Listed as 1 before 0 on purpose: the result must keep this order and add custom2 at the end,
    // so a write that sorted the list would fail.
    setList({folder + u"custom1/"_s, folder + u"custom0/"_s});

    GnomeCustomShortcut gnome(command);
    const std::optional<GnomeCustomShortcut::Entry> entry = gnome.write(ctrlAltN);
    QVERIFY(entry);
    QCOMPARE(entry->path, folder + u"custom2/"_s);
    QCOMPARE(listed(), u"['%1custom1/', '%1custom0/', '%1custom2/']"_s.arg(folder));
    QCOMPARE(entryKey(folder + u"custom0/"_s, u"command"_s), u"'gnome-terminal'"_s);
    QCOMPARE(entryKey(folder + u"custom1/"_s, u"binding"_s), u"'<Super>m'"_s);
    QCOMPARE(entryKey(folder + u"custom2/"_s, u"binding"_s), u"'<Control><Alt>n'"_s);
}

void TestGnomeCustomShortcut::updatesItsOwnEntryInPlace_data() {
    // The rows differ in what still identifies the entry: name and command together, the command
    // alone, or the name alone.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("cmd");
    QTest::newRow("as written") << u"Cardwick: summon a card"_s << command;
    QTest::newRow("renamed by the user") << u"Quick note"_s << command;
    // The program moved (another install): found by its name.
    QTest::newRow("an older path")
        << u"Cardwick: summon a card"_s << u"/opt/cardwick/bin/cardwick --summon"_s;
}

void TestGnomeCustomShortcut::updatesItsOwnEntryInPlace() {
    QFETCH(QString, name);
    QFETCH(QString, cmd);
    setEntry(folder + u"custom0/"_s, u"Terminal"_s, u"gnome-terminal"_s, u"<Super>t"_s);
    // Numbers 1 and 2 stay free, so a write that failed to recognise custom3 and added an entry
    // would show in both the path and the list.
    setEntry(folder + u"custom3/"_s, name, cmd, u"<Super>c"_s);
    setList({folder + u"custom0/"_s, folder + u"custom3/"_s});

    GnomeCustomShortcut gnome(command);
    const std::optional<GnomeCustomShortcut::Entry> entry = gnome.write(ctrlAltN);
    QVERIFY(entry);
    QCOMPARE(entry->path, folder + u"custom3/"_s);
    QCOMPARE(listed(), u"['%1custom0/', '%1custom3/']"_s.arg(folder));
    // Matters most for the older path, where the stored command differs and has to be replaced by
    // the current one.
    QCOMPARE(entryKey(folder + u"custom3/"_s, u"command"_s), u"'%1'"_s.arg(command));
    QCOMPARE(entryKey(folder + u"custom3/"_s, u"binding"_s), u"'<Control><Alt>n'"_s);
    QCOMPARE(entryKey(folder + u"custom0/"_s, u"name"_s), u"'Terminal'"_s);
}

void TestGnomeCustomShortcut::readsTheBindingAsGnomeHasIt() {
    GnomeCustomShortcut gnome(command);
    QVERIFY(gnome.write(ctrlShiftSpace));
    // The user changes the key in GNOME's keyboard settings.
    setEntry(folder + u"custom0/"_s, GnomeCustomShortcut::entryName(), command,
             u"<Primary><Alt>n"_s);
    const std::optional<GnomeCustomShortcut::Entry> entry = gnome.read();
    QVERIFY(entry);
    // The text is returned as stored, while combination() treats <Primary> as another word for
    // <Control>.
    QCOMPARE(entry->binding, u"<Primary><Alt>n"_s);
    QCOMPARE(entry->combination(), ctrlAltN);
    // Or takes it away: the entry stays, with no key.
    setEntry(folder + u"custom0/"_s, GnomeCustomShortcut::entryName(), command, QString());
    QCOMPARE(gnome.read()->binding, QString());
    QCOMPARE(gnome.read()->combination(), std::nullopt);
}

void TestGnomeCustomShortcut::aQuotedCommandRoundTrips() {
    // In shell terms this is '/home/o'\''neil/my apps/cardwick' --summon: the quote closes, an
    // escaped apostrophe follows, and the quote opens again. The space in the folder name stays
    // inside quotes.
    const QString quoted = u"'/home/o'\\''neil/my apps/cardwick' --summon"_s;
    GnomeCustomShortcut gnome(quoted);
    QVERIFY(gnome.write(ctrlShiftSpace));
    QCOMPARE(gnome.read()->command, quoted);
    // GLib splits it back into the program and its one argument, as GNOME
    // does before it runs it.
    gint argc = 0;
    gchar** argv = nullptr;
    // The temporary byte array lives until the end of this full expression, long enough for the
    // parser, which puts its own copies in argv.
    QVERIFY(g_shell_parse_argv(gnome.read()->command.toUtf8().constData(), &argc, &argv, nullptr));
    QCOMPARE(argc, 2);
    QCOMPARE(QString::fromUtf8(argv[0]), u"/home/o'neil/my apps/cardwick"_s);
    QCOMPARE(QString::fromUtf8(argv[1]), u"--summon"_s);
    g_strfreev(argv);
}

// No window system is needed, so the test also runs without a display.
QTEST_GUILESS_MAIN(TestGnomeCustomShortcut)
#include "tst_GnomeCustomShortcut.moc"
