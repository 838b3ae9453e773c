#pragma once

#include <QColor>
#include <QPainterPath>
#include <QWidget>

#include <functional>

// The tile after the last thumbnail: a paler rounded rectangle with a thin
// "+" in its centre. A left press calls `onClick`. Built for a 140 by 80 cell.
class NewCardThumbView final : public QWidget {
    Q_OBJECT

public:
    explicit NewCardThumbView(QWidget* parent = nullptr);

    std::function<void()> onClick;

    // The "+", two strokes of 18 crossing at the centre of the bounds.
    QPainterPath plusPath() const { return m_plusPath; }
    QColor backgroundColor() const { return m_backgroundColor; }
    QColor borderColor() const { return m_borderColor; }
    QColor plusColor() const { return m_plusColor; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    Q_DISABLE_COPY_MOVE(NewCardThumbView)

    void applyDynamicColors();
    void rebuildPlus();

    QPainterPath m_plusPath;
    QColor m_backgroundColor;
    QColor m_borderColor;
    QColor m_plusColor;
};
