#pragma once

#include <QWidget>

class QLabel;

// The short message that replaces the card face after keeping or discarding
// a card: one line in italic ink, centred on the card. No background of its
// own.
//
//   label()          the QLabel (italic Baskerville 22, else the system font at 20)
//   setText(text)    sets the label and lays it out at once, even while the
//                    toast is transparent
//   layoutLabel()    after setting label()->setText() directly (it also runs
//                    on updateGeometry() and when the toast is shown)
class ToastView final : public QWidget {
    Q_OBJECT
public:
    explicit ToastView(QWidget* parent = nullptr);
    Q_DISABLE_COPY_MOVE(ToastView)

    QLabel* label() const { return m_label; }
    void setText(const QString& text);
    QString text() const;

    // Centres the label vertically across the full width.
    void layoutLabel();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void applyColors();

    QLabel* m_label;
};
