#pragma once

#include "Note.h"

#include <QColor>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QTextLayout;

// One note in the grid: its text in a small serif face on a rounded,
// card-coloured rectangle, a yellow dot when the note is pinned and a thin
// ring when it is the active note. A left press calls `onClick`; the context
// menu offers "Pin" or "Unpin", and "Delete". Built for a 140 by 80 cell.
//
// Everything is painted by the view itself rather than by child widgets, so
// that a grid of thousands stays cheap and `opacity` fades all of it.
class NoteThumbView final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal opacity READ opacity WRITE setOpacity)

public:
    explicit NoteThumbView(QWidget* parent = nullptr);
    ~NoteThumbView() override;

    const std::optional<Note>& note() const { return m_note; }
    // Shows the note at once: label text and pin dot.
    void setNote(std::optional<Note> note);

    bool isActive() const { return m_isActive; }
    // Shows the active ring exactly when true.
    void setActive(bool active);

    qreal opacity() const { return m_opacity; }
    void setOpacity(qreal opacity);

    // Paints the face laid out at `size` and scaled to the view, so that a
    // view shrinking away shrinks its text with it instead of rewrapping it.
    // Absent: the face is laid out at the view's own size.
    void setFaceSize(std::optional<QSizeF> size);

    // Each takes the id of the note shown; an empty one drops the event.
    std::function<void(const NoteID&)> onClick;
    std::function<void(const NoteID&)> onPinToggle;
    std::function<void(const NoteID&)> onDelete;

    // The menu offered on a secondary click, or null without a note.
    std::unique_ptr<QMenu> contextMenu();

    // What is drawn, in the view's own coordinates.
    QString labelText() const { return m_labelText; }
    QString visibleText() const; // the lines that fit the label, without a truncation mark
    QRectF labelRect() const;
    QRectF pinDotRect() const;
    QRectF activeRingRect() const { return QRectF(rect()); }
    bool isPinDotVisible() const { return m_note && m_note->isPinned; }
    bool isActiveRingVisible() const { return m_isActive; }
    QColor backgroundColor() const { return m_backgroundColor; }
    QColor borderColor() const { return m_borderColor; }
    QColor activeRingColor() const { return m_activeRingColor; }
    QColor pinDotColor() const { return m_pinDotColor; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    Q_DISABLE_COPY_MOVE(NoteThumbView)

    void applyNote();
    void applyDynamicColors();
    void handlePinToggle(const NoteID& id);
    void handleDelete(const NoteID& id);
    // Lays the label out on first need; a reload of thousands of notes does
    // not pay for text that is never painted.
    void ensureTextLayout() const;
    QSizeF faceSize() const { return m_faceSize.value_or(QSizeF(size())); }

    std::optional<Note> m_note;
    bool m_isActive = false;
    qreal m_opacity = 1;
    std::optional<QSizeF> m_faceSize;
    QString m_labelText;
    QColor m_backgroundColor;
    QColor m_borderColor;
    QColor m_activeRingColor;
    QColor m_pinDotColor; // resolved once, at construction
    mutable std::unique_ptr<QTextLayout> m_textLayout;
    mutable int m_visibleLines = 0;
};
