#include "BoundedTextView.h"

#include "Appearance.h"
#include "CardColors.h"
#include "CardFonts.h"
#include "SpellChecker.h"
#include "SpellHighlighter.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>

#include <cmath>

namespace {

// The desktop's checker, told once about the program's own words: its name
// and the key names of its welcome note are not misspellings on its own card.
std::shared_ptr<SpellChecker> programSpellChecker() {
    static const std::shared_ptr<SpellChecker> checker = [] {
        std::shared_ptr<SpellChecker> system = SpellChecker::system();
        system->acceptWords({QStringLiteral("Cardwick"), QStringLiteral("Ctrl"),
                             QStringLiteral("Esc"), QStringLiteral("Alt")});
        return system;
    }();
    return checker;
}

constexpr QChar paragraphSeparator(0x2029);
constexpr QChar lineSeparator(0x2028);

QPixmap micGlyph(const QColor& tint, qreal dpr) {
    constexpr int size = 18;
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // A filled capsule in a cradle on a stand, drawn semibold at 18 points.
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawRoundedRect(QRectF(6.0, 1.0, 6.0, 10.5), 3.0, 3.0);
    QPen pen(tint, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPainterPath cradle;
    cradle.moveTo(3.6, 8.2);
    cradle.arcTo(QRectF(3.6, 2.8, 10.8, 10.8), 180.0, 180.0);
    p.drawPath(cradle);
    p.drawLine(QPointF(9.0, 13.6), QPointF(9.0, 16.2));
    p.drawLine(QPointF(6.2, 16.6), QPointF(11.8, 16.6));
    return pixmap;
}

qreal cursorDpr() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

} // namespace

BoundedTextView::BoundedTextView(QWidget* parent)
    : QTextEdit(parent) {
    setAcceptRichText(false);
    setUndoRedoEnabled(true);
    setFrameStyle(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setMouseTracking(true);
    setTabChangesFocus(false);

    const QFont font = CardFonts::textFont();
    setFont(font);
    document()->setDefaultFont(font);

    // The width is fixed, whatever the view's own width: text wraps at the
    // container's width less the padding on both sides. The document's margin
    // is the room for ink outside the line boxes; the view is that much larger
    // than the text area, so the margin takes no room from the text.
    m_inkMargin = CardFonts::inkOverhang(font);
    document()->setDocumentMargin(m_inkMargin);
    setViewportMargins(linePadding, 0, linePadding, 0);
    setLineWrapMode(QTextEdit::FixedPixelWidth);
    setLineWrapColumnOrWidth(int(containerWidth) - 2 * linePadding + 2 * m_inkMargin);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);

    m_spell = new SpellHighlighter(document(), programSpellChecker());
    m_spell->cursorPosition = [this] { return textCursor().position(); };

    applyColors();
    connect(&AppearanceMonitor::instance(), &AppearanceMonitor::changed, this, [this] {
        applyColors();
        updatePointer();
    });
    connect(document(), &QTextDocument::undoCommandAdded, this, [this] { m_commandAdded = true; });
    connect(this, &QTextEdit::textChanged, this, &BoundedTextView::didChangeText);
    // A caret or selection moved after the last accepted edit is what a
    // rejected edit must give back, so the rollback point follows it.
    connect(this, &QTextEdit::cursorPositionChanged, this, &BoundedTextView::followSelection);
    connect(this, &QTextEdit::selectionChanged, this, &BoundedTextView::followSelection);
    recordAccepted();
}

BoundedTextView::~BoundedTextView() = default;

void BoundedTextView::applyColors() {
    const QColor ink = CardColors::cardInk().resolved();
    QPalette pal = palette();
    pal.setColor(QPalette::Text, ink);
    pal.setColor(QPalette::WindowText, ink);
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Window, Qt::transparent);
    QColor highlight = ink;
    highlight.setAlphaF(0.18f);
    pal.setColor(QPalette::Highlight, highlight);
    pal.setColor(QPalette::HighlightedText, ink);
    setPalette(pal);
    viewport()->update();
}

QString BoundedTextView::string() const {
    // toPlainText() would turn no-break spaces into plain ones.
    QString text = document()->toRawText();
    text.replace(paragraphSeparator, QLatin1Char('\n'));
    text.replace(lineSeparator, QLatin1Char('\n'));
    return text;
}

TextRange BoundedTextView::selectedRange() const {
    const QTextCursor c = textCursor();
    return TextRange{c.selectionStart(), c.selectionEnd() - c.selectionStart()};
}

void BoundedTextView::setSelectedRange(TextRange range) {
    QTextCursor c(document());
    const int last = document()->characterCount() - 1;
    const int start = int(std::clamp<qsizetype>(range.location, 0, last));
    const int end = int(std::clamp<qsizetype>(range.location + range.length, start, last));
    c.setPosition(start);
    c.setPosition(end, QTextCursor::KeepAnchor);
    setTextCursor(c);
}

void BoundedTextView::replaceText(const QString& text) {
    m_isReplacing = true;
    setPlainText(text);
    QTextCursor c = textCursor();
    c.movePosition(QTextCursor::End);
    setTextCursor(c);
    m_isReplacing = false;
    recordAccepted();
}

void BoundedTextView::rebaseline() {
    lastValidString = string();
    lastValidSelection = selectedRange();
}

double BoundedTextView::measuredHeight() const {
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    if (!layout)
        return 0.0;
    // documentSize() finishes any pending layout first. An empty last block
    // (after a trailing line break) has one line and is counted.
    return layout->documentSize().height() - 2.0 * m_inkMargin;
}

QRect BoundedTextView::frameForTextArea(const QRect& area) const {
    const int tolerance = int(std::ceil(overflowTolerance));
    return area.adjusted(-m_inkMargin, -m_inkMargin, m_inkMargin, m_inkMargin + tolerance);
}

void BoundedTextView::followSelection() {
    // While an edit is landing, or the text differs from the rollback point
    // (a programmatic replacement not yet recorded), the selection belongs
    // to other text.
    if (m_isRollingBack || m_isReplacing || m_deferCheck || string() != lastValidString)
        return;
    lastValidSelection = selectedRange();
}

void BoundedTextView::recordAccepted() {
    m_acceptedUndoSteps = document()->availableUndoSteps();
    m_commandAdded = false;
    m_seenRevision = document()->revision();
    m_seenText = string();
}

void BoundedTextView::didChangeText() {
    if (m_isRollingBack || m_isReplacing)
        return;
    if (m_deferCheck) {
        // Inside the document's own undo or redo: check once it has finished,
        // so the rollback does not run in the middle of it.
        m_checkPending = true;
        return;
    }
    // Re-highlighting marks the document dirty without editing it.
    const QString text = string();
    if (document()->revision() == m_seenRevision && text == m_seenText)
        return;
    if (onTextDidChange)
        onTextDidChange();
    if (measuredHeight() > maxVisibleHeight + overflowTolerance) {
        rollBack();
        if (onTextDidChange)
            onTextDidChange();
        if (onRejectedEdit)
            onRejectedEdit();
        return;
    }
    rebaseline();
    recordAccepted();
}

void BoundedTextView::rollBack() {
    m_isRollingBack = true;
    QTextDocument* doc = document();
    const int undoSteps = doc->availableUndoSteps();
    // Take the edit off the undo history where possible, so that undo keeps
    // stepping through what the user did and never replays the rejected text,
    // and drop it from redo, where it could only be rejected again.
    if (!m_commandAdded && undoSteps < m_acceptedUndoSteps) {
        for (int i = undoSteps; i < m_acceptedUndoSteps && doc->isRedoAvailable(); ++i)
            doc->redo(); // the rejected edit was an undo: its step stays undoable
    } else if (!m_commandAdded && undoSteps > m_acceptedUndoSteps) {
        for (int i = m_acceptedUndoSteps; i < undoSteps && doc->isUndoAvailable(); ++i)
            doc->undo(); // it was a redo
        doc->clearUndoRedoStacks(QTextDocument::RedoStack);
    } else if (doc->isUndoAvailable()) {
        doc->undo(); // a new edit, or one merged into the typing before it
        doc->clearUndoRedoStacks(QTextDocument::RedoStack);
    }
    // Typing merges into one undo step, so the undo may have gone too far.
    if (string() != lastValidString)
        replaceMinimally(lastValidString);
    setSelectedRange(lastValidSelection);
    m_isRollingBack = false;
    recordAccepted();
}

void BoundedTextView::replaceMinimally(const QString& text) {
    const QString current = string();
    qsizetype prefix = 0;
    const qsizetype limit = std::min(current.size(), text.size());
    while (prefix < limit && current[prefix] == text[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < limit - prefix &&
           current[current.size() - 1 - suffix] == text[text.size() - 1 - suffix])
        ++suffix;
    QTextCursor c(document());
    c.setPosition(int(prefix));
    c.setPosition(int(current.size() - suffix), QTextCursor::KeepAnchor);
    c.insertText(text.mid(prefix, text.size() - prefix - suffix));
}

// --- typing substitutions ---------------------------------------------------

bool BoundedTextView::substituteTyping(QKeyEvent* event) {
    const Qt::KeyboardModifiers mods =
        event->modifiers() & ~Qt::ShiftModifier & ~Qt::KeypadModifier;
    if (mods != Qt::NoModifier || isReadOnly())
        return false;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Plain text: Shift+Return is a line break like any other.
        textCursor().insertText(QStringLiteral("\n"));
        ensureCursorVisible();
        return true;
    }
    const QString typed = event->text();
    if (typed.size() != 1)
        return false;
    const QChar ch = typed.front();
    QTextCursor c = textCursor();
    const int pos = c.selectionStart();
    const QString text = string();
    const QChar before = pos > 0 ? text.at(pos - 1) : QChar();
    if (ch == QLatin1Char('"') || ch == QLatin1Char('\'')) {
        const bool opening = before.isNull() || before.isSpace() ||
                             QStringLiteral("([{<\u2014\u2013\u201C\u2018").contains(before);
        QChar curled;
        if (ch == QLatin1Char('"'))
            curled = opening ? QChar(0x201C) : QChar(0x201D);
        else
            curled = opening ? QChar(0x2018) : QChar(0x2019);
        c.insertText(QString(curled));
        setTextCursor(c);
        return true;
    }
    if (ch == QLatin1Char('-') && before == QLatin1Char('-') && !c.hasSelection()) {
        c.beginEditBlock();
        c.deletePreviousChar();
        c.insertText(QStringLiteral("\u2014"));
        c.endEditBlock();
        setTextCursor(c);
        return true;
    }
    return false;
}

void BoundedTextView::undo() {
    runHistoryStep(true);
}

void BoundedTextView::redo() {
    runHistoryStep(false);
}

void BoundedTextView::runHistoryStep(bool isUndo) {
    m_deferCheck = true;
    m_checkPending = false;
    if (isUndo)
        QTextEdit::undo();
    else
        QTextEdit::redo();
    m_deferCheck = false;
    if (m_checkPending) {
        m_checkPending = false;
        didChangeText();
    }
}

void BoundedTextView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu(event->pos());
    addSpellingSuggestions(menu, event->pos());
    for (QAction* action : menu->actions()) {
        const bool isUndo = action->objectName() == QLatin1String("edit-undo");
        const bool isRedo = action->objectName() == QLatin1String("edit-redo");
        if (!isUndo && !isRedo)
            continue;
        action->disconnect();
        connect(action, &QAction::triggered, this, [this, isUndo] { runHistoryStep(isUndo); });
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void BoundedTextView::addSpellingSuggestions(QMenu* menu, const QPoint& pos) {
    SpellChecker* checker = m_spell ? m_spell->checker() : nullptr;
    if (!checker || !checker->isAvailable() || isReadOnly())
        return;
    QTextCursor word = cursorForPosition(pos); // pos is in the viewport
    word.select(QTextCursor::WordUnderCursor);
    const QString text = word.selectedText();
    if (text.isEmpty() || !checker->isMisspelled(text))
        return;
    QAction* first = menu->actions().value(0);
    const QStringList suggestions = checker->suggestions(text).mid(0, 5);
    for (const QString& suggestion : suggestions) {
        auto* action = new QAction(suggestion, menu);
        // Replacing the word is an edit like typing, and is checked like one.
        connect(action, &QAction::triggered, this,
                [this, word, suggestion]() mutable { word.insertText(suggestion); });
        menu->insertAction(first, action);
    }
    if (suggestions.isEmpty()) {
        auto* none = new QAction(tr("No Guesses Found"), menu);
        none->setEnabled(false);
        menu->insertAction(first, none);
    }
    menu->insertSeparator(first);
}

void BoundedTextView::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::Undo || event == QKeySequence::Redo) {
        runHistoryStep(event == QKeySequence::Undo);
        event->accept();
        return;
    }
    if (substituteTyping(event)) {
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

// --- pointer ----------------------------------------------------------------

bool BoundedTextView::isInInkMargin(const QPointF& viewportPos) const {
    const double lines = std::min(maxVisibleHeight + overflowTolerance,
                                  double(viewport()->height() - 2 * m_inkMargin));
    const QRectF text(m_inkMargin, m_inkMargin, viewport()->width() - 2.0 * m_inkMargin, lines);
    return m_inkMargin > 0 && !text.contains(viewportPos);
}

void BoundedTextView::mousePressEvent(QMouseEvent* event) {
    if (isInInkMargin(event->position())) {
        event->ignore();
        return;
    }
    QTextEdit::mousePressEvent(event);
}

void BoundedTextView::mouseMoveEvent(QMouseEvent* event) {
    QTextEdit::mouseMoveEvent(event);
    if (!m_isDictating && event->buttons() == Qt::NoButton) {
        viewport()->setCursor(isInInkMargin(event->position()) ? Qt::ArrowCursor : Qt::IBeamCursor);
    }
}

void BoundedTextView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (isInInkMargin(event->position())) {
        event->ignore();
        return;
    }
    QTextEdit::mouseDoubleClickEvent(event);
}

QCursor BoundedTextView::makeMicCursor(const QColor& tint) {
    return QCursor(micGlyph(tint, cursorDpr())); // hot spot at the centre
}

QCursor BoundedTextView::micCursor() const {
    // Built on first use and kept for the life of the process; never
    // destroyed, so they outlive the application object safely.
    if (AppearanceMonitor::instance().current() == Appearance::Dark) {
        static const QCursor* dark = new QCursor(makeMicCursor(Qt::white));
        return *dark;
    }
    static const QCursor* light = new QCursor(makeMicCursor(Qt::black));
    return *light;
}

void BoundedTextView::setDictating(bool dictating) {
    if (m_isDictating == dictating)
        return;
    m_isDictating = dictating;
    updatePointer();
}

void BoundedTextView::updatePointer() {
    if (m_isDictating) {
        const QCursor mic = micCursor();
        setCursor(mic);
        viewport()->setCursor(mic);
    } else {
        unsetCursor();
        viewport()->setCursor(Qt::IBeamCursor);
    }
}
