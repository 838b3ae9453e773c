/*
 * Builds the card's face and keeps its grid button hidden unless the pointer is in use. Pointer
 * events, whether the card's own or caught from its children by the event filter, fade the button
 * in and restart a single-shot idle timer; the timer running out, or the pointer leaving, fades it
 * out. Showing the card sets a flag that holds the button back until the pointer has really moved.
 */
#include "CardContentView.h"

#include "BoundedTextView.h"
#include "CardCurves.h"
#include "GridButton.h"
#include "PinIndicator.h"

#include <QCursor>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QTimer>

CardContentView::CardContentView(QWidget* parent)
    : QWidget(parent)
    , m_textView(new BoundedTextView(this))
    , m_gridButton(new GridButton(this))
    , m_pinIndicator(new PinIndicator(this))
    , m_idleTimer(new QTimer(this))
    , m_fade(new QPropertyAnimation(m_gridButton, "opacity", this)) {
    // A fixed bound that layoutChildren() does not update: it is the text area's height at the 460
    // by 280 size set below.
    m_textView->maxVisibleHeight = 236;
    m_pinIndicator->hide();
    // Back to front: text, pin dot, grid button.
    m_pinIndicator->raise();
    m_gridButton->raise();

    m_fade->setDuration(fadeMs);
    m_fade->setEasingCurve(CardCurves::defaultTiming());
    m_idleTimer->setSingleShot(true);
    m_idleTimer->setInterval(idleMs);
    connect(m_idleTimer, &QTimer::timeout, this, [this] { fadeGridButton(0.0); });
    connect(m_gridButton, &QAbstractButton::clicked, this, [this] {
        if (onGridButtonTapped)
            onGridButtonTapped();
    });

    setMouseTracking(true);
    // Moves over a child go to that child first, and without tracking only while a button is held.
    // The viewport is listed because it, not the text view around it, receives the mouse.
    for (QWidget* child : {static_cast<QWidget*>(m_textView), m_textView->viewport(),
                           static_cast<QWidget*>(m_gridButton)}) {
        child->setMouseTracking(true);
        child->installEventFilter(this);
    }
    resize(460, 280);
    // Qt holds back the resize event of a hidden widget until it is shown, so the children are
    // placed here directly.
    layoutChildren();
}

CardContentView::~CardContentView() = default;

void CardContentView::setPinVisible(bool visible) {
    m_pinIndicator->setVisible(visible);
}

qreal CardContentView::gridButtonOpacity() const {
    return m_gridButton->opacity();
}

bool CardContentView::isIdleTimerActive() const {
    return m_idleTimer->isActive();
}

void CardContentView::layoutChildren() {
    const QRect r = rect();
    m_textView->setGeometry(m_textView->frameForTextArea(
        QRect(margin, margin, r.width() - 2 * margin, r.height() - 2 * margin)));
    // 8 points in from the right and bottom edges; the pin dot 10 in from the
    // right and top edges.
    m_gridButton->setGeometry(r.width() - 28, r.height() - 28, 20, 20);
    m_pinIndicator->setGeometry(r.width() - 18, 10, 8, 8);
}

void CardContentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

void CardContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Appearing under a resting pointer is not the pointer entering.
    m_awaitingMovement = true;
    m_pointerAtShow = QCursor::pos();
}

bool CardContentView::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::Enter:
        pointerEntered();
        break;
    case QEvent::Leave:
        pointerLeft();
        break;
    case QEvent::MouseMove:
        pointerMoved(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

// Only watches: the move still goes on to the child.
bool CardContentView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove)
        pointerMoved(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
    return QWidget::eventFilter(watched, event);
}

void CardContentView::pointerEntered() {
    if (m_awaitingMovement)
        return;
    fadeGridButton(1.0);
    restartIdleTimer();
}

// Positions are global, so moves seen by different widgets compare with the one stored at show.
void CardContentView::pointerMoved(const QPoint& global) {
    if (m_awaitingMovement) {
        if (global == m_pointerAtShow)
            return;
        m_awaitingMovement = false;
    }
    fadeGridButton(1.0);
    restartIdleTimer();
}

// Having left, the pointer's next entry is a real one, so the flag is cleared.
void CardContentView::pointerLeft() {
    m_awaitingMovement = false;
    fadeGridButton(0.0);
    m_idleTimer->stop();
}

void CardContentView::restartIdleTimer() {
    m_idleTimer->start();
}

// A pointer leaving at opacity 0.4 fades from 0.4 to 0, without a jump.
void CardContentView::fadeGridButton(qreal to) {
    // A new fade takes over from the running one, from wherever it got to.
    m_fade->stop();
    m_fade->setStartValue(m_gridButton->opacity());
    m_fade->setEndValue(to);
    m_fade->start();
}
