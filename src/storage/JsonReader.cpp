/*
 * Parses JSON on demand by moving one cursor, m_pos, over the caller's bytes towards m_end. A
 * caller looks with peek(), then calls the matching read or begin method; inside a container,
 * nextMember() or nextElement() must come before each value and goes through nextItem() for commas
 * and closing brackets. m_depth and m_started hold the state of the open containers. Strings come
 * back as views into the input, or into m_scratch when they contain escapes. An error goes through
 * fail(), which ends the parse for good.
 */
#include "JsonReader.h"

#include <charconv>
#include <cstring>

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool inRange(unsigned char c, unsigned char lo, unsigned char hi) {
    return c >= lo && c <= hi;
}

// Length of the well-formed UTF-8 sequence at p (Unicode table 3-7), or 0.
int utf8SequenceLength(const unsigned char* p, const unsigned char* end) {
    const unsigned char c = p[0];
    const qsizetype left = end - p;
    // Tests the bound before the byte, so a sequence cut off by the end of the input is refused
    // without reading past it.
    auto cont = [&](int i) { return i < left && inRange(p[i], 0x80, 0xBF); };
    if (c < 0x80)
        return 1;
    // C0 and C1 could only begin overlong two-byte forms, so the range starts at C2.
    if (inRange(c, 0xC2, 0xDF))
        return cont(1) ? 2 : 0;
    // A second byte below A0 would encode a value under U+0800, which fits in two bytes.
    if (c == 0xE0)
        return left > 1 && inRange(p[1], 0xA0, 0xBF) && cont(2) ? 3 : 0;
    if (inRange(c, 0xE1, 0xEC) || c == 0xEE || c == 0xEF)
        return cont(1) && cont(2) ? 3 : 0;
    if (c == 0xED) // U+D800..U+DFFF are not characters
        return left > 1 && inRange(p[1], 0x80, 0x9F) && cont(2) ? 3 : 0;
    // A second byte below 90 would encode a value under U+10000, which fits in three bytes.
    if (c == 0xF0)
        return left > 1 && inRange(p[1], 0x90, 0xBF) && cont(2) && cont(3) ? 4 : 0;
    if (inRange(c, 0xF1, 0xF3))
        return cont(1) && cont(2) && cont(3) ? 4 : 0;
    // F4 8F BF BF is U+10FFFF, the last code point, hence the upper bound 8F.
    if (c == 0xF4)
        return left > 1 && inRange(p[1], 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    // Left over are continuation bytes in the lead position, C0, C1 and F5 to FF.
    return 0;
}

// Bytes a string may hold as they are: printable ASCII but the quote and the
// backslash. Everything else takes the slow path of the scan.
struct PlainTable {
    bool plain[256];
    constexpr PlainTable()
        : plain() {
        // Entries outside this range stay false from the initialiser. 0x7F counts as plain,
        // because the JSON grammar bars only the control characters below 0x20.
        for (int c = 0x20; c < 0x80; ++c)
            plain[c] = c != '"' && c != '\\';
    }
};
constexpr PlainTable kPlainTable;

// Skips plain string bytes, eight at a time while no byte of the word is
// a quote, a backslash, a control character or non-ASCII.
const char* skipPlain(const char* p, const char* end) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    // Subtracting 1 from a zero byte borrows and sets its high bit; ~v drops bytes whose high bit
    // was set before. A borrow can also mark the byte above a zero one, so the result says whether
    // there is a zero byte, not where.
    auto hasZeroByte = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        // Four tests in one word: non-ASCII, below 0x20, quote, backslash. A control byte such as
        // 0x0A becomes 0xEA after the subtraction, with the high bit set, while 'A' (0x41) becomes
        // 0x21. The XOR turns the byte sought into zero.
        const std::uint64_t special = (word & highs) | ((word - ones * 0x20) & ~word & highs) |
                                      hasZeroByte(word ^ (ones * '"')) |
                                      hasZeroByte(word ^ (ones * '\\'));
        if (special != 0)
            break;
        p += 8;
    }
    // Finds the exact stop within the word that ended the loop above, and covers a tail shorter
    // than eight bytes.
    while (p != end && kPlainTable.plain[static_cast<unsigned char>(*p)])
        ++p;
    return p;
}

// Expects a code point that is no surrogate and at most U+10FFFF; appendEscape() ensures both.
// U+20AC takes the three-byte branch and becomes E2 82 AC.
void appendUtf8(QByteArray& out, char32_t cp) {
    if (cp < 0x80) {
        out.append(char(cp));
    } else if (cp < 0x800) {
        out.append(char(0xC0 | (cp >> 6)));
        out.append(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.append(char(0xE0 | (cp >> 12)));
        out.append(char(0x80 | ((cp >> 6) & 0x3F)));
        out.append(char(0x80 | (cp & 0x3F)));
    } else {
        out.append(char(0xF0 | (cp >> 18)));
        out.append(char(0x80 | ((cp >> 12) & 0x3F)));
        out.append(char(0x80 | ((cp >> 6) & 0x3F)));
        out.append(char(0x80 | (cp & 0x3F)));
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

JsonReader::JsonReader(QByteArrayView bytes)
    : m_pos(bytes.data())
    , m_end(bytes.data() + bytes.size()) {}

// Returns false so that callers can write `return fail()`. With the cursor at the end, later reads
// find no byte to accept.
bool JsonReader::fail() {
    m_failed = true;
    m_pos = m_end;
    return false;
}

void JsonReader::skipWhitespace() {
    const char* p = m_pos;
    while (p != m_end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
        ++p;
    m_pos = p;
}

bool JsonReader::expect(char c) {
    skipWhitespace();
    if (m_pos == m_end || *m_pos != c)
        return fail();
    ++m_pos;
    return true;
}

// Judges by the first byte alone: "nul" is Null here and fails later in readLiteral(). White space
// is consumed, so the read methods can rely on m_pos being at the value's first byte.
JsonReader::Kind JsonReader::peek() {
    if (m_failed)
        return Kind::Invalid;
    skipWhitespace();
    if (m_pos == m_end)
        return Kind::Invalid;
    switch (*m_pos) {
    case 'n':
        return Kind::Null;
    case 't':
    case 'f':
        return Kind::Bool;
    case '"':
        return Kind::String;
    case '[':
        return Kind::Array;
    case '{':
        return Kind::Object;
    default:
        return *m_pos == '-' || isDigit(*m_pos) ? Kind::Number : Kind::Invalid;
    }
}

// What follows the word is not examined. In "nullx" the word is accepted, and the x is refused by
// the next step, be it a comma, a closing bracket or atEnd().
bool JsonReader::readLiteral(const char* word, qsizetype length) {
    if (m_end - m_pos < length || std::memcmp(m_pos, word, size_t(length)) != 0)
        return fail();
    m_pos += length;
    return true;
}

bool JsonReader::readNull() {
    if (peek() != Kind::Null)
        return fail();
    return readLiteral("null", 4);
}

bool JsonReader::readBool(bool& value) {
    if (peek() != Kind::Bool)
        return fail();
    // Set before the word is checked, so value means something only when the call returns true.
    value = *m_pos == 't';
    return value ? readLiteral("true", 4) : readLiteral("false", 5);
}

bool JsonReader::readNumber(QByteArrayView& text) {
    if (peek() != Kind::Number)
        return fail();
    const char* start = m_pos;
    const char* p = m_pos;
    auto digits = [&] {
        const char* first = p;
        while (p != m_end && isDigit(*p))
            ++p;
        return p != first;
    };
    if (*p == '-')
        ++p;
    if (p == m_end)
        return fail();
    // A zero ends the integer part. For "012" the text is "0", and the next step refuses the 1
    // that follows.
    if (*p == '0')
        ++p;
    else if (!digits())
        return fail();
    if (p != m_end && *p == '.') {
        ++p;
        // At least one digit must follow the dot, and likewise the exponent below: "1." and "1e"
        // fail.
        if (!digits())
            return fail();
    }
    if (p != m_end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p != m_end && (*p == '+' || *p == '-'))
            ++p;
        if (!digits())
            return fail();
    }
    m_pos = p;
    text = QByteArrayView(start, p - start);
    return true;
}

bool JsonReader::readInteger(std::int64_t& value) {
    QByteArrayView text;
    if (!readNumber(text))
        return false;
    const char* first = text.data();
    const char* last = first + text.size();
    // For "1.5" from_chars stops at the dot with value already set to 1, and the test of `end`
    // then fails the call. So value counts only when the call returns true.
    auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last)
        return fail(); // a fraction, an exponent or out of range
    return true;
}

bool JsonReader::appendEscape(QByteArray& out) {
    // m_pos is just past the backslash.
    if (m_pos == m_end)
        return fail();
    const char c = *m_pos++;
    switch (c) {
    case '"':
    case '\\':
    case '/':
        out.append(c);
        return true;
    case 'b':
        out.append('\b');
        return true;
    case 'f':
        out.append('\f');
        return true;
    case 'n':
        out.append('\n');
        return true;
    case 'r':
        out.append('\r');
        return true;
    case 't':
        out.append('\t');
        return true;
    case 'u':
        break;
    default:
        return fail();
    }
    // Reads four hex digits and moves the cursor only when all four are valid.
    auto hex4 = [this](char32_t& unit) {
        if (m_end - m_pos < 4)
            return false;
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int v = hexValue(m_pos[i]);
            if (v < 0)
                return false;
            unit = (unit << 4) | char32_t(v);
        }
        m_pos += 4;
        return true;
    };
    char32_t unit = 0;
    if (!hex4(unit))
        return fail();
    if (unit >= 0xDC00 && unit <= 0xDFFF)
        return fail(); // a low surrogate with no high one
    // A high surrogate must be followed at once by an escaped low one; the two make a single code
    // point.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        char32_t low = 0;
        if (m_end - m_pos < 2 || m_pos[0] != '\\' || m_pos[1] != 'u')
            return fail();
        m_pos += 2;
        if (!hex4(low) || low < 0xDC00 || low > 0xDFFF)
            return fail();
        // Each half carries ten bits. D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    appendUtf8(out, unit);
    return true;
}

// Without escapes the result is a view of the input and nothing is copied. From the first escape
// on, the text is gathered in m_scratch, run by run: a\nb adds "a", then the newline, then "b" at
// the closing quote.
bool JsonReader::scanString(QByteArrayView& utf8) {
    // m_pos is at the opening quote.
    ++m_pos;
    const char* runStart = m_pos;
    bool escaped = false;
    while (m_pos != m_end) {
        m_pos = skipPlain(m_pos, m_end);
        if (m_pos == m_end)
            break;
        const auto c = static_cast<unsigned char>(*m_pos);
        if (c == '"') {
            if (escaped) {
                m_scratch.append(runStart, m_pos - runStart);
                utf8 = m_scratch;
            } else {
                utf8 = QByteArrayView(runStart, m_pos - runStart);
            }
            ++m_pos;
            return true;
        }
        if (c == '\\') {
            // Cleared at the first escape of a string, which is why a view of an earlier escaped
            // string does not survive the next one.
            if (!escaped) {
                escaped = true;
                m_scratch.clear();
            }
            m_scratch.append(runStart, m_pos - runStart);
            ++m_pos;
            if (!appendEscape(m_scratch))
                return false;
            runStart = m_pos;
        } else if (c < 0x80) {
            return fail(); // a control character
        } else {
            // A valid sequence simply stays part of the current run; only its form is checked
            // here.
            const int length = utf8SequenceLength(reinterpret_cast<const unsigned char*>(m_pos),
                                                  reinterpret_cast<const unsigned char*>(m_end));
            if (length == 0)
                return fail();
            m_pos += length;
        }
    }
    // The input ended before the closing quote.
    return fail();
}

bool JsonReader::readString(QString& value) {
    if (peek() != Kind::String)
        return fail();
    QByteArrayView utf8;
    if (!scanString(utf8))
        return false;
    // scanString() has refused malformed UTF-8, so the conversion has nothing to replace.
    value = QString::fromUtf8(utf8);
    return true;
}

bool JsonReader::readUtf8(QByteArrayView& utf8) {
    if (peek() != Kind::String)
        return fail();
    return scanString(utf8);
}

// Depth 0 is the top level and containers use slots 1 to kMaxDepth, hence the extra element in
// m_started; the 65th nested container fails. The slot is reset because an earlier container at
// the same depth may have used it.
bool JsonReader::enter() {
    if (m_depth == kMaxDepth)
        return fail();
    ++m_depth;
    m_started[size_t(m_depth)] = false;
    return true;
}

bool JsonReader::beginObject() {
    if (peek() != Kind::Object)
        return fail();
    ++m_pos;
    return enter();
}

bool JsonReader::beginArray() {
    if (peek() != Kind::Array)
        return fail();
    ++m_pos;
    return enter();
}

bool JsonReader::nextItem(char close, bool& done) {
    if (m_failed || m_depth == 0)
        return fail();
    skipWhitespace();
    if (m_pos == m_end)
        return fail();
    bool& started = m_started[size_t(m_depth)];
    // Looked for before the comma, so an empty container closes at once. Dropping a level brings
    // the parent's m_started slot back into use.
    if (*m_pos == close) {
        ++m_pos;
        --m_depth;
        done = true;
        return true;
    }
    // A comma is required before each item but the first. In "[1,]" the comma is accepted here,
    // and reading the next value then fails at the bracket.
    if (started && !expect(','))
        return false;
    started = true;
    done = false;
    return true;
}

// Duplicate keys are not detected; each is delivered in turn. A key with escapes lies in
// m_scratch, so it must be compared or copied before the value is read.
bool JsonReader::nextMember(QByteArrayView& key, bool& done) {
    if (!nextItem('}', done))
        return false;
    if (done)
        return true;
    skipWhitespace();
    // A trailing comma in an object fails here, where a key has to start.
    if (m_pos == m_end || *m_pos != '"')
        return fail();
    return scanString(key) && expect(':');
}

bool JsonReader::nextElement(bool& done) {
    return nextItem(']', done);
}

// Recurses once per nested container; enter() refuses too deep a nesting, which bounds the stack.
bool JsonReader::skipValue() {
    bool done = false;
    switch (peek()) {
    case Kind::Null:
        return readNull();
    case Kind::Bool: {
        bool b = false;
        return readBool(b);
    }
    case Kind::Number: {
        QByteArrayView text;
        return readNumber(text);
    }
    case Kind::String: {
        QByteArrayView text;
        return scanString(text);
    }
    case Kind::Array:
        if (!beginArray())
            return false;
        // The loop stops at the closing bracket and also on an error, so m_failed decides the
        // result.
        while (nextElement(done) && !done) {
            if (!skipValue())
                return false;
        }
        return !m_failed;
    case Kind::Object: {
        if (!beginObject())
            return false;
        QByteArrayView key;
        while (nextMember(key, done) && !done) {
            if (!skipValue())
                return false;
        }
        return !m_failed;
    }
    case Kind::Invalid:
        break;
    }
    return fail();
}

bool JsonReader::atEnd() {
    // Tested first because fail() puts the cursor at the end, which would otherwise pass for
    // finished input.
    if (m_failed)
        return false;
    skipWhitespace();
    return m_pos == m_end && m_depth == 0;
}

// Empty input is not valid, since no value starts there; "1 2" fails in atEnd().
bool JsonReader::isValid(QByteArrayView bytes) {
    JsonReader reader(bytes);
    return reader.skipValue() && reader.atEnd();
}
