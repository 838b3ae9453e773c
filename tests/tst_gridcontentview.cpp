/*
 * Drives the note grid as a real widget and reads back the order, geometry, visibility and scroll
 * offset of its thumbnails and of the new-card tile that follows the last note. A test usually
 * fills a shown grid through reload(), acts on it by scroll offset, mouse press or menu action,
 * and compares the result with cell positions taken from GridLayout. Delete tests step one shared
 * animation driver by hand, first through the shrink and then through the glide. Thumbnail
 * pointers need care between steps, because a reload replaces the thumbnails and scrolling can
 * hand them to other notes.
 */
#include "GridContentView.h"
#include "GridLayout.h"
#include "ManualAnimationDriver.h"
#include "NewCardThumbView.h"
#include "NoteThumbView.h"
#include "OverlayScrollBar.h"

#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
// `count` notes whose display order is the order made.
QList<Note> makeNotes(int count) {
    // The order comes from lastEditedAt, which falls by one per note (10000, 9999, 9998), as the
    // grid shows the latest edit first. createdAt is the same for all, so it cannot decide the
    // order. Tests can therefore treat the index in this list as the cell number.
    QList<Note> notes;
    for (int i = 0; i < count; ++i) {
        Note note;
        note.id = newNoteID();
        note.body = u"Note %1"_s.arg(i);
        note.createdAt = 100;
        note.lastEditedAt = 10000 - i;
        notes.append(note);
    }
    return notes;
}

QRect cell(qsizetype k) {
    // Rounded to whole pixels because widget geometry is integral, while the layout works in
    // floating point.
    return GridLayout::cellFrame(k).toRect();
}

// Every frame a widget takes, in order.
class FrameRecorder final : public QObject {
public:
    // The recorder is a child of the widget it watches, so it is deleted with it. A test that
    // needs the frames of a deleted thumbnail must copy them out in a destroyed() handler, which
    // runs before the children go. The starting geometry is stored as the first frame, so a widget
    // that never moves has exactly one.
    explicit FrameRecorder(QWidget* widget)
        : QObject(widget) {
        widget->installEventFilter(this);
        frames.append(widget->geometry());
    }
    QList<QRect> frames;

protected:
    // Qt sends Move and Resize after the geometry has changed, so the new frame can be read here.
    // A change of both position and size sends two events with the same geometry, and comparing
    // with the last frame keeps that as one entry. Returning false lets the widget handle the
    // event as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
            const QRect now = static_cast<QWidget*>(watched)->geometry();
            if (frames.isEmpty() || frames.last() != now)
                frames.append(now);
        }
        return false;
    }
};

// A shown grid that exactly fits three columns and three rows: 12 + 3 × 140 + 2 × 8 + 12 = 460
// wide and 12 + 3 × 80 + 2 × 8 + 12 = 280 high. It has to be shown because isVisible() is false
// for children of a hidden window.
struct Grid {
    Grid() {
        view.resize(460, 280);
        view.show();
    }
    GridContentView view;
};
} // namespace

// Qt Test runs each private slot as a test and calls a slot ending in _data first to supply the
// rows for its namesake. Tests build their own grid, so the animation driver is the only object
// they share.
class TestGridContentView final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void beforeTheFirstReload();
    void reloadPlacesEveryItem_data();
    void reloadPlacesEveryItem();
    void orderAndActiveRing();
    void scrollPositionSurvivesReloads();
    void scrollPositionIsRestoredWhileHidden();
    void callbacksAreForwardedWeakly();
    void callbacksMayRebuildTheGrid();
    void pinToggleKeepsThePlace();
    void deleteShrinksThenCloses_data();
    void deleteShrinksThenCloses();
    void deleteOfAnUnknownNoteChangesNothing();
    void deleteSurvivesReloadAndDestruction();
    void deleteInALongGridEndsInPlace();
    void deletesInQuickSuccession();
    void scrollingDuringTheGlideLeavesEveryThumbnailInItsCell();
    void farThumbnailsWaitHidden();
    void scrollingKeepsThumbnailsToTheViewport();
    void farNotesTakeChangesWithoutThumbnails();
    void aMenuActsOnTheNoteItWasOpenedOn();
    void overlayScrollBar();
    void cardShowsThroughAndWheelScrolls();

private:
    // A delete: the thumbnail shrinks for 0.2 s, then the rest glide for 0.24 s.
    static constexpr int shrinkMs = 200;
    // These durations must match the ones the grid uses, since the tests step to just before and
    // just after the end of each stage.
    static constexpr int glideMs = 240;
    // Tests move animation time by passing milliseconds to advance(), so the stages of a delete
    // can be checked at chosen moments instead of by waiting.
    ManualAnimationDriver m_animations;
};

// The tile is created by the first reload, so newCardTile() must be null until then, while the
// scroll area and the document already fill the view.
void TestGridContentView::beforeTheFirstReload() {
    Grid grid;
    QVERIFY(grid.view.thumbs().isEmpty());
    QVERIFY(!grid.view.newCardTile());
    QCOMPARE(grid.view.savedScrollOffsetY(), 0.0);
    QCOMPARE(grid.view.documentView()->size(), QSize(460, 280));
    QCOMPARE(grid.view.scrollView()->geometry(), QRect(0, 0, 460, 280));
}

void TestGridContentView::reloadPlacesEveryItem_data() {
    // The tile takes the cell after the last note, so n notes fill n + 1 cells. Cells repeat every
    // 148 pixels across and 88 down from (12, 12): with eight notes the tile is in column 2, row
    // 2, at (12 + 296, 12 + 176) = (308, 188).
    QTest::addColumn<int>("count");
    QTest::addColumn<QPoint>("tile");
    QTest::addColumn<int>("documentHeight");
    QTest::addColumn<bool>("scrolls");
    QTest::newRow("none") << 0 << QPoint(12, 12) << 280 << false;
    QTest::newRow("one") << 1 << QPoint(160, 12) << 280 << false;
    QTest::newRow("three") << 3 << QPoint(12, 100) << 280 << false;
    QTest::newRow("eight") << 8 << QPoint(308, 188) << 280 << false;
    // Ten items need four rows, 4 × 88 + 16 = 368 pixels, which is more than the 280 of the
    // viewport, so the scroll bar appears. With fewer rows the document is stretched to the
    // viewport: one row would need only 104 but still gives 280.
    QTest::newRow("nine") << 9 << QPoint(12, 276) << 368 << true;
    QTest::newRow("twelve") << 12 << QPoint(12, 364) << 456 << true;
}

void TestGridContentView::reloadPlacesEveryItem() {
    QFETCH(int, count);
    QFETCH(QPoint, tile);
    QFETCH(int, documentHeight);
    QFETCH(bool, scrolls);
    Grid grid;
    const QList<Note> notes = makeNotes(count);
    grid.view.reload(makeNotes(20), std::nullopt); // replaced entirely by the next reload
    grid.view.reload(notes, std::nullopt);

    const QList<NoteThumbView*>& thumbs = grid.view.thumbs();
    QCOMPARE(thumbs.size(), count);
    for (int k = 0; k < count; ++k) {
        QCOMPARE(thumbs[k]->note(), std::optional(notes[k]));
        QCOMPARE(thumbs[k]->geometry(), cell(k));
        QVERIFY(thumbs[k]->isVisible());
    }
    QCOMPARE(grid.view.newCardTile()->geometry(), QRect(tile, QSize(140, 80)));
    QVERIFY(grid.view.newCardTile()->isVisible());
    // Counting the children of the document, and not just the grid's own list, also catches
    // widgets from the first reload that were dropped from the list but are still parented there,
    // such as those waiting for a deferred delete.
    QCOMPARE(grid.view.documentView()->findChildren<NoteThumbView*>().size(), count);
    QCOMPARE(grid.view.documentView()->findChildren<NewCardThumbView*>().size(), 1);
    QCOMPARE(grid.view.documentView()->size(), QSize(460, documentHeight));
    QCOMPARE(grid.view.overlayScrollBar()->isVisible(), scrolls);
}

void TestGridContentView::orderAndActiveRing() {
    Grid grid;
    // Edit times are seconds since midnight that agree with the body, so 10:00 is 10 × 3600 =
    // 36000 and the expected order can be read from the labels.
    auto note = [](const char* body, Timestamp edited, bool pinned) {
        Note n;
        n.id = newNoteID();
        n.body = QString::fromLatin1(body);
        n.lastEditedAt = edited;
        n.isPinned = pinned;
        return n;
    };
    const QList<Note> notes{note("10:00", 36000, true), note("12:00", 43200, false),
                            note("11:00", 39600, true)};
    // Turns the grid into a list of labels in display order, with an asterisk on the one that
    // shows the active ring, so that order and ring are compared in one step.
    auto shown = [&grid] {
        QStringList bodies;
        for (NoteThumbView* thumb : grid.view.thumbs())
            bodies.append(thumb->labelText() + (thumb->isActiveRingVisible() ? u"*"_s : u""_s));
        return bodies;
    };
    grid.view.reload(notes, notes[2].id);
    // Pinning does not lift a note: the unpinned 12:00 comes first and the pinned 10:00 last.
    QCOMPARE(shown(), (QStringList{u"12:00"_s, u"11:00*"_s, u"10:00"_s}));
    grid.view.reload(notes, std::nullopt);
    QCOMPARE(shown(), (QStringList{u"12:00"_s, u"11:00"_s, u"10:00"_s}));
    // An active id that matches no note must leave every thumbnail without a ring, just as no id
    // does.
    grid.view.reload(notes, newNoteID());
    QCOMPARE(shown(), (QStringList{u"12:00"_s, u"11:00"_s, u"10:00"_s}));
}

void TestGridContentView::scrollPositionSurvivesReloads() {
    Grid grid;
    GridContentView& view = grid.view;
    const QList<Note> twelve = makeNotes(12);
    view.reload(twelve, std::nullopt);
    // Twelve notes and the tile make five rows, 456 pixels, so the largest offset is 456 - 280 =
    // 176 and 150 is within reach.
    view.setScrollOffsetY(150);
    QCOMPARE(view.scrollOffsetY(), 150.0);

    view.reload(twelve, std::nullopt); // leave and re-enter grid mode
    QCOMPARE(view.scrollOffsetY(), 150.0);
    view.reload(makeNotes(9), std::nullopt); // largest offset 88
    QCOMPARE(view.scrollOffsetY(), 88.0);
    QCOMPARE(view.savedScrollOffsetY(), 150.0); // kept unclamped

    view.reload(twelve, std::nullopt);
    // Set afresh so that the position the empty reload has to preserve does not depend on how the
    // two reloads before it left the offset.
    view.setScrollOffsetY(150);
    view.reload({}, std::nullopt);
    QCOMPARE(view.scrollOffsetY(), 0.0);
    // With no thumbnails showing there is no position to take: the saved one stays.
    view.reload(twelve, std::nullopt);
    QCOMPARE(view.savedScrollOffsetY(), 150.0);
    QCOMPARE(view.scrollOffsetY(), 150.0);
}

// Qt puts off layout work for hidden widgets, so a reload in that state could clamp the offset
// against an outdated document size. The offset is checked both before and after showing, and the
// document position confirms that the content really moved: an offset of 150 places it at y =
// -150.
void TestGridContentView::scrollPositionIsRestoredWhileHidden() {
    QWidget card;
    card.resize(460, 280);
    auto* view = new GridContentView(&card);
    view->setGeometry(0, 0, 460, 280);
    card.show();
    view->reload(makeNotes(12), std::nullopt);
    view->setScrollOffsetY(150);
    view->hide(); // back to the card
    view->reload(makeNotes(12), std::nullopt);
    QCOMPARE(view->scrollOffsetY(), 150.0);
    view->show();
    QCOMPARE(view->scrollOffsetY(), 150.0);
    QCOMPARE(view->documentView()->pos(), QPoint(0, -150));
}

void TestGridContentView::callbacksAreForwardedWeakly() {
    auto grid = std::make_unique<Grid>();
    GridContentView& view = grid->view;
    const QList<Note> notes = makeNotes(2);
    view.reload(notes, std::nullopt);

    // Installed after the reload: the forwarders look the callbacks up when called.
    QStringList events;
    view.onThumbClick = [&](const NoteID& id) { events.append(u"click "_s + id.toString()); };
    view.onThumbPinToggle = [&](const NoteID& id) { events.append(u"pin "_s + id.toString()); };
    view.onThumbDelete = [&](const NoteID& id) { events.append(u"delete "_s + id.toString()); };
    view.onNewCardTapped = [&] { events.append(u"new"_s); };

    NoteThumbView* second = view.thumbs()[1];
    // A press alone is enough for a click callback; no release is sent. In the context menu,
    // action 0 toggles the pin and action 2 deletes.
    QTest::mousePress(second, Qt::LeftButton, {}, QPoint(20, 20));
    std::unique_ptr<QMenu> menu = second->contextMenu();
    menu->actions()[0]->trigger();
    menu->actions()[2]->trigger();
    QTest::mousePress(view.newCardTile(), Qt::LeftButton, {}, QPoint(70, 40));
    const QString id = notes[1].id.toString();
    QCOMPARE(events, (QStringList{u"click "_s + id, u"pin "_s + id, u"delete "_s + id, u"new"_s}));

    events.clear();
    // An unset callback must be tolerated: the thumbnail's forwarder is still installed and now
    // finds nothing to call.
    view.onThumbClick = nullptr;
    QTest::mousePress(second, Qt::LeftButton, {}, QPoint(20, 20));
    QVERIFY(events.isEmpty());

    // A forwarder that outlives the grid does nothing.
    view.onThumbDelete = [&](const NoteID&) { events.append(u"late"_s); };
    // Copied out because the thumbnail and the tile are destroyed with the grid. The copies are
    // then called with the grid gone, so a forwarder has to check that its grid still exists
    // before looking up a callback.
    const auto forwarder = second->onDelete;
    const auto tileForwarder = view.newCardTile()->onClick;
    menu.reset();
    grid.reset();
    forwarder(notes[1].id);
    tileForwarder();
    QVERIFY(events.isEmpty());
}

// The thumbnail that delivers the event is gone when the callback returns.
void TestGridContentView::callbacksMayRebuildTheGrid() {
    Grid grid;
    const QList<Note> notes = makeNotes(3);
    grid.view.reload(notes, std::nullopt);
    int reloads = 0;
    QList<NoteID> ids;
    // Reloads from inside the callback, which destroys the thumbnail whose event handler is still
    // on the stack. The id is used only after the reload, so it must not be a reference into that
    // thumbnail's note.
    auto rebuild = [&](const NoteID& id) {
        grid.view.reload(notes, std::nullopt);
        ++reloads;
        ids.append(id); // still readable after its thumbnail is gone
    };
    grid.view.onThumbClick = rebuild;
    grid.view.onThumbPinToggle = rebuild;
    // The tile has no note, so a default id marks its turn in the list of ids.
    grid.view.onNewCardTapped = [&] { rebuild(NoteID()); };

    // Thumbnails and tile are fetched from the grid for each step, as the rebuild before it
    // replaced them.
    QTest::mousePress(grid.view.thumbs()[0], Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mousePress(grid.view.newCardTile(), Qt::LeftButton, {}, QPoint(70, 40));
    std::unique_ptr<QMenu> menu = grid.view.thumbs()[1]->contextMenu();
    menu->actions()[0]->trigger();
    QCOMPARE(reloads, 3);
    QCOMPARE(ids, (QList<NoteID>{notes[0].id, NoteID(), notes[1].id}));
    QCOMPARE(grid.view.thumbs().size(), 3);
}

void TestGridContentView::pinToggleKeepsThePlace() {
    Grid grid;
    const QList<Note> notes = makeNotes(4);
    grid.view.reload(notes, std::nullopt);
    // setNote() is called on the thumbnail directly, without going through the grid, so the same
    // widget must stay in cell 2 and only gain its dot.
    NoteThumbView* thumb = grid.view.thumbs()[2];
    Note pinned = notes[2];
    pinned.isPinned = true;
    pinned.lastEditedAt = 99999; // would sort first, but only a reload reorders
    thumb->setNote(pinned);
    QCOMPARE(grid.view.thumbs()[2], thumb);
    QCOMPARE(thumb->geometry(), cell(2));
    QVERIFY(thumb->isPinDotVisible());
}

void TestGridContentView::deleteShrinksThenCloses_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("deleted");
    QTest::addColumn<QRect>("collapsed");
    QTest::addColumn<int>("documentHeight");
    // The collapsed frame is empty and sits at the centre of the deleted cell. Cell 1 starts at
    // (160, 12) and measures 140 by 80, which gives (160 + 70, 12 + 40) = (230, 52).
    QTest::newRow("second of four") << 4 << 1 << QRect(230, 52, 0, 0) << 280;
    QTest::newRow("the only note") << 1 << 0 << QRect(82, 52, 0, 0) << 280;
    // Nine notes and the tile take four rows; with one note fewer they are nine items in three
    // rows, so the document goes from 368 back to 280.
    QTest::newRow("last of nine: the fourth row goes") << 9 << 8 << QRect(378, 228, 0, 0) << 280;
}

void TestGridContentView::deleteShrinksThenCloses() {
    QFETCH(int, count);
    QFETCH(int, deleted);
    QFETCH(QRect, collapsed);
    QFETCH(int, documentHeight);
    Grid grid;
    const QList<Note> notes = makeNotes(count);
    grid.view.reload(notes, std::nullopt);
    const QList<NoteThumbView*> before = grid.view.thumbs();
    // A QPointer turns null when the widget is deleted, which is how the test tells the moment the
    // thumbnail goes.
    QPointer<NoteThumbView> doomed = before[deleted];
    auto* shrinking = new FrameRecorder(doomed);
    QList<FrameRecorder*> movers; // every later item, the tile last
    // Kept as widget pointers because the thumbnails and the tile glide alike. Position i in this
    // list starts in cell deleted + i + 1 and must end one cell earlier.
    QList<QWidget*> later(before.begin() + deleted + 1, before.end());
    later.append(grid.view.newCardTile());
    for (QWidget* item : later)
        movers.append(new FrameRecorder(item));

    const QString fullText = doomed->visibleText();
    grid.view.animateDelete(notes[deleted].id);
    m_animations.advance(shrinkMs / 2);
    QVERIFY(doomed);
    QVERIFY(doomed->width() < 140);
    QCOMPARE(doomed->visibleText(), fullText); // scaled down with the face, not rewrapped
    // The thumbnail stays in the grid's list for the whole shrink and leaves it only when the
    // second stage begins.
    QCOMPARE(grid.view.thumbs(), before);
    QVERIFY(doomed->opacity() < 1);
    for (FrameRecorder* mover : movers)
        QCOMPARE(mover->frames.size(), 1); // nothing else moves yet

    QList<QRect> shrinkFrames;
    // The recorder dies with its thumbnail, so its frames are copied while destroyed() is being
    // emitted, when the child still exists.
    connect(doomed, &QObject::destroyed, this,
            [&shrinkFrames, shrinking] { shrinkFrames = shrinking->frames; });
    // Brings the clock to 180 ms, when the thumbnail must still exist; the next step reaches 220
    // ms, past the 200 ms end of the shrink, when it must be gone.
    m_animations.advance(shrinkMs / 2 - 20);
    QVERIFY(doomed);
    m_animations.advance(40);
    QVERIFY(!doomed);
    QCOMPARE(shrinkFrames.last(), collapsed);
    for (const QRect& frame : shrinkFrames) { // shrinks towards its centre, within a pixel
        // A collapsed frame has no size, so its top left corner is also its centre. The tolerance
        // of one pixel allows for rounding an animated frame to whole pixels.
        const QPointF off = QRectF(frame).center() - QPointF(collapsed.topLeft());
        QVERIFY2(std::abs(off.x()) <= 1 && std::abs(off.y()) <= 1,
                 qPrintable(u"%1,%2"_s.arg(off.x()).arg(off.y())));
    }
    QVERIFY(shrinkFrames.size() > 2);
    QList<NoteThumbView*> rest = before;
    rest.removeAt(deleted);
    QCOMPARE(grid.view.thumbs(), rest);

    m_animations.advance(glideMs);
    for (int i = 0; i < movers.size(); ++i) {
        const QRect to = cell(deleted + i);
        QCOMPARE(later[i]->geometry(), to);
        const QList<QRect>& frames = movers[i]->frames;
        QCOMPARE(frames.first(), cell(deleted + i + 1));
        QVERIFY2(frames.size() > 2, "glides rather than jumps");
        // Leaves out the first and last frames, which are the two cells themselves. An item that
        // wraps to the row above changes both coordinates, for example from (12, 100) to (308,
        // 12), so x and y are each checked against both ends.
        for (const QRect& frame : frames.mid(1, frames.size() - 2)) {
            const QRect from = frames.first();
            // On the straight line between the two cells.
            QVERIFY(frame.x() >= std::min(from.x(), to.x()) &&
                    frame.x() <= std::max(from.x(), to.x()));
            QVERIFY(frame.y() >= std::min(from.y(), to.y()) &&
                    frame.y() <= std::max(from.y(), to.y()));
        }
    }
    QCOMPARE(grid.view.documentView()->height(), documentHeight);
}

void TestGridContentView::deleteOfAnUnknownNoteChangesNothing() {
    Grid grid;
    grid.view.reload(makeNotes(4), std::nullopt);
    const QList<NoteThumbView*> before = grid.view.thumbs();
    grid.view.animateDelete(newNoteID());
    // No animation may even be created; stepping through both stages afterwards shows that nothing
    // was left to happen later either.
    QVERIFY(grid.view.findChildren<QAbstractAnimation*>().isEmpty());
    m_animations.advance(shrinkMs + glideMs);
    QCOMPARE(grid.view.thumbs(), before);
    for (int k = 0; k < before.size(); ++k) {
        QCOMPARE(before[k]->geometry(), cell(k));
        QCOMPARE(before[k]->opacity(), 1.0);
    }
}

void TestGridContentView::deleteSurvivesReloadAndDestruction() {
    {
        Grid grid;
        QList<Note> notes = makeNotes(4);
        grid.view.reload(notes, std::nullopt);
        // The reload arrives 50 ms into the shrink with the note already missing from its list. If
        // the old animation then finished its removal as well, a second note would disappear or
        // the cells would shift, so three thumbnails and the tile in cell 3 are expected.
        grid.view.animateDelete(notes[0].id);
        m_animations.advance(50);
        notes.removeFirst();
        grid.view.reload(notes, std::nullopt); // the store already dropped it
        m_animations.advance(shrinkMs + glideMs);
        QCOMPARE(grid.view.thumbs().size(), 3);
        for (int k = 0; k < 3; ++k)
            QCOMPARE(grid.view.thumbs()[k]->geometry(), cell(k));
        QCOMPARE(grid.view.newCardTile()->geometry(), cell(3));
    }
    {
        // Held by pointer so that the grid can be destroyed in the middle of the shrink. Advancing
        // past both stages afterwards would run any callback that still referred to it.
        auto grid = std::make_unique<Grid>();
        const QList<Note> notes = makeNotes(4);
        grid->view.reload(notes, std::nullopt);
        grid->view.animateDelete(notes[1].id);
        m_animations.advance(50);
        grid.reset(); // stage 2 must not run
        m_animations.advance(shrinkMs + glideMs);
    }
    {
        auto grid = std::make_unique<Grid>();
        const QList<Note> notes = makeNotes(4);
        grid->view.reload(notes, std::nullopt);
        grid->view.animateDelete(notes[1].id);
        m_animations.advance(shrinkMs + 20);
        QCOMPARE(grid->view.thumbs().size(), 3);
        grid.reset(); // during the glide
        m_animations.advance(glideMs);
    }
}

void TestGridContentView::deleteInALongGridEndsInPlace() {
    Grid grid;
    const QList<Note> notes = makeNotes(60);
    grid.view.reload(notes, std::nullopt);
    grid.view.setScrollOffsetY(400);
    grid.view.animateDelete(notes[20].id);
    grid.view.animateDelete(notes[3].id); // two at once
    m_animations.advance(shrinkMs + 20);
    QCOMPARE(grid.view.notes().size(), 58);
    m_animations.advance(glideMs);
    QList<Note> rest = notes;
    // The higher index goes first; removing 3 before 20 would shift the later note to index 19.
    rest.removeAt(20);
    rest.removeAt(3);
    QCOMPARE(grid.view.notes(), rest);
    // Only the notes near the viewport have a thumbnail; the rows in view,
    // cells 12 to 23, are among them.
    const QList<NoteThumbView*>& thumbs = grid.view.thumbs();
    const qsizetype first = grid.view.firstThumbIndex();
    // At offset 400 the viewport covers 400 to 680. Row 4 ends at 444 and row 7 starts at 628, so
    // rows 4 to 7 are in view, which are cells 12 to 23.
    QVERIFY(first <= 12 && first + thumbs.size() >= 24);
    for (qsizetype k = 0; k < thumbs.size(); ++k) {
        QCOMPARE(thumbs[k]->note(), std::optional(rest[first + k]));
        QCOMPARE(thumbs[k]->geometry(), cell(first + k));
    }
    QCOMPARE(grid.view.newCardTile()->geometry(), cell(58));
    // 58 notes and the tile make 59 items. The document gets shorter but still reaches far below
    // offset 400, so the scroll position must not change.
    QCOMPARE(grid.view.documentView()->height(), int(GridLayout::contentHeight(59)));
    QCOMPARE(grid.view.scrollOffsetY(), 400.0);
}

void TestGridContentView::deletesInQuickSuccession() {
    Grid grid;
    const QList<Note> notes = makeNotes(6);
    grid.view.reload(notes, std::nullopt);
    QPointer<NoteThumbView> second = grid.view.thumbs()[2];
    auto* recorder = new FrameRecorder(second);
    QList<QRect> frames;
    connect(second, &QObject::destroyed, this, [&frames, recorder] { frames = recorder->frames; });
    // The deletes start 100 ms apart. At 220 ms the first is over and its glide has begun, while
    // the second is 120 ms into its own shrink; at 320 ms that one has ended too.
    grid.view.animateDelete(notes[1].id);
    m_animations.advance(shrinkMs / 2);
    grid.view.animateDelete(notes[2].id); // still shrinking when the first glide starts
    m_animations.advance(shrinkMs / 2 + 20);
    QVERIFY(second);
    QCOMPARE(grid.view.thumbs().size(), 5);
    m_animations.advance(shrinkMs / 2);
    QVERIFY(!second);
    QCOMPARE(grid.view.thumbs().size(), 4);
    // The glide of the first delete leaves the shrinking thumbnail alone.
    for (qsizetype i = 1; i < frames.size(); ++i)
        QVERIFY(frames[i].width() <= frames[i - 1].width());
    m_animations.advance(glideMs);
    for (int k = 0; k < 4; ++k)
        QCOMPARE(grid.view.thumbs()[k]->geometry(), cell(k));
    QCOMPARE(grid.view.newCardTile()->geometry(), cell(4));
}

// The thumbnails that scroll away mid-glide are given to other notes; the
// glide must not carry them on towards the cells it planned for them.
void TestGridContentView::scrollingDuringTheGlideLeavesEveryThumbnailInItsCell() {
    Grid grid;
    const QList<Note> notes = makeNotes(60);
    grid.view.reload(notes, std::nullopt);
    grid.view.animateDelete(notes[4].id);
    m_animations.advance(shrinkMs + 20);
    QTRY_COMPARE(grid.view.noteCount(), 59); // the glide begins
    // Jumps to row 10 while the glide is under way, so the thumbnails that were gliding near the
    // top are needed for other notes.
    grid.view.setScrollOffsetY(GridLayout::cellFrame(30).top());
    m_animations.advance(glideMs);
    QTRY_VERIFY(grid.view.findChildren<QAbstractAnimation*>().isEmpty());
    const QList<NoteThumbView*>& thumbs = grid.view.thumbs();
    const qsizetype first = grid.view.firstThumbIndex();
    // Makes sure the jump really moved the range of thumbnails past the deleted cell, without
    // which the checks below would prove little.
    QVERIFY(first > 4);
    for (qsizetype k = 0; k < thumbs.size(); ++k) {
        QCOMPARE(thumbs[k]->note(), std::optional(grid.view.noteAt(first + k)));
        QCOMPARE(thumbs[k]->geometry(), cell(first + k));
    }
}

void TestGridContentView::farThumbnailsWaitHidden() {
    Grid grid;
    const QList<Note> notes = makeNotes(60);
    grid.view.reload(notes, notes[59].id);
    QCOMPARE(grid.view.notes(), notes);
    // Row 3 starts at 276 and so just enters the 280 pixel viewport. Rows 0 to 3 and one more
    // below them give 5 × 3 = 15 thumbnails.
    QCOMPARE(grid.view.thumbs().size(), 15);
    QVERIFY(grid.view.thumbAt(0)->isVisible());
    QVERIFY(grid.view.thumbAt(14)->isVisible()); // the row just below the viewport
    QVERIFY(!grid.view.thumbAt(15));
    QVERIFY(!grid.view.thumbAt(59));

    // The largest offset for 60 notes and the tile: the height of 61 items less the viewport. The
    // active ring must show on a thumbnail that did not exist when the active id was given to
    // reload().
    grid.view.setScrollOffsetY(GridLayout::contentHeight(61) - 280);
    NoteThumbView* last = grid.view.thumbAt(59);
    QVERIFY(last && last->isVisible());
    QCOMPARE(last->note(), std::optional(notes[59]));
    QCOMPARE(last->geometry(), cell(59));
    QVERIFY(last->isActiveRingVisible());
    QVERIFY(grid.view.newCardTile()->isVisible());
    QVERIFY(!grid.view.thumbAt(0));
    QList<NoteID> clicked;
    grid.view.onThumbClick = [&clicked](const NoteID& id) { clicked.append(id); };
    QTest::mousePress(last, Qt::LeftButton, {}, QPoint(20, 20)); // reachable once shown
    QCOMPARE(clicked, QList<NoteID>{notes[59].id});
}

// Scrolling through a long grid makes the thumbnails of the cells that come
// near and drops those left behind; each shows its own note in its own cell.
void TestGridContentView::scrollingKeepsThumbnailsToTheViewport() {
    Grid grid;
    const QList<Note> notes = makeNotes(300);
    grid.view.reload(notes, notes[150].id);
    const double end = GridLayout::contentHeight(301) - 280;
    // Steps of 37 pixels do not divide the 88 pixel row pitch, so rows meet the viewport edges at
    // many different alignments. The loop runs 200 past the end to cover clamping, which is why
    // the offset is read back before use.
    for (double offset = 0; offset <= end + 200; offset += 37) {
        grid.view.setScrollOffsetY(offset);
        const double shown = grid.view.scrollOffsetY();
        const QList<NoteThumbView*>& thumbs = grid.view.thumbs();
        const qsizetype first = grid.view.firstThumbIndex();
        // Five rows can be in view at once, because from the bottom of one row to the top of the
        // fourth row after it is 4 × 88 - 80 = 272 pixels, less than 280. One row either side
        // makes seven.
        QVERIFY(thumbs.size() <= 7 * 3); // the rows in view and one either side
        QCOMPARE(grid.view.documentView()->findChildren<NoteThumbView*>().size(), thumbs.size());
        for (qsizetype k = 0; k < thumbs.size(); ++k) {
            QCOMPARE(thumbs[k]->note(), std::optional(notes[first + k]));
            QCOMPARE(thumbs[k]->geometry(), cell(first + k));
            QCOMPARE(thumbs[k]->isActiveRingVisible(), first + k == 150);
            QVERIFY(thumbs[k]->isVisible());
        }
        for (qsizetype k = 0; k < notes.size(); ++k) { // everything in view has its thumbnail
            const QRectF frame = GridLayout::cellFrame(k);
            if (frame.bottom() > shown && frame.top() < shown + 280)
                QVERIFY2(grid.view.thumbAt(k), qPrintable(u"cell %1"_s.arg(k)));
        }
    }
}

// A pin toggle reaches the note's row, so its thumbnail shows the dot when it
// is made again; a far note's delete closes the grid up without a thumbnail.
void TestGridContentView::farNotesTakeChangesWithoutThumbnails() {
    Grid grid;
    const QList<Note> notes = makeNotes(60);
    grid.view.reload(notes, std::nullopt);
    Note pinned = notes[2];
    pinned.isPinned = true;
    grid.view.updateNote(pinned);
    QVERIFY(grid.view.thumbAt(2)->isPinDotVisible());
    Note far = notes[50];
    far.isPinned = true;
    far.lastEditedAt = 99999; // only a reload reorders
    grid.view.updateNote(far);
    QCOMPARE(grid.view.notes()[50], far);

    grid.view.animateDelete(notes[40].id);
    m_animations.advance(shrinkMs + 20);
    QTRY_COMPARE(grid.view.notes().size(), 59);
    // Removing index 40 moves the note from 50 to 49, and its update must move with it even though
    // neither note had a thumbnail at the time.
    QCOMPARE(grid.view.notes()[49], far);
    grid.view.setScrollOffsetY(GridLayout::cellFrame(49).top() - 12);
    NoteThumbView* thumb = grid.view.thumbAt(49);
    QVERIFY(thumb);
    QCOMPARE(thumb->note(), std::optional(far));
    QVERIFY(thumb->isPinDotVisible());
    m_animations.advance(glideMs);
    QTRY_COMPARE(thumb->geometry(), cell(49));
    QTRY_COMPARE(grid.view.newCardTile()->geometry(), cell(59));
}

// Thumbnails that scroll away are given to the notes scrolling in; a menu
// still on screen keeps to its own note.
void TestGridContentView::aMenuActsOnTheNoteItWasOpenedOn() {
    Grid grid;
    const QList<Note> notes = makeNotes(60);
    grid.view.reload(notes, std::nullopt);
    QList<NoteID> deleted;
    grid.view.onThumbDelete = [&deleted](const NoteID& id) { deleted.append(id); };
    QPointer<NoteThumbView> thumb = grid.view.thumbAt(1);
    std::unique_ptr<QMenu> menu = thumb->contextMenu();
    grid.view.setScrollOffsetY(GridLayout::cellFrame(30).top());
    QVERIFY(!grid.view.thumbAt(1));
    // Confirms that the same widget now shows another note. Without that, the last check would
    // pass even if the menu asked its thumbnail for the current note.
    QVERIFY(thumb && thumb->note()->id != notes[1].id);
    menu->actions()[2]->trigger();
    QCOMPARE(deleted, QList<NoteID>{notes[1].id});
}

void TestGridContentView::overlayScrollBar() {
    Grid grid;
    GridContentView& view = grid.view;
    OverlayScrollBar* bar = view.overlayScrollBar();
    view.reload(makeNotes(8), std::nullopt);
    QVERIFY(!bar->isVisible());
    view.reload(makeNotes(30), std::nullopt);
    QVERIFY(bar->isVisible());
    // QRect::right() is left + width - 1, so 459 is the last pixel column of a 460 wide view.
    QCOMPARE(bar->geometry().right(), 459);

    const QRectF atTop = bar->knobRect();
    QVERIFY(atTop.top() < 10);
    QVERIFY(atTop.height() >= 24 && atTop.height() < 280 / 2);
    // A press below the knob pages down; dragging the knob to the end scrolls to the end.
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(8, 270));
    // One page is the height of the viewport. 30 notes and the tile make eleven rows, 984 pixels,
    // so the end is at 704 and the page is not cut short.
    QCOMPARE(view.scrollOffsetY(), 280.0);
    const QPoint knob = bar->knobRect().center().toPoint();
    QTest::mousePress(bar, Qt::LeftButton, {}, knob);
    // Moves far beyond the end of the bar, so the offset has to be clamped to the end.
    QTest::mouseMove(bar, knob + QPoint(0, 400));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, knob + QPoint(0, 400));
    const double end = GridLayout::contentHeight(31) - 280;
    QCOMPARE(view.scrollOffsetY(), end);
    QVERIFY(bar->knobRect().bottom() > 270);
}

void TestGridContentView::cardShowsThroughAndWheelScrolls() {
    // Painted rather than set in the palette, which the grid would inherit.
    struct Card final : QWidget {
        void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::red); }
    } card;
    card.resize(460, 280);
    auto* view = new GridContentView(&card);
    view->setGeometry(card.rect());
    card.show();
    view->reload(makeNotes(12), std::nullopt);
    const QImage shot = card.grab().toImage();
    // The points lie where no item is drawn: the outer margin, the gap between columns 0 and 1 (x
    // from 152 to 160) and the gap between rows 0 and 1 (y from 92 to 100). Red there means that
    // the grid, its viewport and its document paint no background.
    for (const QPoint gap : {QPoint(5, 5), QPoint(156, 50), QPoint(200, 96)})
        QCOMPARE(shot.pixelColor(gap), QColor(Qt::red));

    // An angle delta of -120 is one notch of a mouse wheel turned down. sendEvent() delivers it at
    // once and does not take ownership, so the event can live on the stack.
    QWheelEvent down(QPointF(200, 140), view->mapToGlobal(QPointF(200, 140)), QPoint(),
                     QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view->scrollView()->viewport(), &down);
    QVERIFY(view->scrollOffsetY() > 0);
}

// Supplies main() with an application object and runs the slots. The include after it is needed
// because a class with Q_OBJECT is defined in a source file, whose moc output must be compiled
// here.
QTEST_MAIN(TestGridContentView)
#include "tst_gridcontentview.moc"
