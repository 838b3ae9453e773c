/*
 * Checks how notes and tombstones become JSON bytes and come back. NoteJson is tested on single
 * timestamps, identifiers and notes, and StoreDocument on whole documents with their defaults,
 * limits and exact layout. Most checks are tables: Qt Test runs a slot ending in _data first, then
 * calls the slot of the same name once per row, which fetches the columns by name. The helpers
 * above the class give note and document reads one fixed current time, so defaults can be compared
 * exactly. The tests share no mutable state and can run alone.
 */
#include "JsonReader.h"
#include "NoteJson.h"
#include "StoreDocument.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The quarter second lets a test tell a default taken from this time apart from one cut to whole
// seconds.
constexpr Timestamp kNow = 1700000000.25; // 2023-11-14T22:13:20.25Z

// QUuid::fromString() gives a null identifier for malformed text, so a typing error in a test
// shows up as a null id, not as a failure here.
NoteID id(const char* text) {
    return QUuid::fromString(QLatin1String(text));
}

// Treats the object as the whole input: bytes left over after it count as a failure, just like an
// object that can't be read.
std::optional<Note> readNote(const QByteArray& object) {
    JsonReader reader(object);
    Note note;
    if (!NoteJson::readNote(reader, kNow, note) || !reader.atEnd())
        return std::nullopt;
    return note;
}

std::optional<OnDisk> decode(const QByteArray& bytes) {
    return StoreDocument::decode(bytes, kNow);
}

// "(none)" can't be mistaken for a written time, so a refusal fits in the same expected column as
// a success.
QByteArray timestamp(Timestamp time) {
    QByteArray out;
    if (!NoteJson::appendTimestamp(out, time))
        return "(none)";
    return out;
}

} // namespace

class TestStoreDocument final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writesTimestamps_data();
    void writesTimestamps();
    void readsTimestamps_data();
    void readsTimestamps();
    void identifiers();
    void noteDefaults_data();
    void noteDefaults();
    void derivedIdentifiers();
    void wrongKindsFailTheDocument_data();
    void wrongKindsFailTheDocument();
    void documentDefaults_data();
    void documentDefaults();
    void writesTheExactForm();
    void roundTripDropsFractions();
    void bodiesSurviveEncoding_data();
    void bodiesSurviveEncoding();
    void unwritableTimesFailEncoding();
    void refusesHugeDocuments();
    void bodiesCompareCanonically();
};

// Times are cut down to the whole second, and only years 0000 to 9999 can be written, because the
// form has four year digits.
void TestStoreDocument::writesTimestamps_data() {
    QTest::addColumn<Timestamp>("time");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("epoch") << 0.0 << QByteArray("1970-01-01T00:00:00Z");
    // Cut, not rounded: rounding would give 22:13:21.
    QTest::newRow("fraction dropped") << 1700000000.999 << QByteArray("2023-11-14T22:13:20Z");
    QTest::newRow("leap day") << 951782400.0 << QByteArray("2000-02-29T00:00:00Z");
    // The cut goes towards the past, so -0.5 becomes second -1. Cutting towards zero would give
    // 1970-01-01T00:00:00Z.
    QTest::newRow("before the epoch") << -0.5 << QByteArray("1969-12-31T23:59:59Z");
    QTest::newRow("last of 9999") << 253402300799.0 << QByteArray("9999-12-31T23:59:59Z");
    // One second after the row above the year needs a fifth digit, so nothing is written.
    QTest::newRow("year 10000") << 253402300800.0 << QByteArray("(none)");
    QTest::newRow("first of year 0") << -62167219200.0 << QByteArray("0000-01-01T00:00:00Z");
    QTest::newRow("before year 0") << -62167219201.0 << QByteArray("(none)");
    QTest::newRow("not a number") << std::nan("") << QByteArray("(none)");
    QTest::newRow("infinite") << HUGE_VAL << QByteArray("(none)");
}

void TestStoreDocument::writesTimestamps() {
    QFETCH(Timestamp, time);
    QFETCH(QByteArray, expected);
    QCOMPARE(timestamp(time), expected);
}

// The time column counts only in accepted rows; the 0.0 in refused rows is never compared.
void TestStoreDocument::readsTimestamps_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<Timestamp>("time");
    QTest::newRow("written form") << QByteArray("2023-11-14T22:13:20Z") << true << 1700000000.0;
    QTest::newRow("fraction") << QByteArray("2023-11-14T22:13:20.25Z") << true << 1700000000.25;
    // Nine digits are still accepted. Ten are refused further down even though they are all zero,
    // so the limit is on length and not on value.
    QTest::newRow("nine fraction digits")
        << QByteArray("2023-11-14T22:13:20.500000000Z") << true << 1700000000.5;
    // The offset is taken away to reach UTC: 00:13:20 less two hours is 22:13:20 on the day
    // before.
    QTest::newRow("positive offset")
        << QByteArray("2023-11-15T00:13:20+02:00") << true << 1700000000.0;
    // A negative offset is added: 17:43:20 plus 4:30 is 22:13:20.
    QTest::newRow("negative offset")
        << QByteArray("2023-11-14T17:43:20-04:30") << true << 1700000000.0;
    QTest::newRow("leap day") << QByteArray("2024-02-29T00:00:00Z") << true << 1709164800.0;
    QTest::newRow("no zone") << QByteArray("2023-11-14T22:13:20") << false << 0.0;
    QTest::newRow("lower-case z") << QByteArray("2023-11-14T22:13:20z") << false << 0.0;
    QTest::newRow("space for T") << QByteArray("2023-11-14 22:13:20Z") << false << 0.0;
    QTest::newRow("empty fraction") << QByteArray("2023-11-14T22:13:20.Z") << false << 0.0;
    QTest::newRow("ten fraction digits")
        << QByteArray("2023-11-14T22:13:20.0000000000Z") << false << 0.0;
    QTest::newRow("29 February 2023") << QByteArray("2023-02-29T00:00:00Z") << false << 0.0;
    QTest::newRow("month 13") << QByteArray("2023-13-01T00:00:00Z") << false << 0.0;
    QTest::newRow("hour 24") << QByteArray("2023-11-14T24:00:00Z") << false << 0.0;
    // Second 60 is refused even on a day that really had a leap second.
    QTest::newRow("leap second") << QByteArray("2016-12-31T23:59:60Z") << false << 0.0;
    QTest::newRow("offset without colon") << QByteArray("2023-11-14T22:13:20+0200") << false << 0.0;
    QTest::newRow("trailing text") << QByteArray("2023-11-14T22:13:20Zx") << false << 0.0;
    QTest::newRow("date only") << QByteArray("2023-11-14") << false << 0.0;
    QTest::newRow("five-digit year") << QByteArray("12023-11-14T22:13:20Z") << false << 0.0;
    QTest::newRow("signed year") << QByteArray("+2023-11-14T22:13:20Z") << false << 0.0;
    // The reader takes exactly the years the writer can put down.
    QTest::newRow("last second") << QByteArray("9999-12-31T23:59:59Z") << true << 253402300799.0;
    QTest::newRow("first second") << QByteArray("0000-01-01T00:00:00Z") << true << -62167219200.0;
    // The year limit applies after the offset: 23:30 plus one hour is 00:30 on 1 January 10000,
    // although the text itself says 9999.
    QTest::newRow("offset past 9999") << QByteArray("9999-12-31T23:30:00-01:00") << false << 0.0;
    // One minute before the start of year 0000, again only once the offset is applied.
    QTest::newRow("offset before 0000") << QByteArray("0000-01-01T00:00:00+00:01") << false << 0.0;
    // 22:59:59 plus one hour lands exactly on the last writable second, so it passes.
    QTest::newRow("offset to the last second")
        << QByteArray("9999-12-31T22:59:59-01:00") << true << 253402300799.0;
}

void TestStoreDocument::readsTimestamps() {
    QFETCH(QByteArray, text);
    QFETCH(bool, accepted);
    QFETCH(Timestamp, time);
    const std::optional<Timestamp> read = NoteJson::parseTimestamp(text);
    QCOMPARE(read.has_value(), accepted);
    if (accepted) {
        QCOMPARE(*read, time);
        QByteArray written;
        // Whatever the reader accepts must be writable too, or a document could be loaded and then
        // not saved.
        QVERIFY(NoteJson::appendTimestamp(written, *read));
    }
}

// Identifiers are written in upper case without braces and read in either case. A failed parse
// turns into a default NoteID through value_or(), so it shows as a mismatch with value.
void TestStoreDocument::identifiers() {
    const NoteID value = id("{0f8fad5b-d9cb-469f-a165-70867728950e}");
    QByteArray written;
    NoteJson::appendID(written, value);
    QCOMPARE(written, QByteArray("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    QCOMPARE(NoteJson::parseID(written).value_or(NoteID()), value);
    QCOMPARE(NoteJson::parseID("0f8fad5b-d9cb-469F-a165-70867728950e").value_or(NoteID()), value);
    // Each entry breaks one rule: braces, no hyphens, one digit short, a letter that is not
    // hexadecimal, and an underscore where a hyphen belongs.
    for (const QByteArray& bad : {QByteArray("{0F8FAD5B-D9CB-469F-A165-70867728950E}"),
                                  QByteArray("0F8FAD5BD9CB469FA16570867728950E"),
                                  QByteArray("0F8FAD5B-D9CB-469F-A165-70867728950"),
                                  QByteArray("0F8FAD5B-D9CB-469F-A165-70867728950G"),
                                  QByteArray("0F8FAD5B_D9CB-469F-A165-70867728950E")})
        QVERIFY2(!NoteJson::parseID(bad).has_value(), bad.constData());
}

// A missing key and a null mean the same. createdAt falls back to the current time, and
// lastEditedAt falls back to createdAt. No row has a usable id, so each one also exercises the
// derived identifier.
void TestStoreDocument::noteDefaults_data() {
    QTest::addColumn<QByteArray>("object");
    QTest::addColumn<QString>("body");
    QTest::addColumn<Timestamp>("createdAt");
    QTest::addColumn<Timestamp>("lastEditedAt");
    QTest::addColumn<bool>("isPinned");
    QTest::newRow("no keys") << QByteArray("{}") << QString() << kNow << kNow << false;
    QTest::newRow("all null") << QByteArray(R"({"id":null,"body":null,"createdAt":null,)"
                                            R"("lastEditedAt":null,"isPinned":null})")
                              << QString() << kNow << kNow << false;
    // lastEditedAt follows the createdAt that was read, not kNow.
    QTest::newRow("created only") << QByteArray(R"({"createdAt":"2023-11-14T22:13:20Z"})")
                                  << QString() << 1700000000.0 << 1700000000.0 << false;
    // The fallback doesn't work the other way: createdAt becomes kNow, here a quarter second later
    // than the last edit.
    QTest::newRow("edited only") << QByteArray(R"({"lastEditedAt":"2023-11-14T22:13:20Z"})")
                                 << QString() << kNow << 1700000000.0 << false;
    // The reader has to step over a whole nested value to reach the keys after it; isPinned proves
    // that it did.
    QTest::newRow("unknown keys ignored")
        << QByteArray(R"({"body":"x","colour":{"r":[1,2]},"isPinned":true,"tags":null})") << u"x"_s
        << kNow << kNow << true;
    // The later null does not leave the earlier true in place but puts the default, false, back.
    QTest::newRow("repeated key, last wins")
        << QByteArray(R"({"body":"a","body":"b","isPinned":true,"isPinned":null})") << u"b"_s
        << kNow << kNow << false;
}

void TestStoreDocument::noteDefaults() {
    QFETCH(QByteArray, object);
    QFETCH(QString, body);
    QFETCH(Timestamp, createdAt);
    QFETCH(Timestamp, lastEditedAt);
    QFETCH(bool, isPinned);
    const std::optional<Note> first = readNote(object);
    const std::optional<Note> second = readNote(object);
    QVERIFY(first && second);
    QCOMPARE(first->body, body);
    QCOMPARE(first->createdAt, createdAt);
    QCOMPARE(first->lastEditedAt, lastEditedAt);
    QCOMPARE(first->isPinned, isPinned);
    // Without an identifier in the file, every reading derives the same one.
    QVERIFY(!first->id.isNull());
    QCOMPARE(first->id, second->id);
    // Version 5 identifiers are hashed from content. A random one would differ between the two
    // readings.
    QCOMPARE(first->id.version(), QUuid::Sha1);
}

// A derived identifier depends on the creation instant and the body. Changing either changes it;
// changing how the same instant or text is spelled does not.
void TestStoreDocument::derivedIdentifiers() {
    // Hides the file's id() helper inside this test: this one reads a note object and returns the
    // identifier the note ended up with.
    const auto id = [](const char* object) { return readNote(object).value_or(Note{}).id; };
    const NoteID plain = id(R"({"body":"milk","createdAt":"2023-11-14T22:13:20Z"})");
    QVERIFY(!plain.isNull());
    // Fixed for all time: another machine, or another version, must agree.
    QCOMPARE(plain, NoteJson::derivedID(1700000000, u"milk"_s));
    // The same instant written with another offset, and a different pinned state, leave the
    // identifier alone.
    QCOMPARE(id(R"({"body":"milk","createdAt":"2023-11-15T00:13:20+02:00","isPinned":true})"),
             plain);
    // An e followed by a combining accent and the single character é are canonically equivalent,
    // so both spellings must derive one identifier.
    QCOMPARE(id("{\"body\":\"cafe\u0301\",\"createdAt\":\"2023-11-14T22:13:20Z\"}"),
             id("{\"body\":\"caf\u00e9\",\"createdAt\":\"2023-11-14T22:13:20Z\"}"));
    QVERIFY(id(R"({"body":"milk","createdAt":"2023-11-14T22:13:21Z"})") != plain);
    QVERIFY(id(R"({"body":"milk.","createdAt":"2023-11-14T22:13:20Z"})") != plain);
    // kNow lies in second 1700000000 as well, so this would equal plain if a missing date were
    // replaced by the current time cut to seconds.
    QVERIFY(id(R"({"body":"milk"})") != plain);
}

// One value of the wrong kind refuses the whole document; the reader does not skip the bad record
// or put a default in its place.
void TestStoreDocument::wrongKindsFailTheDocument_data() {
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray note = R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","body":"x"})";
    QTest::newRow("valid, for contrast") << QByteArray("{\"notes\":[" + note + "]}");
    QTest::newRow("not an object") << QByteArray("[]");
    QTest::newRow("notes an object") << QByteArray(R"({"notes":{}})");
    QTest::newRow("tombstones a string") << QByteArray(R"({"tombstones":"none"})");
    // Null may stand for a missing member, but not for an element of the array.
    QTest::newRow("note is null") << QByteArray(R"({"notes":[null]})");
    QTest::newRow("body a number") << QByteArray(R"({"notes":[{"body":1}]})");
    QTest::newRow("isPinned a string") << QByteArray(R"({"notes":[{"isPinned":"true"}]})");
    QTest::newRow("isPinned a number") << QByteArray(R"({"notes":[{"isPinned":1}]})");
    QTest::newRow("id malformed") << QByteArray(R"({"notes":[{"id":"note-1"}]})");
    QTest::newRow("id a number") << QByteArray(R"({"notes":[{"id":7}]})");
    QTest::newRow("createdAt a number") << QByteArray(R"({"notes":[{"createdAt":1700000000}]})");
    // The first note is good, yet it is not rescued when the second one fails.
    QTest::newRow("malformed date")
        << QByteArray("{\"notes\":[" + note + R"(,{"lastEditedAt":"2023-11-14"}]})");
    // Unlike a note, a tombstone has no defaults: both its id and its deletedAt must be present,
    // and a null id is refused as well.
    QTest::newRow("tombstone without deletedAt")
        << QByteArray(R"({"tombstones":[{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E"}]})");
    QTest::newRow("tombstone without id")
        << QByteArray(R"({"tombstones":[{"deletedAt":"2023-11-14T22:13:20Z"}]})");
    QTest::newRow("tombstone id null")
        << QByteArray(R"({"tombstones":[{"id":null,"deletedAt":"2023-11-14T22:13:20Z"}]})");
    QTest::newRow("version a string") << QByteArray(R"({"version":"3"})");
    QTest::newRow("version a fraction") << QByteArray(R"({"version":3.5})");
    // Thirty characters end inside the identifier, just after "A165", so the string, the note, the
    // array and the document are all left open.
    QTest::newRow("truncated") << QByteArray("{\"notes\":[" + note.left(30));
}

void TestStoreDocument::wrongKindsFailTheDocument() {
    QFETCH(QByteArray, bytes);
    // The row name carries the expected result: only a row whose name starts with "valid" should
    // decode. Keep that in mind when naming new rows.
    const bool valid = QByteArrayView(QTest::currentDataTag()).startsWith("valid");
    QCOMPARE(decode(bytes).has_value(), valid);
}

// A document without a version, or with a null one, reads as version 2, although encode() writes
// 3.
void TestStoreDocument::documentDefaults_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("version");
    QTest::addColumn<int>("notes");
    QTest::addColumn<int>("tombstones");
    QTest::newRow("empty object") << QByteArray("{}") << qint64(2) << 0 << 0;
    QTest::newRow("all null") << QByteArray(R"({"notes":null,"tombstones":null,"version":null})")
                              << qint64(2) << 0 << 0;
    // An unfamiliar version is kept as it stands and does not stop the read. The empty object
    // counts as one note, filled with defaults.
    QTest::newRow("version 99") << QByteArray(R"({"version":99,"notes":[{}]})") << qint64(99) << 1
                                << 0;
    QTest::newRow("negative version") << QByteArray(R"({"version":-1})") << qint64(-1) << 0 << 0;
    // Unknown members are ignored both at the top level and inside a tombstone.
    QTest::newRow("unknown members")
        << QByteArray(R"({"extra":[1,{"a":null}],"tombstones":[{"id":)"
                      R"("0F8FAD5B-D9CB-469F-A165-70867728950E","deletedAt":)"
                      R"("2023-11-14T22:13:20Z","reason":"x"}]})")
        << qint64(2) << 0 << 1;
}

void TestStoreDocument::documentDefaults() {
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, version);
    QFETCH(int, notes);
    QFETCH(int, tombstones);
    const std::optional<OnDisk> document = decode(bytes);
    QVERIFY(document);
    QCOMPARE(qint64(document->version), version);
    QCOMPARE(document->notes.size(), notes);
    QCOMPARE(document->tombstones.size(), tombstones);
}

// Pins the output byte for byte: two-space indent, a space on both sides of the colon, keys in
// alphabetical order and a final newline.
void TestStoreDocument::writesTheExactForm() {
    // The last edit ends in .75 and is expected as 22:14:20, sixty seconds after creation with the
    // fraction dropped.
    const Note note{id("{0f8fad5b-d9cb-469f-a165-70867728950e}"),
                    u"Milk\n\"2%\" \u2014 caf\u00e9"_s, 1700000000.0, 1700000060.75, true};
    const Tombstone tombstone{id("{7c9e6679-7425-40de-944b-e07fc1f90ae7}"), 1700000120.0};
    // The literal leaves raw form for the dash and the é, because raw strings don't process \x
    // escapes. Both characters are expected as plain UTF-8, while the newline and quotes in the
    // body are expected as JSON escapes.
    const QByteArray expected = R"({
  "notes" : [
    {
      "body" : "Milk\n\"2%\" )"
                                "\xe2\x80\x94 caf\xc3\xa9"
                                R"(",
      "createdAt" : "2023-11-14T22:13:20Z",
      "id" : "0F8FAD5B-D9CB-469F-A165-70867728950E",
      "isPinned" : true,
      "lastEditedAt" : "2023-11-14T22:14:20Z"
    }
  ],
  "tombstones" : [
    {
      "deletedAt" : "2023-11-14T22:15:20Z",
      "id" : "7C9E6679-7425-40DE-944B-E07FC1F90AE7"
    }
  ],
  "version" : 3
}
)";
    QCOMPARE(StoreDocument::encode({note}, {tombstone}), expected);
    // With no records both arrays are still written, each on one line.
    QCOMPARE(StoreDocument::encode({}, {}),
             QByteArray("{\n  \"notes\" : [],\n  \"tombstones\" : [],\n  \"version\" : 3\n}\n"));
}

void TestStoreDocument::roundTripDropsFractions() {
    const Note whole{newNoteID(), u"a"_s, 1700000000.0, 1700000001.0, false};
    const Note fractional{newNoteID(), u"b"_s, 1700000000.5, 1700000001.0, true};
    const std::optional<QByteArray> bytes = StoreDocument::encode({whole, fractional}, {});
    QVERIFY(bytes);
    const std::optional<OnDisk> read = decode(*bytes);
    QVERIFY(read);
    QCOMPARE(read->version, 3);
    QCOMPARE(read->notes.size(), 2);
    QCOMPARE(read->notes[0], whole);
    // Equality takes in the times, so a note holding 1700000000.5 differs from its own copy read
    // back with 1700000000.
    QVERIFY(read->notes[1] != fractional);
    QCOMPARE(read->notes[1].createdAt, 1700000000.0);
}

// readBack differs from body only for the lone surrogate, which has no UTF-8 form and comes back
// as the replacement character U+FFFD.
void TestStoreDocument::bodiesSurviveEncoding_data() {
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("readBack");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("control characters")
        << u"a\u0001\u001f\t\r\n\b\f\u007f"_s << u"a\u0001\u001f\t\r\n\b\f\u007f"_s;
    // The text ends in a backslash and the letter n, which must not come back as a newline.
    QTest::newRow("quotes and backslashes") << u"\\\"/\\n"_s << u"\\\"/\\n"_s;
    // Both characters take two UTF-16 units each, and the second is the highest code point in
    // Unicode.
    QTest::newRow("astral") << u"\U0001F600\U0010FFFF"_s << u"\U0001F600\U0010FFFF"_s;
    // A string of one NUL character is not an empty string; handling the text as a C string would
    // lose it.
    QTest::newRow("NUL") << QString(QChar(0)) << QString(QChar(0));
    // The writer must never produce bytes its own reader refuses.
    QTest::newRow("lone surrogate") << (u"a"_s + QChar(0xD800) + u"b"_s) << u"a\uFFFDb"_s;
}

void TestStoreDocument::bodiesSurviveEncoding() {
    QFETCH(QString, body);
    QFETCH(QString, readBack);
    const Note note{newNoteID(), body, 1.0, 2.0, false};
    const std::optional<QByteArray> bytes = StoreDocument::encode({note}, {});
    QVERIFY(bytes);
    const std::optional<OnDisk> read = decode(*bytes);
    QVERIFY(read);
    QCOMPARE(read->notes.size(), 1);
    QCOMPARE(read->notes[0].body, readBack);
}

// A single time that can't be written, in a note or a tombstone, fails the whole encoding, so the
// caller never gets a document with records left out.
void TestStoreDocument::unwritableTimesFailEncoding() {
    const Note good{newNoteID(), u"a"_s, 1.0, 2.0, false};
    Note bad = good;
    bad.lastEditedAt = 1e300;
    QVERIFY(!StoreDocument::encode({good, bad}, {}).has_value());
    QVERIFY(!StoreDocument::encode({good}, {Tombstone{newNoteID(), std::nan("")}}).has_value());
}

void TestStoreDocument::refusesHugeDocuments() {
    // Valid JSON, but past the limit: refused before it is parsed.
    QByteArray huge(StoreDocument::kMaxBytes + 1, ' ');
    huge[0] = '{';
    huge[huge.size() - 1] = '}';
    QVERIFY(!decode(huge).has_value());
    // Two bytes off and one back on leaves exactly kMaxBytes, which is still accepted. The spaces
    // between the braces are ordinary JSON whitespace.
    huge.chop(2);
    huge.append('}');
    QVERIFY(decode(huge).has_value());

    // Small in bytes, but too many records for the memory they would take.
    auto emptyNotes = [](qsizetype count) {
        QByteArray bytes = "{\"notes\":[";
        // Room for the whole text: count records take 3 * count - 1 bytes with their commas, and
        // the text around them takes 12.
        bytes.reserve(count * 3 + 16);
        for (qsizetype i = 0; i < count; ++i)
            bytes.append(i == 0 ? "{}" : ",{}");
        return bytes + "]}";
    };
    // The record limit is inclusive too: kMaxRecords notes are read, and one more refuses the
    // document.
    QVERIFY(!decode(emptyNotes(StoreDocument::kMaxRecords + 1)).has_value());
    const std::optional<OnDisk> largest = decode(emptyNotes(StoreDocument::kMaxRecords));
    QVERIFY(largest);
    QCOMPARE(largest->notes.size(), StoreDocument::kMaxRecords);
}

// Notes compare by canonical text, not by code units. Equal notes must also hash alike, or a QSet
// or QHash could hold both spellings as separate entries.
void TestStoreDocument::bodiesCompareCanonically() {
    const Note composed{id("{0f8fad5b-d9cb-469f-a165-70867728950e}"), u"caf\u00e9"_s, 1, 2, false};
    Note decomposed = composed;
    decomposed.body = u"cafe\u0301"_s;
    QCOMPARE(composed, decomposed);
    QCOMPARE(qHash(composed), qHash(decomposed));
    // Without the accent it is a different text, so equality does not simply ignore accents.
    decomposed.body = u"cafe"_s;
    QVERIFY(composed != decomposed);
}

QTEST_GUILESS_MAIN(TestStoreDocument)
#include "tst_StoreDocument.moc"
