#include "SpellHighlighter.h"

#include "SpellChecker.h"

#include <QList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <initializer_list>

namespace {

struct Mark {
    int start;
    int length;
};

// A character that word segmentation keeps with the one before it.
bool attaches(QChar ch) {
    switch (ch.category()) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
        return true;
    default:
        return false;
    }
}

// Words never hold white space, and segmentation never looks across it: a
// paragraph cut after white space (and before nothing that attaches to it) or
// before white space segments into the same words on either side as whole.
bool cutsBefore(const QString& text, int i) {
    return i <= 0 || (text[i - 1].isSpace() && (i >= text.size() || !attaches(text[i])));
}

bool cutsAfter(const QString& text, int i) {
    return i >= text.size() || text[i].isSpace();
}

// Scripts written without spaces between words, which Qt segments by
// dictionary over the whole run, white space and all.
bool segmentsByDictionary(const QString& text) {
    for (QChar ch : text) {
        if (ch.unicode() < 0x0E00)
            continue;
        switch (ch.script()) {
        case QChar::Script_Thai:
        case QChar::Script_Lao:
        case QChar::Script_Khmer:
        case QChar::Script_Myanmar:
        case QChar::Script_Tibetan:
        case QChar::Script_TaiTham:
        case QChar::Script_NewTaiLue:
            return true;
        default:
            break;
        }
    }
    return false;
}

} // namespace

// A paragraph as last checked, so that an edit re-checks only the words
// around it.
class SpellHighlighter::Checked final : public QTextBlockUserData {
public:
    QString text;
    QList<Mark> marks;
    // The insertion point, in the paragraph, when it was checked; the word
    // ending there went unchecked.
    int cursor = -1;
    bool byDictionary = false;
};

SpellHighlighter::SpellHighlighter(QTextDocument* document, std::shared_ptr<SpellChecker> checker)
    : QSyntaxHighlighter(document)
    , m_checker(std::move(checker)) {}

QTextCharFormat SpellHighlighter::misspelledFormat() {
    QTextCharFormat format;
    format.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
    format.setUnderlineColor(QColor(0xE0, 0x44, 0x3E));
    return format;
}

bool SpellHighlighter::isMisspelled(const QString& word) {
    const auto it = m_verdicts.constFind(word);
    if (it != m_verdicts.cend())
        return *it;
    if (m_verdicts.size() > 20000)
        m_verdicts.clear();
    const bool misspelled = m_checker->isMisspelled(word);
    m_verdicts.insert(word, misspelled);
    return misspelled;
}

void SpellHighlighter::highlightBlock(const QString& text) {
    // An empty card never asks: the dictionary is loaded at the first word.
    if (text.isEmpty() || !m_checker || !m_checker->isAvailable()) {
        setCurrentBlockUserData(nullptr);
        return;
    }
    const int size = int(text.size());
    const int cursor = cursorPosition ? cursorPosition() - currentBlock().position() : -1;

    // Only the span that differs from the paragraph as last checked, widened
    // to the words around it, is checked again. The same text means a
    // re-highlight was asked for, perhaps for a changed dictionary: all of it,
    // as for text whose words are not cut at white space.
    QList<Mark> before, after;
    int from = 0, to = size;
    const auto* previous = static_cast<const Checked*>(currentBlockUserData());
    const bool byDictionary = segmentsByDictionary(text);
    if (previous && previous->text != text && !byDictionary && !previous->byDictionary) {
        const QString& old = previous->text;
        const int oldSize = int(old.size());
        const int limit = std::min(oldSize, size);
        int prefix = 0;
        while (prefix < limit && old[prefix] == text[prefix])
            ++prefix;
        int suffix = 0;
        while (suffix < limit - prefix && old[oldSize - 1 - suffix] == text[size - 1 - suffix])
            ++suffix;
        const int shift = size - oldSize;
        int low = prefix, high = size - suffix;
        // The word that went unchecked as being typed, and the one that is now.
        int oldCursor = previous->cursor;
        if (oldCursor > prefix)
            oldCursor = oldCursor >= oldSize - suffix ? oldCursor + shift : prefix;
        for (int at : {oldCursor, cursor}) {
            if (at >= 0 && at <= size) {
                low = std::min(low, at);
                high = std::max(high, at);
            }
        }
        from = low;
        while (!cutsBefore(text, from))
            --from;
        to = high;
        while (!cutsAfter(text, to))
            ++to;
        for (const Mark& mark : previous->marks) {
            if (mark.start + mark.length <= from)
                before.append(mark);
            else if (mark.start >= to - shift)
                after.append({mark.start + shift, mark.length});
        }
    }

    auto checked = std::make_unique<Checked>();
    checked->text = text;
    checked->cursor = cursor;
    checked->byDictionary = byDictionary;
    checked->marks = std::move(before);
    const QStringView span = QStringView(text).mid(from, to - from);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, span);
    int start = 0;
    while (start < span.size()) {
        const int end = int(finder.toNextBoundary());
        if (end < 0)
            break;
        if (finder.boundaryReasons() & QTextBoundaryFinder::EndOfItem) {
            const QStringView word = span.mid(start, end - start);
            bool hasLetter = false, hasDigit = false;
            for (QChar ch : word) {
                hasLetter = hasLetter || ch.isLetter();
                hasDigit = hasDigit || ch.isDigit();
            }
            const bool beingTyped = cursor == from + end;
            if (hasLetter && !hasDigit && !beingTyped && isMisspelled(word.toString()))
                checked->marks.append({from + start, end - start});
        }
        start = end;
    }
    checked->marks.append(after);

    const QTextCharFormat format = misspelledFormat();
    for (const Mark& mark : std::as_const(checked->marks))
        setFormat(mark.start, mark.length, format);
    setCurrentBlockUserData(checked.release());
}
