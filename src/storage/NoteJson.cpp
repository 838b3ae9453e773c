/*
 * Turns notes and tombstones into JSON text and back, with the calendar and hexadecimal arithmetic
 * this takes. The writing functions open an Appender on the output array, put text, times and
 * identifiers through it and commit at the end; leaving without a commit cuts the array back to
 * its old length, so a time that cannot be written leaves no half record. The reading functions
 * pull members one by one from a JsonReader into local variables and fill the caller's record only
 * after the whole object has been read.
 */
#include "NoteJson.h"

#include "JsonReader.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant).
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Counts years from 1 March, so that a leap day comes last and needs no case of its own;
    // January and February belong to the year before. 1970-01-01 becomes year 1969, which is era 4
    // and year 369 in it, and day 306 of that year. That is day 135080 of the era, and 4 * 146097
    // + 135080 - 719468 = 0.
    y -= m <= 2;
    // An era is 400 years or 146097 days. Division rounds towards zero, so a negative year is
    // shifted by 399 first: January of year 0 counts as year -1 and lands in era -1 as year 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = unsigned(y - era * 400);
    // The fraction gives the days before a month when counting from March: 0 for March, 31 for
    // April, 61 for May.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + std::int64_t(doe) - 719468;
}

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Undoes daysFromCivil. Day 0 gives era 4, day 135080, year 369 and day 306, hence month index 10
// and 1 January; the year 1969 then goes up by one, as it does for January and February.
constexpr CivilDate civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = unsigned(z - era * 146097);
    // Takes out the leap days passed within the era before dividing by 365: for day 135080,
    // (135080 - 92 + 3) / 365 = 369.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = std::int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

// The span that four year digits can hold, 0000-01-01T00:00:00 to 9999-12-31T23:59:59 UTC. Writer
// and parser check against the same two bounds.
constexpr std::int64_t kFirstSecond = daysFromCivil(0, 1, 1) * 86400;
constexpr std::int64_t kLastSecond = daysFromCivil(9999, 12, 31) * 86400 + 86399;

bool isLeapYear(std::int64_t y) {
    return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

// The month must be 1 to 12, since it indexes the table; parseTimestamp checks it before calling.
unsigned daysInMonth(std::int64_t y, unsigned m) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeapYear(y) ? 29 : days[m - 1];
}

// Reads exactly `width` digits at p.
bool parseDigits(const char* p, int width, unsigned& value) {
    // Accepts digits only, no sign or space. It knows no end of text, so the caller must have made
    // sure that `width` bytes are there.
    value = 0;
    for (int i = 0; i < width; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return false;
        value = value * 10 + unsigned(p[i] - '0');
    }
    return true;
}

// A table, not branches: identifiers are random digits and letters, which
// defeat branch prediction.
struct HexTable {
    std::int8_t value[256];
    constexpr HexTable()
        : value() {
        // Everything starts as -1, so a byte that is no hexadecimal digit reads as a negative
        // value.
        for (int c = 0; c < 256; ++c)
            value[c] = -1;
        for (int c = '0'; c <= '9'; ++c)
            value[c] = std::int8_t(c - '0');
        for (int c = 'a'; c <= 'f'; ++c)
            value[c] = std::int8_t(c - 'a' + 10);
        for (int c = 'A'; c <= 'F'; ++c)
            value[c] = std::int8_t(c - 'A' + 10);
    }
};
constexpr HexTable kHexTable;

int hexValue(char c) {
    // char may be signed, and a byte above 0x7F would then index before the table.
    return kHexTable.value[static_cast<unsigned char>(c)];
}

// Makes room for `count` more bytes after `cursor` in `out` (at least
// doubling it) and returns where the cursor now is.
Q_NEVER_INLINE char* grow(QByteArray& out, char* cursor, qsizetype count) {
    // Taken as an offset before the resize, which may move the bytes and leave the old cursor
    // dangling.
    const qsizetype used = cursor - out.constData();
    out.resize(qMax(used + count, out.size() * 2));
    return out.data() + used;
}

// Appends to the end of a QByteArray. Every write checks its own room and
// grows the array when it runs out, so no size needs to be known beforehand.
// The cursor is a plain pointer into the array's spare capacity because a
// document is made of thousands of small appends, and QByteArray::append
// costs a call and a detach check each. Keep an Appender local and its
// helpers inline: then the cursor lives in a register, where a store through
// it cannot be taken to change it.
class Appender final {
public:
    explicit Appender(QByteArray& out)
        : m_out(out)
        , m_start(out.size()) {
        // Stretches the size over the spare capacity, by at least 256 bytes, so that stores
        // through the raw pointer stay within the array's size. Until commit or destruction that
        // size is not the length of the content, and nothing else may use the array.
        m_out.resize(qMax(out.capacity(), m_start + kMinRoom));
        m_cursor = m_out.data() + m_start;
        m_end = m_out.data() + m_out.size();
    }
    Q_DISABLE_COPY_MOVE(Appender)

    // Keeps what was written.
    void commit() {
        // Has to be the last call: the size shrinks to the cursor, but m_end stays where it was,
        // so room() would no longer tell the truth.
        m_out.resize(m_cursor - m_out.constData());
        m_committed = true;
    }
    ~Appender() {
        // Serves the early returns: the array gets its former length back and what was put after
        // it is dropped.
        if (!m_committed)
            m_out.resize(m_start);
    }

    // Room for `count` bytes at the cursor.
    Q_ALWAYS_INLINE void room(qsizetype count) {
        if (m_end - m_cursor < count) [[unlikely]] {
            // Both pointers are renewed together, because grow may have moved the array.
            m_cursor = grow(m_out, m_cursor, count);
            m_end = m_out.data() + m_out.size();
        }
    }

    Q_ALWAYS_INLINE void byte(char c) {
        room(1);
        *m_cursor++ = c;
    }

    template <size_t N>
    Q_ALWAYS_INLINE void literal(const char (&text)[N]) {
        // N counts the terminating zero, which is not part of the text.
        room(N - 1);
        std::memcpy(m_cursor, text, N - 1);
        m_cursor += N - 1;
    }

    Q_ALWAYS_INLINE void spaces(int count) {
        room(qsizetype(count));
        std::memset(m_cursor, ' ', size_t(count));
        m_cursor += count;
    }

    // The unchecked writes below are for a writer that has asked room()
    // for the whole of a fixed-size form first.
    Q_ALWAYS_INLINE void putDigits(std::int64_t value, int width) {
        // Fills from the right and pads with zeros, so 7 at width 2 gives 07. The value must not
        // be negative and must fit the width, as higher digits are dropped.
        Q_ASSERT(spare() >= width);
        for (int i = width - 1; i >= 0; --i) {
            m_cursor[i] = char('0' + value % 10);
            value /= 10;
        }
        m_cursor += width;
    }

    Q_ALWAYS_INLINE void putHex(std::uint64_t value, int width) {
        Q_ASSERT(spare() >= width);
        for (int i = width - 1; i >= 0; --i) {
            m_cursor[i] = kHexDigits[value & 0xF];
            value >>= 4;
        }
        m_cursor += width;
    }

    // How many more bytes fit before the next growth.
    Q_ALWAYS_INLINE qsizetype spare() const { return m_end - m_cursor; }

    char* cursor() const { return m_cursor; }
    // After writing within spare() from cursor() on.
    Q_ALWAYS_INLINE void advanceTo(char* cursor) {
        Q_ASSERT(cursor >= m_cursor && cursor <= m_end);
        m_cursor = cursor;
    }

    // Within spare(): a byte without a further check.
    Q_ALWAYS_INLINE void put(char c) {
        Q_ASSERT(m_cursor < m_end);
        *m_cursor++ = c;
    }

private:
    static constexpr qsizetype kMinRoom = 256;

    QByteArray& m_out;
    qsizetype m_start;
    char* m_cursor = nullptr;
    char* m_end = nullptr;
    bool m_committed = false;
};

// Has to equal the number of bytes putTimestamp puts down, since the put functions check their
// room only by assertion.
constexpr qsizetype kTimestampSize = 20; // YYYY-MM-DDTHH:MM:SSZ
constexpr qsizetype kIDSize = 36;

// False for a time that has no four-digit year.
Q_ALWAYS_INLINE bool putTimestamp(Appender& a, Timestamp time) {
    // NaN compares false with everything and would slip through the range check below.
    if (!std::isfinite(time))
        return false;
    const double whole = std::floor(time);
    // Comes before the cast, because converting a double that does not fit the integer type is
    // undefined.
    if (whole < double(kFirstSecond) || whole > double(kLastSecond))
        return false;
    const auto seconds = std::int64_t(whole);
    // Rounds down for times before 1970: second -1 gives day -1 and second 86399 of it, written as
    // 1969-12-31T23:59:59Z.
    const std::int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    const std::int64_t secondOfDay = seconds - days * 86400;
    const CivilDate date = civilFromDays(days);
    a.room(kTimestampSize);
    a.putDigits(date.year, 4);
    a.put('-');
    a.putDigits(date.month, 2);
    a.put('-');
    a.putDigits(date.day, 2);
    a.put('T');
    a.putDigits(secondOfDay / 3600, 2);
    a.put(':');
    a.putDigits(secondOfDay / 60 % 60, 2);
    a.put(':');
    a.putDigits(secondOfDay % 60, 2);
    a.put('Z');
    return true;
}

Q_ALWAYS_INLINE void putID(Appender& a, const NoteID& id) {
    a.room(kIDSize);
    a.putHex(id.data1, 8);
    a.put('-');
    a.putHex(id.data2, 4);
    a.put('-');
    a.putHex(id.data3, 4);
    a.put('-');
    a.putHex(std::uint64_t(id.data4[0]) << 8 | id.data4[1], 4);
    a.put('-');
    // The last six bytes go out as one 48-bit number, first byte highest, which makes the final
    // twelve digits.
    std::uint64_t node = 0;
    for (int i = 2; i < 8; ++i)
        node = node << 8 | id.data4[i];
    a.putHex(node, 12);
}

// Straight from UTF-16: no UTF-8 copy of the body is made first. A unit
// takes six bytes at most ("\u001F"; a surrogate pair takes four for two),
// so the loop checks the room once for as many units as the spare room
// holds at that rate.
constexpr qsizetype kMaxBytesPerUnit = 6;

Q_ALWAYS_INLINE void putString(Appender& a, const QString& text) {
    a.byte('"');
    const auto* p = reinterpret_cast<const char16_t*>(text.constData());
    const char16_t* end = p + text.size();
    while (p != end) {
        // Six bytes must be free here, or the batch below could be empty and the loop would never
        // advance. Asking for up to 1024 units, 6144 bytes, at a time keeps growth rare without
        // reserving the worst case for a whole long text.
        if (a.spare() < kMaxBytesPerUnit)
            a.room(kMaxBytesPerUnit * qMin<qsizetype>(end - p, 1024));
        // A pair straddling the batch's end still fits: its four bytes are
        // less than two units' six.
        const char16_t* batchEnd = p + qMin<qsizetype>(end - p, a.spare() / kMaxBytesPerUnit);
        // A local cursor for the batch: the compiler keeps it in a register.
        char* q = a.cursor();
        // Less-than rather than unequal, since a surrogate pair can carry p one unit past
        // batchEnd.
        while (p < batchEnd) {
            const char16_t c = *p++;
            if (c < 0x80) {
                if (c >= 0x20 && c != '"' && c != '\\') {
                    *q++ = char(c);
                    continue;
                }
                *q++ = '\\';
                // Uses the short escapes where JSON has them; other control characters take the
                // six-byte form, so unit 0x1F ends in the digits 001F.
                switch (c) {
                case '"':
                case '\\':
                    *q++ = char(c);
                    break;
                case '\n':
                    *q++ = 'n';
                    break;
                case '\r':
                    *q++ = 'r';
                    break;
                case '\t':
                    *q++ = 't';
                    break;
                case '\b':
                    *q++ = 'b';
                    break;
                case '\f':
                    *q++ = 'f';
                    break;
                default:
                    *q++ = 'u';
                    *q++ = '0';
                    *q++ = '0';
                    *q++ = kHexDigits[c >> 4];
                    *q++ = kHexDigits[c & 0xF];
                }
                continue;
            }
            char32_t cp = c;
            // Looks for the low half up to the end of the text, not of the batch, so a pair cut by
            // the batch's end is still joined.
            if (QChar::isHighSurrogate(c) && p != end && QChar::isLowSurrogate(*p))
                cp = QChar::surrogateToUcs4(c, *p++);
            else if (QChar::isSurrogate(c))
                cp = QChar::ReplacementCharacter; // unpaired: no valid UTF-8 exists for it
            // The branches put the lead byte and any middle ones; the last byte has the same form
            // in each case and follows them. U+00E9 gives C3 A9, and U+1F600, held as D83D DE00,
            // gives F0 9F 98 80.
            if (cp < 0x800) {
                *q++ = char(0xC0 | (cp >> 6));
            } else if (cp < 0x10000) {
                *q++ = char(0xE0 | (cp >> 12));
                *q++ = char(0x80 | ((cp >> 6) & 0x3F));
            } else {
                *q++ = char(0xF0 | (cp >> 18));
                *q++ = char(0x80 | ((cp >> 12) & 0x3F));
                *q++ = char(0x80 | ((cp >> 6) & 0x3F));
            }
            *q++ = char(0x80 | (cp & 0x3F));
        }
        a.advanceTo(q);
    }
    a.byte('"');
}

template <size_t N>
bool is(QByteArrayView key, const char (&literal)[N]) {
    // The length is compared first, so memcmp does not read beyond the key.
    return key.size() == qsizetype(N - 1) && std::memcmp(key.data(), literal, N - 1) == 0;
}

// A string that is no valid date-time fails just as a failed read does, and value then keeps what
// it held.
bool readTimestampValue(JsonReader& reader, Timestamp& value) {
    QByteArrayView text;
    if (!reader.readUtf8(text))
        return false;
    const std::optional<Timestamp> parsed = NoteJson::parseTimestamp(text);
    if (parsed)
        value = *parsed;
    return parsed.has_value();
}

bool readIDValue(JsonReader& reader, std::optional<NoteID>& value) {
    QByteArrayView text;
    if (!reader.readUtf8(text))
        return false;
    value = NoteJson::parseID(text);
    return value.has_value();
}

} // namespace

namespace NoteJson {

bool appendTimestamp(QByteArray& out, Timestamp time) {
    Appender a(out);
    if (!putTimestamp(a, time))
        return false;
    a.commit();
    return true;
}

// Checks the fixed part by position, then the fraction, then the zone, and refuses anything left
// over. 1970-01-01T01:00:00.25+00:30 is 3600 seconds of local time less an offset of 1800, plus
// 0.25, which gives 1800.25.
std::optional<Timestamp> parseTimestamp(QByteArrayView text) {
    // YYYY-MM-DDTHH:MM:SS
    if (text.size() < 20)
        return std::nullopt;
    const char* p = text.data();
    const char* end = p + text.size();
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!parseDigits(p, 4, year) || p[4] != '-' || !parseDigits(p + 5, 2, month) || p[7] != '-' ||
        !parseDigits(p + 8, 2, day) || p[10] != 'T' || !parseDigits(p + 11, 2, hour) ||
        p[13] != ':' || !parseDigits(p + 14, 2, minute) || p[16] != ':' ||
        !parseDigits(p + 17, 2, second))
        return std::nullopt;
    // The month is tested before daysInMonth uses it as an index. 2023-02-29 is refused here, and
    // so is the hour 24.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return std::nullopt;
    // The length check at the top leaves at least one character from here on, so *p can be read.
    p += 19;

    double fraction = 0;
    if (*p == '.') {
        ++p;
        const char* first = p;
        std::uint64_t digits = 0;
        double scale = 1;
        // Nine digits stay well below 2^53, so the number converts to double exactly. A tenth
        // digit is refused below, as is a point with no digit after it.
        while (p != end && *p >= '0' && *p <= '9' && p - first < 9) {
            digits = digits * 10 + std::uint64_t(*p - '0');
            scale *= 10;
            ++p;
        }
        if (p == first || (p != end && *p >= '0' && *p <= '9'))
            return std::nullopt;
        fraction = double(digits) / scale;
    }

    std::int64_t offsetSeconds = 0;
    if (p == end)
        return std::nullopt;
    if (*p == 'Z') {
        ++p;
    } else if (*p == '+' || *p == '-') {
        unsigned offsetHour = 0, offsetMinute = 0;
        // The length is tested first, which keeps the reads after it inside the text.
        if (end - p != 6 || !parseDigits(p + 1, 2, offsetHour) || p[3] != ':' ||
            !parseDigits(p + 4, 2, offsetMinute) || offsetHour > 23 || offsetMinute > 59)
            return std::nullopt;
        // A positive offset means local time ahead of UTC, so it is subtracted in the sum below.
        offsetSeconds = (std::int64_t(offsetHour) * 60 + offsetMinute) * 60;
        if (*p == '-')
            offsetSeconds = -offsetSeconds;
        p += 6;
    } else {
        return std::nullopt;
    }
    if (p != end)
        return std::nullopt;

    const std::int64_t seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 +
                                 minute * 60 + second - offsetSeconds;
    // An offset can carry a time out of the years the writer can put down; a
    // document holding one could then never be saved again.
    if (seconds < kFirstSecond || seconds > kLastSecond)
        return std::nullopt;
    return double(seconds) + fraction;
}

// The composed body makes canonically equal texts give one identifier. The namespace and the
// layout of the name must stay as they are: a change would give notes without an identifier a
// different one on the next load, and tombstones for the former one would no longer match.
NoteID derivedID(Timestamp createdAt, const QString& body) {
    static const QUuid kNamespace(u"{6f1d3c2a-8e4b-4f67-9a51-2c7d0b9e4a13}");
    // Seventeen significant digits tell any two doubles apart. A dash stands for an absent time.
    QByteArray name =
        std::isnan(createdAt) ? QByteArray("-") : QByteArray::number(createdAt, 'g', 17);
    name.append('\n');
    name.append(body.normalized(QString::NormalizationForm_C).toUtf8());
    return QUuid::createUuidV5(kNamespace, name);
}

void appendID(QByteArray& out, const NoteID& id) {
    Appender a(out);
    putID(a, id);
    a.commit();
}

std::optional<NoteID> parseID(QByteArrayView text) {
    if (text.size() != 36)
        return std::nullopt;
    const char* p = text.data();
    if (p[8] != '-' || p[13] != '-' || p[18] != '-' || p[23] != '-')
        return std::nullopt;
    // Where the two digits of each byte begin; the steps from 6 to 9, 11 to 14, 16 to 19 and 21 to
    // 24 pass over the hyphens.
    static constexpr int kOffsets[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    std::uint8_t bytes[16];
    int invalid = 0;
    for (int n = 0; n < 16; ++n) {
        const int hi = hexValue(p[kOffsets[n]]);
        const int lo = hexValue(p[kOffsets[n] + 1]);
        invalid |= hi | lo; // negative when either is not a digit
        bytes[n] = std::uint8_t(hi << 4 | lo);
    }
    // One test after the loop is enough: a single -1 sets the sign bit of invalid, and later ors
    // cannot clear it.
    if (invalid < 0)
        return std::nullopt;
    return QUuid(uint(bytes[0]) << 24 | uint(bytes[1]) << 16 | uint(bytes[2]) << 8 | bytes[3],
                 ushort(bytes[4] << 8 | bytes[5]), ushort(bytes[6] << 8 | bytes[7]), bytes[8],
                 bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
}

void appendString(QByteArray& out, const QString& text) {
    Appender a(out);
    putString(a, text);
    a.commit();
}

// The opening brace goes where the text ends and no newline follows the closing one, so the caller
// places the object. At indent 1 the members get four spaces and the closing brace two. A time
// that cannot be written returns before the commit, which also takes back the body already put
// down.
bool appendNote(QByteArray& out, const Note& note, int indent) {
    Appender a(out);
    a.literal("{\n");
    a.spaces(2 * (indent + 1));
    a.literal("\"body\" : ");
    putString(a, note.body);
    a.literal(",\n");
    a.spaces(2 * (indent + 1));
    a.literal("\"createdAt\" : \"");
    if (!putTimestamp(a, note.createdAt))
        return false;
    a.literal("\",\n");
    a.spaces(2 * (indent + 1));
    a.literal("\"id\" : \"");
    putID(a, note.id);
    a.literal("\",\n");
    a.spaces(2 * (indent + 1));
    if (note.isPinned)
        a.literal("\"isPinned\" : true,\n");
    else
        a.literal("\"isPinned\" : false,\n");
    a.spaces(2 * (indent + 1));
    a.literal("\"lastEditedAt\" : \"");
    if (!putTimestamp(a, note.lastEditedAt))
        return false;
    a.literal("\"\n");
    a.spaces(2 * indent);
    a.byte('}');
    a.commit();
    return true;
}

bool appendTombstone(QByteArray& out, const Tombstone& tombstone, int indent) {
    Appender a(out);
    a.literal("{\n");
    a.spaces(2 * (indent + 1));
    a.literal("\"deletedAt\" : \"");
    if (!putTimestamp(a, tombstone.deletedAt))
        return false;
    a.literal("\",\n");
    a.spaces(2 * (indent + 1));
    a.literal("\"id\" : \"");
    putID(a, tombstone.id);
    a.literal("\"\n");
    a.spaces(2 * indent);
    a.byte('}');
    a.commit();
    return true;
}

// Writes to note only at the very end, so a failed record leaves it as it was. Unknown keys are
// skipped, and null counts as absent.
bool readNote(JsonReader& reader, Timestamp now, Note& note) {
    // Plain values with flags: GCC misreads std::optional<double> here.
    std::optional<NoteID> id;
    Timestamp createdAt = now;
    Timestamp lastEditedAt = 0;
    bool hasCreatedAt = false;
    bool hasLastEditedAt = false;
    QString body;
    bool isPinned = false;
    if (!reader.beginObject())
        return false;
    QByteArrayView key;
    bool done = false;
    // A repeated key counts as its last occurrence, null included.
    while (reader.nextMember(key, done) && !done) {
        // A null is consumed here for every key, so the branches must read nothing when isNull is
        // set. The key is compared after these calls and has to stay valid across them.
        const bool isNull = reader.peek() == JsonReader::Kind::Null;
        if (isNull && !reader.readNull())
            return false;
        if (is(key, "id")) {
            id.reset();
            if (!isNull && !readIDValue(reader, id))
                return false;
        } else if (is(key, "body")) {
            body.clear();
            if (!isNull && !reader.readString(body))
                return false;
        } else if (is(key, "createdAt")) {
            // A later null takes back an earlier time through the flag; createdAt may keep the
            // stale value, which is then not used.
            hasCreatedAt = !isNull;
            if (hasCreatedAt && !readTimestampValue(reader, createdAt))
                return false;
        } else if (is(key, "lastEditedAt")) {
            hasLastEditedAt = !isNull;
            if (hasLastEditedAt && !readTimestampValue(reader, lastEditedAt))
                return false;
        } else if (is(key, "isPinned")) {
            isPinned = false;
            if (!isNull && !reader.readBool(isPinned))
                return false;
        } else if (!isNull && !reader.skipValue()) {
            return false;
        }
    }
    // The loop ends on a failed nextMember as well as at the end of the object, and this tells the
    // two apart.
    if (reader.failed())
        return false;
    // Has to run before body is moved away. An absent creation time goes in as NaN and not as now,
    // or the identifier would differ from load to load.
    note.id = id ? *id : NoteJson::derivedID(hasCreatedAt ? createdAt : qQNaN(), body);
    note.body = std::move(body);
    note.createdAt = hasCreatedAt ? createdAt : now;
    // Falls back to the creation time settled on the line above, so a note with neither time gets
    // now for both.
    note.lastEditedAt = hasLastEditedAt ? lastEditedAt : note.createdAt;
    note.isPinned = isPinned;
    return true;
}

// Stricter than readNote: identifier and time are both required, because a deletion can only be
// weighed against a note's last edit when its time is known.
bool readTombstone(JsonReader& reader, Tombstone& tombstone) {
    std::optional<NoteID> id;
    Timestamp deletedAt = 0;
    bool hasDeletedAt = false;
    if (!reader.beginObject())
        return false;
    QByteArrayView key;
    bool done = false;
    while (reader.nextMember(key, done) && !done) {
        if (is(key, "id")) {
            if (!readIDValue(reader, id))
                return false;
        } else if (is(key, "deletedAt")) {
            hasDeletedAt = true;
            if (!readTimestampValue(reader, deletedAt))
                return false;
        } else if (!reader.skipValue()) {
            return false;
        }
    }
    if (reader.failed() || !id || !hasDeletedAt)
        return false;
    tombstone.id = *id;
    tombstone.deletedAt = deletedAt;
    return true;
}

} // namespace NoteJson
