#pragma once

#include "window/WindowSystem.h"

#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>

class QVariantAnimation;
class UserDefaults;

// The card's window: a frameless, always-on-top tool window that shows a
// 460 by 280 card on every workspace, without a taskbar or pager entry.
//
//   CardPanel panel(defaults, windowSystem);
//   panel.setContent(root);            // the RootContainer, sized to the card
//   panel.present(action);             // place if hidden, show, raise, take the keyboard
//   panel.activate(action);            // raise and take the keyboard, without placing
//   panel.hide();                      // hide at once
//   panel.isVisible(), panel.isActive()
//   panel.shake();                     // rejected-edit feedback, 0.22 s
//   panel.setCardOpacity(q);           // whole-window opacity (property "cardOpacity")
//   panel.onMoved = [] { ... };        // after every change of the card origin
//   cardOrigin(), setCardOrigin(), placeByRule(), centerOnCursorScreen(), persistOrigin()
//   loadSavedOrigin(defaults), originIsOnSomeScreen(p)      the placement rule's parts
//
// The user action (a key press, a launch) is what lets the window system give
// the card the keyboard; an empty one leaves that to the toolkit.
//
// The card origin is the top-left corner of the card's 460 by 280 rectangle in
// Qt's global coordinates; placement and the stored origin refer to it. When a
// compositor is running, the window is larger by `shadowMargin` on every side
// for the drawn shadow, and that margin lets clicks through; without one the
// window is shaped to the card so no black corners show.
//
// The origin is stored under "cardwick.card.lastOrigin" after every move
// (while dragging, once the drag ends); the frames of a shake are neither
// stored nor reported.
class CardPanel final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal cardOpacity READ cardOpacity WRITE setCardOpacity)
public:
    static constexpr int cardWidth = 460;
    static constexpr int cardHeight = 280;
    static constexpr int shadowMargin = 28;
    static constexpr int shakeDurationMs = 220;
    static inline const QString lastOriginKey = QStringLiteral("cardwick.card.lastOrigin");

    // The defaults and the window system outlive the panel.
    CardPanel(UserDefaults& defaults, WindowSystem& windowSystem, QWidget* parent = nullptr);
    ~CardPanel() override;
    Q_DISABLE_COPY_MOVE(CardPanel)

    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }

    void present(const UserAction& action = {});
    void activate(const UserAction& action = {});
    bool isActive() const;

    void shake();
    bool isShaking() const;

    qreal cardOpacity() const { return windowOpacity(); }
    void setCardOpacity(qreal opacity) { setWindowOpacity(opacity); }

    QPointF cardOrigin() const;
    void setCardOrigin(const QPointF& origin);
    QRect cardGeometry() const;

    void placeByRule();
    void centerOnCursorScreen();
    void persistOrigin();
    static std::optional<QPointF> loadSavedOrigin(const UserDefaults& defaults);
    static bool originIsOnSomeScreen(const QPointF& origin);

    // The same rules over given screens, for tests and for the callers above.
    struct ScreenArea {
        QRect frame;
        QRect visible;
    };
    static QList<ScreenArea> currentScreens(int* primaryIndex = nullptr);
    static bool originIsOnSomeScreen(const QPointF& origin, const QList<ScreenArea>& screens);
    static std::optional<QPointF>
    centeredOrigin(const QPoint& pointer, const QList<ScreenArea>& screens, int primaryIndex);
    // The horizontal offset of the shake at `progress` (0 to 1, after easing).
    static double shakeOffset(double progress);

    // True when the window is drawn with a shadow (a compositor is running).
    bool isComposited() const { return m_composited; }

    std::function<void()> onMoved;

protected:
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void prepareNativeWindow();
    void updateComposition();
    void endDrag();
    const QPixmap& shadow();

    UserDefaults& m_defaults;
    WindowSystem& m_windowSystem;
    QPointer<QWidget> m_content;
    QVariantAnimation* m_shake = nullptr;
    QPointF m_shakeRest;
    bool m_composited = true;
    bool m_compositionKnown = false;
    bool m_placingInitially = false;
    QPixmap m_shadow;

    bool m_pressed = false;
    bool m_dragging = false;
    QPoint m_pressGlobal;
    QPointF m_pressOrigin;
};
