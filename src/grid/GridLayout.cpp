#include "GridLayout.h"

#include <algorithm>

namespace GridLayout {

QList<Note> sortedNotes(QList<Note> notes) {
    std::stable_sort(notes.begin(), notes.end(),
                     [](const Note& a, const Note& b) { return a.lastEditedAt > b.lastEditedAt; });
    return notes;
}

QRectF cellFrame(qsizetype index) {
    const qsizetype column = index % columns;
    const qsizetype row = index / columns;
    return QRectF(margin + qreal(column) * columnPitch, margin + qreal(row) * rowPitch, cellWidth,
                  cellHeight);
}

qreal contentHeight(qsizetype itemCount) {
    if (itemCount <= 0)
        return 2 * margin;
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
