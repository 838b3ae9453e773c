/*
 * Turns edit times into a display order and item indexes into frames, heights and scroll limits,
 * by arithmetic that keeps no state between calls. The scroll functions build on one another:
 * contentHeight feeds documentHeight, whose result a caller passes on to clampedScrollOffset.
 */
#include "GridLayout.h"

#include <algorithm>

namespace GridLayout {

QList<Note> sortedNotes(QList<Note> notes) {
    QList<Note> sorted;
    sorted.reserve(notes.size());
    // The whole order is computed before the first note is moved out, and it names each position
    // once.
    for (const qsizetype k : sortedOrder(notes))
        sorted.append(std::move(notes[k]));
    return sorted;
}

// The edit times are sorted beside their positions, a quarter of a note each,
// rather than the notes themselves.
std::vector<qsizetype> sortedOrder(const QList<Note>& notes) {
    struct Key {
        Timestamp editedAt;
        qsizetype index;
    };
    std::vector<Key> keys;
    keys.reserve(size_t(notes.size()));
    for (qsizetype k = 0; k < notes.size(); ++k)
        keys.push_back({notes[k].lastEditedAt, k});
    std::stable_sort(keys.begin(), keys.end(),
                     [](const Key& a, const Key& b) { return a.editedAt > b.editedAt; });
    std::vector<qsizetype> order;
    order.reserve(keys.size());
    for (const Key& key : keys)
        order.push_back(key.index);
    return order;
}

// Index 4 is column 1, row 1, so its frame starts at (12 + 148, 12 + 88) = (160, 100).
QRectF cellFrame(qsizetype index) {
    const qsizetype column = index % columns;
    const qsizetype row = index / columns;
    return QRectF(margin + qreal(column) * columnPitch, margin + qreal(row) * rowPitch, cellWidth,
                  cellHeight);
}

qreal contentHeight(qsizetype itemCount) {
    if (itemCount <= 0)
        return 2 * margin;
    // Rounds up to whole rows: 7 items give (7 + 2) / 3 = 3, hence a height of 24 + 3 * 80 + 2 * 8
    // = 280.
    const qsizetype rows = (itemCount + columns - 1) / columns;
    return 2 * margin + qreal(rows) * cellHeight + qreal(rows - 1) * (rowPitch - cellHeight);
}

qreal documentHeight(qsizetype itemCount, qreal viewportHeight) {
    return std::max(contentHeight(itemCount), viewportHeight);
}

qreal maxScrollOffset(qreal documentHeight, qreal viewportHeight) {
    return std::max<qreal>(documentHeight - viewportHeight, 0);
}

qreal clampedScrollOffset(qreal savedOffset, qreal documentHeight, qreal viewportHeight) {
    return std::clamp<qreal>(savedOffset, 0, maxScrollOffset(documentHeight, viewportHeight));
}

QRectF collapsedFrame(const QRectF& frame) {
    return QRectF(frame.center(), QSizeF(0, 0));
}

} // namespace GridLayout
