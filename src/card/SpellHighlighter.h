#pragma once

#include <QHash>
#include <QSyntaxHighlighter>

#include <functional>
#include <memory>

class SpellChecker;

// Underlines misspelled words as the user types. The word that ends at the
// insertion point is left alone until the user has finished it.
class SpellHighlighter final : public QSyntaxHighlighter {
    Q_OBJECT
public:
    SpellHighlighter(QTextDocument* document, std::shared_ptr<SpellChecker> checker);
    Q_DISABLE_COPY_MOVE(SpellHighlighter)

    // The insertion point's position in the document, or -1.
    std::function<int()> cursorPosition;

    static QTextCharFormat misspelledFormat();
    SpellChecker* checker() const { return m_checker.get(); }

protected:
    void highlightBlock(const QString& text) override;

private:
    class Checked;

    bool isMisspelled(const QString& word);

    std::shared_ptr<SpellChecker> m_checker;
    // Edits re-check the words around them; most words repeat.
    QHash<QString, bool> m_verdicts;
};
