#include "SpellHighlighter.h"

#include "SpellChecker.h"

#include <QTextBoundaryFinder>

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
    if (text.isEmpty() || !m_checker || !m_checker->isAvailable())
        return;
    const int cursor = cursorPosition ? cursorPosition() - currentBlock().position() : -1;
    const QTextCharFormat format = misspelledFormat();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    int start = 0;
    while (start < text.size()) {
        const int end = int(finder.toNextBoundary());
        if (end < 0)
            break;
        if (finder.boundaryReasons() & QTextBoundaryFinder::EndOfItem) {
            const QString word = text.mid(start, end - start);
            bool hasLetter = false, hasDigit = false;
            for (QChar ch : word) {
                hasLetter = hasLetter || ch.isLetter();
                hasDigit = hasDigit || ch.isDigit();
            }
            const bool beingTyped = cursor == end;
            if (hasLetter && !hasDigit && !beingTyped && isMisspelled(word))
                setFormat(start, end - start, format);
        }
        start = end;
    }
}
