/*
 * Runs a frameless window that holds the card inside a shadow margin: it places the card on a
 * screen, moves it under a drag or a shake, and paints the shadow behind its content. Moves made
 * here go through setCardOrigin(), and moveEvent() then decides from the shake, placement and drag
 * state whether to store and report them. The native window has to exist before the window system
 * calls, so prepareNativeWindow() runs in the constructor and again before a hidden card is shown.
 * Whether a compositor runs selects between a drawn shadow and a window mask.
 */
#include "CardPanel.h"

#include "CardCurves.h"
#include "CardShape.h"
#include "RootContainer.h"
#include "UserDefaults.h"
#include "window/WindowSystem.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVariantAnimation>

#include <array>
#include <cmath>

namespace {

QSize windowSize() {
    return QSize(CardPanel::cardWidth + 2 * CardPanel::shadowMargin,
                 CardPanel::cardHeight + 2 * CardPanel::shadowMargin);
}

QRect cardRectInWindow() {
    return QRect(CardPanel::shadowMargin, CardPanel::shadowMargin, CardPanel::cardWidth,
                 CardPanel::cardHeight);
}

// Blurs the alpha of a premultiplied black image with three box passes each
// way, which is close enough to a Gaussian for a shadow.
void blurAlpha(QImage& image, int radius) {
    const int w = image.width(), h = image.height();
    std::vector<int> line(size_t(std::max(w, h)));
    auto pass = [&](bool horizontal) {
        const int n = horizontal ? w : h, lines = horizontal ? h : w;
        for (int j = 0; j < lines; ++j) {
            auto px = [&](int i) -> uchar& {
                const int x = horizontal ? i : j, y = horizontal ? j : i;
                // Alpha sits in byte 3 of each ARGB32 pixel on a little-endian machine. Only that
                // byte changes, which keeps the pixels valid as premultiplied, because black has
                // zero colour bytes at every alpha.
                return reinterpret_cast<uchar*>(image.scanLine(y))[x * 4 + 3];
            };
            // Sums are taken from this copy because px() overwrites the row or column while the
            // window still needs its old values.
            for (int i = 0; i < n; ++i)
                line[size_t(i)] = px(i);
            int sum = 0;
            // Positions past an end repeat the edge pixel, so the sum holds 2 * radius + 1
            // samples: 13 for a radius of 6.
            for (int i = -radius; i <= radius; ++i)
                sum += line[size_t(std::clamp(i, 0, n - 1))];
            for (int i = 0; i < n; ++i) {
                px(i) = uchar(sum / (2 * radius + 1));
                // Slides the window one pixel on, so the cost per pixel does not grow with the
                // radius. For radius 6 at i = 10, sample 17 enters and sample 4 leaves.
                sum += line[size_t(std::min(i + radius + 1, n - 1))];
                sum -= line[size_t(std::max(i - radius, 0))];
            }
        }
    };
    for (int k = 0; k < 3; ++k) {
        pass(true);
        pass(false);
    }
}

} // namespace

CardPanel::CardPanel(UserDefaults& defaults, WindowSystem& windowSystem, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_defaults(defaults)
    , m_windowSystem(windowSystem) {
    //: The program's name, as the window list shows it.
    setWindowTitle(tr("Cardwick"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setFixedSize(windowSize());
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);

    m_shake = new QVariantAnimation(this);
    m_shake->setStartValue(0.0);
    m_shake->setEndValue(1.0);
    m_shake->setDuration(shakeDurationMs);
    m_shake->setEasingCurve(CardCurves::easeOut());
    connect(m_shake, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double progress = value.toDouble();
        setCardOrigin(QPointF(m_shakeRest.x() + shakeOffset(progress), m_shakeRest.y()));
    });
    // QVariantAnimation does not emit finished() on stop(), so a drag that interrupts a shake is
    // not pulled back to the rest position.
    connect(m_shake, &QVariantAnimation::finished, this, [this] { setCardOrigin(m_shakeRest); });

    prepareNativeWindow();
    // The first placement is not a move of the user's card: a malformed or
    // stale stored origin stays until the card really moves.
    m_placingInitially = true;
    placeByRule();
    m_placingInitially = false;
}

CardPanel::~CardPanel() = default;

void CardPanel::prepareNativeWindow() {
    winId(); // creates the native window so the properties below stick
    // The desktop matches the card with the program by this name.
    m_windowSystem.setWindowClass(windowHandle(), "cardwick");
    updateComposition();
}

void CardPanel::setContent(QWidget* content) {
    if (m_content == content)
        return;
    // The old container's callback captures this panel, so it is cleared before the container is
    // let go and can outlive the panel.
    if (auto* old = qobject_cast<RootContainer*>(m_content.data()))
        old->paintBackdrop = nullptr;
    // Detaching gives up ownership: the panel no longer deletes the old content with itself, so
    // the caller must.
    if (m_content)
        m_content->setParent(nullptr);
    m_content = content;
    if (!content)
        return;
    content->setParent(this);
    content->setGeometry(cardRectInWindow());
    if (auto* root = qobject_cast<RootContainer*>(content)) {
        // The painter's origin is the card's corner, so -28, -28 lines the pixmap up with the
        // window's own corner, as in paintEvent().
        root->paintBackdrop = [this](QPainter& p) {
            if (m_composited)
                p.drawPixmap(-shadowMargin, -shadowMargin, shadow());
        };
    }
    content->show();
}

void CardPanel::present(const UserAction& action) {
    if (!isVisible()) {
        placeByRule();
        prepareNativeWindow();
        m_windowSystem.setPanelStates(windowHandle());
        show();
    }
    activate(action);
}

void CardPanel::activate(const UserAction& action) {
    if (!isVisible())
        return;
    m_windowSystem.setPanelStates(windowHandle());
    raise();
    m_windowSystem.activate(windowHandle(), action);
}

void CardPanel::hideEvent(QHideEvent* event) {
    endDrag();
    QWidget::hideEvent(event);
}

bool CardPanel::isActive() const {
    return isVisible() && isActiveWindow();
}

void CardPanel::updateComposition() {
    const bool composited = m_windowSystem.isComposited(windowHandle());
    // m_composited starts out true, so without m_compositionKnown the first call under a
    // compositor would return before setting the input rectangle.
    if (m_compositionKnown && composited == m_composited)
        return;
    m_compositionKnown = true;
    m_composited = composited;
    if (composited) {
        clearMask();
        m_windowSystem.setInputRect(windowHandle(), cardRectInWindow());
    } else {
        // Polygon points are rounded to whole pixels, so this edge is hard. RootContainer's corner
        // clip looks at the window mask and does nothing when there is one.
        const QPainterPath path =
            CardShape::continuousRoundedRect(QRectF(cardRectInWindow()), CardShape::cornerRadius);
        setMask(QRegion(path.toFillPolygon().toPolygon()));
        m_windowSystem.setInputRect(windowHandle(), QRect());
    }
    update();
}

void CardPanel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        endDrag();
    QWidget::changeEvent(event);
}

// --- geometry -------------------------------------------------------------

QPointF CardPanel::cardOrigin() const {
    return QPointF(pos() + QPoint(shadowMargin, shadowMargin));
}

void CardPanel::setCardOrigin(const QPointF& origin) {
    move(QPoint(int(std::lround(origin.x())), int(std::lround(origin.y()))) -
         QPoint(shadowMargin, shadowMargin));
}

QRect CardPanel::cardGeometry() const {
    return QRect(cardOrigin().toPoint(), QSize(cardWidth, cardHeight));
}

// A stored origin counts only while a card there would overlap a screen, so a card left on a
// monitor that is now gone comes back centred.
void CardPanel::placeByRule() {
    const std::optional<QPointF> saved = loadSavedOrigin(m_defaults);
    if (saved && originIsOnSomeScreen(*saved))
        setCardOrigin(*saved);
    else
        centerOnCursorScreen();
}

void CardPanel::centerOnCursorScreen() {
    int primary = -1;
    const QList<ScreenArea> screens = currentScreens(&primary);
    if (const auto origin = centeredOrigin(QCursor::pos(), screens, primary))
        setCardOrigin(*origin);
}

void CardPanel::persistOrigin() {
    const QPointF origin = cardOrigin();
    m_defaults.setValue(lastOriginKey, QVariantMap{{QStringLiteral("x"), origin.x()},
                                                   {QStringLiteral("y"), origin.y()}});
}

std::optional<QPointF> CardPanel::loadSavedOrigin(const UserDefaults& defaults) {
    const std::optional<QVariantMap> stored = defaults.dictionaryValue(lastOriginKey);
    if (!stored)
        return std::nullopt;
    for (const QVariant& value : *stored) {
        const int type = value.typeId();
        if (type != QMetaType::Double && type != QMetaType::Int && type != QMetaType::LongLong &&
            type != QMetaType::UInt && type != QMetaType::ULongLong && type != QMetaType::Float)
            return std::nullopt;
    }
    const auto x = stored->constFind(QStringLiteral("x"));
    const auto y = stored->constFind(QStringLiteral("y"));
    if (x == stored->cend() || y == stored->cend())
        return std::nullopt;
    const QPointF point(x->toDouble(), y->toDouble());
    if (!std::isfinite(point.x()) || !std::isfinite(point.y()))
        return std::nullopt;
    return point;
}

QList<CardPanel::ScreenArea> CardPanel::currentScreens(int* primaryIndex) {
    QList<ScreenArea> areas;
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (primaryIndex)
        *primaryIndex = int(screens.indexOf(QGuiApplication::primaryScreen()));
    for (QScreen* screen : screens)
        areas.append({screen->geometry(), screen->availableGeometry()});
    return areas;
}

bool CardPanel::originIsOnSomeScreen(const QPointF& origin) {
    return originIsOnSomeScreen(origin, currentScreens());
}

bool CardPanel::originIsOnSomeScreen(const QPointF& origin, const QList<ScreenArea>& screens) {
    const QRectF card(origin, QSizeF(cardWidth, cardHeight));
    for (const ScreenArea& screen : screens) {
        // Any overlap is enough, but touching edges are not: on a 1920-wide screen starting at 0,
        // x = 1919 passes and x = 1920 fails.
        if (card.intersects(QRectF(screen.visible)))
            return true;
    }
    return false;
}

std::optional<QPointF> CardPanel::centeredOrigin(const QPoint& pointer,
                                                 const QList<ScreenArea>& screens,
                                                 int primaryIndex) {
    if (screens.isEmpty())
        return std::nullopt;
    const ScreenArea* chosen = nullptr;
    for (const ScreenArea& screen : screens) {
        if (screen.frame.contains(pointer)) { // right and bottom edges are outside
            chosen = &screen;
            break;
        }
    }
    if (!chosen)
        chosen = &screens[primaryIndex >= 0 && primaryIndex < screens.size() ? primaryIndex : 0];
    // The frame picks the screen, but the visible area sets the centre: for 1920 by 1040 at (0, 0)
    // that is (960, 520), so the origin is (730, 380).
    const QRectF visible(chosen->visible);
    return QPointF(visible.center().x() - cardWidth / 2.0, visible.center().y() - cardHeight / 2.0);
}

void CardPanel::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (isShaking())
        return;
    if (m_placingInitially)
        return;
    if (!m_dragging)
        persistOrigin();
    if (onMoved)
        onMoved();
}

// --- shake ----------------------------------------------------------------

double CardPanel::shakeOffset(double progress) {
    // Five equal segments through the keyframes, linear in between.
    static const std::array<double, 6> keys{0.0, -6.0, 6.0, -6.0 * 0.6, 6.0 * 0.6, 0.0};
    // Progress 0.5 gives t = 2.5, halfway from 6 to -3.6, hence 1.2. Capping the index at 4 keeps
    // progress 1 inside the table: t - i is then 1 and the result is 0.
    const double t = std::clamp(progress, 0.0, 1.0) * 5.0;
    const int i = std::min(int(t), 4);
    return keys[size_t(i)] + (keys[size_t(i) + 1] - keys[size_t(i)]) * (t - i);
}

void CardPanel::shake() {
    // A shake that starts while one runs keeps the first one's rest position,
    // so fast repeated rejections never walk the card sideways.
    if (!isShaking())
        m_shakeRest = cardOrigin();
    // start() does nothing on a running animation, so it is stopped first to begin again from the
    // first keyframe.
    m_shake->stop();
    m_shake->start();
}

bool CardPanel::isShaking() const {
    return m_shake->state() == QAbstractAnimation::Running;
}

// --- dragging -------------------------------------------------------------
//
// The card is moved by the program itself rather than by the window
// manager's move: Qt 6.4 can lose the button release after a system move,
// leaving the card glued to the pointer. Here the press keeps the implicit
// pointer grab, so the release always arrives.

void CardPanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressed = true;
    m_dragging = false;
    // Each move is measured from these two press values rather than from the previous move, so
    // rounding and skipped events cannot add up.
    m_pressGlobal = event->globalPosition().toPoint();
    m_pressOrigin = cardOrigin();
    event->accept();
}

void CardPanel::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressed || !(event->buttons() & Qt::LeftButton)) {
        if (m_pressed)
            endDrag(); // the release went elsewhere
        QWidget::mouseMoveEvent(event);
        return;
    }
    const QPoint delta = event->globalPosition().toPoint() - m_pressGlobal;
    // Below the threshold the press is still a click. With a drag distance of 10, (6, 3) sums to 9
    // and is ignored, while (6, 4) starts the drag; after that the distance no longer matters.
    if (!m_dragging && delta.manhattanLength() < QApplication::startDragDistance())
        return;
    if (!m_dragging) {
        m_dragging = true;
        // A running shake would keep setting its own position and make moveEvent() skip the drag's
        // steps.
        m_shake->stop();
    }
    setCardOrigin(m_pressOrigin + QPointF(delta));
    event->accept();
}

void CardPanel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_pressed) {
        endDrag();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// Can be called with no drag running: release, hiding, loss of activation and a missed release all
// come here. Only a real drag writes the origin; a plain click does not.
void CardPanel::endDrag() {
    const bool wasDragging = m_dragging;
    m_pressed = false;
    m_dragging = false;
    if (wasDragging)
        persistOrigin();
}

// --- painting -------------------------------------------------------------

const QPixmap& CardPanel::shadow() {
    const qreal dpr = devicePixelRatioF();
    if (!m_shadow.isNull() && qFuzzyCompare(m_shadow.devicePixelRatio(), dpr))
        return m_shadow;
    const QSize size = windowSize() * dpr;
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(dpr, dpr);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 80));
        p.drawPath(CardShape::continuousRoundedRect(QRectF(cardRectInWindow()).translated(0, 6)));
    }
    // The radius is in device pixels. At ratio 1, three passes of 6 spread 18 pixels, and with the
    // downward shift of 6 the shadow reaches 24, inside the 28-point margin.
    blurAlpha(image, std::max(1, int(std::lround(6 * dpr))));
    m_shadow = QPixmap::fromImage(image);
    m_shadow.setDevicePixelRatio(dpr);
    return m_shadow;
}

void CardPanel::paintEvent(QPaintEvent*) {
    if (!m_composited)
        return;
    QPainter p(this);
    p.drawPixmap(0, 0, shadow());
}
