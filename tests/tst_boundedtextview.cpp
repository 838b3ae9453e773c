/*
 * Checks a text view that takes back any edit making its text taller than a set bound. Most tests
 * load text with replaceText and rebaseline, which fix the state to return to, then send keys, a
 * paste, a drop or an undo and compare the text, the selection and the number of rejections.
 * Others cover the dictation pointer, typographic quotes and dashes, spelling marks and the
 * correction menu. Each test builds its own view; the clipboard and the appearance override are
 * shared, so tests set the clipboard before pasting and cleanup resets the override.
 */
#include "Appearance.h"
#include "BoundedTextView.h"
#include "CardFonts.h"
#include "SpellChecker.h"
#include "SpellHighlighter.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include "EnchantSpellChecker.h"

namespace {

// A view as the card face configures it, shown so that key events land.
struct Fixture {
    BoundedTextView view;
    int rejected = 0;
    // One entry for each onTextDidChange call, so a rejected edit leaves two: the overflowing
    // text, then the restored one.
    QStringList seenByDelegate;
    Fixture() {
        // frameForTextArea turns the wanted text area into the view's outer frame. Only the size
        // is used, as the view stands alone here.
        view.resize(view.frameForTextArea(QRect(0, 0, 416, 236)).size());
        view.maxVisibleHeight = 236;
        view.onRejectedEdit = [this] { ++rejected; };
        view.onTextDidChange = [this] { seenByDelegate << view.string(); };
        view.show();
        view.setFocus();
    }
    // Lines "1".."n" that fit, set as the owner does and re-baselined.
    void fillLines(int n) {
        QStringList lines;
        for (int i = 1; i <= n; ++i)
            lines << QString::number(i);
        view.replaceText(lines.join(QLatin1Char('\n')));
        // Makes the new text and caret the state that a rejected edit returns to; replaceText
        // alone leaves the old one in place.
        view.rebaseline();
    }
    // How many one-line paragraphs fit under the bound.
    int linesThatFit() {
        // Tries n + 1 lines and returns n at the first overflow. If a line were 25 high, 9 lines
        // (225) would pass the limit of 237 and 10 lines (250) would not, giving 9. The view is
        // left holding the overfull text, since replaceText does not enforce the bound, so callers
        // must fill it again.
        for (int n = 1; n < 100; ++n) {
            fillLines(n + 1);
            if (view.measuredHeight() > view.maxVisibleHeight + 1.0)
                return n;
        }
        // Even 100 lines stayed under the bound; callers that check n > 3 catch this too.
        return -1;
    }
};

// Knows a single misspelling, so the underline test does not depend on the dictionaries installed.
class FakeChecker final : public SpellChecker {
public:
    // Does not affect isMisspelled, which still flags "teh" when this is false. The highlighter
    // therefore has to ask isAvailable itself to leave the word unmarked.
    bool available = true;
    bool isAvailable() const override { return available; }
    bool isMisspelled(const QString& word) const override { return word == QLatin1String("teh"); }
    QStringList suggestions(const QString&) const override { return {QStringLiteral("the")}; }
    void acceptWords(const QStringList&) override {}
};

// Reads the formats on the block's layout, where a syntax highlighter puts its marks; they are not
// part of the document's own character formats. The range must match exactly, with from counted
// from the start of the block.
bool hasSpellUnderline(const QTextBlock& block, int from, int length) {
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        if (range.format.underlineStyle() == QTextCharFormat::SpellCheckUnderline &&
            range.start == from && range.length == length)
            return true;
    }
    return false;
}

} // namespace

class TestBoundedTextView final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs after each test, even one that failed half-way, so a forced appearance cannot leak into
    // the next.
    void cleanup() { AppearanceMonitor::instance().setOverride(std::nullopt); }
    void configuration();
    void trailingLineBreakCountsAsALine();
    void toleranceOfOnePoint_data();
    void toleranceOfOnePoint();
    void typingPastTheBoundIsTakenBack();
    void returnOnTheLastLineIsTakenBack();
    void overflowingPasteIsRejectedWhole();
    void rejectionRestoresTheLatestSelection_data();
    void rejectionRestoresTheLatestSelection();
    void overflowingDropIsRejectedWhole();
    void undoStaysUsableAfterARejection();
    void overflowingUndoAndRedoAreTakenBack();
    void rollbackGoesToTheOwnersText();
    void initialBoundRejectsNothing();
    void delegateHearsEveryEditFirst();
    void microphonePointer();
    void smartQuotesAndDashes_data();
    void smartQuotesAndDashes();
    void misspellingsAreUnderlined();
    void dictionaryLanguages_data();
    void dictionaryLanguages();
    void enchantDictionary();
    void contextMenuOffersCorrections();
};

void TestBoundedTextView::configuration() {
    BoundedTextView view;
    QCOMPARE(view.maxVisibleHeight, std::numeric_limits<double>::max());
    QVERIFY(!view.isDictating());
    QVERIFY(view.lastValidString.isEmpty());
    QCOMPARE(view.lastValidSelection, TextRange{});
    QVERIFY(!view.acceptRichText());
    QVERIFY(view.isUndoRedoEnabled());
    QCOMPARE(view.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // textWidth includes the document margin on both sides. What remains must be the 416 wide text
    // area less the line padding on each side.
    QCOMPARE(view.document()->textWidth() - 2 * view.document()->documentMargin(),
             416.0 - 2 * BoundedTextView::linePadding);
    const QFont font = view.document()->defaultFont();
    // The expected size depends on the font found: 17 with the Baskerville family, 16 with the
    // fallback. Both are pixel sizes turned into points by the screen's resolution, so at 96 dots
    // per inch 16 becomes 12 points and 17 becomes 12.75.
    if (CardFonts::baskervilleFamily().isEmpty()) {
        QCOMPARE(font.pointSizeF(),
                 16 * 72.0 / QGuiApplication::primaryScreen()->logicalDotsPerInchY());
    } else {
        QCOMPARE(font.family(), CardFonts::baskervilleFamily());
        QCOMPARE(font.pointSizeF(),
                 17 * 72.0 / QGuiApplication::primaryScreen()->logicalDotsPerInchY());
    }
}

void TestBoundedTextView::trailingLineBreakCountsAsALine() {
    BoundedTextView view;
    view.replaceText(QStringLiteral("one"));
    const double one = view.measuredHeight();
    view.replaceText(QStringLiteral("one\n"));
    const double two = view.measuredHeight();
    // Without this, two heights of zero would pass the comparison that follows.
    QVERIFY(one > 10);
    QVERIFY(qAbs(two - 2 * one) < 1.0);
    // Long lines wrap at the fixed width instead of widening the text.
    view.replaceText(QString(400, QLatin1Char('m')));
    QVERIFY(view.measuredHeight() > 3 * one);
}

// The excess is how far the text's height lies above the bound. Exactly 1.0 is still accepted and
// 1.001 is not, which pins the comparison as "more than one point over".
void TestBoundedTextView::toleranceOfOnePoint_data() {
    QTest::addColumn<double>("excess");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("below the bound") << -5.0 << true;
    QTest::newRow("at the bound") << 0.0 << true;
    QTest::newRow("exactly one point over") << 1.0 << true;
    QTest::newRow("just above one point over") << 1.001 << false;
    QTest::newRow("a line over") << 20.0 << false;
}

void TestBoundedTextView::toleranceOfOnePoint() {
    QFETCH(double, excess);
    QFETCH(bool, accepted);
    Fixture f;
    f.fillLines(2);
    f.view.moveCursor(QTextCursor::End);
    f.view.rebaseline();
    // Measure the height the edit will produce, then set the bound against it.
    BoundedTextView probe;
    probe.replaceText(QStringLiteral("1\n2\n"));
    // Subtracting the excess places the bound relative to the coming height: with 1.0 the text
    // ends up one point over, with -5.0 five points under.
    f.view.maxVisibleHeight = probe.measuredHeight() - excess;
    QTest::keyClick(&f.view, Qt::Key_Return);
    QCOMPARE(f.view.string(), accepted ? QStringLiteral("1\n2\n") : QStringLiteral("1\n2"));
    QCOMPARE(f.rejected, accepted ? 0 : 1);
}

void TestBoundedTextView::typingPastTheBoundIsTakenBack() {
    Fixture f;
    const int n = f.linesThatFit();
    // Also stops the test when linesThatFit found no limit and returned -1.
    QVERIFY(n > 3);
    f.fillLines(n);
    // Make the last line long enough that one more character wraps it.
    QTextCursor c = f.view.textCursor();
    c.movePosition(QTextCursor::End);
    f.view.setTextCursor(c);
    QString filler;
    // Types until the last line wraps and the edit is rejected. The break comes before filler
    // grows, so filler holds just the accepted letters and can be compared with the text that was
    // kept. The cap of 200 ends the test if no rejection ever comes.
    while (true) {
        const QString before = f.view.string();
        QTest::keyClick(&f.view, Qt::Key_M);
        if (f.rejected)
            break;
        QVERIFY(f.view.string() == before + QLatin1Char('m'));
        QVERIFY(filler.size() < 200);
        filler += QLatin1Char('m');
    }
    QCOMPARE(f.rejected, 1);
    QVERIFY(f.view.string().endsWith(QString::number(n) + filler));
    QCOMPARE(f.view.selectedRange(), (TextRange{f.view.string().size(), 0}));
    QCOMPARE(f.view.lastValidString, f.view.string());
    // The bound of 236 plus the one point of tolerance.
    QVERIFY(f.view.measuredHeight() <= 237.0);
}

void TestBoundedTextView::returnOnTheLastLineIsTakenBack() {
    Fixture f;
    const int n = f.linesThatFit();
    // Needed because linesThatFit leaves one line too many in the view.
    f.fillLines(n);
    const QString full = f.view.string();
    f.view.moveCursor(QTextCursor::End);
    QTest::keyClick(&f.view, Qt::Key_Return);
    QCOMPARE(f.rejected, 1);
    QCOMPARE(f.view.string(), full);
    QCOMPARE(f.view.selectedRange(), (TextRange{full.size(), 0}));
}

void TestBoundedTextView::overflowingPasteIsRejectedWhole() {
    Fixture f;
    f.fillLines(3);
    f.view.setSelectedRange({2, 1}); // "2" selected, which the paste would replace
    f.view.rebaseline();
    QApplication::clipboard()->setText(QStringLiteral("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nm\nn"));
    // Replacing "2" with these 14 lines would give 16 in all. The rejection must bring back the
    // replaced character and its selection, not just drop the pasted text.
    f.view.paste();
    QCOMPARE(f.rejected, 1);
    QCOMPARE(f.view.string(), QStringLiteral("1\n2\n3"));
    QCOMPARE(f.view.selectedRange(), (TextRange{2, 1}));
    // A paste that fits is taken.
    QApplication::clipboard()->setText(QStringLiteral("two"));
    f.view.paste();
    // The paste replaced "2", which shows that the restored selection is a working one and not
    // just a reported range.
    QCOMPARE(f.view.string(), QStringLiteral("1\ntwo\n3"));
    QCOMPARE(f.rejected, 1);
}

enum class Select { ShiftKeys, DoubleClick, ClickAtStart };

// The result is the text after a final "Z" is typed over whatever the rejection restored: in place
// of a selected "world", or at a caret put at the start.
void TestBoundedTextView::rejectionRestoresTheLatestSelection_data() {
    QTest::addColumn<Select>("select");
    QTest::addColumn<QString>("result");
    QTest::newRow("word selected with the keys") << Select::ShiftKeys << QStringLiteral("Hello Z");
    QTest::newRow("word selected with the mouse")
        << Select::DoubleClick << QStringLiteral("Hello Z");
    QTest::newRow("caret moved with the mouse")
        << Select::ClickAtStart << QStringLiteral("ZHello world");
}

// Only the user's own keys, clicks and paste: a selection made after the last
// accepted edit is what a rejected edit gives back.
void TestBoundedTextView::rejectionRestoresTheLatestSelection() {
    QFETCH(Select, select);
    QFETCH(QString, result);
    Fixture f;
    // The last accepted edit leaves the caret at 11, the end of the text. If the rejection went
    // back to that instead of the later selection, the "Z" below would give "Hello worldZ".
    QTest::keyClicks(&f.view, QStringLiteral("Hello world"));
    QWidget* viewport = f.view.viewport();
    switch (select) {
    case Select::ShiftKeys:
        QTest::keyClick(&f.view, Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier);
        break;
    case Select::DoubleClick: {
        QTextCursor in(f.view.document());
        in.setPosition(8); // inside "world"
        const QPoint at = f.view.cursorRect(in).center();
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, at);
        break;
    }
    case Select::ClickAtStart: {
        QTextCursor start(f.view.document());
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier,
                          f.view.cursorRect(start).center() + QPoint(1, 0));
        break;
    }
    }
    // Makes sure the gesture itself worked, so that a later mismatch points at the rollback.
    QCOMPARE(f.view.textCursor().selectedText(),
             select == Select::ClickAtStart ? QString() : QStringLiteral("world"));
    QApplication::clipboard()->setText(QString(40, QLatin1Char('\n')));
    QTest::keyClick(&f.view, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(f.rejected, 1);
    QCOMPARE(f.view.string(), QStringLiteral("Hello world"));
    // Typing shows where the caret or selection really is after the rejection.
    QTest::keyClicks(&f.view, QStringLiteral("Z"));
    QCOMPARE(f.view.string(), result);
    QCOMPARE(f.rejected, 1);
}

void TestBoundedTextView::overflowingDropIsRejectedWhole() {
    Fixture f;
    f.fillLines(2);
    f.view.setSelectedRange({0, 1});
    f.view.rebaseline();
    QMimeData data;
    data.setText(QString(40, QLatin1Char('\n')));
    const QPoint at = f.view.viewport()->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // The events go straight to the viewport, in the order of a real drag: enter first, then drop.
    QApplication::sendEvent(f.view.viewport(), &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.view.viewport(), &drop);
    QCOMPARE(f.rejected, 1);
    QCOMPARE(f.view.string(), QStringLiteral("1\n2"));
    // The drop is aimed at the middle of the view, yet the selection from before it must come
    // back, not a caret at the drop point.
    QCOMPARE(f.view.selectedRange(), (TextRange{0, 1}));
}

void TestBoundedTextView::undoStaysUsableAfterARejection() {
    Fixture f;
    const int n = f.linesThatFit();
    // One line short of full, so that exactly one more line break fits.
    f.fillLines(n - 1);
    f.view.moveCursor(QTextCursor::End);
    QTest::keyClicks(&f.view, QStringLiteral(" abc"));
    const QString typed = f.view.string();
    // Two returns: the first fits, the second overflows.
    QTest::keyClick(&f.view, Qt::Key_Return);
    // The first return has brought the text to n lines; this one and the next would each start
    // line n + 1.
    QTest::keyClick(&f.view, Qt::Key_Return);
    QTest::keyClick(&f.view, Qt::Key_Return);
    QVERIFY(f.rejected >= 1);
    const QString kept = f.view.string();
    QVERIFY(f.view.measuredHeight() <= 237.0);
    // Undo walks back through what was kept, never into the rejected text.
    f.view.undo();
    QVERIFY(f.view.string() != kept);
    QVERIFY(f.view.measuredHeight() <= 237.0);
    while (f.view.document()->isUndoAvailable())
        f.view.undo();
    // Undo ends at the text from fillLines, without the four characters of " abc": a replaceText
    // by the owner is not a step the user can undo.
    QCOMPARE(f.view.string(), typed.left(typed.size() - 4));
    // And redo comes forward again to what was kept.
    while (f.view.document()->isRedoAvailable())
        f.view.redo();
    QCOMPARE(f.view.string(), kept);
}

void TestBoundedTextView::overflowingUndoAndRedoAreTakenBack() {
    Fixture f;
    f.fillLines(1);
    f.view.moveCursor(QTextCursor::End);
    // Pasted after the "1", this gives six lines in a single undo step.
    QApplication::clipboard()->setText(QStringLiteral("\n2\n3\n4\n5\n6"));
    f.view.paste();
    QCOMPARE(f.rejected, 0);
    f.view.selectAll();
    QTest::keyClick(&f.view, Qt::Key_Delete);
    QCOMPARE(f.view.string(), QString());
    // The bound shrinks (a smaller card): undoing the delete would now overflow.
    f.view.maxVisibleHeight = 40;
    QTest::keyClick(&f.view, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(f.rejected, 1);
    QCOMPARE(f.view.string(), QString());
    QCOMPARE(f.view.selectedRange(), TextRange{});
    // The refused undo step is kept, and the undo below succeeds with it once the bound is large
    // again.
    QVERIFY(f.view.document()->isUndoAvailable());

    // The same for a redo that would overflow.
    f.view.maxVisibleHeight = 236;
    f.view.undo(); // back to six lines
    QCOMPARE(f.view.string(), QStringLiteral("1\n2\n3\n4\n5\n6"));
    f.view.undo(); // back to "1"
    QCOMPARE(f.view.string(), QStringLiteral("1"));
    f.view.maxVisibleHeight = 40;
    f.view.setSelectedRange({0, 1});
    // The selection was set by code, so it is recorded here as the one the refused redo must
    // restore.
    f.view.rebaseline();
    f.view.redo();
    QCOMPARE(f.rejected, 2);
    QCOMPARE(f.view.string(), QStringLiteral("1"));
    QCOMPARE(f.view.selectedRange(), (TextRange{0, 1}));
    // Unlike the refused undo above, a refused redo is dropped and cannot be tried again.
    QVERIFY(!f.view.document()->isRedoAvailable());
    // Typing still works and is measured.
    f.view.moveCursor(QTextCursor::End);
    QTest::keyClicks(&f.view, QStringLiteral("x"));
    QCOMPARE(f.view.string(), QStringLiteral("1x"));
}

// The rollback goes to the text of the latest rebaseline. Here that is the second text, whatever
// its wording says, and the first text with its selection {5, 3} is forgotten.
void TestBoundedTextView::rollbackGoesToTheOwnersText() {
    Fixture f;
    f.view.replaceText(QStringLiteral("from the store"));
    f.view.setSelectedRange({5, 3});
    f.view.rebaseline();
    f.view.replaceText(QStringLiteral("partial not rebaselined"));
    f.view.rebaseline();
    QApplication::clipboard()->setText(QString(60, QLatin1Char('\n')));
    f.view.paste();
    QCOMPARE(f.view.string(), QStringLiteral("partial not rebaselined"));
    // A programmatic replacement is not an edit: the delegate never heard of it.
    QCOMPARE(f.seenByDelegate.first(),
             QStringLiteral("partial not rebaselined") + QString(60, QLatin1Char('\n')));
}

// With the default bound, the largest double, no height can overflow. All 500 line breaks stay,
// and the accepted paste also becomes lastValidString.
void TestBoundedTextView::initialBoundRejectsNothing() {
    BoundedTextView view;
    int rejected = 0;
    view.onRejectedEdit = [&] { ++rejected; };
    view.show();
    QApplication::clipboard()->setText(QString(500, QLatin1Char('\n')));
    view.paste();
    QCOMPARE(rejected, 0);
    QCOMPARE(view.string().size(), 500);
    QCOMPARE(view.lastValidString.size(), 500);
}

void TestBoundedTextView::delegateHearsEveryEditFirst() {
    Fixture f;
    const int n = f.linesThatFit();
    f.fillLines(n);
    const QString full = f.view.string();
    f.view.moveCursor(QTextCursor::End);
    // Drops what the set-up may have reported, so the comparison sees just the calls caused by the
    // return.
    f.seenByDelegate.clear();
    QTest::keyClick(&f.view, Qt::Key_Return);
    // The delegate saw the edit before the check, then the restored text.
    QCOMPARE(f.seenByDelegate, (QStringList{full + QLatin1Char('\n'), full}));
    f.seenByDelegate.clear();
    QTest::keyClick(&f.view, Qt::Key_Backspace);
    // An accepted edit is reported once, with no second call for a restored text.
    QCOMPARE(f.seenByDelegate, QStringList{full.chopped(1)});
}

void TestBoundedTextView::microphonePointer() {
    // Forced before the view exists, so the result does not depend on the desktop's own setting.
    AppearanceMonitor::instance().setOverride(Appearance::Dark);
    BoundedTextView view;
    QCOMPARE(view.viewport()->cursor().shape(), Qt::IBeamCursor);
    // Fetches the cursor anew on each call, so a pointer redrawn after the appearance changes is
    // seen.
    auto glyphColour = [&] {
        const QImage image = view.viewport()->cursor().pixmap().toImage();
        // The capsule's middle is solid.
        return image.pixelColor(image.width() / 2, image.height() / 4);
    };
    view.setDictating(true);
    QCOMPARE(view.viewport()->cursor().shape(), Qt::BitmapCursor);
    // The view and its viewport each have their own cursor, and both must show the microphone.
    QCOMPARE(view.cursor().shape(), Qt::BitmapCursor);
    QCOMPARE(glyphColour(), QColor(Qt::white));
    QCOMPARE(view.viewport()->cursor().hotSpot(), QPoint(9, 9));
    // The appearance flips while dictating: the pointer follows at once.
    AppearanceMonitor::instance().setOverride(Appearance::Light);
    QCOMPARE(glyphColour(), QColor(Qt::black));
    view.setDictating(false);
    QCOMPARE(view.viewport()->cursor().shape(), Qt::IBeamCursor);
}

// A quote opens at the start, after a space or after a bracket, and closes after a letter. The
// apostrophe in "don't" is therefore the same character as a closing single quote.
void TestBoundedTextView::smartQuotesAndDashes_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("result");
    QTest::newRow("double quotes") << u"say \"hi\""_qs << u"say \u201Chi\u201D"_qs;
    QTest::newRow("single quotes") << u"'tis 'ok'"_qs << u"\u2018tis \u2018ok\u2019"_qs;
    QTest::newRow("apostrophe") << u"don't"_qs << u"don\u2019t"_qs;
    QTest::newRow("quote after bracket") << u"(\"a\")"_qs << u"(\u201Ca\u201D)"_qs;
    QTest::newRow("em dash") << u"a--b"_qs << u"a\u2014b"_qs;
    QTest::newRow("single hyphen stays") << u"well-known"_qs << u"well-known"_qs;
}

void TestBoundedTextView::smartQuotesAndDashes() {
    QFETCH(QString, typed);
    QFETCH(QString, result);
    Fixture f;
    // Sent key by key, because each replacement depends on the character before it.
    QTest::keyClicks(&f.view, typed);
    QCOMPARE(f.view.string(), result);
    // The state to return to must hold the replaced characters, or a later rejection would bring
    // back the plain ones.
    QCOMPARE(f.view.lastValidString, result);
}

void TestBoundedTextView::misspellingsAreUnderlined() {
    for (bool available : {true, false}) {
        BoundedTextView view;
        auto checker = std::make_shared<FakeChecker>();
        checker->available = available;
        SpellHighlighter highlighter(view.document(), checker);
        // Tells the highlighter where the caret is, so it can leave out the word still being
        // typed.
        highlighter.cursorPosition = [&] { return view.textCursor().position(); };
        view.show();
        view.setFocus();
        QTest::keyClicks(&view, QStringLiteral("I saw teh"));
        const QTextBlock block = view.document()->firstBlock();
        // Not while the word is still being typed...
        QVERIFY(!hasSpellUnderline(block, 6, 3));
        QTest::keyClicks(&view, QStringLiteral(" cat"));
        // ...but once it is done, and only with a dictionary.
        QCOMPARE(hasSpellUnderline(view.document()->firstBlock(), 6, 3), available);
        QVERIFY(!hasSpellUnderline(view.document()->firstBlock(), 0, 1));
    }
}

// The C locale names no real language, so US English stands in. A real locale gets its own
// language first and no US English behind it: British text must not be checked against American
// spelling.
void TestBoundedTextView::dictionaryLanguages_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("first");
    QTest::addColumn<bool>("englishFallback");
    QTest::newRow("C locale") << QLocale::c() << QStringLiteral("en_US") << true;
    QTest::newRow("British English")
        << QLocale(QStringLiteral("en_GB")) << QStringLiteral("en_GB") << false;
    QTest::newRow("German") << QLocale(QStringLiteral("de_DE")) << QStringLiteral("de_DE") << false;
}

void TestBoundedTextView::dictionaryLanguages() {
    QFETCH(QLocale, locale);
    QFETCH(QString, first);
    QFETCH(bool, englishFallback);
    const QStringList languages = EnchantSpellChecker::preferredLanguages(locale);
    QCOMPARE(languages.value(0), first);
    QCOMPARE(languages.contains(QStringLiteral("en_US")), englishFallback);
}

void TestBoundedTextView::enchantDictionary() {
    EnchantSpellChecker none(QStringList{QStringLiteral("xx_NOPE")});
    QVERIFY(!none.isAvailable());
    // With no dictionary, even a nonsense word passes: nothing is marked rather than everything.
    QVERIFY(!none.isMisspelled(QStringLiteral("qwzzkx")));
    // The languages are tried in order, so the one without a dictionary is passed over and
    // language() reports the one in use.
    EnchantSpellChecker english(QStringList{QStringLiteral("xx_NOPE"), QStringLiteral("en_US")});
    if (!english.isAvailable())
        QSKIP("no US English dictionary installed");
    QCOMPARE(english.language(), QStringLiteral("en_US"));
    QVERIFY(english.isMisspelled(QStringLiteral("recieve")));
    QVERIFY(english.suggestions(QStringLiteral("recieve")).contains(QStringLiteral("receive")));
    QVERIFY(!english.isMisspelled(QStringLiteral("receive")));
    // Flagged first, so that the check after acceptWords proves the call made the difference.
    QVERIFY(english.isMisspelled(QStringLiteral("Cardwick")));
    english.acceptWords({QStringLiteral("Cardwick")});
    QVERIFY(!english.isMisspelled(QStringLiteral("Cardwick")));
    // Non-ASCII words travel as UTF-8 both ways.
    QVERIFY(english.suggestions(QStringLiteral("caf\u00e9s")).contains(QStringLiteral("cafes")));
    // Dictionaries differ on whether they know this word. Either outcome passes, but if it is
    // flagged the plain spelling must be among the suggestions.
    QVERIFY(
        !english.isMisspelled(QStringLiteral("fianc\u00e9e")) ||
        english.suggestions(QStringLiteral("fianc\u00e9e")).contains(QStringLiteral("fiancee")));
}

void TestBoundedTextView::contextMenuOffersCorrections() {
    if (!SpellChecker::system()->isAvailable())
        QSKIP("no spelling dictionary installed");
    Fixture f;
    f.view.replaceText(QStringLiteral("I saw recieve cat"));
    f.view.rebaseline();
    QTextCursor at(f.view.document());
    // Inside "recieve", which covers positions 6 to 12.
    at.setPosition(8);
    const QPoint pos = f.view.cursorRect(at).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, f.view.viewport()->mapToGlobal(pos));
    QCoreApplication::sendEvent(f.view.viewport(), &event);
    QMenu* menu = nullptr;
    // Gets here only if the handler returns with the menu still open; a menu run in its own
    // blocking loop would hold up sendEvent above.
    QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())));
    // value(0) gives a null pointer for an empty menu, which the next check reports instead of
    // crashing.
    QAction* first = menu->actions().value(0);
    QVERIFY(first);
    QCOMPARE(first->text(), QStringLiteral("receive"));
    first->trigger();
    // Triggering an action from code does not dismiss the popup, so it is closed by hand.
    menu->close();
    QCOMPARE(f.view.string(), QStringLiteral("I saw receive cat"));
    // The correction went through the check like any edit.
    QCOMPARE(f.view.lastValidString, f.view.string());
    QCOMPARE(f.seenByDelegate.last(), f.view.string());
}

// Supplies a main that creates the application object, which the widgets, the clipboard and the
// popup menu need before the first test runs.
QTEST_MAIN(TestBoundedTextView)
#include "tst_boundedtextview.moc"
