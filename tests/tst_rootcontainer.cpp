/*
 * Checks how a container stacks a face, a grid and a toast, shows or hides them by opacity, fades
 * them, and clips them to its corners. Tests of the container build a fresh Stack, then either
 * question the container or render it and read single pixels. Fades are stepped by hand through
 * one animation driver, so a test can look at a chosen moment, such as 100 ms into a fade of 200.
 */
#include "Appearance.h"
#include "BoundedTextView.h"
#include "CardColors.h"
#include "CardContentView.h"
#include "CardCurves.h"
#include "CardFonts.h"
#include "Fade.h"
#include "ManualAnimationDriver.h"
#include "RootContainer.h"
#include "ToastView.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QScreen>
#include <QTest>
#include <QVariantAnimation>

namespace {

// A grid stand-in that paints to its edges, as a scrolling grid does.
class FilledGrid final : public QWidget {
public:
    // Blue is the marker the pixel tests look for, and it has no rounding of its own, so a cut
    // corner in the image must come from the container.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::blue); }
};

// The container reads the three pointers when it is built, so root must stay declared after them.
// The views become its descendants and are deleted along with it.
struct Stack {
    CardContentView* face = new CardContentView;
    FilledGrid* grid = new FilledGrid;
    ToastView* toast = new ToastView;
    RootContainer root{face, grid, toast};
    Stack() { root.show(); }
    // Pending events run first, so that layout and updates have settled before the grab. ARGB32
    // keeps the alpha that the corner checks read.
    QImage render() {
        QCoreApplication::processEvents();
        return root.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    }
};

// Sums the differences of the three colour channels, from 0 to 765, and ignores alpha. Blue
// against white gives 255 + 255 + 0 = 510.
int distance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
           std::abs(a.blue() - b.blue());
}

} // namespace

class TestRootContainer final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this after each test, even a failed one, so an appearance forced by one test
    // can't leak into the next.
    void cleanup() { AppearanceMonitor::instance().setOverride(std::nullopt); }
    void childrenFillTheCardInStackingOrder();
    void initialOpacities();
    void viewsAtZeroAreNotShownAndTakeNoClicks();
    void fadeComposesSnapshotsAndEndsLive();
    void animationGroupFadesFromWhereTheViewIs();
    void newerFadeTakesOver();
    void cornersClipEveryChild();
    void backgroundFollowsTheAppearance();
    void toastLabel();
    void toastTextSetWhileTransparentIsLaidOut();

private:
    ManualAnimationDriver m_animations;
};

void TestRootContainer::childrenFillTheCardInStackingOrder() {
    Stack s;
    QCOMPARE(s.root.size(), QSize(460, 280));
    for (QWidget* view : {static_cast<QWidget*>(s.face), static_cast<QWidget*>(s.grid),
                          static_cast<QWidget*>(s.toast)}) {
        // Compared in the container's coordinates, because each view sits inside a parent of its
        // own and its position there would say nothing about the card.
        QCOMPARE(QRect(view->mapTo(&s.root, QPoint()), view->size()), s.root.rect());
    }
    // No events are processed before the next check, so the children must follow a resize at once.
    s.root.resize(300, 200);
    QCOMPARE(s.toast->size(), QSize(300, 200));
    QCOMPARE(s.root.cardContent(), s.face);
    QCOMPARE(s.root.gridContent(), s.grid);
    QCOMPARE(s.root.toast(), s.toast);
    // Later siblings draw above: grid, then face, then toast.
    const QObjectList layers = s.root.children();
    // Looks up the view's parent, since that is what is the container's direct child. Qt keeps
    // sibling widgets in stacking order in children(), so a larger index lies further up.
    auto depth = [&](QWidget* view) { return layers.indexOf(view->parentWidget()); };
    QVERIFY(depth(s.grid) < depth(s.face));
    QVERIFY(depth(s.face) < depth(s.toast));
}

void TestRootContainer::initialOpacities() {
    Stack s;
    QCOMPARE(s.root.viewOpacity(s.face), 1.0);
    QCOMPARE(s.root.viewOpacity(s.grid), 0.0);
    QCOMPARE(s.root.viewOpacity(s.toast), 0.0);
    QVERIFY(s.face->isVisible());
    QVERIFY(!s.grid->isVisible());
    QVERIFY(!s.toast->isVisible());
    // Blending is needed only between 0 and 1; here each view is fully shown or not shown at all.
    QVERIFY(!s.root.isCompositing());
}

void TestRootContainer::viewsAtZeroAreNotShownAndTakeNoClicks() {
    Stack s;
    // Gives the toast something to show, so that an empty label is not the reason it lets the
    // point through. The point (230, 140) is the middle of the 460 by 280 card.
    s.toast->setText(QStringLiteral("Note saved"));
    // The toast lies on top at opacity 0: the text view still gets the point.
    QCOMPARE(s.root.childAt(230, 140), s.face->textView()->viewport());
    s.root.setViewOpacity(s.face, 0.0);
    s.root.setViewOpacity(s.grid, 1.0);
    QCOMPARE(s.root.childAt(230, 140), s.grid);
    // A hidden flag wins over opacity, and is the view's own.
    s.grid->hide();
    // The grid's opacity is still 1 here; only its own hidden flag has changed.
    QVERIFY(!s.root.isViewShown(s.grid));
    QVERIFY(s.grid->isHidden());
    s.grid->show();
    QVERIFY(s.root.isViewShown(s.grid));
}

void TestRootContainer::fadeComposesSnapshotsAndEndsLive() {
    Stack s;
    // The face is faded out and hidden while its text view is the focus widget.
    s.face->textView()->setFocus();
    bool done = false;
    // Both fades run over the same 200 ms, and only this one reports its end.
    s.root.opacityFader(s.face)->fade(0.0, 200, CardCurves::easeInEaseOut(), [&] { done = true; });
    s.root.opacityFader(s.grid)->fade(1.0, 200, CardCurves::easeInEaseOut());
    m_animations.advance(100);
    QVERIFY(s.root.isCompositing());
    const qreal face = s.root.viewOpacity(s.face), grid = s.root.viewOpacity(s.grid);
    QVERIFY(face > 0.0 && face < 1.0);
    QVERIFY(grid > 0.0 && grid < 1.0);
    // Half-way, the paper shows both: blue from the grid under the face.
    const QColor mid = s.render().pixelColor(230, 140);
    QVERIFY(distance(mid, Qt::blue) > 40);
    QVERIFY(distance(mid, CardColors::cardCream().resolved()) > 40);
    // 100 + 90 = 190 ms is still short of 200, so the completion must wait. The next 20 ms carry
    // the fade past its end.
    m_animations.advance(90);
    QVERIFY(!done);
    m_animations.advance(20);
    QVERIFY(done);
    QCOMPARE(s.root.viewOpacity(s.face), 0.0);
    QCOMPARE(s.root.viewOpacity(s.grid), 1.0);
    QVERIFY(!s.root.isCompositing());
    QVERIFY(s.grid->isVisible());
    QVERIFY(!s.face->isVisible());
    // Exactly blue: no trace of the face may remain once the fade is over.
    QCOMPARE(s.render().pixelColor(230, 140), QColor(Qt::blue));
}

void TestRootContainer::animationGroupFadesFromWhereTheViewIs() {
    Stack s;
    QParallelAnimationGroup group;
    QVariantAnimation* fade =
        s.root.opacityFader(s.toast)->makeFade(1.0, 140, CardCurves::easeOut(), &group);
    QCOMPARE(group.animationCount(), 1);
    // The view stood at 0 when the fade was made. The fade must read its starting value when the
    // group starts, or the first value seen below would lie under 0.5.
    s.root.setViewOpacity(s.toast, 0.5); // changed after the animation was made
    QList<qreal> seen;
    connect(fade, &QVariantAnimation::valueChanged, this,
            [&](const QVariant& v) { seen << v.toReal(); });
    group.start();
    m_animations.advance(70);
    QVERIFY(!seen.isEmpty());
    QVERIFY(seen.first() >= 0.5);
    QVERIFY(s.root.viewOpacity(s.toast) > 0.5);
    // 70 + 70 reaches the full 140 ms, which ends the fade and, as its only animation, the group.
    m_animations.advance(70);
    QCOMPARE(s.root.viewOpacity(s.toast), 1.0);
    QCOMPARE(group.state(), QAbstractAnimation::Stopped);
}

void TestRootContainer::newerFadeTakesOver() {
    Stack s;
    OpacityFader* toast = s.root.opacityFader(s.toast);
    bool slowDone = false, fastDone = false;
    toast->fade(1.0, 400, CardCurves::easeOut(), [&] { slowDone = true; });
    m_animations.advance(100);
    // Kept as the upper bound for the next fade, which must start here and not jump to either end.
    const qreal reached = s.root.viewOpacity(s.toast);
    QVERIFY(reached > 0.0 && reached < 1.0);
    toast->fade(0.0, 100, CardCurves::easeIn(), [&] { fastDone = true; });
    m_animations.advance(16);
    QVERIFY(s.root.viewOpacity(s.toast) <= reached); // on its way down, from where it was
    // 16 + 84 completes the fast fade's 100 ms. The slow one is then at 200 of its 400 ms, so its
    // completion is still due.
    m_animations.advance(84);
    QVERIFY(fastDone);
    QVERIFY(!slowDone);
    QCOMPARE(s.root.viewOpacity(s.toast), 0.0);
    // The older fade runs out its time, and its completion runs, without
    // moving the view.
    m_animations.advance(200);
    QVERIFY(slowDone);
    QCOMPARE(s.root.viewOpacity(s.toast), 0.0);

    // A value set outright wins over a running fade.
    s.root.opacityFader(s.face)->fade(0.0, 300, CardCurves::easeOut());
    m_animations.advance(50);
    QVERIFY(s.root.viewOpacity(s.face) < 1.0);
    // Set 50 ms into a fade of 300. The 300 ms that follow run past the fade's end, so neither a
    // later step nor its final value may pull the face back down.
    s.root.setViewOpacity(s.face, 1.0);
    m_animations.advance(300);
    QCOMPARE(s.root.viewOpacity(s.face), 1.0);
    QVERIFY(!s.root.isCompositing());
}

void TestRootContainer::cornersClipEveryChild() {
    Stack s;
    // Leaves only the grid, so an unclipped corner would show up as opaque blue.
    s.root.setViewOpacity(s.face, 0.0);
    s.root.setViewOpacity(s.grid, 1.0);
    const QImage image = s.render();
    // The grid paints to its edges; the corners are cut away all the same.
    QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    // The last pixel of a 460 by 280 image, as coordinates start at 0.
    QCOMPARE(image.pixelColor(459, 279).alpha(), 0);
    // Close to the edge but far from a corner, the grid must be untouched by the clipping.
    QCOMPARE(image.pixelColor(2, 140), QColor(Qt::blue));
    QCOMPARE(image.pixelColor(230, 1), QColor(Qt::blue));
    // A continuous corner reaches further along the edge than a circular one.
    QVERIFY(image.pixelColor(14, 0).alpha() < 255);
    // And while compositing, too.
    s.root.setViewOpacity(s.grid, 0.5);
    QCOMPARE(s.render().pixelColor(0, 0).alpha(), 0);
}

void TestRootContainer::backgroundFollowsTheAppearance() {
    Stack s;
    // Dark comes twice so that the change is seen in both directions, whichever appearance was in
    // force before.
    for (Appearance a : {Appearance::Dark, Appearance::Light, Appearance::Dark}) {
        AppearanceMonitor::instance().setOverride(a);
        // A total difference of up to 3 over the three channels is let through.
        QVERIFY(distance(s.render().pixelColor(230, 270), CardColors::cardCream().cgColor(a)) < 4);
    }
}

void TestRootContainer::toastLabel() {
    ToastView toast;
    QLabel* label = toast.label();
    QVERIFY(label->text().isEmpty());
    // Italics are demanded only where a Baskerville family is found; without one the expected size
    // drops from 22 to 20 as well.
    QVERIFY(label->font().italic() || CardFonts::baskervilleFamily().isEmpty());
    const qreal size = CardFonts::baskervilleFamily().isEmpty() ? 20 : 22;
    // Turns pixels into points for the screen in use: at 96 dots per inch, 22 becomes 22 * 72 / 96
    // = 16.5.
    QCOMPARE(label->font().pointSizeF(),
             size * 72.0 / QGuiApplication::primaryScreen()->logicalDotsPerInchY());
    QCOMPARE(label->alignment(), Qt::AlignCenter);
    QVERIFY(!label->wordWrap());
    QCOMPARE(label->palette().color(QPalette::WindowText).alphaF(), 0.6f);
    // rgb() leaves out alpha, so the ink colour is compared apart from its 0.6 opacity.
    QCOMPARE(label->palette().color(QPalette::WindowText).rgb(),
             CardColors::cardInk().resolved().rgb());
    QVERIFY(!toast.autoFillBackground());
}

void TestRootContainer::toastTextSetWhileTransparentIsLaidOut() {
    Stack s;
    QVERIFY(!s.toast->isVisible());
    s.toast->setText(QStringLiteral("Changes discarded"));
    QLabel* label = s.toast->label();
    const int h = label->sizeHint().height();
    // The label spans the card and is centred in height, even though the toast has not been shown.
    // With h = 30 it would start at (280 - 30) / 2 = 125.
    QCOMPARE(label->geometry(), QRect(0, (280 - h) / 2, 460, h));
}

QTEST_MAIN(TestRootContainer)
#include "tst_rootcontainer.moc"
