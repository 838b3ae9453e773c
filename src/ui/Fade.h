#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QAbstractAnimation;
class QAnimationGroup;
class QEasingCurve;
class QVariantAnimation;

// The one opacity fade of the card window: a view's opacity in the root
// container, the window's own, the grid button's.
//
//   OpacityFader fader(read, write, parent);
//   opacity(), setOpacity(q)                 0 to 1; setOpacity() sets it outright
//   makeFade(to, ms, curve, group)           an unstarted fade, added to the group
//                                            when one is given
//   fade(to, ms, curve, completion)          starts now, deletes itself when done
//
// A fade starts from wherever the opacity is when it starts running, not when
// it was made, so the stages of a sequence follow on from each other. The
// newest fade takes over from one still running, which runs to its end (its
// completion still runs) without moving the opacity; a value set outright
// wins over every fade still running.
class OpacityFader final : public QObject {
    Q_OBJECT
public:
    OpacityFader(std::function<qreal()> read, std::function<void(qreal)> write,
                 QObject* parent = nullptr);
    ~OpacityFader() override;
    Q_DISABLE_COPY_MOVE(OpacityFader)

    qreal opacity() const { return m_read(); }
    void setOpacity(qreal opacity);
    QVariantAnimation* makeFade(qreal to, int msecs, const QEasingCurve& curve,
                                QAnimationGroup* group = nullptr);
    QVariantAnimation* fade(qreal to, int msecs, const QEasingCurve& curve,
                            std::function<void()> completion = {});

private:
    std::function<qreal()> m_read;
    std::function<void(qreal)> m_write;
    QPointer<QVariantAnimation> m_driver; // the fade that currently moves the opacity
};

namespace Fade {

// A wait of `msecs` on the animation clock, for a pause between the stages of
// a sequence or before a fade. Unlike QPauseAnimation (which Qt times with a
// wall-clock timer while nothing else runs) it keeps the whole sequence on
// the one clock that tests drive. Added to the parent when that is an
// animation group.
QAbstractAnimation* makeHold(int msecs, QObject* parent);

} // namespace Fade
