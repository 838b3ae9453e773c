#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstdint>

// A strict pull reader for RFC 8259 JSON over UTF-8 bytes.
//
// It refuses everything the grammar does not allow: a byte-order mark,
// comments, trailing commas, leading zeros, bare control characters, invalid
// UTF-8 (overlong forms, encoded surrogates, values above U+10FFFF) and
// escapes that make an unpaired surrogate. Nesting deeper than maxDepth is an
// error, so hostile input cannot exhaust the stack. After the first error
// every call fails; callers check failed() or the results and give up.
class JsonReader final {
public:
    static constexpr int kMaxDepth = 64;

    enum class Kind { Null, Bool, Number, String, Array, Object, Invalid };

    // Reads the bytes in place: they must outlive the reader.
    explicit JsonReader(QByteArrayView bytes);

    // The kind of the next value, without consuming it; Invalid at an error
    // or where no value can start.
    Kind peek();

    bool readNull();
    bool readBool(bool& value);
    bool readString(QString& value);
    // The string's unescaped UTF-8 bytes, valid until the next call.
    bool readUtf8(QByteArrayView& utf8);
    // The number's text, checked against the grammar; valid until the next call.
    bool readNumber(QByteArrayView& text);
    bool readInteger(std::int64_t& value);

    bool beginObject();
    // Moves to the next member. Sets done at the closing brace; otherwise
    // yields the member's unescaped key (UTF-8, valid until the next call)
    // and leaves the reader at its value.
    bool nextMember(QByteArrayView& key, bool& done);

    bool beginArray();
    // Sets done at the closing bracket; otherwise leaves the reader at the
    // next element.
    bool nextElement(bool& done);

    // Reads and discards one value of any kind, checking it fully.
    bool skipValue();

    // True when only white space is left; call after the top-level value.
    bool atEnd();

    bool failed() const { return m_failed; }

    // One complete JSON text: a value, then nothing but white space.
    static bool isValid(QByteArrayView bytes);

private:
    bool fail();
    // Past the comma before the next item of the open object or array, or
    // past its closing bracket (done).
    bool nextItem(char close, bool& done);
    void skipWhitespace();
    bool expect(char c);
    bool scanString(QByteArrayView& utf8);
    bool appendEscape(QByteArray& out);
    bool readLiteral(const char* word, qsizetype length);
    bool enter();

    const char* m_pos;
    const char* m_end;
    int m_depth = 0;
    bool m_failed = false;
    // Per open container: has it seen its first member or element yet.
    std::array<bool, kMaxDepth + 1> m_started{};
    QByteArray m_scratch;
};
