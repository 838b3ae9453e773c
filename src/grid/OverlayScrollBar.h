#pragma once

#include <QPointer>
#include <QScrollBar>
#include <QWidget>

// A thin scroll knob drawn over the content in the card's ink, in place of a
// scroll bar that would take room from the grid. It mirrors and drives
// `source`, the scroll area's own (hidden) bar, and shows itself only while
// there is something to scroll.
class OverlayScrollBar final : public QWidget {
    Q_OBJECT

public:
    OverlayScrollBar(QScrollBar* source, QWidget* parent);

    static constexpr int barWidth = 11;

    // The knob in this widget's coordinates; empty when hidden.
    QRectF knobRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Q_DISABLE_COPY_MOVE(OverlayScrollBar)

    void sync();
    QRectF track() const;
    qreal knobLength() const;

    QPointer<QScrollBar> m_source;
    bool m_hovered = false;
    bool m_dragging = false;
    qreal m_dragStartY = 0;
    int m_dragStartValue = 0;
};
