#pragma once

#include <QPoint>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

class BoundedTextView;
class GridButton;
class OpacityFader;
class PinIndicator;
class QAbstractAnimation;

// The face of the card in card mode: the text view in a 22-point margin, the
// grid button in the bottom-right corner and the pin dot in the top-right one.
// It paints no background; the root container behind it paints the card.
//
//   textView(), gridButton(), pinIndicator(), setPinVisible(bool)
//   onGridButtonTapped        the grid button was clicked
//   gridButtonOpacity()       0 faded out, 1 shown (animated over 0.18 s)
//   isIdleTimerActive()       the 1.0 s wait that fades the button after the
//                             pointer has rested (on the animation clock, so
//                             that it runs with the fade it leads into)
//
// The grid button fades in while the pointer moves over the card and fades out
// when it leaves or rests; a card shown under a resting pointer keeps it faded
// out until the pointer moves.
class CardContentView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int margin = 22;
    static constexpr int idleMs = 1000;
    static constexpr int fadeMs = 180;

    explicit CardContentView(QWidget* parent = nullptr);
    ~CardContentView() override;
    Q_DISABLE_COPY_MOVE(CardContentView)

    BoundedTextView* textView() const { return m_textView; }
    GridButton* gridButton() const { return m_gridButton; }
    PinIndicator* pinIndicator() const { return m_pinIndicator; }
    void setPinVisible(bool visible);

    std::function<void()> onGridButtonTapped;

    qreal gridButtonOpacity() const;
    bool isIdleTimerActive() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutChildren();
    void pointerEntered();
    void pointerMoved(const QPoint& global);
    void pointerLeft();
    void restartIdleTimer();
    void fadeGridButton(qreal to);

    BoundedTextView* m_textView;
    GridButton* m_gridButton;
    PinIndicator* m_pinIndicator;
    QAbstractAnimation* m_idleTimer;
    OpacityFader* m_fader;
    QPointer<QVariantAnimation> m_fade;
    bool m_awaitingMovement = false;
    QPoint m_pointerAtShow;
};
