// The cost of one keystroke on a full card: the key event, the layout and the
// height check (and, when rejected, the rollback), against a plain QTextEdit
// with the same font and width.
#include "BoundedTextView.h"
#include "CardContentView.h"
#include "SpellHighlighter.h"

#include <QApplication>
#include <QTest>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

const QString prose =
    QStringLiteral("Call the framer about the print before noon on Thursday, and ask whether the "
                   "brass hinges came in. ");

// Fills the view to just under the bound and puts the caret in the middle.
// `set` replaces the text without it counting as an edit.
void fill(QTextEdit& edit, const std::function<void(const QString&)>& set,
          const std::function<double()>& height, double bound) {
    QString text;
    for (;;) {
        const QString next = text + prose;
        set(next);
        if (height() > bound - 20)
            break;
        text = next;
    }
    set(text);
    QTextCursor c = edit.textCursor();
    c.setPosition(int(text.size() / 2));
    edit.setTextCursor(c);
}

void keystrokes(benchmark::State& state, QTextEdit& edit) {
    edit.show();
    edit.setFocus();
    for (auto _ : state) {
        QTest::keyClick(&edit, Qt::Key_A);
        QTest::keyClick(&edit, Qt::Key_Backspace);
    }
    state.SetItemsProcessed(state.iterations() * 2);
    state.counters["us_per_keystroke"] = benchmark::Counter(
        double(state.iterations() * 2), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BoundedKeystroke(benchmark::State& state) {
    CardContentView face;
    BoundedTextView& view = *face.textView();
    fill(
        view, [&](const QString& t) { view.replaceText(t); }, [&] { return view.measuredHeight(); },
        view.maxVisibleHeight);
    view.rebaseline();
    face.show();
    keystrokes(state, view);
}

// The same without spell checking, to tell its share.
void BM_BoundedKeystrokeNoSpelling(benchmark::State& state) {
    CardContentView face;
    BoundedTextView& view = *face.textView();
    view.spellHighlighter()->setDocument(nullptr);
    fill(
        view, [&](const QString& t) { view.replaceText(t); }, [&] { return view.measuredHeight(); },
        view.maxVisibleHeight);
    view.rebaseline();
    face.show();
    keystrokes(state, view);
}

// A plain QTextEdit set up as the card's text: its font, width and bound,
// filled to the same height.
void preparePlainEdit(QTextEdit& edit) {
    edit.setAcceptRichText(false);
    edit.setFont(BoundedTextView().font());
    edit.document()->setDocumentMargin(0);
    edit.setLineWrapMode(QTextEdit::FixedPixelWidth);
    edit.setLineWrapColumnOrWidth(406);
    edit.resize(416, 236);
    fill(
        edit, [&](const QString& t) { edit.setPlainText(t); },
        [&] { return edit.document()->size().height(); }, 236);
}

void BM_PlainQTextEditKeystroke(benchmark::State& state) {
    QTextEdit edit;
    preparePlainEdit(edit);
    keystrokes(state, edit);
}

// The card (with spelling) and the plain QTextEdit above, a keystroke on
// each in turn, so that the load of a shared machine falls on both alike.
// "ratio" is the card's time over the plain one's.
void BM_KeystrokeBesidePlainQTextEdit(benchmark::State& state) {
    CardContentView face;
    BoundedTextView& view = *face.textView();
    fill(
        view, [&](const QString& t) { view.replaceText(t); }, [&] { return view.measuredHeight(); },
        view.maxVisibleHeight);
    view.rebaseline();
    face.show();

    QTextEdit edit;
    preparePlainEdit(edit);
    edit.show();

    using Clock = std::chrono::steady_clock;
    Clock::duration card{}, plain{};
    const auto type = [](QTextEdit& target, Clock::duration& total) {
        target.setFocus();
        const Clock::time_point start = Clock::now();
        QTest::keyClick(&target, Qt::Key_A);
        QTest::keyClick(&target, Qt::Key_Backspace);
        total += Clock::now() - start;
    };
    for (auto _ : state) {
        type(view, card);
        type(edit, plain);
    }
    const double keystrokes = double(state.iterations() * 2);
    const auto us = [keystrokes](Clock::duration d) {
        return std::chrono::duration<double, std::micro>(d).count() / keystrokes;
    };
    state.counters["card_us"] = us(card);
    state.counters["plain_us"] = us(plain);
    state.counters["ratio"] = us(card) / us(plain);
}

// Only the check itself: force layout of the whole text and measure it.
void BM_EditCheckOnly(benchmark::State& state) {
    CardContentView face;
    BoundedTextView& view = *face.textView();
    fill(
        view, [&](const QString& t) { view.replaceText(t); }, [&] { return view.measuredHeight(); },
        view.maxVisibleHeight);
    view.rebaseline();
    for (auto _ : state) {
        view.document()->markContentsDirty(0, view.document()->characterCount());
        benchmark::DoNotOptimize(view.measuredHeight());
    }
}

void BM_RejectedKeystroke(benchmark::State& state) {
    CardContentView face;
    BoundedTextView& view = *face.textView();
    fill(
        view, [&](const QString& t) { view.replaceText(t); }, [&] { return view.measuredHeight(); },
        view.maxVisibleHeight);
    // Now exactly full: one more line break always overflows.
    while (view.measuredHeight() <= view.maxVisibleHeight + 1.0 - 18)
        view.replaceText(view.string() + QLatin1Char('\n'));
    view.moveCursor(QTextCursor::End);
    view.rebaseline();
    int rejected = 0;
    view.onRejectedEdit = [&] { ++rejected; };
    face.show();
    view.setFocus();
    for (auto _ : state)
        QTest::keyClick(&view, Qt::Key_Return);
    state.counters["rejected"] = double(rejected) / double(state.iterations());
}

} // namespace

BENCHMARK(BM_BoundedKeystroke)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoundedKeystrokeNoSpelling)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainQTextEditKeystroke)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeystrokeBesidePlainQTextEdit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EditCheckOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RejectedKeystroke)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
