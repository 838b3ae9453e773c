/*
 * Drives the JSON settings store through real files and compares what its typed readers return
 * with what is on disk. Each test gives a store its own temporary folder as config root, and many
 * plant a Cardwick/Cardwick.json there before opening it. Values then go in through setValue() or
 * remove(), and sync() or the end of the store's scope is the point by which the file must hold
 * them. The damage tests turn this round: an unreadable file must keep its exact bytes while
 * changes stay readable in memory.
 */
#include "LogCapture.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestUserDefaults final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fileLivesUnderTheConfigRoot();
    void valuesKeepTheirKinds();
    void typedReadersRefuseOtherKinds_data();
    void typedReadersRefuseOtherKinds();
    void writesMergeWithKeysAlreadyInTheFile();
    void damagedFileIsNeverOverwritten_data();
    void damagedFileIsNeverOverwritten();
    void repairedFileTakesPendingChanges();
    void fileDamagedAfterOpeningIsKept();
    void damageIsLoggedOnceWithTheFile();

private:
    // The parent folder must exist already, because QFile does not create folders. A failed
    // QVERIFY here leaves only this helper, so the calling test runs on with its failure recorded.
    // The file closes when the helper returns, so a store opened next sees all the bytes.
    static void writeFile(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // A file that is missing or cannot be opened reads as empty, the same as an empty file. The
    // tests compare with non-empty content, so either case still fails them.
    static QByteArray readFile(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

void TestUserDefaults::fileLivesUnderTheConfigRoot() {
    QTemporaryDir root;
    UserDefaults defaults(root.path());
    QCOMPARE(defaults.fileName(), root.filePath(QStringLiteral("Cardwick/Cardwick.json")));
    defaults.setValue(QStringLiteral("cardwick.showInMenuBar"), true);
    // The test makes no Cardwick folder itself, so the store must have created it by the time
    // sync() returns.
    defaults.sync();
    QVERIFY(QFile::exists(defaults.fileName()));
    QVariantMap onDisk;
    QVERIFY(UserDefaults::parse(readFile(defaults.fileName()), onDisk));
    QCOMPARE(onDisk.value(QStringLiteral("cardwick.showInMenuBar")), QVariant(true));
}

void TestUserDefaults::valuesKeepTheirKinds() {
    QTemporaryDir root;
    const QVariantMap origin{{QStringLiteral("x"), 12.5}, {QStringLiteral("y"), -3.0}};
    {
        // No sync() is called in this block: the values must be on disk by the time the store is
        // destroyed at its end.
        UserDefaults defaults(root.path());
        defaults.setValue(QStringLiteral("b"), false);
        defaults.setValue(QStringLiteral("n"), 42.25);
        // Text that looks like a boolean has to come back as a string, not as true.
        defaults.setValue(QStringLiteral("s"), QStringLiteral("true"));
        defaults.setValue(QStringLiteral("cardwick.card.lastOrigin"), origin);
    }
    UserDefaults reread(root.path());
    // The expected value is an optional that holds false. An empty optional, meaning no such
    // boolean, would not be equal to it.
    QCOMPARE(reread.boolValue(QStringLiteral("b")), std::optional<bool>(false));
    QCOMPARE(reread.numberValue(QStringLiteral("n")), std::optional<double>(42.25));
    QCOMPARE(reread.stringValue(QStringLiteral("s")),
             std::optional<QString>(QStringLiteral("true")));
    QCOMPARE(reread.dictionaryValue(QStringLiteral("cardwick.card.lastOrigin")),
             std::optional<QVariantMap>(origin));
    QVERIFY(!reread.contains(QStringLiteral("missing")));
}

// Each row gives the JSON text of one value and says which of the four readers may accept it. At
// most one may; arrays and null suit none of them. The number 1 must not pass as a boolean, nor
// the string "1" as a number.
void TestUserDefaults::typedReadersRefuseOtherKinds_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("isBool");
    QTest::addColumn<bool>("isNumber");
    QTest::addColumn<bool>("isString");
    QTest::addColumn<bool>("isDictionary");
    QTest::newRow("bool") << QByteArray("true") << true << false << false << false;
    QTest::newRow("number") << QByteArray("1") << false << true << false << false;
    QTest::newRow("string") << QByteArray("\"1\"") << false << false << true << false;
    QTest::newRow("dictionary") << QByteArray("{\"x\":1}") << false << false << false << true;
    QTest::newRow("array") << QByteArray("[1,2]") << false << false << false << false;
    QTest::newRow("null") << QByteArray("null") << false << false << false << false;
}

void TestUserDefaults::typedReadersRefuseOtherKinds() {
    QFETCH(QByteArray, json);
    QFETCH(bool, isBool);
    QFETCH(bool, isNumber);
    QFETCH(bool, isString);
    QFETCH(bool, isDictionary);
    QTemporaryDir root;
    QDir().mkpath(root.filePath(QStringLiteral("Cardwick")));
    writeFile(root.filePath(QStringLiteral("Cardwick/Cardwick.json")), "{\"k\":" + json + "}");
    UserDefaults defaults(root.path());
    const QString key = QStringLiteral("k");
    // Only the presence of a value is compared, so a reader that converts another kind fails here
    // whatever it returns.
    QCOMPARE(defaults.boolValue(key).has_value(), isBool);
    QCOMPARE(defaults.numberValue(key).has_value(), isNumber);
    QCOMPARE(defaults.stringValue(key).has_value(), isString);
    QCOMPARE(defaults.dictionaryValue(key).has_value(), isDictionary);
}

void TestUserDefaults::writesMergeWithKeysAlreadyInTheFile() {
    QTemporaryDir root;
    QDir().mkpath(root.filePath(QStringLiteral("Cardwick")));
    const QString path = root.filePath(QStringLiteral("Cardwick/Cardwick.json"));
    // The store is never told about other.tool, so that key survives only if writing merges with
    // the file instead of replacing it.
    writeFile(path, R"({"cardwick.startAtLogin": true, "other.tool": "kept"})");
    {
        UserDefaults defaults(root.path());
        defaults.setValue(QStringLiteral("cardwick.showInMenuBar"), false);
        // The removed key comes from the file, not from this store's own changes. Merging must not
        // bring it back.
        defaults.remove(QStringLiteral("cardwick.startAtLogin"));
    }
    QVariantMap onDisk;
    QVERIFY(UserDefaults::parse(readFile(path), onDisk));
    QCOMPARE(onDisk, (QVariantMap{{QStringLiteral("cardwick.showInMenuBar"), false},
                                  {QStringLiteral("other.tool"), QStringLiteral("kept")}}));
}

void TestUserDefaults::damagedFileIsNeverOverwritten_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("truncated") << QByteArray(R"({"cardwick.startAtLogin": true, "cardwick.sh)");
    // This row is valid JSON, but its root is an array and not a set of keys. The last row fails
    // on the byte 0xff, which cannot occur in UTF-8.
    QTest::newRow("not an object") << QByteArray("[true]");
    QTest::newRow("trailing garbage") << QByteArray(R"({"a": 1} x)");
    QTest::newRow("not utf-8") << QByteArray("{\"a\": \"\xff\"}");
}

void TestUserDefaults::damagedFileIsNeverOverwritten() {
    QFETCH(QByteArray, bytes);
    QTemporaryDir root;
    QDir().mkpath(root.filePath(QStringLiteral("Cardwick")));
    const QString path = root.filePath(QStringLiteral("Cardwick/Cardwick.json"));
    writeFile(path, bytes);
    {
        UserDefaults defaults(root.path());
        QVERIFY(defaults.isFileDamaged());
        const QVariantMap origin{{QStringLiteral("x"), 1.0}, {QStringLiteral("y"), 2.0}};
        defaults.setValue(QStringLiteral("cardwick.card.lastOrigin"), origin);
        // The change is in effect for this run even though it cannot be stored.
        QCOMPARE(defaults.dictionaryValue(QStringLiteral("cardwick.card.lastOrigin")),
                 std::optional<QVariantMap>(origin));
        defaults.sync();
    }
    // Compared after the block, so neither the explicit sync() nor the destruction of the store
    // may have touched the bytes.
    QCOMPARE(readFile(path), bytes);
}

void TestUserDefaults::repairedFileTakesPendingChanges() {
    QTemporaryDir root;
    QDir().mkpath(root.filePath(QStringLiteral("Cardwick")));
    const QString path = root.filePath(QStringLiteral("Cardwick/Cardwick.json"));
    writeFile(path, "{broken");
    UserDefaults defaults(root.path());
    defaults.setValue(QStringLiteral("a"), 1.0);
    // The file is mended from outside while the store is open and still holds "a". The next write
    // must notice this and store "a" and "b" beside the key that arrived with the repair.
    writeFile(path, R"({"kept": "yes"})");
    defaults.setValue(QStringLiteral("b"), 2.0);
    defaults.sync();
    QVariantMap onDisk;
    QVERIFY(UserDefaults::parse(readFile(path), onDisk));
    QCOMPARE(onDisk, (QVariantMap{{QStringLiteral("a"), 1.0},
                                  {QStringLiteral("b"), 2.0},
                                  {QStringLiteral("kept"), QStringLiteral("yes")}}));
}

void TestUserDefaults::fileDamagedAfterOpeningIsKept() {
    QTemporaryDir root;
    UserDefaults defaults(root.path());
    defaults.setValue(QStringLiteral("a"), true);
    defaults.sync();
    // The store found nothing wrong so far, so what it learned on opening is out of date. It must
    // look at the file again before writing, or it would replace the damaged bytes.
    writeFile(defaults.fileName(), "{\"a\": tru");
    defaults.setValue(QStringLiteral("b"), true);
    defaults.sync();
    QCOMPARE(readFile(defaults.fileName()), QByteArray("{\"a\": tru"));
    QCOMPARE(defaults.boolValue(QStringLiteral("b")), std::optional<bool>(true));
}

void TestUserDefaults::damageIsLoggedOnceWithTheFile() {
    QTemporaryDir root;
    QDir().mkpath(root.filePath(QStringLiteral("Cardwick")));
    const QString path = root.filePath(QStringLiteral("Cardwick/Cardwick.json"));
    writeFile(path, "{\"secret\": tru");
    // The capture starts before the store is built, so that a warning from the constructor is
    // counted too.
    LogCapture log;
    UserDefaults defaults(root.path());
    for (int i = 0; i < 3; ++i) {
        defaults.setValue(QStringLiteral("a"), i);
        defaults.sync();
    }
    const QString category = QStringLiteral("cardwick.platform");
    QCOMPARE(log.in(category).size(), 1);
    QCOMPARE(log.in(category).first().type, QtWarningMsg);
    QVERIFY(log.in(category).first().text.contains(path));
    // The log may name the file but must not quote its content, which can hold the user's data.
    QVERIFY(!log.mentions(QStringLiteral("secret")));
    // Repaired, then damaged again after opening: one line each.
    writeFile(path, "{}");
    defaults.setValue(QStringLiteral("b"), 1);
    defaults.sync();
    writeFile(path, "{");
    defaults.setValue(QStringLiteral("c"), 1);
    defaults.sync();
    // The second sync() meets the same damage and must add no line. That makes three in all: the
    // first warning, the note about the repair and the second warning.
    defaults.sync();
    QCOMPARE(log.in(category).size(), 3);
    QCOMPARE(log.in(category).at(1).type, QtInfoMsg);
    QCOMPARE(log.in(category).at(2).type, QtWarningMsg);
}

// The store needs no window, so this main creates a QCoreApplication and the test runs without a
// display.
QTEST_GUILESS_MAIN(TestUserDefaults)
#include "tst_userdefaults.moc"
