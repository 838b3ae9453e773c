#pragma once

#include <QCursor>
#include <QTextEdit>

#include <functional>
#include <limits>

class QMenu;
class SpellHighlighter;

// A run of text in UTF-16 code units, as QString and QTextCursor count them.
struct TextRange {
    qsizetype location = 0;
    qsizetype length = 0;
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

// The card's editing surface: plain text that may never grow taller than the
// card. Every user edit (typing, deleting, paste, drop, undo, redo, input
// methods) is measured after it lands; one that makes the laid-out text taller
// than `maxVisibleHeight` + 1 is taken back whole, text and selection, and
// `onRejectedEdit` is called once.
//
//   onTextDidChange      after every user edit, before the height check; and
//                        once more after a rollback, so whoever copies the text
//                        sees what is shown again
//   onRejectedEdit       once per rollback
//   maxVisibleHeight     the bound (the card face sets 236)
//   isDictating()/setDictating()   the microphone pointer over the whole view
//   lastValidString / lastValidSelection   the rollback point; the selection
//                        follows the user's caret and selection while the
//                        text is the rollback point's
//   string(), selectedRange(), setSelectedRange()
//   replaceText(text)    programmatic replacement: no onTextDidChange, no
//                        check, fresh undo history; call rebaseline() after it
//   rebaseline()         lastValid* := the current text and selection
//   measuredHeight()     the laid-out height of the whole text
//   inkMargin(), frameForTextArea(area)   the room kept around the text area
//                        for ink that leaves the line boxes (accents over
//                        the first line's capitals, tails under the last)
//   micCursor(), makeMicCursor(tint)
//
// Typing curls straight quotes (“…” ‘…’) and turns "--" into an em dash;
// misspelled words are underlined when a spelling dictionary is installed,
// and the context menu offers corrections for the word under the pointer.
class BoundedTextView final : public QTextEdit {
    Q_OBJECT
public:
    static constexpr double containerWidth = 416.0;
    // Horizontal padding inside the container on each side, like a line
    // fragment's padding: text wraps at 406.
    static constexpr int linePadding = 5;
    static constexpr double overflowTolerance = 1.0;

    explicit BoundedTextView(QWidget* parent = nullptr);
    ~BoundedTextView() override;
    Q_DISABLE_COPY_MOVE(BoundedTextView)

    std::function<void()> onRejectedEdit;
    std::function<void()> onTextDidChange;
    double maxVisibleHeight = std::numeric_limits<double>::max();
    QString lastValidString;
    TextRange lastValidSelection;

    bool isDictating() const { return m_isDictating; }
    void setDictating(bool dictating);
    bool isRollingBack() const { return m_isRollingBack; }

    QString string() const;
    TextRange selectedRange() const;
    void setSelectedRange(TextRange range);
    void replaceText(const QString& text);
    void rebaseline();
    double measuredHeight() const;

    // The lines lie in the text area (416 by 236 on the card); the view
    // reaches inkMargin() beyond it on every side, and one more pixel at the
    // bottom for the overflow tolerance, so that what fits is drawn whole
    // and the view never scrolls. A press in that margin is left to the
    // widgets behind, so the card's edge still drags the card, and the
    // pointer there is the arrow.
    int inkMargin() const { return m_inkMargin; }
    QRect frameForTextArea(const QRect& area) const;

    QCursor micCursor() const;
    static QCursor makeMicCursor(const QColor& tint);

    // Undo and redo as the user's edits, checked like any other. They hide
    // QTextEdit's slots of the same names; the keys and the context menu use
    // them too.
    void undo();
    void redo();

    // The check that runs after every user edit; public for the benchmark.
    void didChangeText();

    SpellHighlighter* spellHighlighter() const { return m_spell; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void applyColors();
    void updatePointer();
    void rollBack();
    void replaceMinimally(const QString& text);
    void recordAccepted();
    void followSelection();
    bool substituteTyping(QKeyEvent* event);
    void runHistoryStep(bool isUndo);
    void addSpellingSuggestions(QMenu* menu, const QPoint& pos);
    bool isInInkMargin(const QPointF& viewportPos) const;

    int m_inkMargin = 0;
    bool m_isDictating = false;
    bool m_isRollingBack = false;
    bool m_isReplacing = false;
    bool m_deferCheck = false;
    bool m_checkPending = false;
    int m_acceptedUndoSteps = 0;
    bool m_commandAdded = false; // since the last accepted state
    int m_seenRevision = -1;
    QString m_seenText;
    SpellHighlighter* m_spell = nullptr;
};
