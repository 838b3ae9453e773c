/*
 * Runs JSON texts through JsonReader, and some of them also through StoreDocument::decode, which
 * must be just as strict about members it does not know. Most tests are table-driven: a function
 * ending in _data fills the rows, and its partner runs once for each row. Together they cover the
 * grammar, UTF-8 and escape decoding, the nesting limit and the range of integers.
 */
#include "JsonReader.h"
#include "StoreDocument.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace Qt::StringLiterals;

class TestJsonReader final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void refusesEveryInvalidSuiteCase_data();
    void refusesEveryInvalidSuiteCase();
    void acceptsValidTexts_data();
    void acceptsValidTexts();
    void refusesStrayForms_data();
    void refusesStrayForms();
    void decodesStrings_data();
    void decodesStrings();
    void findsSpecialBytesAtEveryOffset();
    void limitsNesting();
    void readsIntegersStrictly_data();
    void readsIntegersStrictly();
};

void TestJsonReader::refusesEveryInvalidSuiteCase_data() {
    QTest::addColumn<QByteArray>("bytes");
    const QDir folder(QStringLiteral(CARDWICK_TESTDATA_DIR "/jsontestsuite/test_parsing"));
    // In this suite the prefix n_ marks texts that a parser must refuse.
    const QStringList names = folder.entryList({u"n_*.json"_s}, QDir::Files, QDir::Name);
    // A wrong or empty folder would otherwise produce hardly any rows, and the test would prove
    // nothing without saying so.
    QVERIFY2(names.size() > 150, "the JSONTestSuite cases are missing");
    for (const QString& name : names) {
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QTest::newRow(qPrintable(name)) << file.readAll();
    }
}

// Both layers: the grammar alone, and the document reader the store uses.
void TestJsonReader::refusesEveryInvalidSuiteCase() {
    QFETCH(QByteArray, bytes);
    QVERIFY(!JsonReader::isValid(bytes));
    QVERIFY(!StoreDocument::decode(bytes, 0).has_value());
    // Inside an unknown member, where the document reader only skips it.
    const QByteArray wrapped = "{\"other\": " + bytes + "}";
    // Skipping a value must still check it. A reader that merely looked for the next comma or
    // brace would let some of these texts through.
    QVERIFY(!StoreDocument::decode(wrapped, 0).has_value());
}

void TestJsonReader::acceptsValidTexts_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty object") << QByteArray("{}");
    QTest::newRow("empty array") << QByteArray(" [ ] ");
    QTest::newRow("literals") << QByteArray("[null,true,false]");
    // The last number has 24 digits and fits no 64-bit integer. It is still valid JSON; range
    // matters only once readInteger is asked for the value.
    QTest::newRow("numbers") << QByteArray(
        "[0,-0,1.5,-12.25e+3,1E-2,10e5,123456789012345678901234]");
    QTest::newRow("nested") << QByteArray("{\"a\":[{\"b\":{}},[[]]],\"c\":\"d\"}");
    QTest::newRow("white space") << QByteArray("\t\r\n {\n\"a\" :\t1 }\n");
    QTest::newRow("escapes") << QByteArray(R"(["\"\\\/\b\f\n\r\t\u0041\u00e9\uD83D\uDE00"])");
    // The last sequence, F4 8F BF BF, is U+10FFFF, the highest code point there is;
    // refusesStrayForms has the one just above it.
    QTest::newRow("raw UTF-8") << QByteArray(
        "[\"\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf\"]");
    QTest::newRow("DEL unescaped") << QByteArray("[\"\x7f\"]");
    // Repeated keys are accepted as grammar; isValid does not compare names.
    QTest::newRow("duplicate keys") << QByteArray("{\"a\":1,\"a\":2}");
    QTest::newRow("scalar top level") << QByteArray("\"x\"");
}

void TestJsonReader::acceptsValidTexts() {
    QFETCH(QByteArray, bytes);
    QVERIFY(JsonReader::isValid(bytes));
    // An unknown member of any valid kind leaves a document readable.
    const auto document = StoreDocument::decode("{\"other\": " + bytes + ", \"version\": 3}", 0);
    QVERIFY(document.has_value());
    // The version follows the unknown member, so reading 3 shows that the skip ended exactly
    // behind the value.
    QCOMPARE(document->version, 3);
}

void TestJsonReader::refusesStrayForms_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbf{}");
    // C0 AF would decode to 2F, a slash, which has to be written as one byte. Longer forms of the
    // same character are not valid UTF-8.
    QTest::newRow("overlong slash") << QByteArray("[\"\xc0\xaf\"]");
    QTest::newRow("overlong three bytes") << QByteArray("[\"\xe0\x80\xaf\"]");
    // ED A0 80 would decode to U+D800, half of a surrogate pair, which UTF-8 may not carry.
    QTest::newRow("encoded surrogate") << QByteArray("[\"\xed\xa0\x80\"]");
    QTest::newRow("above U+10FFFF") << QByteArray("[\"\xf4\x90\x80\x80\"]");
    QTest::newRow("lone continuation") << QByteArray("[\"\x80\"]");
    QTest::newRow("cut sequence at end of string") << QByteArray("[\"\xe2\x80\"]");
    // The lead byte E2 asks for two more bytes and only one is left, so the reader must notice the
    // end of the input before it fetches the next.
    QTest::newRow("cut sequence at end of input") << QByteArray("[\"\xe2\x80");
    QTest::newRow("F5 lead byte") << QByteArray("[\"\xf5\x80\x80\x80\"]");
    QTest::newRow("lone high surrogate escape") << QByteArray(R"(["\uD800"])");
    QTest::newRow("lone low surrogate escape") << QByteArray(R"(["\uDC00"])");
    // The second escape is well formed, but a high surrogate has to be followed by a low one, DC00
    // to DFFF.
    QTest::newRow("high surrogate then letter") << QByteArray(R"(["\uD800\u0041"])");
    // The length is given because the constructor would otherwise stop at the NUL: bracket, quote,
    // a, NUL, b, quote, bracket make 7 bytes.
    QTest::newRow("NUL in string") << QByteArray("[\"a\0b\"]", 7);
    QTest::newRow("NUL after value") << QByteArray("{}\0", 3);
    QTest::newRow("comment") << QByteArray("{} // note");
    QTest::newRow("two values") << QByteArray("{} {}");
    QTest::newRow("unclosed object") << QByteArray("{\"a\":1");
    QTest::newRow("empty input") << QByteArray();
}

void TestJsonReader::refusesStrayForms() {
    QFETCH(QByteArray, bytes);
    QVERIFY(!JsonReader::isValid(bytes));
}

void TestJsonReader::decodesStrings_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << QByteArray(R"("abc")") << u"abc"_s;
    QTest::newRow("empty") << QByteArray(R"("")") << QString();
    QTest::newRow("short escapes") << QByteArray(R"("\"\\\/\b\f\n\r\t")") << u"\"\\/\b\f\n\r\t"_s;
    // The last two escapes form one character: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    QTest::newRow("unicode escapes")
        << QByteArray(R"("a\u00E9b\u2014c\ud83d\ude00")") << u"a\u00e9b\u2014c\U0001F600"_s;
    QTest::newRow("raw and escaped mixed")
        << QByteArray("\"\xc3\xa9\\n\xe2\x80\x94\"") << u"\u00e9\n\u2014"_s;
    // The expected string has one character, the NUL, and is not empty; a result built from a C
    // string would lose it.
    QTest::newRow("escaped NUL") << QByteArray(R"("\u0000")") << QString(QChar(0));
}

void TestJsonReader::decodesStrings() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    JsonReader reader(bytes);
    QString value;
    QVERIFY(reader.readString(value));
    // The closing quote must have been consumed along with the text.
    QVERIFY(reader.atEnd());
    QCOMPARE(value, expected);
}

// The scan skips eight plain bytes at a time; a byte that needs a look must
// be caught wherever it falls in such a word.
void TestJsonReader::findsSpecialBytesAtEveryOffset() {
    // Offsets 0 to 19 put the byte under test at each of the eight places in a word, in the first
    // word and in later ones. The padding always adds up to 20 bytes, with at least one of them
    // behind the byte.
    for (int offset = 0; offset < 20; ++offset) {
        const QByteArray before(offset, 'a');
        const QByteArray after(20 - offset, 'b');
        auto read = [&](const QByteArray& middle) {
            const QByteArray bytes = "\"" + before + middle + after + "\"";
            JsonReader reader(bytes);
            QString value;
            // Success needs both parts. A stray quote ends the string early and readString may
            // well succeed, but the padding behind it then keeps atEnd from being true.
            const bool ok = reader.readString(value) && reader.atEnd();
            return ok ? std::optional<QString>(value) : std::nullopt;
        };
        const QString plain = QString::fromLatin1(before);
        const QString tail = QString::fromLatin1(after);
        QCOMPARE(read("\xc3\xa9"), plain + u"\u00e9"_s + tail);
        QCOMPARE(read("\\n"), plain + u"\n"_s + tail);
        // DEL is the one control character in ASCII that JSON allows unescaped, so a range check
        // that is too wide would fail here.
        QCOMPARE(read("\x7f"), plain + QChar(0x7f) + tail);
        // In turn: two control characters that need an escape, a continuation byte without a lead,
        // a byte that UTF-8 never uses, a lead byte followed by a plain letter, and an early
        // closing quote.
        for (const char* bad : {"\x01", "\x1f", "\x80", "\xff", "\xc3", "\""})
            QVERIFY2(!read(bad), qPrintable(u"offset %1"_s.arg(offset)));
    }
}

void TestJsonReader::limitsNesting() {
    auto nested = [](int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); };
    // The limit itself is still allowed; one level more is not.
    QVERIFY(JsonReader::isValid(nested(JsonReader::kMaxDepth)));
    QVERIFY(!JsonReader::isValid(nested(JsonReader::kMaxDepth + 1)));
    // Deep enough to overflow the stack of a reader without a limit.
    QVERIFY(!JsonReader::isValid(QByteArray(1 << 22, '[')));
    // These 1,048,576 levels are properly closed, so depth is the only reason to refuse them. It
    // also shows that skipping an unknown member obeys the limit.
    QVERIFY(!StoreDocument::decode("{\"x\":" + nested(1 << 20) + "}", 0).has_value());
}

void TestJsonReader::readsIntegersStrictly_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<qint64>("value");
    QTest::newRow("zero") << QByteArray("0") << true << qint64(0);
    QTest::newRow("negative") << QByteArray("-7") << true << qint64(-7);
    // This is 2^63 - 1; the next row is larger by one and must be refused, not wrapped round to a
    // negative number.
    QTest::newRow("largest") << QByteArray("9223372036854775807") << true
                             << std::numeric_limits<qint64>::max();
    QTest::newRow("too large") << QByteArray("9223372036854775808") << false << qint64(0);
    // 3.0 and 3e0 equal a whole number but are refused for their form. In refused rows the value
    // column is only a filler.
    QTest::newRow("fraction") << QByteArray("3.0") << false << qint64(0);
    QTest::newRow("exponent") << QByteArray("3e0") << false << qint64(0);
    QTest::newRow("string") << QByteArray("\"3\"") << false << qint64(0);
}

void TestJsonReader::readsIntegersStrictly() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, accepted);
    QFETCH(qint64, value);
    JsonReader reader(bytes);
    std::int64_t read = 0;
    QCOMPARE(reader.readInteger(read), accepted);
    // After a refusal the output is not compared, so the test demands nothing of what readInteger
    // leaves there.
    if (accepted)
        QCOMPARE(qint64(read), value);
}

QTEST_GUILESS_MAIN(TestJsonReader)
#include "tst_JsonReader.moc"
