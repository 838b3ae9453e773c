/*
 * Checks the arithmetic of the card's thumbnail grid and the order in which notes fill it, without
 * creating a widget. One table drives cell origins, the shift after a deletion, heights and scroll
 * limits; the other drives sorting. Thumbnails and the tile share one run of indices with the tile
 * last, so a card with n notes lays out n + 1 items.
 */
#include "GridLayout.h"

#include <QtTest>

#include <utility>

using Move = std::pair<QPointF, QPointF>;
using Placements = QMap<int, QPointF>; // item index after the change -> origin

namespace {
constexpr qreal cardHeight = 280;

// The label becomes the body, which order() later compares. A lastEditedAt of 36000 gives a
// createdAt of -35000 and 43200 gives -42200, so sorting by creation time would turn the expected
// order round and fail.
Note noteAt(const char* label, Timestamp lastEditedAt, bool pinned = false) {
    Note note;
    note.id = newNoteID();
    note.body = QString::fromLatin1(label);
    note.createdAt = 1000 - lastEditedAt; // deliberately the reverse of the edit order
    note.lastEditedAt = lastEditedAt;
    note.isPinned = pinned;
    return note;
}
} // namespace

class TestGridLayout final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs a test with its table by name, so a test and its _data slot have to be renamed
    // together.
    void grid_data();
    void grid();
    void order_data();
    void order();
};

// Every row is a grid of `notes` thumbnails plus the tile in the card's
// 280-point viewport; a row with `deleted` >= 0 removes that thumbnail.
void TestGridLayout::grid_data() {
    QTest::addColumn<int>("notes");
    QTest::addColumn<int>("deleted");
    QTest::addColumn<Placements>("placed");
    QTest::addColumn<QRectF>("collapsed");
    QTest::addColumn<QList<Move>>("moves"); // every item after the deleted one, in order
    QTest::addColumn<qreal>("contentHeight");
    QTest::addColumn<qreal>("documentHeight");
    QTest::addColumn<qreal>("maxOffset");
    QTest::addColumn<qreal>("savedOffset");
    QTest::addColumn<qreal>("restoredOffset");

    // A streamed value must have exactly its column's type, hence this typed empty list and 104.0
    // rather than 104 for the qreal columns.
    const QList<Move> none;
    QTest::newRow("no notes: the tile alone, nothing scrolls")
        << 0 << -1 << Placements{{0, {12, 12}}} << QRectF() << none << 104.0 << 280.0 << 0.0 << 0.0
        << 0.0;
    QTest::newRow("no notes keep a saved offset, clamped to the document")
        << 0 << -1 << Placements{{0, {12, 12}}} << QRectF() << none << 104.0 << 280.0 << 0.0
        << 150.0 << 0.0;
    QTest::newRow("one note") << 1 << -1 << Placements{{0, {12, 12}}, {1, {160, 12}}} << QRectF()
                              << none << 104.0 << 280.0 << 0.0 << 0.0 << 0.0;
    QTest::newRow("two notes: tile in the third column")
        << 2 << -1 << Placements{{1, {160, 12}}, {2, {308, 12}}} << QRectF() << none << 104.0
        << 280.0 << 0.0 << 0.0 << 0.0;
    // Cells are 140 by 80, three to a row, with 8 between them and 12 around the edge. Item 3 is
    // at column 0, row 1: y is 12 + 80 + 8 = 100, and two rows need 100 + 80 + 12 = 192.
    QTest::newRow("three notes: tile wraps to the second row")
        << 3 << -1 << Placements{{2, {308, 12}}, {3, {12, 100}}} << QRectF() << none << 192.0
        << 280.0 << 0.0 << 0.0 << 0.0;
    QTest::newRow("eight notes fill the card exactly")
        << 8 << -1 << Placements{{6, {12, 188}}, {8, {308, 188}}} << QRectF() << none << 280.0
        << 280.0 << 0.0 << 40.0 << 0.0;
    QTest::newRow("nine notes: the tile starts a fourth row")
        << 9 << -1 << Placements{{9, {12, 276}}} << QRectF() << none << 368.0 << 368.0 << 88.0
        << 0.0 << 0.0;
    // Thirteen items take five rows: 24 + 5 * 80 + 4 * 8 = 456. The view can scroll 456 - 280 =
    // 176, so a saved 150 survives.
    QTest::newRow("twelve notes come back at the saved offset")
        << 12 << -1 << Placements{{11, {308, 276}}, {12, {12, 364}}} << QRectF() << none << 456.0
        << 456.0 << 176.0 << 150.0 << 150.0;
    QTest::newRow("nine notes after twelve: the offset is clamped")
        << 9 << -1 << Placements{{9, {12, 276}}} << QRectF() << none << 368.0 << 368.0 << 88.0
        << 150.0 << 88.0;
    // The collapsed frame is the centre of the deleted cell with no size: 160 + 70 = 230 and 12 +
    // 40 = 52.
    QTest::newRow("delete the second of four")
        << 4 << 1 << Placements{{3, {12, 100}}} << QRectF(230, 52, 0, 0)
        << QList<Move>{{{308, 12}, {160, 12}}, {{12, 100}, {308, 12}}, {{160, 100}, {12, 100}}}
        << 192.0 << 280.0 << 0.0 << 0.0 << 0.0;
    QTest::newRow("delete the only note")
        << 1 << 0 << Placements{{0, {12, 12}}} << QRectF(82, 52, 0, 0)
        << QList<Move>{{{160, 12}, {12, 12}}} << 104.0 << 280.0 << 0.0 << 0.0 << 0.0;
    QTest::newRow("delete from the fourth row shrinks the document")
        << 9 << 8 << Placements{{8, {308, 188}}} << QRectF(378, 228, 0, 0)
        << QList<Move>{{{12, 276}, {308, 188}}} << 280.0 << 280.0 << 0.0 << 88.0 << 0.0;
}

void TestGridLayout::grid() {
    QFETCH(int, notes);
    QFETCH(int, deleted);
    // The Placements alias keeps the comma of QMap<int, QPointF> out of the macro, which would
    // read it as a third argument.
    QFETCH(Placements, placed);
    QFETCH(QRectF, collapsed);
    QFETCH(QList<Move>, moves);
    QFETCH(qreal, contentHeight);
    QFETCH(qreal, documentHeight);
    QFETCH(qreal, maxOffset);
    QFETCH(qreal, savedOffset);
    QFETCH(qreal, restoredOffset);

    // The tile counts as an item; -1 stands for no deletion because 0 is a valid index.
    const int items = notes + 1 - (deleted >= 0 ? 1 : 0);
    if (deleted >= 0) {
        QCOMPARE(GridLayout::collapsedFrame(GridLayout::cellFrame(deleted)), collapsed);
        QList<Move> actual;
        // The bound is inclusive because index notes is the tile, which moves up too. With four
        // notes and index 1 deleted, k runs 2, 3, 4.
        for (int k = deleted + 1; k <= notes; ++k)
            actual.append(
                {GridLayout::cellFrame(k).topLeft(), GridLayout::cellFrame(k - 1).topLeft()});
        QCOMPARE(actual, moves);
    }
    for (auto it = placed.cbegin(); it != placed.cend(); ++it) {
        QVERIFY(it.key() < items);
        QCOMPARE(GridLayout::cellFrame(it.key()), QRectF(it.value(), QSizeF(140, 80)));
    }
    QCOMPARE(GridLayout::contentHeight(items), contentHeight);
    // The document height feeds both scroll calls below, so a wrong value here shows up first.
    const qreal document = GridLayout::documentHeight(items, cardHeight);
    QCOMPARE(document, documentHeight);
    QCOMPARE(GridLayout::maxScrollOffset(document, cardHeight), maxOffset);
    QCOMPARE(GridLayout::clampedScrollOffset(savedOffset, document, cardHeight), restoredOffset);
}

void TestGridLayout::order_data() {
    QTest::addColumn<QList<Note>>("given");
    QTest::addColumn<QStringList>("shown");

    const Timestamp ten = 36000, eleven = 39600, twelve = 43200;
    QTest::newRow("newest edit first")
        << QList<Note>{noteAt("10:00", ten), noteAt("12:00", twelve), noteAt("11:00", eleven)}
        << QStringList{u"12:00"_qs, u"11:00"_qs, u"10:00"_qs};
    QTest::newRow("pinned notes are not lifted")
        << QList<Note>{noteAt("10:00 pinned", ten, true), noteAt("12:00", twelve),
                       noteAt("11:00 pinned", eleven, true)}
        << QStringList{u"12:00"_qs, u"11:00 pinned"_qs, u"10:00 pinned"_qs};
    // The tied bodies b, a, c are not in alphabetical order, so a sort that breaks ties by text
    // fails as well as an unstable one.
    QTest::newRow("equal edit times keep the given order")
        << QList<Note>{noteAt("b", ten), noteAt("newest", twelve), noteAt("a", ten),
                       noteAt("c", ten)}
        << QStringList{u"newest"_qs, u"b"_qs, u"a"_qs, u"c"_qs};
    QTest::newRow("fractions of a second count")
        << QList<Note>{noteAt("earlier", ten + 0.25), noteAt("later", ten + 0.5)}
        << QStringList{u"later"_qs, u"earlier"_qs};
    QTest::newRow("nothing to sort") << QList<Note>{} << QStringList{};
}

void TestGridLayout::order() {
    QFETCH(QList<Note>, given);
    QFETCH(QStringList, shown);
    QStringList actual;
    for (const Note& note : GridLayout::sortedNotes(given))
        actual.append(note.body);
    QCOMPARE(actual, shown);
}

// Geometry and sorting need no application object.
QTEST_APPLESS_MAIN(TestGridLayout)
#include "tst_gridlayout.moc"
