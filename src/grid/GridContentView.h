#pragma once

#include "Note.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class NewCardThumbView;
class NoteThumbView;
class OverlayScrollBar;
class QScrollArea;
class QVariantAnimation;

// The card's grid mode: every note as a thumbnail in a vertically scrolling
// grid of three columns, newest edit first, then the "+" tile.
//
//   GridContentView grid(parent);           // fill the 460 by 280 card with it
//   grid.onThumbClick = [](const NoteID&) {...};     // a thumbnail was pressed
//   grid.onThumbPinToggle = [](const NoteID&) {...}; // "Pin" / "Unpin" chosen
//   grid.onThumbDelete = [](const NoteID&) {...};    // "Delete" chosen
//   grid.onNewCardTapped = [] {...};                 // the "+" tile was pressed
//   grid.reload(notes, activeID);  // takes the notes and rebuilds the
//                                  // thumbnails in view, keeping the scroll
//                                  // position (clamped)
//   grid.updateNote(note);         // after a pin toggle: changes in place
//   grid.animateDelete(id);        // after the store has dropped the note:
//                                  // 0.2 s shrink and fade, then 0.24 s glide
//   grid.notes();                  // every note, in display order
//   grid.thumbs();                 // the thumbnails that exist, in display order
//
// The callbacks are read when an event happens, not at the reload, and an
// empty one drops the event. Thumbnails reach the grid only through weak
// references. A thin overlay scroll knob appears only while there is
// something to scroll. Only the notes in the viewport and a row either side
// of it have a thumbnail; the others are rows of the list until scrolled
// near, so a reload costs the same for a hundred notes as for a hundred
// thousand, bar the sort. Frames are in the document's coordinates: cell k at
// (12 + (k mod 3) * 148, 12 + (k div 3) * 88), 140 by 80.
class GridContentView final : public QWidget {
    Q_OBJECT

public:
    explicit GridContentView(QWidget* parent = nullptr);
    ~GridContentView() override;

    void reload(const QList<Note>& notes, std::optional<NoteID> activeID);
    void animateDelete(const NoteID& id);

    void updateNote(const Note& note);

    qsizetype noteCount() const { return qsizetype(m_order.size()); }
    // The note at `index` in display order; the index must be valid.
    const Note& noteAt(qsizetype index) const { return m_notes[m_order[size_t(index)]]; }
    QList<Note> notes() const;
    // The thumbnails in existence, for the cells from `firstThumbIndex()` on.
    const QList<NoteThumbView*>& thumbs() const { return m_thumbs; }
    qsizetype firstThumbIndex() const { return m_first; }
    // The thumbnail of the note at `index` in display order, null when it has
    // none (far from the viewport, or no such note).
    NoteThumbView* thumbAt(qsizetype index) const;
    // The offset remembered at the last reload, before clamping.
    double savedScrollOffsetY() const { return m_savedScrollOffsetY; }
    // Absent until the first reload.
    NewCardThumbView* newCardTile() const { return m_newCardTile; }

    QScrollArea* scrollView() const { return m_scrollView; }
    // The scrolled document, parent of the thumbnails and the tile.
    QWidget* documentView() const { return m_documentView; }
    double scrollOffsetY() const;
    void setScrollOffsetY(double offset);
    OverlayScrollBar* overlayScrollBar() const { return m_scrollBar; }

    std::function<void(const NoteID&)> onThumbClick;
    std::function<void(const NoteID&)> onThumbPinToggle;
    std::function<void(const NoteID&)> onThumbDelete;
    std::function<void()> onNewCardTapped;

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    Q_DISABLE_COPY_MOVE(GridContentView)

    void layoutThumbs();
    void layoutThumbsAnimated();
    void removeDeleted(const NoteID& id);
    void syncScrollRange();
    void showItemsInView();
    NoteThumbView* makeThumb(qsizetype index);
    void dropThumb(NoteThumbView* thumb);
    void retireThumb(NoteThumbView* thumb);
    QSizeF viewportSize() const;
    qsizetype itemCount() const;

    QScrollArea* m_scrollView = nullptr;
    QWidget* m_documentView = nullptr;
    // The notes in the order given, where a reload only copies them, and
    // their places in the grid's order.
    QList<Note> m_notes;
    std::vector<qsizetype> m_order;
    std::optional<NoteID> m_activeID;
    QList<NoteThumbView*> m_thumbs; // for the notes at m_first, m_first + 1, ...
    qsizetype m_first = 0;
    // Thumbnails left by notes that went out of view, for those coming in.
    QList<NoteThumbView*> m_spare;
    double m_savedScrollOffsetY = 0;
    NewCardThumbView* m_newCardTile = nullptr;
    OverlayScrollBar* m_scrollBar = nullptr;
    QPointer<QVariantAnimation> m_glide;
    // Thumbnails in the first stage of a delete: no layout moves them.
    QSet<const NoteThumbView*> m_shrinking;
};
