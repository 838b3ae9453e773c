/*
 * Tests the note thumbnail and the new-card tile as real widgets, through their getters, through
 * rendered pixels and through simulated mouse presses. Callbacks write into local lists or
 * counters that the test then compares. The light or dark appearance comes from one process-wide
 * monitor, which tests override and cleanup() resets, so a test that depends on colours has to set
 * the override itself.
 */
#include "Appearance.h"
#include "GridColors.h"
#include "NewCardThumbView.h"
#include "NoteThumbView.h"

#include <QMenu>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
// The timestamps are fixed because these tests don't look at them; the ID matters, since the
// callbacks are checked against it.
Note makeNote(const QString& body, bool pinned = false) {
    Note note;
    note.id = newNoteID();
    note.body = body;
    note.createdAt = 1000;
    note.lastEditedAt = 2000;
    note.isPinned = pinned;
    return note;
}

// grab() paints the widget afresh without showing it, so each call sees the state set just before.
// The point is in image pixels, which match widget coordinates at a device pixel ratio of 1.
QColor pixelAt(QWidget& view, QPoint at) {
    return view.grab().toImage().pixelColor(at);
}

// Painting goes through 8-bit channels.
bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
           std::abs(a.blue() - b.blue()) <= 2;
}
} // namespace

class TestNoteThumbView final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void label_data();
    void label();
    void longTextIsCutAtAWordWithoutAMark_data();
    void longTextIsCutAtAWordWithoutAMark();
    void frames();
    void noteAndActiveApplyInPlace();
    void appearance();
    void presses();
    void contextMenu_data();
    void contextMenu();
    void tilePlus();
    void pointers();
};

// Runs after each test row, also after a failed one. Without it a Light or Dark override would
// carry over into the next test through the shared monitor.
void TestNoteThumbView::cleanup() {
    AppearanceMonitor::instance().setOverride(std::nullopt);
}

void TestNoteThumbView::label_data() {
    QTest::addColumn<std::optional<Note>>("note");
    QTest::addColumn<QString>("text");
    QTest::newRow("body as stored")
        << std::optional(makeNote(u"Buy milk\nand eggs"_s)) << u"Buy milk\nand eggs"_s;
    QTest::newRow("empty body") << std::optional(makeNote(QString())) << u"(empty)"_s;
    // Three spaces are not an empty body: the placeholder stands in for an empty body or a missing
    // note, and whitespace is left alone.
    QTest::newRow("blank body is shown blank") << std::optional(makeNote(u"   "_s)) << u"   "_s;
    // The empty optional is spelled with its full type so that it matches the column; a bare
    // std::nullopt would not.
    QTest::newRow("no note") << std::optional<Note>() << u"(empty)"_s;
}

void TestNoteThumbView::label() {
    QFETCH(std::optional<Note>, note);
    QFETCH(QString, text);
    NoteThumbView thumb;
    // A view that has had no setNote() call shows nothing at all, which differs from one given an
    // empty optional, where the placeholder appears.
    QCOMPARE(thumb.labelText(), QString()); // before any assignment
    thumb.setNote(note);
    QCOMPARE(thumb.labelText(), text);
    QCOMPARE(thumb.isPinDotVisible(), false);
}

void TestNoteThumbView::longTextIsCutAtAWordWithoutAMark_data() {
    QTest::addColumn<QString>("body");
    QTest::newRow("prose") << u"The quick brown fox jumps over the lazy dog while the cat "
                              "watches from the windowsill and wonders why anyone would run "
                              "that fast on a warm afternoon in the middle of summer, really."_s;
    // Here the height runs out first: the lines are short, but nine of them don't fit into the
    // label. In the prose row the text has to wrap as well.
    QTest::newRow("many short lines") << u"one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\nnine"_s;
}

void TestNoteThumbView::longTextIsCutAtAWordWithoutAMark() {
    QFETCH(QString, body);
    NoteThumbView thumb;
    // The size comes first because the cut depends on the label area, 128 by 68 at this size.
    thumb.resize(140, 80);
    thumb.setNote(makeNote(body));
    const QString shown = thumb.visibleText();
    // More than ten characters rules out a trivial empty prefix and makes back() below valid. The
    // next check proves that something was cut and keeps body.at(shown.size()) in range.
    QVERIFY2(shown.size() > 10, qPrintable(shown));
    QVERIFY2(shown.size() < body.size(), qPrintable(shown));
    QVERIFY(body.startsWith(shown));
    // U+2026 is the ellipsis character.
    QVERIFY(!shown.contains(QChar(0x2026)));
    // The cut falls between words: what follows starts a new word.
    QVERIFY(shown.back().isSpace() || body.at(shown.size()).isSpace());
}

void TestNoteThumbView::frames() {
    NoteThumbView thumb;
    thumb.resize(140, 80);
    // The label is inset by 6 on each side: 140 - 12 = 128 and 80 - 12 = 68.
    QCOMPARE(thumb.labelRect(), QRectF(6, 6, 128, 68));
    // 5 in from the right and the top: y 70 to 75 measured from the bottom.
    QCOMPARE(thumb.pinDotRect(), QRectF(130, 5, 5, 5));
    QCOMPARE(thumb.activeRingRect(), QRectF(0, 0, 140, 80));
}

void TestNoteThumbView::noteAndActiveApplyInPlace() {
    // Fixed to light, because the ring check further down expects the edge to get darker.
    AppearanceMonitor::instance().setOverride(Appearance::Light);
    NoteThumbView thumb;
    thumb.resize(140, 80);
    Note note = makeNote(u"x"_s);
    thumb.setNote(note);
    // The dot covers x 130 to 135 and y 5 to 10, so this pixel is its middle one.
    const QPoint dotCentre(132, 7);
    // Checked before pinning, so that the yellow found afterwards must come from the second
    // setNote().
    QVERIFY(!near(pixelAt(thumb, dotCentre), QColor(0xFF, 0xCC, 0x00)));
    note.isPinned = true;
    // Same ID, changed pin flag: the view has to take over the new value even though the note is
    // the one it already shows.
    thumb.setNote(note);
    QVERIFY(thumb.isPinDotVisible());
    QVERIFY(near(pixelAt(thumb, dotCentre), QColor(0xFF, 0xCC, 0x00)));

    const QPoint ring(70, 0); // on the top edge, away from the corners
    const QColor unringed = pixelAt(thumb, ring);
    thumb.setActive(true);
    QVERIFY(thumb.isActiveRingVisible());
    // The ring is dark ink at 0.65 opacity where the border has 0.18, so the edge must lose more
    // than 40 of 255 in lightness.
    QVERIFY(pixelAt(thumb, ring).lightness() < unringed.lightness() - 40);
    thumb.setActive(false);
    QVERIFY(!thumb.isActiveRingVisible());
    // An exact comparison, without near(): switching the ring off must leave no trace.
    QCOMPARE(pixelAt(thumb, ring), unringed);
}

void TestNoteThumbView::appearance() {
    AppearanceMonitor& monitor = AppearanceMonitor::instance();
    monitor.setOverride(Appearance::Light);
    NoteThumbView thumb;
    thumb.resize(140, 80);
    Note note = makeNote(u"x"_s, true);
    thumb.setNote(note);
    // Both widgets exist before the appearance changes, so the loop tests that living widgets
    // follow the monitor.
    NewCardThumbView tile;
    const QColor yellow = thumb.pinDotColor();
    // Lower right inside the label, clear of the single letter, the dot and the border, so this
    // pixel shows plain background.
    const QPoint paper(120, 70);

    // Two base colours per appearance are enough: borders, ring and plus are the ink, and the
    // tile's background the fill, at lower opacity.
    struct Expected {
        Appearance appearance;
        QColor fill;
        QColor ink;
    };
    // Dark goes first because light is already set above; each pass is then a real switch, there
    // and back.
    const QList<Expected> cases{
        {Appearance::Dark, QColor::fromRgbF(0.165f, 0.142f, 0.105f),
         QColor::fromRgbF(0.94f, 0.92f, 0.86f)},
        {Appearance::Light, QColor::fromRgbF(0.984f, 0.964f, 0.9f),
         QColor::fromRgbF(0.137f, 0.118f, 0.09f)},
    };
    for (const Expected& e : cases) {
        monitor.setOverride(e.appearance);
        auto withAlpha = [](QColor c, float a) {
            c.setAlphaF(a);
            return c;
        };
        QCOMPARE(thumb.backgroundColor(), e.fill);
        QCOMPARE(thumb.borderColor(), withAlpha(e.ink, 0.18f));
        QCOMPARE(thumb.activeRingColor(), withAlpha(e.ink, 0.65f));
        QCOMPARE(thumb.pinDotColor(), yellow); // resolved once, at construction
        // The getters above could be right while an old picture is still painted, so one pixel is
        // compared too.
        QVERIFY(near(pixelAt(thumb, paper), e.fill));
        QCOMPARE(tile.backgroundColor(), withAlpha(e.fill, 0.45f));
        QCOMPARE(tile.borderColor(), withAlpha(e.ink, 0.14f));
        QCOMPARE(tile.plusColor(), withAlpha(e.ink, 0.45f));
    }
}

void TestNoteThumbView::presses() {
    NoteThumbView thumb;
    thumb.resize(140, 80);
    QList<NoteID> clicked;
    thumb.onClick = [&clicked](const NoteID& id) { clicked.append(id); };
    // The callback is expected on the press itself; no release is sent anywhere in this test.
    QTest::mousePress(&thumb, Qt::LeftButton, {}, QPoint(40, 40));
    QVERIFY(clicked.isEmpty()); // no note yet

    const Note note = makeNote(u"x"_s);
    thumb.setNote(note);
    QTest::mousePress(&thumb, Qt::RightButton, {}, QPoint(40, 40));
    QVERIFY(clicked.isEmpty());
    QTest::mousePress(&thumb, Qt::LeftButton, {}, QPoint(40, 40));
    // Exactly one entry, so neither the press without a note nor the right button got through.
    QCOMPARE(clicked, QList<NoteID>{note.id});

    thumb.onClick = nullptr;
    QTest::mousePress(&thumb, Qt::LeftButton, {}, QPoint(40, 40)); // dropped, no crash

    NewCardThumbView tile;
    int taps = 0;
    tile.onClick = [&taps] { ++taps; };
    QTest::mousePress(&tile, Qt::RightButton, {}, QPoint(70, 40));
    QCOMPARE(taps, 0);
    QTest::mousePress(&tile, Qt::LeftButton, {}, QPoint(70, 40));
    QCOMPARE(taps, 1);
}

void TestNoteThumbView::contextMenu_data() {
    QTest::addColumn<bool>("pinned");
    QTest::addColumn<QString>("first");
    QTest::newRow("pinned") << true << u"Unpin"_s;
    QTest::newRow("unpinned") << false << u"Pin"_s;
}

void TestNoteThumbView::contextMenu() {
    QFETCH(bool, pinned);
    QFETCH(QString, first);
    NoteThumbView thumb;
    // The result is an owning pointer, and null means there is nothing to show.
    QVERIFY(!thumb.contextMenu()); // no note, no menu

    const Note note = makeNote(u"x"_s, pinned);
    thumb.setNote(note);
    QList<NoteID> toggled, deleted;
    thumb.onPinToggle = [&toggled](const NoteID& id) { toggled.append(id); };
    thumb.onDelete = [&deleted](const NoteID& id) { deleted.append(id); };

    // The caller owns the menu and has to keep it while the action pointers taken from it are in
    // use.
    std::unique_ptr<QMenu> menu = thumb.contextMenu();
    QVERIFY(menu);
    const QList<QAction*> items = menu->actions();
    // The separator is an action as well, so two commands make three items.
    QCOMPARE(items.size(), 3);
    QCOMPARE(items[0]->text(), first);
    QVERIFY(items[1]->isSeparator());
    QCOMPARE(items[2]->text(), u"Delete"_s);
    for (QAction* item : items)
        QVERIFY(item->shortcut().isEmpty());

    // trigger() runs the command without opening the menu. Checking the other list in between
    // shows that the two callbacks are not mixed up.
    items[0]->trigger();
    QCOMPARE(toggled, QList<NoteID>{note.id});
    QVERIFY(deleted.isEmpty());
    items[2]->trigger();
    QCOMPARE(deleted, QList<NoteID>{note.id});
}

void TestNoteThumbView::tilePlus() {
    NewCardThumbView tile;
    tile.resize(140, 80);
    const QPainterPath plus = tile.plusPath();
    QCOMPARE(plus.elementCount(), 4);
    const QList<QPointF> ends{plus.elementAt(0), plus.elementAt(1), plus.elementAt(2),
                              plus.elementAt(3)};
    // The arms reach 9 from the centre (70, 40): 61 to 79 across and 31 to 49 down. The extra
    // parentheses protect the commas from the macro.
    QCOMPARE(ends, (QList<QPointF>{{61, 40}, {79, 40}, {70, 31}, {70, 49}}));
    // Without the second move, a line would join (79, 40) to (70, 31).
    QVERIFY(plus.elementAt(2).isMoveTo()); // two separate strokes
}

void TestNoteThumbView::pointers() {
    NoteThumbView thumb;
    NewCardThumbView tile;
    QCOMPARE(thumb.cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(tile.cursor().shape(), Qt::PointingHandCursor);
}

// Widgets need a QApplication, which this macro creates.
QTEST_MAIN(TestNoteThumbView)
#include "tst_notethumbview.moc"
