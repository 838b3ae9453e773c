#pragma once

#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <functional>

class CardContentView;
class OpacityFader;
class QPainter;
class ToastView;

// What the card window shows.
enum class CardMode { card, grid };

// The panel's content: the rounded cream card (radius 14, continuous corners)
// with the grid, the card face and the toast stacked in it, each filling the
// card and clipped to its shape.
//
//   RootContainer root(card, grid, toast);
//   cardContent(), gridContent(), toast()
//   viewOpacity(view), setViewOpacity(view, q)      0 to 1, per view
//   opacityFader(view)                             fades it (OpacityFader: the
//                                                  newest fade takes over, a value
//                                                  set outright wins)
//
// Hidden flags are the views' own: view->setVisible(), view->hide(). At first
// the card face is at opacity 1 and the grid and toast at 0.
//
// Opacity is done without QGraphicsOpacityEffect: a view at 1 is shown live,
// a view at 0 is not shown (and takes no clicks), and while any view is
// between the two the container paints snapshots of all visible views at
// their opacities, in stacking order, until every view is at 0 or 1 again.
// A view that goes below 1 gives up the keyboard focus.
class RootContainer final : public QWidget {
    Q_OBJECT
public:
    RootContainer(CardContentView* card, QWidget* grid, ToastView* toast,
                  QWidget* parent = nullptr);
    ~RootContainer() override;
    Q_DISABLE_COPY_MOVE(RootContainer)

    CardContentView* cardContent() const { return m_card; }
    QWidget* gridContent() const { return m_grid; }
    ToastView* toast() const { return m_toast; }

    qreal viewOpacity(const QWidget* view) const;
    void setViewOpacity(QWidget* view, qreal opacity);
    // Null for a view that is not one of the three.
    OpacityFader* opacityFader(const QWidget* view) const;

    // Paints, in this container's coordinates, what the window draws behind
    // the card (the panel's shadow); the rounded corners are cut over it.
    std::function<void(QPainter&)> paintBackdrop;

    // True while snapshots stand in for the live views.
    bool isCompositing() const;
    // Whether the view is drawn at all (not hidden and opacity above 0).
    bool isViewShown(const QWidget* view) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class CompositeLayer;
    struct Layer {
        QPointer<QWidget> view;
        QWidget* holder = nullptr; // shown only while the view is at opacity 1
        qreal opacity = 1.0;
        QPixmap snapshot;
        OpacityFader* fader = nullptr;
    };

    Layer* layerOf(const QWidget* view);
    const Layer* layerOf(const QWidget* view) const;
    void applyOpacity(Layer& layer, qreal opacity);
    void updateComposition();
    void paintComposite(QPainter& painter);

    CardContentView* m_card;
    QWidget* m_grid;
    ToastView* m_toast;
    Layer m_layers[3]; // bottom to top: grid, card face, toast
    QWidget* m_composite = nullptr;
    QWidget* m_corners = nullptr;
};
