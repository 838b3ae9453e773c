#pragma once

#include <QAbstractButton>

// The card's "Show all cards" button: a 3-by-3 grid of small squares in the
// card's ink, drawn at the button's own opacity (0 when faded out; it stays
// clickable then).
class GridButton final : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(qreal opacity READ opacity WRITE setOpacity)
public:
    explicit GridButton(QWidget* parent = nullptr);
    Q_DISABLE_COPY_MOVE(GridButton)

    qreal opacity() const { return m_opacity; }
    void setOpacity(qreal opacity);

    QSize sizeHint() const override { return QSize(20, 20); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_opacity = 0.0;
};
