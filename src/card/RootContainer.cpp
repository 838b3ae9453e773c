/*
 * Stacks three views (grid, card, toast), shows each one live or as a faded picture, and trims the
 * result to the card's rounded shape. A fader changes a layer's opacity through applyOpacity(),
 * and updateComposition() then decides from all the layers what is on screen: the holders of fully
 * opaque layers, plus a composite layer of snapshots above them while a shown view is partly
 * transparent. A holder's visibility follows the opacity, while the view's own hidden flag is left
 * alone. The corner clip must stay topmost because it trims what was painted before it.
 */
#include "RootContainer.h"

#include "Appearance.h"
#include "CardColors.h"
#include "CardContentView.h"
#include "CardShape.h"
#include "Fade.h"
#include "ToastView.h"

#include <QEvent>
#include <QPainter>

namespace {

bool isBetween(qreal opacity) {
    return opacity > 0.0 && opacity < 1.0;
}

// Cuts everything painted below it to the card's rounded shape, antialiased.
// Child widgets cannot be clipped to a curve otherwise; painting into the
// shared backing store with DestinationIn trims whatever is underneath.
class CornerClip final : public QWidget {
public:
    explicit CornerClip(RootContainer* parent)
        : QWidget(parent)
        , m_root(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // A shaped window (no compositor) is already cut, without
        // antialiasing; soft edges would show dark there.
        if (!window()->mask().isEmpty())
            return;
        const qreal dpr = devicePixelRatioF();
        // Compared in device pixels, so a resize or a change of pixel ratio rebuilds the mask.
        if (m_mask.size() != size() * dpr) {
            m_mask = QImage(size() * dpr, QImage::Format_ARGB32_Premultiplied);
            m_mask.setDevicePixelRatio(dpr);
            m_mask.fill(Qt::transparent);
            QPainter mp(&m_mask);
            mp.setRenderHint(QPainter::Antialiasing);
            mp.setPen(Qt::NoPen);
            mp.setBrush(Qt::white);
            mp.drawPath(CardShape::continuousRoundedRect(QRectF(rect())));
        }
        QPainter p(this);
        // Keeps each pixel already there in proportion to the mask's alpha, so pixels outside the
        // shape drop to nothing.
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.drawImage(0, 0, m_mask);
        // That also trimmed the window's own backdrop (the shadow): put it
        // back underneath.
        if (m_root->paintBackdrop) {
            p.setCompositionMode(QPainter::CompositionMode_DestinationOver);
            m_root->paintBackdrop(p);
        }
    }

private:
    RootContainer* m_root;
    QImage m_mask;
};

// The view as it would paint itself over the card, without any background of
// its own: grab() would fill in the palette's window colour.
QPixmap snapshotOf(QWidget* view) {
    const qreal dpr = view->devicePixelRatioF();
    QPixmap pixmap(view->size() * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    view->render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
    return pixmap;
}

} // namespace

// Paints the snapshots while a fade runs; sits above the live views.
class CompositeLayer final : public QWidget {
public:
    explicit CompositeLayer(RootContainer* root)
        : QWidget(root)
        , m_root(root) {
        // Clicks during a fade reach the live view beneath, if one is still fully shown.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        m_root->paintComposite(p);
    }

private:
    RootContainer* m_root;
};

RootContainer::RootContainer(CardContentView* card, QWidget* grid, ToastView* toast,
                             QWidget* parent)
    : QWidget(parent)
    , m_card(card)
    , m_grid(grid)
    , m_toast(toast) {
    setAttribute(Qt::WA_NoSystemBackground);
    // This order is the stacking order, both for the holders, which are created one above the
    // other, and for paintComposite().
    QWidget* views[3] = {grid, card, toast};
    for (int i = 0; i < 3; ++i) {
        Layer& layer = m_layers[i];
        layer.view = views[i];
        layer.holder = new QWidget(this);
        layer.holder->setAttribute(Qt::WA_NoSystemBackground);
        if (views[i]) {
            views[i]->setParent(layer.holder);
            views[i]->installEventFilter(this);
            // setParent() hid the view. This call already sends ShowToParent through the filter
            // before m_composite is made, which eventFilter() checks for.
            views[i]->show();
        }
        layer.fader = new OpacityFader([this, i] { return m_layers[i].opacity; },
                                       [this, i](qreal q) { applyOpacity(m_layers[i], q); }, this);
    }
    m_composite = new CompositeLayer(this);
    m_composite->hide();
    m_corners = new CornerClip(this);
    m_layers[0].opacity = 0.0;
    m_layers[2].opacity = 0.0;
    connect(&AppearanceMonitor::instance(), &AppearanceMonitor::changed, this, [this] {
        // The snapshots hold the old colours; the next composite paint takes new ones.
        for (Layer& layer : m_layers)
            layer.snapshot = QPixmap();
        update();
    });
    resize(460, 280);
    updateComposition();
}

RootContainer::~RootContainer() = default;

RootContainer::Layer* RootContainer::layerOf(const QWidget* view) {
    for (Layer& layer : m_layers) {
        if (layer.view == view)
            return &layer;
    }
    return nullptr;
}

const RootContainer::Layer* RootContainer::layerOf(const QWidget* view) const {
    return const_cast<RootContainer*>(this)->layerOf(view);
}

qreal RootContainer::viewOpacity(const QWidget* view) const {
    const Layer* layer = layerOf(view);
    return layer ? layer->opacity : 0.0;
}

void RootContainer::setViewOpacity(QWidget* view, qreal opacity) {
    if (OpacityFader* fader = opacityFader(view))
        fader->setOpacity(opacity);
}

OpacityFader* RootContainer::opacityFader(const QWidget* view) const {
    const Layer* layer = layerOf(view);
    return layer ? layer->fader : nullptr;
}

void RootContainer::applyOpacity(Layer& layer, qreal opacity) {
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (opacity == layer.opacity)
        return;
    layer.opacity = opacity;
    updateComposition();
    if (isCompositing())
        m_composite->update();
}

bool RootContainer::isViewShown(const QWidget* view) const {
    const Layer* layer = layerOf(view);
    // isHidden() reads the view's own flag. isVisible() would be false during a fade, when the
    // holder is hidden, and whenever the window is.
    return layer && layer->view && !layer->view->isHidden() && layer->opacity > 0.0;
}

bool RootContainer::isCompositing() const {
    for (const Layer& layer : m_layers) {
        if (layer.view && !layer.view->isHidden() && isBetween(layer.opacity))
            return true;
    }
    return false;
}

void RootContainer::updateComposition() {
    if (!m_composite)
        return; // still building
    const bool compositing = isCompositing();
    for (Layer& layer : m_layers) {
        // In a cross-fade with the card at 0.4 and the grid at 0.6, neither holder shows and the
        // composite paints both; at 0 and 1 only the grid's holder is left and the composite goes.
        layer.holder->setVisible(layer.opacity >= 1.0);
        // Dropped once no fade runs, so that the next one does not start from an outdated picture.
        if (!compositing)
            layer.snapshot = QPixmap();
    }
    m_composite->setVisible(compositing);
    m_composite->raise();
    m_corners->raise();
}

void RootContainer::paintComposite(QPainter& p) {
    // The opaque base covers live holders still visible below, whose views are drawn again from
    // snapshots.
    p.fillRect(rect(), CardColors::cardCream().resolved());
    for (Layer& layer : m_layers) {
        if (!layer.view || layer.view->isHidden() || layer.opacity <= 0.0)
            continue;
        // Taken at the first paint of a fade and reused for its later frames, so a view that
        // repaints meanwhile shows the change only once the fade ends.
        if (layer.snapshot.isNull())
            layer.snapshot = snapshotOf(layer.view);
        p.setOpacity(layer.opacity);
        p.drawPixmap(layer.view->geometry().topLeft(), layer.snapshot);
    }
}

void RootContainer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The corner clip above the views rounds this along with everything else.
    p.fillRect(rect(), CardColors::cardCream().resolved());
}

void RootContainer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    for (Layer& layer : m_layers) {
        layer.holder->setGeometry(rect());
        if (layer.view)
            layer.view->setGeometry(rect());
        // A snapshot of the old size would be drawn unscaled.
        layer.snapshot = QPixmap();
    }
    m_composite->setGeometry(rect());
    m_corners->setGeometry(rect());
}

bool RootContainer::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // These two events report a view's own show() and hide(). Toggling a holder does not send them
    // to the view, so updateComposition() cannot call itself back through here.
    if (type == QEvent::ShowToParent || type == QEvent::HideToParent) {
        Layer* layer = layerOf(qobject_cast<QWidget*>(watched));
        if (layer && m_composite) {
            layer->snapshot = QPixmap();
            updateComposition();
            m_composite->update();
        }
    }
    return QWidget::eventFilter(watched, event);
}
