/*
 * Runs opacity fades on Qt's animation clock through one read and one write callback. A fade is a
 * QVariantAnimation whose values reach the write callback only while m_driver points at it. It
 * claims m_driver whenever it enters Running, so a later start silences an earlier fade without
 * stopping it. Holds change nothing and merely take up time between fades.
 */
#include "Fade.h"

#include <QAnimationGroup>
#include <QEasingCurve>
#include <QVariantAnimation>

#include <algorithm>

namespace {

class Hold final : public QAbstractAnimation {
public:
    Hold(int msecs, QObject* parent)
        : QAbstractAnimation(parent)
        , m_msecs(msecs) {}
    int duration() const override { return m_msecs; }

protected:
    // Pure virtual in the base class; the empty body lets time pass without an effect.
    void updateCurrentTime(int) override {}

private:
    int m_msecs;
};

} // namespace

OpacityFader::OpacityFader(std::function<qreal()> read, std::function<void(qreal)> write,
                           QObject* parent)
    : QObject(parent)
    , m_read(std::move(read))
    , m_write(std::move(write)) {}

OpacityFader::~OpacityFader() = default;

void OpacityFader::setOpacity(qreal opacity) {
    // With no driver, a fade still running has its values dropped, until some fade next enters
    // Running.
    m_driver = nullptr;
    m_write(std::clamp(opacity, 0.0, 1.0));
}

QVariantAnimation* OpacityFader::makeFade(qreal to, int msecs, const QEasingCurve& curve,
                                          QAnimationGroup* group) {
    auto* animation = new QVariantAnimation(group);
    animation->setDuration(msecs);
    animation->setEasingCurve(curve);
    // Provisional: the handler below reads the opacity again when the fade starts from its
    // beginning.
    animation->setStartValue(opacity());
    animation->setEndValue(to);
    connect(animation, &QAbstractAnimation::stateChanged, this,
            [this, animation](QAbstractAnimation::State now, QAbstractAnimation::State) {
                if (now != QAbstractAnimation::Running)
                    return;
                m_driver = animation;
                // Resumed from a pause it goes on from where it was.
                if (animation->currentLoopTime() == 0)
                    animation->setStartValue(opacity());
            });
    connect(animation, &QVariantAnimation::valueChanged, this,
            [this, animation](const QVariant& value) {
                if (m_driver == animation)
                    m_write(std::clamp(value.toReal(), 0.0, 1.0));
            });
    if (group)
        group->addAnimation(animation);
    return animation;
}

QVariantAnimation* OpacityFader::fade(qreal to, int msecs, const QEasingCurve& curve,
                                      std::function<void()> completion) {
    QVariantAnimation* animation = makeFade(to, msecs, curve);
    // Made without a group, the fade has no parent yet; from here it dies with this fader at the
    // latest.
    animation->setParent(this);
    if (completion)
        connect(animation, &QAbstractAnimation::finished, this, std::move(completion));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return animation;
}

namespace Fade {

QAbstractAnimation* makeHold(int msecs, QObject* parent) {
    auto* hold = new Hold(msecs, parent);
    if (auto* group = qobject_cast<QAnimationGroup*>(parent))
        group->addAnimation(hold);
    return hold;
}

} // namespace Fade
