#include "GridContentView.h"

#include "CardCurves.h"
#include "GridLayout.h"
#include "NewCardThumbView.h"
#include "NoteThumbView.h"
#include "OverlayScrollBar.h"

#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {
constexpr int shrinkMilliseconds = 200;
constexpr int glideMilliseconds = 240;

QRectF lerp(const QRectF& from, const QRectF& to, qreal t) {
    return QRectF(from.x() + (to.x() - from.x()) * t, from.y() + (to.y() - from.y()) * t,
                  from.width() + (to.width() - from.width()) * t,
                  from.height() + (to.height() - from.height()) * t);
}

QRect pixels(const QRectF& frame) {
    return QRect(qRound(frame.x()), qRound(frame.y()), qRound(frame.width()),
                 qRound(frame.height()));
}
} // namespace

GridContentView::GridContentView(QWidget* parent)
    : QWidget(parent) {
    resize(sizeHint());

    m_scrollView = new QScrollArea(this);
    m_scrollView->setGeometry(rect());
    m_scrollView->setFrameShape(QFrame::NoFrame);
    m_scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The knob is drawn over the grid; a real bar would take 12 points of it.
    m_scrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollView->setWidgetResizable(false);
    m_scrollView->setFocusPolicy(Qt::NoFocus);
    m_scrollView->setAutoFillBackground(false);
    m_scrollView->viewport()->setAutoFillBackground(false);

    m_documentView = new QWidget;
    m_documentView->resize(size());
    m_scrollView->setWidget(m_documentView);
    m_documentView->setAutoFillBackground(false); // setWidget turns it on

    m_scrollBar = new OverlayScrollBar(m_scrollView->verticalScrollBar(), this);
    m_scrollBar->setGeometry(width() - OverlayScrollBar::barWidth, 0, OverlayScrollBar::barWidth,
                             height());
    m_scrollBar->raise();
    connect(m_scrollView->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &GridContentView::showItemsInView);
}

GridContentView::~GridContentView() = default;

QSize GridContentView::sizeHint() const {
    return QSize(460, 280);
}

// The scroll area fills the grid and has neither frame nor bars, so the
// viewport is the grid's own size, known even before the grid is shown.
QSizeF GridContentView::viewportSize() const {
    return QSizeF(size());
}

qsizetype GridContentView::itemCount() const {
    return noteCount() + (m_newCardTile ? 1 : 0);
}

QList<Note> GridContentView::notes() const {
    QList<Note> shown;
    shown.reserve(noteCount());
    for (const qsizetype k : m_order)
        shown.append(m_notes[k]);
    return shown;
}

NoteThumbView* GridContentView::thumbAt(qsizetype index) const {
    const qsizetype slot = index - m_first;
    return slot >= 0 && slot < m_thumbs.size() ? m_thumbs[slot] : nullptr;
}

double GridContentView::scrollOffsetY() const {
    return m_scrollView->verticalScrollBar()->value();
}

void GridContentView::setScrollOffsetY(double offset) {
    m_scrollView->verticalScrollBar()->setValue(int(std::lround(offset)));
}

void GridContentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_scrollView->setGeometry(rect());
    m_scrollBar->setGeometry(width() - OverlayScrollBar::barWidth, 0, OverlayScrollBar::barWidth,
                             height());
    layoutThumbs();
}

void GridContentView::reload(const QList<Note>& notes, std::optional<NoteID> activeID) {
    if (noteCount() > 0)
        m_savedScrollOffsetY = scrollOffsetY();
    if (m_glide)
        m_glide->stop(); // it moves the thumbnails about to go
    for (NoteThumbView* thumb : std::exchange(m_thumbs, {}))
        retireThumb(thumb);
    m_first = 0;
    m_shrinking.clear();
    // A copy of its own: a list shared with the store would make the store
    // copy it at its next change.
    m_notes = notes;
    m_notes.detach();
    m_order = GridLayout::sortedOrder(m_notes);
    m_activeID = activeID;

    delete m_newCardTile;
    m_newCardTile = new NewCardThumbView(m_documentView);
    const QPointer<GridContentView> grid(this);
    m_newCardTile->onClick = [grid] {
        if (grid && grid->onNewCardTapped) {
            const auto callback = grid->onNewCardTapped;
            callback();
        }
    };

    layoutThumbs();

    const QSizeF viewport = viewportSize();
    const double target = GridLayout::clampedScrollOffset(
        m_savedScrollOffsetY, m_documentView->height(), viewport.height());
    setScrollOffsetY(target);
    showItemsInView();
}

void GridContentView::updateNote(const Note& note) {
    for (qsizetype k = 0; k < noteCount(); ++k) {
        if (noteAt(k).id != note.id)
            continue;
        m_notes[m_order[size_t(k)]] = note;
        if (NoteThumbView* thumb = thumbAt(k))
            thumb->setNote(note);
    }
}

NoteThumbView* GridContentView::makeThumb(qsizetype index) {
    NoteThumbView* thumb = m_spare.isEmpty() ? nullptr : m_spare.takeFirst();
    const bool fresh = !thumb;
    if (fresh)
        thumb = new NoteThumbView(m_documentView);
    thumb->setGeometry(pixels(GridLayout::cellFrame(index)));
    const Note& note = noteAt(index);
    thumb->setNote(note);
    thumb->setActive(m_activeID && *m_activeID == note.id);
    thumb->setOpacity(1);
    if (!fresh)
        return thumb; // the forwarders take the id they are given
    const QPointer<GridContentView> grid(this);
    thumb->onClick = [grid](const NoteID& id) {
        if (grid && grid->onThumbClick) {
            const auto callback = grid->onThumbClick;
            callback(id);
        }
    };
    thumb->onPinToggle = [grid](const NoteID& id) {
        if (grid && grid->onThumbPinToggle) {
            const auto callback = grid->onThumbPinToggle;
            callback(id);
        }
    };
    thumb->onDelete = [grid](const NoteID& id) {
        if (grid && grid->onThumbDelete) {
            const auto callback = grid->onThumbDelete;
            callback(id);
        }
    };
    thumb->show();
    return thumb;
}

void GridContentView::dropThumb(NoteThumbView* thumb) {
    m_shrinking.remove(thumb);
    delete thumb;
}

// A thumbnail mid-shrink belongs to its animation and goes with its note.
void GridContentView::retireThumb(NoteThumbView* thumb) {
    if (m_shrinking.contains(thumb))
        dropThumb(thumb);
    else
        m_spare.append(thumb);
}

// Only the notes near the viewport have a thumbnail: those a row or less
// away, so that a scroll or a glide brings in thumbnails already in place.
// A thumbnail that keeps its cell keeps its widget, mid-animation or not.
void GridContentView::showItemsInView() {
    using namespace GridLayout;
    const qreal offset = scrollOffsetY();
    const qreal top = offset - rowPitch;
    const qreal bottom = offset + viewportSize().height() + rowPitch;
    // The rows whose cells reach into [top, bottom].
    const auto firstRow =
        std::max<qsizetype>(0, qsizetype(std::ceil((top - margin - cellHeight) / rowPitch)));
    const auto lastRow = qsizetype(std::floor((bottom - margin) / rowPitch));
    const qsizetype count = noteCount();
    const qsizetype from = std::min(count, firstRow * columns);
    const qsizetype to = std::clamp((lastRow + 1) * columns, from, count);

    if (m_thumbs.isEmpty() || to <= m_first || from >= m_first + m_thumbs.size()) {
        for (NoteThumbView* thumb : std::exchange(m_thumbs, {}))
            retireThumb(thumb);
        m_first = from;
    }
    while (!m_thumbs.isEmpty() && m_first < from) {
        retireThumb(m_thumbs.takeFirst());
        ++m_first;
    }
    while (!m_thumbs.isEmpty() && m_first + m_thumbs.size() > to)
        retireThumb(m_thumbs.takeLast());
    if (m_thumbs.isEmpty())
        m_first = from;
    if (from < m_first) {
        QList<NoteThumbView*> front;
        front.reserve(m_first - from + m_thumbs.size());
        for (qsizetype k = from; k < m_first; ++k)
            front.append(makeThumb(k));
        front.append(m_thumbs);
        m_thumbs = std::move(front);
        m_first = from;
    }
    for (qsizetype k = m_first + m_thumbs.size(); k < to; ++k)
        m_thumbs.append(makeThumb(k));
    qDeleteAll(std::exchange(m_spare, {}));

    if (m_newCardTile) {
        const QRect frame = m_newCardTile->geometry();
        const bool near = frame.bottom() + 1 >= top && frame.top() <= bottom;
        if (near == m_newCardTile->isHidden())
            m_newCardTile->setVisible(near);
    }
}

void GridContentView::layoutThumbs() {
    for (qsizetype k = 0; k < m_thumbs.size(); ++k) {
        if (!m_shrinking.contains(m_thumbs[k]))
            m_thumbs[k]->setGeometry(pixels(GridLayout::cellFrame(m_first + k)));
    }
    if (m_newCardTile)
        m_newCardTile->setGeometry(pixels(GridLayout::cellFrame(noteCount())));
    const QSizeF viewport = viewportSize();
    m_documentView->resize(
        int(viewport.width()),
        int(std::ceil(GridLayout::documentHeight(itemCount(), viewport.height()))));
    syncScrollRange();
    showItemsInView();
}

// The scroll area learns the document's size from its resize event, which a
// hidden widget only receives when shown; the range is needed at once to
// restore the offset.
void GridContentView::syncScrollRange() {
    QScrollBar* bar = m_scrollView->verticalScrollBar();
    const int viewport = int(viewportSize().height());
    bar->setPageStep(viewport);
    bar->setRange(0, int(GridLayout::maxScrollOffset(m_documentView->height(), viewport)));
}

void GridContentView::animateDelete(const NoteID& id) {
    const auto found = std::find_if(m_order.cbegin(), m_order.cend(),
                                    [this, &id](qsizetype k) { return m_notes[k].id == id; });
    if (found == m_order.cend())
        return;
    // A note far from the viewport has no thumbnail to shrink, but closes up
    // after the same time.
    NoteThumbView* thumb = thumbAt(found - m_order.cbegin());

    auto* shrink = new QVariantAnimation(this);
    shrink->setDuration(shrinkMilliseconds);
    shrink->setEasingCurve(CardCurves::easeIn());
    shrink->setStartValue(0.0);
    shrink->setEndValue(1.0);
    if (thumb) {
        const QRectF from(thumb->geometry());
        const QRectF to = GridLayout::collapsedFrame(from);
        thumb->setFaceSize(from.size());
        m_shrinking.insert(thumb);
        connect(shrink, &QVariantAnimation::valueChanged, thumb,
                [thumb, from, to](const QVariant& v) {
                    const qreal t = v.toReal();
                    thumb->setGeometry(pixels(lerp(from, to, t)));
                    thumb->setOpacity(1 - t);
                });
    }
    const QPointer<NoteThumbView> target(thumb);
    // The grid as context: once it is gone, stage 2 never runs.
    connect(shrink, &QAbstractAnimation::finished, this, [this, target, id] {
        removeDeleted(id);
        // Gone with its note unless it was given another meanwhile.
        if (target && !m_thumbs.contains(target.data()))
            dropThumb(target.data());
        m_shrinking.remove(target.data());
        layoutThumbsAnimated();
    });
    shrink->start(QAbstractAnimation::DeleteWhenStopped);
}

void GridContentView::removeDeleted(const NoteID& id) {
    // Every entry of the note goes, from the list and with its thumbnail.
    QList<NoteThumbView*> kept;
    kept.reserve(m_thumbs.size());
    qsizetype goneBefore = 0;
    for (qsizetype k = 0; k < noteCount(); ++k) {
        const bool match = noteAt(k).id == id;
        if (match && k < m_first)
            ++goneBefore;
        if (NoteThumbView* thumb = thumbAt(k)) {
            if (match)
                dropThumb(thumb);
            else
                kept.append(thumb);
        }
    }
    // The note itself stays in the list given until the next reload.
    std::erase_if(m_order, [this, &id](qsizetype k) { return m_notes[k].id == id; });
    m_thumbs = std::move(kept);
    m_first -= goneBefore;
}

void GridContentView::layoutThumbsAnimated() {
    if (m_glide)
        m_glide->stop(); // the new glide starts from where the items are now

    struct Move {
        QPointer<QWidget> item;
        qsizetype index; // of its note; the tile has none
        QRectF from;
        QRectF to;
    };
    QList<Move> moves;
    const QSizeF viewport = viewportSize();
    const qreal fromHeight = m_documentView->height();
    const qreal toHeight = GridLayout::documentHeight(itemCount(), viewport.height());
    // What lies outside the viewport before and after is placed at once: a
    // grid of thousands would otherwise move every thumbnail on every frame.
    const qreal offset = scrollOffsetY();
    const qreal endOffset = GridLayout::clampedScrollOffset(offset, toHeight, viewport.height());
    const QRectF seen(0, std::min(offset, endOffset), viewport.width(),
                      std::max(offset, endOffset) - std::min(offset, endOffset) +
                          viewport.height());
    auto plan = [&](QWidget* item, qsizetype index, const QRectF& to) {
        const QRectF from(item->geometry());
        if (from == to)
            return;
        if (!from.intersects(seen) && !to.intersects(seen)) {
            item->setGeometry(pixels(to));
            return;
        }
        moves.append({item, index, from, to});
    };
    for (qsizetype k = 0; k < m_thumbs.size(); ++k) {
        if (!m_shrinking.contains(m_thumbs[k]))
            plan(m_thumbs[k], m_first + k, GridLayout::cellFrame(m_first + k));
    }
    if (m_newCardTile)
        plan(m_newCardTile, -1, GridLayout::cellFrame(noteCount()));

    auto* glide = new QVariantAnimation(this);
    glide->setDuration(glideMilliseconds);
    glide->setEasingCurve(CardCurves::easeInEaseOut());
    glide->setStartValue(0.0);
    glide->setEndValue(1.0);
    connect(glide, &QVariantAnimation::valueChanged, this,
            [this, moves, fromHeight, toHeight](const QVariant& v) {
                const qreal t = v.toReal();
                for (const Move& move : moves) {
                    // A thumbnail scrolled away may show another note by now.
                    if (move.item && (move.index < 0 || thumbAt(move.index) == move.item))
                        move.item->setGeometry(pixels(lerp(move.from, move.to, t)));
                }
                m_documentView->resize(m_documentView->width(),
                                       int(std::ceil(fromHeight + (toHeight - fromHeight) * t)));
                syncScrollRange();
                showItemsInView();
            });
    m_glide = glide;
    glide->start(QAbstractAnimation::DeleteWhenStopped);
}
