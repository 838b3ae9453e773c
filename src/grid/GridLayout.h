#pragma once

#include "Note.h"

#include <QList>
#include <QRectF>

#include <vector>

// The grid's rules, apart from any widget: the order of the notes, the frame
// of every cell, and how tall the scrollable document is. All lengths are
// points with the origin at the document's top-left corner.
namespace GridLayout {

inline constexpr int columns = 3;
inline constexpr qreal cellWidth = 140;
inline constexpr qreal cellHeight = 80;
inline constexpr qreal columnPitch = 148; // cell width plus a gap of 8
inline constexpr qreal rowPitch = 88;     // cell height plus a gap of 8
inline constexpr qreal margin = 12;

// Newest edit first; notes edited at the same moment keep the order given.
// Nothing else counts: pinned notes are not lifted, nothing is filtered.
QList<Note> sortedNotes(QList<Note> notes);
// The same order as positions in `notes`: a note's place in the list given
// for each place in the grid.
std::vector<qsizetype> sortedOrder(const QList<Note>& notes);

// The frame of the item at `index` (thumbnails first, then the "+" tile).
QRectF cellFrame(qsizetype index);

// The height the items need, margins included: 24 with no items at all.
qreal contentHeight(qsizetype itemCount);

// The document always covers the whole viewport.
qreal documentHeight(qsizetype itemCount, qreal viewportHeight);

// How far the document can scroll; never negative.
qreal maxScrollOffset(qreal documentHeight, qreal viewportHeight);

// `savedOffset` brought inside the document's scroll range.
qreal clampedScrollOffset(qreal savedOffset, qreal documentHeight, qreal viewportHeight);

// Where a deleted thumbnail shrinks to: the centre point of its frame.
QRectF collapsedFrame(const QRectF& frame);

} // namespace GridLayout
