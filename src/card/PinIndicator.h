#pragma once

#include <QWidget>

// The yellow dot in the card's top-right corner that marks a pinned note.
class PinIndicator final : public QWidget {
    Q_OBJECT
public:
    explicit PinIndicator(QWidget* parent = nullptr);
    Q_DISABLE_COPY_MOVE(PinIndicator)

    static constexpr qreal cornerRadius = 3.0;
    // The colour it paints with under the current appearance.
    QColor color() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
