/*
 * Paints one note as a small card: wrapped text, a pin dot, a border, and a ring when active.
 * Setters store state and ask for a repaint; a change to the text or its space also discards the
 * text layout, which is built again when next needed. Painting works in the coordinates of the
 * face and scales them to the widget, so an animation can shrink the view without wrapping the
 * text anew. Presses and menu commands leave through callbacks that carry the note's id, since the
 * view may later be given another note.
 */
#include "NoteThumbView.h"

#include "Appearance.h"
#include "CardColors.h"
#include "CardFonts.h"
#include "CardShape.h"
#include "GridColors.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

using namespace Qt::StringLiterals;

namespace {
constexpr qreal cornerRadius = 6;
constexpr qreal labelInset = 6;
constexpr qreal pinDotSize = 5;
constexpr qreal pinDotInset = 5;
constexpr qreal borderWidth = 0.5;
constexpr qreal ringWidth = 1;

const QFont& labelFont() {
    static const QFont font = CardFonts::baskerville(10.5, 10.5);
    return font;
}

// QTextLayout breaks lines only at its own separator.
QString forLayout(QString text) {
    // The pair must go first: replaced singly, its two characters would become two separators and
    // put a blank line in the text.
    text.replace(u"\r\n"_s, QString(QChar::LineSeparator));
    text.replace(QLatin1Char('\r'), QChar::LineSeparator);
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return text;
}

// A border of `width` drawn inside `rect`, as a layer draws its border.
void strokeInside(QPainter& painter, const QRectF& rect, qreal radius, qreal width,
                  const QColor& color) {
    // Half the pen falls on each side of its path. The ring of width 1 therefore runs 0.5 inside
    // the edge with radius 5.5, and its outer side meets the edge.
    const qreal half = width / 2;
    painter.setPen(QPen(color, width));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(
        CardShape::continuousRoundedRect(rect.adjusted(half, half, -half, -half), radius - half));
}
} // namespace

NoteThumbView::NoteThumbView(QWidget* parent)
    : QWidget(parent) {
    resize(sizeHint());
    setCursor(Qt::ArrowCursor);
    // Resolved once: applyDynamicColors does not touch the dot's colour.
    m_pinDotColor = CardColors::systemYellow().resolved();
    applyDynamicColors();
    connect(&AppearanceMonitor::instance(), &AppearanceMonitor::changed, this, [this] {
        applyDynamicColors();
        update();
    });
}

NoteThumbView::~NoteThumbView() = default;

QSize NoteThumbView::sizeHint() const {
    return QSize(140, 80);
}

void NoteThumbView::setNote(std::optional<Note> note) {
    m_note = std::move(note);
    applyNote();
}

void NoteThumbView::setActive(bool active) {
    if (m_isActive == active)
        return;
    m_isActive = active;
    update();
}

void NoteThumbView::setOpacity(qreal opacity) {
    opacity = std::clamp<qreal>(opacity, 0, 1);
    if (qFuzzyCompare(m_opacity, opacity))
        return;
    m_opacity = opacity;
    update();
}

// A fixed face keeps the text wrapped for that size while the widget's geometry changes. The grid
// sets it before a delete's shrink, and from then on resizeEvent leaves the layout alone.
void NoteThumbView::setFaceSize(std::optional<QSizeF> size) {
    m_faceSize = size;
    m_textLayout.reset();
    update();
}

void NoteThumbView::applyNote() {
    QString label = (!m_note || m_note->body.isEmpty()) ? tr("(empty)") : m_note->body;
    if (label != m_labelText) { // a view given its note again keeps its laid-out text
        m_labelText = std::move(label);
        m_textLayout.reset();
    }
    // Repaints even when the label is the same, since the note's pin state may have changed.
    update();
}

void NoteThumbView::applyDynamicColors() {
    const Appearance appearance = AppearanceMonitor::instance().current();
    m_backgroundColor = GridColors::thumbFill().cgColor(appearance);
    m_borderColor = CardColors::cardInk().withAlpha(0.18).cgColor(appearance);
    m_activeRingColor = CardColors::cardInk().withAlpha(0.65).cgColor(appearance);
}

namespace {
QRectF labelIn(const QSizeF& face) {
    return QRectF(QPointF(), face).adjusted(labelInset, labelInset, -labelInset, -labelInset);
}

// Measured from the top-right corner: on a 140 by 80 face the dot starts at x = 140 - 5 - 5 = 130
// and y = 5.
QRectF pinDotIn(const QSizeF& face) {
    return QRectF(face.width() - pinDotInset - pinDotSize, pinDotInset, pinDotSize, pinDotSize);
}
} // namespace

// Follows the widget's current size, while painting places the text by the face and then scales
// it; the two differ during a shrink.
QRectF NoteThumbView::labelRect() const {
    return labelIn(QSizeF(size()));
}

QRectF NoteThumbView::pinDotRect() const {
    return pinDotIn(QSizeF(size()));
}

// A null m_textLayout marks the layout as out of date, so whatever changes the label or the face
// must reset it. The work waits until here, which spares thumbnails that are never painted.
void NoteThumbView::ensureTextLayout() const {
    if (m_textLayout)
        return;
    const QRectF label = labelIn(faceSize());
    m_textLayout = std::make_unique<QTextLayout>(forLayout(m_labelText), labelFont());
    QTextOption option;
    // Words stay whole; a word longer than the label breaks where it must.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_textLayout->setTextOption(option);
    // Keeps the shaped text between paints, as a shrink repaints the same lines on each frame.
    m_textLayout->setCacheEnabled(true);
    m_visibleLines = 0;
    // With no room the layout has no lines at all, and the count of 0 keeps callers from asking
    // for one.
    if (label.width() <= 0 || label.height() <= 0)
        return;
    // Only whole lines are shown: what does not fit is left out, with no mark.
    m_textLayout->beginLayout();
    qreal y = 0;
    for (;;) {
        QTextLine line = m_textLayout->createLine();
        if (!line.isValid())
            break;
        // Set before the height is read, so that the line's leading counts both in the fit test
        // and in the step to the next line.
        line.setLeadingIncluded(true);
        line.setLineWidth(label.width());
        // The line that fails here already exists in the layout but is not counted, so loops must
        // stop at m_visibleLines, not at the layout's own line count. If lines were 13 high, a
        // label of 68 would show five (65) and leave out the sixth (78).
        if (y + line.height() > label.height())
            break;
        line.setPosition(QPointF(0, y));
        y += line.height();
        ++m_visibleLines;
    }
    m_textLayout->endLayout();
}

QString NoteThumbView::visibleText() const {
    ensureTextLayout();
    QString shown;
    for (int i = 0; i < m_visibleLines; ++i) {
        const QTextLine line = m_textLayout->lineAt(i);
        shown += m_labelText.mid(line.textStart(), line.textLength());
    }
    return shown;
}

void NoteThumbView::paintEvent(QPaintEvent*) {
    if (width() <= 0 || height() <= 0 || m_opacity <= 0)
        return;
    const QSizeF face = faceSize();
    // An empty face would make the scale below divide by zero.
    if (face.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    // From here on coordinates are the face's: a 140 by 80 face in a widget shrunk to 70 by 40 is
    // drawn at half scale, text and borders included.
    painter.scale(width() / face.width(), height() / face.height());
    const QRectF bounds(QPointF(), face);
    const QPainterPath shape = CardShape::continuousRoundedRect(bounds, cornerRadius);
    painter.fillPath(shape, m_backgroundColor);
    painter.setClipPath(shape);

    ensureTextLayout();
    painter.setPen(CardColors::cardInk().resolved());
    const QPointF origin = labelIn(face).topLeft();
    for (int i = 0; i < m_visibleLines; ++i)
        m_textLayout->lineAt(i).draw(&painter, origin);

    if (isPinDotVisible()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_pinDotColor);
        painter.drawEllipse(pinDotIn(face));
    }
    // The ring goes under the border, which then covers the outer half of its width.
    if (m_isActive)
        strokeInside(painter, bounds, cornerRadius, ringWidth, m_activeRingColor);
    strokeInside(painter, bounds, cornerRadius, borderWidth, m_borderColor);
}

void NoteThumbView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!m_faceSize)
        m_textLayout.reset();
}

// Only the thumbnails in view keep their laid-out text: a long scroll through
// thousands does not leave thousands of layouts behind.
void NoteThumbView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_textLayout.reset();
}

void NoteThumbView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    // Without a note the press is still accepted, so it does not pass on to the parent, but
    // nothing is called.
    if (m_note && onClick) {
        // Copies: the owner may replace or drop this view from the callback.
        const auto callback = onClick;
        const NoteID id = m_note->id;
        callback(id);
    }
}

std::unique_ptr<QMenu> NoteThumbView::contextMenu() {
    if (!m_note)
        return nullptr;
    // Not parented to the view: a command may end the view's life while the
    // menu is still on screen.
    auto menu = std::make_unique<QMenu>();
    // The note the menu was opened on: the grid may give the view another
    // note while the menu is on screen.
    const NoteID id = m_note->id;
    QAction* pin = menu->addAction(m_note->isPinned ? tr("Unpin") : tr("Pin"));
    // The view is the connection's context: once it is deleted, choosing the command in a menu
    // still open does nothing.
    connect(pin, &QAction::triggered, this, [this, id] { handlePinToggle(id); });
    menu->addSeparator();
    QAction* remove = menu->addAction(tr("Delete"));
    connect(remove, &QAction::triggered, this, [this, id] { handleDelete(id); });
    return menu;
}

void NoteThumbView::contextMenuEvent(QContextMenuEvent* event) {
    std::unique_ptr<QMenu> menu = contextMenu();
    if (!menu) {
        event->ignore();
        return;
    }
    event->accept();
    // Blocks until the menu closes, and a command may delete this view meanwhile, so nothing after
    // it may use a member. The menu itself is a local and goes on return.
    menu->exec(event->globalPos());
}

void NoteThumbView::handlePinToggle(const NoteID& id) {
    if (onPinToggle) {
        // The copy keeps the callable alive if the call replaces onPinToggle or ends this view.
        const auto callback = onPinToggle;
        callback(id);
    }
}

void NoteThumbView::handleDelete(const NoteID& id) {
    if (onDelete) {
        const auto callback = onDelete;
        callback(id);
    }
}
