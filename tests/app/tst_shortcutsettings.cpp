/*
 * Checks that a shortcut's stored combination and the user defaults can live in one file without
 * losing each other's values, and that a file which does not parse stays untouched. Both tests
 * take the file from a UserDefaults object on a temporary folder, pass that object to
 * makeShortcutSettings, and declare the shortcut on the QSettings that comes back. Results are
 * then judged through fresh objects or the file's raw bytes.
 */
#include "GlobalShortcut.h"
#include "NullShortcutBackend.h"
#include "ShortcutSettings.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// The shortcut facility and the user defaults share one settings file.
class TestShortcutSettings final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void bothKeepTheirValuesInOneFile();
    void aDamagedFileIsNeverWrittenOver();

private:
    // The shortcut is built on a reference to the settings, so callers create the settings first
    // and, by reverse destruction, drop the shortcut first.
    static std::unique_ptr<GlobalShortcut> declareSummon(QSettings& settings) {
        return std::make_unique<GlobalShortcut>(settings, std::make_unique<NullShortcutBackend>(),
                                                GlobalShortcut::summonName(),
                                                KeyCombination::summonDefault());
    }
};

void TestShortcutSettings::bothKeepTheirValuesInOneFile() {
    QTemporaryDir dir;
    const QString key = GlobalShortcut::settingsKey(GlobalShortcut::summonName());
    {
        UserDefaults defaults(dir.path());
        defaults.setValue(u"cardwick.card.lastOrigin"_s, QVariantMap{{u"x"_s, 10.5}, {u"y"_s, 20}});
        // Puts the card origin on disk before the shortcut side starts, so that side has a foreign
        // key to preserve.
        defaults.sync();
        const std::unique_ptr<QSettings> settings = makeShortcutSettings(defaults);
        const auto summon = declareSummon(*settings);
        // The default is stored at the declaration, beside the other keys.
        summon->setCombination(KeyCombination{40, KeyCombination::commandBit});
        settings->sync();
    }
    // The writers are gone by now, so what this object returns has to come from the file.
    UserDefaults reread(dir.path());
    QCOMPARE(reread.stringValue(key),
             std::optional(u"{\"carbonKeyCode\":40,\"carbonModifiers\":256}"_s));
    const std::optional<QVariantMap> origin = reread.dictionaryValue(u"cardwick.card.lastOrigin"_s);
    QVERIFY(origin);
    QCOMPARE(origin->value(u"x"_s).toDouble(), 10.5);

    const std::unique_ptr<QSettings> settings = makeShortcutSettings(reread);
    const auto summon = declareSummon(*settings);
    QCOMPARE(summon->combination(), std::optional(KeyCombination{40, KeyCombination::commandBit}));
}

void TestShortcutSettings::aDamagedFileIsNeverWrittenOver() {
    QTemporaryDir dir;
    const QByteArray damaged = "{\"cardwick.card.lastOrigin\": {\"x\": 1, \"y\": 2}, oops";
    // Needed just for the file's name, since its folder has to exist before the damaged bytes can
    // be written.
    UserDefaults probe(dir.path());
    QVERIFY(QDir().mkpath(QFileInfo(probe.fileName()).path()));
    {
        QFile file(probe.fileName());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(damaged);
    }
    UserDefaults defaults(dir.path());
    const std::unique_ptr<QSettings> settings = makeShortcutSettings(defaults);
    const auto summon = declareSummon(*settings); // stores the default
    settings->sync();

    QFile file(defaults.fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), damaged);
    // The shortcut still works for this run.
    QCOMPARE(summon->combination(), std::optional(KeyCombination::summonDefault()));
}

QTEST_GUILESS_MAIN(TestShortcutSettings)
#include "tst_shortcutsettings.moc"
