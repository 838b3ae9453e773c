/*
 * Drives a real CardController, with its panel, text view and grid, by key events and direct
 * calls, and checks what is then on the card, in the toast and in the NoteStore. init() builds an
 * emptied store in a temporary folder before a test or data row runs, and cleanup() takes it down
 * again. Time is moved by hand: m_now is the clock that the store and the controller read, and
 * m_animations carries the toast, the grid fade and the shake forward. FakeDictation lets a test
 * decide which words are recognised and when. A typical test summons the card, types or dictates,
 * leaves the card, advances the animations and then compares card and store.
 */
#include "BoundedTextView.h"
#include "CardContentView.h"
#include "CardController.h"
#include "CardPanel.h"
#include "GlobalShortcut.h"
#include "GridContentView.h"
#include "ManualAnimationDriver.h"
#include "NoteStore.h"
#include "NoteThumbView.h"
#include "PinIndicator.h"
#include "RootContainer.h"
#include "ToastView.h"
#include "UserDefaults.h"
#include "window/NullWindowSystem.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace {

// Stands in for the speech engine: the test says what was recognised.
class FakeDictation final : public DictationSource {
public:
    void start() override {
        ++starts;
        running = true;
        // Drops the previous recording's words, so a stop() with nothing heard in between returns
        // an empty string.
        recognised.clear();
    }
    QString stop() override {
        ++stops;
        running = false;
        // Copied at the release, so finishLate() still reaches the callback that was in place
        // then, even if a new recording has started since.
        finishing = onFinalResult;
        return recognised;
    }
    // Replaces the text instead of adding to it, as a partial result holds everything said so far:
    // "hello" and then "hello world" leaves "hello world". It does not look at `running`, so a
    // test can also send words after stop() or without a start(), which the controller then has to
    // drop.
    void hear(const QString& text) {
        recognised = text;
        if (onPartialResult)
            onPartialResult(text);
    }
    // The engine catches up, after stop(), with the words said before it.
    void finishLate(const QString& text) {
        // Emptied before the call, so one stop() gives at most one late result; a second call
        // without a new stop() does nothing.
        if (auto final = std::exchange(finishing, nullptr))
            final(text);
    }

    // Counted, not flagged, so that a start repeated while Alt is still held would show up as 2.
    int starts = 0;
    int stops = 0;
    bool running = false;
    QString recognised;
    // Filled by stop() and emptied by finishLate().
    std::function<void(const QString&)> finishing;
};

// The toast sequence: fade in, hold, fade out.
constexpr int toastMs = 140 + 420 + 200;
// Advancing by this much completes the fade between card and grid, after which the text view has
// the keyboard.
constexpr int gridFadeMs = 200;

} // namespace

// The store, the settings, the folder and the controller are new for each test. The animation
// driver, the other window, the window system and m_now live as long as this object, so m_now goes
// on growing from test to test and a test should compare with it, not with a fixed time.
class TestCardController final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void typingWritesTheStoreFromTheFirstNonBlankCharacter();
    void keep_data();
    void keep();
    void keepShowsTheToastThenHidesAndResets();
    void discard_data();
    void discard();
    void keepingAnErasedLoadedNoteDeletesIt();
    void pinNeedsANote();
    void welcomeCardOpensOnceAndEscapeLeavesItAlone();
    void keepingANoteThatVanishedStoresItAgain();
    void keepSaysWhenTheNoteIsNotSaved();
    void summonDuringTheToastKeepsTheNewCard();
    void theCardTakesNoTextDuringTheToast();
    void summonWhileShown();

    void enteringTheGridWritesButDoesNotTidy();
    void enteringTheGridPurgesExpiredNotes();
    void leavingTheGrid_data();
    void leavingTheGrid();
    void gridDeleteAndPin();
    void keysInGridMode();

    void dictation_data();
    void dictation();
    void dictationThatOutgrowsTheCardFallsBack();
    void resultsAfterStopOrOnAnotherCardAreDropped();
    void wordsRecognisedAfterTheReleaseAreKept_data();
    void wordsRecognisedAfterTheReleaseAreKept();
    void modifiersOtherThanAltLeaveDictationAlone();

    void callbacksDoNothingOnceTheControllerIsGone();

private:
    void makeController();
    void summon();
    void type(const QString& text);
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void pressAlt(bool down);
    // A note created and last edited `age` seconds ago.
    NoteID storeNote(const QString& body, Timestamp age, bool pinned = false);
    void openInGrid(const NoteID& id);
    // Runs the toast sequence to its end.
    void waitUntilHidden();

    // Asked of the controller at each use, because makeController() replaces the controller and
    // its views with it.
    BoundedTextView* text() const { return m_controller->content()->textView(); }
    QString cardText() const { return text()->string(); }
    std::optional<NoteID> activeThumb() const;
    NoteThumbView* thumbFor(const NoteID& id) const;
    // Stays true while the toast plays, since the panel hides at the end of the sequence.
    // isDismissing() tells a card in use from one on its way out.
    bool panelShown() const { return m_controller->panel()->isVisible(); }

    // Not handed to the controller, yet its advance() is what moves the controller's animations in
    // these tests.
    ManualAnimationDriver m_animations;
    // Plays the part of another program's window: activating it takes the keyboard away from the
    // card.
    QWidget m_otherWindow;
    std::unique_ptr<QTemporaryDir> m_dir;
    // In seconds. The store and the controller both read it through a lambda, so a change takes
    // effect at their next look at the clock.
    Timestamp m_now = 1'800'000'000;
    std::unique_ptr<NoteStore> m_store;
    std::unique_ptr<UserDefaults> m_defaults;
    NullWindowSystem m_windowSystem;
    std::unique_ptr<CardController> m_controller;
    // Points into the object that was moved into the controller, so it must not be used once
    // m_controller has been reset.
    FakeDictation* m_dictation = nullptr;
};

void TestCardController::init() {
    m_otherWindow.resize(200, 100);
    m_otherWindow.show();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    StoreEnvironment env;
    env.dataHome = m_dir->filePath(u"data"_s);
    // Both folders are the same one inside the temporary directory, which keeps the tests' notes
    // apart from the user's own.
    env.libraryHome = env.dataHome;
    env.cloudContainerID = u"iCloud.test"_s;
    env.clock = [this] { return m_now; };
    // A store past its first run: the welcome note deleted, nothing pending.
    m_store = std::make_unique<NoteStore>(env);
    // Deleted a second after it was written, as a user would: a deletion at
    // the very time of the note's last edit does not outrank the edit, and
    // the delayed save would bring the note back from the file.
    m_now += 1;
    // Takes the first note again in each round, so the store ends up empty however many notes a
    // first run puts there.
    while (!m_store->notes().isEmpty()) {
        const NoteID id = m_store->notes().first().id; // a copy: the list changes
        m_store->deleteNote(id);
    }
    // A pending identifier makes showFreshCard() open the welcome note; with none, the tests start
    // from a blank card.
    m_store->setPendingWelcomeID(std::nullopt);
    m_defaults = std::make_unique<UserDefaults>(m_dir->filePath(u"config"_s));
    makeController();
}

void TestCardController::makeController() {
    auto dictation = std::make_unique<FakeDictation>();
    // Fetched before the move below, which leaves the local pointer empty.
    m_dictation = dictation.get();
    m_controller =
        std::make_unique<CardController>(*m_store, *m_defaults, m_windowSystem,
                                         std::move(dictation), nullptr, [this] { return m_now; });
}

// The order matters: the controller goes first because it works on the store and the settings, and
// the folder goes last because the store writes its file there. Resetting an empty pointer does
// nothing, so this also works after an init() that stopped half-way.
void TestCardController::cleanup() {
    m_controller.reset();
    m_defaults.reset();
    m_store.reset();
    m_dir.reset();
}

// Brings up the card and waits until it can be typed on. It also serves during a toast, or when
// the shown card has lost the keyboard. It must not be called on a shown card that has the
// keyboard in card mode: toggleSummon() would then keep that card and dismiss it.
void TestCardController::summon() {
    // Summoned from another program's window, as it is in use.
    if (!panelShown()) {
        m_otherWindow.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&m_otherWindow));
    }
    m_controller->toggleSummon();
    QVERIFY(panelShown());
    QVERIFY(QTest::qWaitForWindowActive(m_controller->panel()));
    // Polled, because the text view may get the focus a moment after its window becomes active.
    QTRY_VERIFY(text()->hasFocus());
}

// Sends line breaks and tabs as the Return and Tab keys, so they pass through the same key
// handling as a user's. The keys go straight to the text view, whichever widget has the focus.
void TestCardController::type(const QString& s) {
    for (const QChar c : s) {
        if (c == u'\n')
            QTest::keyClick(text(), Qt::Key_Return);
        else if (c == u'\t')
            QTest::keyClick(text(), Qt::Key_Tab);
        else
            QTest::keyClicks(text(), QString(c));
    }
}

// Sends the key to the widget that has the focus, as the desktop would, which lets the same call
// test the card, the grid and a card under the toast. With no focused widget the panel gets it.
void TestCardController::press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QWidget* target =
        QApplication::focusWidget() ? QApplication::focusWidget() : m_controller->panel();
    QTest::keyClick(target, key, modifiers);
}

// The modifiers are those held just before the event: none when Alt goes down, Alt when it comes
// up. The event goes to the text view even if that has no focus, which is how the tests show that
// Alt is ignored during the toast and in the grid. sendEvent() delivers at once, so the effect can
// be checked on the next line.
void TestCardController::pressAlt(bool down) {
    QKeyEvent event(down ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_Alt,
                    down ? Qt::NoModifier : Qt::AltModifier);
    QApplication::sendEvent(text(), &event);
}

// The store makes the note, and a changed copy then replaces it, which lets a test date it back:
// an age of 8 * 86400 gives a note last edited eight days before m_now.
NoteID TestCardController::storeNote(const QString& body, Timestamp age, bool pinned) {
    const NoteID id = m_store->newNote();
    Note note = m_store->note(id).value();
    note.body = body;
    note.createdAt = m_now - age;
    note.lastEditedAt = m_now - age;
    note.isPinned = pinned;
    m_store->setNote(m_store->indexOf(id), note);
    return id;
}

// Loads a stored note onto the card the way a user does: through the grid.
void TestCardController::openInGrid(const NoteID& id) {
    // The card must already be summoned. The mode changes at the click, but the text view has the
    // focus only after the fade, so the animation is run to its end before the focus is checked.
    m_controller->enterGridMode();
    m_controller->grid()->onThumbClick(id);
    QCOMPARE(m_controller->mode(), CardMode::card);
    m_animations.advance(gridFadeMs);
    QVERIFY(text()->hasFocus());
}

void TestCardController::waitUntilHidden() {
    // The sequence lasts 140 + 420 + 200 = 760 ms; the 20 ms more carry it past the end. When
    // there was no toast this just confirms that the panel is hidden.
    m_animations.advance(toastMs + 20);
    QVERIFY(!panelShown());
}

// Empty when no thumbnail is marked active.
std::optional<NoteID> TestCardController::activeThumb() const {
    std::optional<NoteID> active;
    for (NoteThumbView* thumb : m_controller->grid()->thumbs()) {
        if (thumb->isActive()) {
            // QVERIFY2 leaves by a plain return, which does not compile in a function that returns
            // a value, so it gets a lambda of its own. A failure is recorded and the loop goes on.
            [&] { QVERIFY2(!active, "two thumbnails marked active"); }();
            active = thumb->note()->id;
        }
    }
    return active;
}

// Null when no thumbnail shows that note. A thumbnail may hold no note, so that is checked before
// its identifier is read.
NoteThumbView* TestCardController::thumbFor(const NoteID& id) const {
    for (NoteThumbView* thumb : m_controller->grid()->thumbs())
        if (thumb->note() && thumb->note()->id == id)
            return thumb;
    return nullptr;
}

void TestCardController::typingWritesTheStoreFromTheFirstNonBlankCharacter() {
    summon();
    type(u"  \n"_s);
    // Two spaces and a line break are on the card by now, yet blanks alone make no note.
    QVERIFY(m_store->notes().isEmpty());
    QVERIFY(!m_controller->activeNoteID());

    // The clock moves before each letter, so the edit time shows which letter was the last to
    // reach the store.
    m_now += 5;
    type(u"a"_s);
    QCOMPARE(m_store->notes().size(), 1);
    const Note first = m_store->notes().first();
    // The note takes the whole card, including the blanks typed before it existed.
    QCOMPARE(first.body, u"  \na"_s);
    QCOMPARE(first.lastEditedAt, m_now);
    QCOMPARE(m_controller->activeNoteID(), std::optional(first.id));
    QVERIFY(m_controller->activeNoteIsNew());

    m_now += 5;
    type(u"b"_s);
    QCOMPARE(m_store->notes().size(), 1);
    // Later letters go to the same note: the identifier stays while the text and the edit time
    // change.
    QCOMPARE(m_store->notes().first().id, first.id);
    QCOMPARE(m_store->notes().first().body, u"  \nab"_s);
    QCOMPARE(m_store->notes().first().lastEditedAt, m_now);
}

// An empty `toast` means that the card closes at once; `notes` is the size of the store
// afterwards.
void TestCardController::keep_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("toast");
    QTest::addColumn<int>("notes");
    QTest::newRow("nothing") << QString() << QString() << 0;
    QTest::newRow("blanks only") << u"  \n\t "_s << QString() << 0;
    QTest::newRow("text") << u"call Ann"_s << u"Note saved"_s << 1;
}

void TestCardController::keep() {
    QFETCH(QString, typed);
    QFETCH(QString, toast);
    QFETCH(int, notes);
    summon();
    type(typed);
    press(Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(m_controller->isDismissing(), !toast.isEmpty());
    if (toast.isEmpty())
        QVERIFY(!panelShown()); // at once, with no toast
    else
        QCOMPARE(m_controller->toast()->text(), toast);
    QCOMPARE(m_store->notes().size(), notes);
    // The card is already blank and without a note while the toast is still playing, so the kept
    // text cannot be changed any more.
    QVERIFY(!m_controller->activeNoteID());
    QCOMPARE(cardText(), QString());
    waitUntilHidden();
}

void TestCardController::keepShowsTheToastThenHidesAndResets() {
    summon();
    type(u"x"_s);
    m_controller->commitAndDismiss();
    QVERIFY(panelShown());
    RootContainer* root = m_controller->root();
    // Half-way through the hold the message is fully in and the face is out.
    m_animations.advance(140 + 210);
    QCOMPARE(root->viewOpacity(m_controller->toast()), 1.0);
    QCOMPARE(root->viewOpacity(m_controller->content()), 0.0);
    // The window itself stays solid through the hold; it fades together with the message
    // afterwards.
    QCOMPARE(m_controller->panel()->cardOpacity(), 1.0);
    // Near the end of the fade-out the message and the window are on their
    // way out together.
    m_animations.advance(400);
    QVERIFY(panelShown());
    // 350 + 400 is 750 ms, inside the fade-out that runs from 560 to 760 ms, so both values must
    // lie strictly between 0 and 1.
    const qreal toast = root->viewOpacity(m_controller->toast());
    QVERIFY(toast > 0.0 && toast < 1.0);
    const qreal window = m_controller->panel()->cardOpacity();
    QVERIFY(window > 0.0 && window < 1.0);
    // Gone 0.76 s after the keep, and left reset for the next summon.
    m_animations.advance(40);
    // 790 ms in all, past the end at 760 ms.
    QVERIFY(!panelShown());
    QVERIFY(!m_controller->isDismissing());
    QCOMPARE(m_controller->panel()->cardOpacity(), 1.0);
    QCOMPARE(root->viewOpacity(m_controller->toast()), 0.0);
    QCOMPARE(root->viewOpacity(m_controller->content()), 1.0);
    QVERIFY(!m_controller->content()->isHidden());

    summon();
    QVERIFY(!m_controller->isDismissing());
    QCOMPARE(root->viewOpacity(m_controller->content()), 1.0);
}

// `loaded` opens the stored note "milk" before typing, and `backspaceAll` then deletes the typed
// characters one by one. Text changed back to what was loaded counts as unchanged and gives no
// toast.
void TestCardController::discard_data() {
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("backspaceAll");
    QTest::addColumn<QString>("toast");
    QTest::newRow("new, nothing typed") << false << QString() << false << QString();
    QTest::newRow("new, blanks") << false << u"  "_s << false << QString();
    QTest::newRow("new, text") << false << u"gone"_s << false << u"Note discarded"_s;
    QTest::newRow("loaded, unchanged") << true << QString() << false << QString();
    QTest::newRow("loaded, changed") << true << u" more"_s << false << u"Changes discarded"_s;
    QTest::newRow("loaded, changed and changed back") << true << u"x"_s << true << QString();
}

// Escape puts a changed note back as it was loaded, with its old edit time as well as its old
// text, so the discarded change leaves no trace on it. The note of a new card is deleted.
void TestCardController::discard() {
    QFETCH(bool, loaded);
    QFETCH(QString, typed);
    QFETCH(bool, backspaceAll);
    QFETCH(QString, toast);

    const NoteID old = storeNote(u"milk"_s, 1000);
    const Timestamp loadedEdit = m_store->note(old).value().lastEditedAt;
    summon();
    if (loaded)
        openInGrid(old);
    // Moves the clock on, so an edit made now has another time than the one the note was loaded
    // with.
    m_now += 60;
    type(typed);
    if (backspaceAll) {
        for (qsizetype i = 0; i < typed.size(); ++i)
            press(Qt::Key_Backspace);
        QCOMPARE(cardText(), u"milk"_s);
    }
    const std::optional<NoteID> active = m_controller->activeNoteID();
    // Read before Escape, because a new card's note is gone afterwards. The 0 serves the rows
    // where the card has no note.
    const Timestamp editedBeforeDiscard =
        active ? m_store->note(*active).value().lastEditedAt : Timestamp(0);
    press(Qt::Key_Escape);

    QCOMPARE(m_controller->isDismissing(), !toast.isEmpty());
    if (!toast.isEmpty())
        QCOMPARE(m_controller->toast()->text(), toast);
    QVERIFY(!m_controller->activeNoteID());
    QCOMPARE(cardText(), QString());
    // In the rows with a new card, "milk" is a bystander and must come through unchanged.
    const Note kept = m_store->note(old).value();
    QCOMPARE(kept.body, u"milk"_s);
    if (backspaceAll) // changed back: nothing reverted, the last edit's time stays
        QCOMPARE(kept.lastEditedAt, editedBeforeDiscard);
    else
        QCOMPARE(kept.lastEditedAt, loadedEdit);
    QCOMPARE(m_store->notes().size(), 1);
    if (!loaded && active) {
        // A new card's note leaves a tombstone behind.
        QVERIFY(std::any_of(m_store->tombstones().begin(), m_store->tombstones().end(),
                            [&](const Tombstone& t) { return t.id == *active; }));
    }
    waitUntilHidden();
}

void TestCardController::keepingAnErasedLoadedNoteDeletesIt() {
    const NoteID id = storeNote(u"abc"_s, 1000);
    summon();
    openInGrid(id);
    QTest::keyClick(text(), Qt::Key_A, Qt::ControlModifier);
    press(Qt::Key_Backspace);
    // A space is left on the card on purpose: blank text counts as erased, just as no text does,
    // so keeping the card deletes the note without a toast.
    type(u" "_s);
    press(Qt::Key_Return, Qt::ControlModifier);
    QVERIFY(!m_controller->isDismissing());
    QVERIFY(!panelShown());
    QVERIFY(!m_store->note(id));
}

void TestCardController::pinNeedsANote() {
    summon();
    press(Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    // The pin keys on a blank card do not create a note to be pinned.
    QVERIFY(m_store->notes().isEmpty());
    QVERIFY(!!m_controller->content()->pinIndicator()->isHidden());

    type(u"p"_s);
    // Alt is held on top of the usual keys: the pin is still set, and no letter lands on the card.
    press(Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    QCOMPARE(cardText(), u"p"_s);
    QVERIFY(m_store->notes().first().isPinned);
    QVERIFY(!m_controller->content()->pinIndicator()->isHidden());
    QVERIFY(panelShown()); // pinning neither dismisses nor toasts
    QVERIFY(!m_controller->isDismissing());

    m_controller->togglePinOnActive();
    QVERIFY(!m_store->notes().first().isPinned);
    QVERIFY(!!m_controller->content()->pinIndicator()->isHidden());
}

void TestCardController::welcomeCardOpensOnceAndEscapeLeavesItAlone() {
    m_store->restoreWelcomeNote();
    const Note welcome = m_store->notes().first();
    // Puts back by hand what init() cleared, so the store looks as it does after a first run.
    m_store->setPendingWelcomeID(welcome.id);

    m_controller->showFreshCard();
    QVERIFY(panelShown());
    QVERIFY(QTest::qWaitForWindowActive(m_controller->panel()));
    QCOMPARE(cardText(), NoteStore::welcomeText());
    QVERIFY(!m_controller->content()->pinIndicator()->isHidden());
    // Cleared as the card opens, so the next summon brings a blank card.
    QVERIFY(!m_store->pendingWelcomeID());

    press(Qt::Key_Escape);
    // Nothing was changed, so Escape closes the card with no toast and must leave every compared
    // part of the note alone.
    QVERIFY(!m_controller->isDismissing());
    QVERIFY(!panelShown());
    QCOMPARE(m_store->note(welcome.id).value(), welcome);

    summon();
    QCOMPARE(cardText(), QString());
    QVERIFY(!m_controller->activeNoteID());
}

// The note went away (a merge, the grid) while its text was on the card.
void TestCardController::keepingANoteThatVanishedStoresItAgain() {
    summon();
    type(u"draft"_s);
    const NoteID first = *m_controller->activeNoteID();
    m_store->deleteNote(first);
    type(u" two"_s); // has no note to go to
    QVERIFY(m_store->notes().isEmpty());

    m_controller->commitAndDismiss();
    // The whole card goes into a new note with a new identifier; the deleted one is not brought
    // back.
    QCOMPARE(m_store->notes().size(), 1);
    QCOMPARE(m_store->notes().first().body, u"draft two"_s);
    QVERIFY(m_store->notes().first().id != first);
    QCOMPARE(m_controller->toast()->text(), u"Note saved"_s);
    waitUntilHidden();
}

void TestCardController::keepSaysWhenTheNoteIsNotSaved() {
    summon();
    type(u"call Ann"_s);
    // A file size limit fails the write even for root, as a full disk would.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &previous) == 0);
    rlimit limited = previous;
    // Lowers the soft limit alone, so it can be raised again afterwards. With SIGXFSZ ignored,
    // writing past 4 bytes returns an error where it would otherwise end the process.
    limited.rlim_cur = 4;
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &limited) == 0);
    // The warning is expected: the test also fails if it does not come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"cannot write .*notes.json"_s));
    m_controller->commitAndDismiss();
    ::setrlimit(RLIMIT_FSIZE, &previous);
    // The limit and the handler are restored before the checks, since a failed check returns from
    // the test and the limit would stay on for the rest of the process.
    std::signal(SIGXFSZ, previousHandler);
    QCOMPARE(m_controller->toast()->text(), u"Not saved: the file is too large for the disk"_s);
    QCOMPARE(m_store->health().state, StoreHealth::State::WriteFailed);
    waitUntilHidden();
}

void TestCardController::summonDuringTheToastKeepsTheNewCard() {
    summon();
    type(u"first"_s);
    m_controller->commitAndDismiss();
    QVERIFY(m_controller->isDismissing());
    // 300 ms is within the hold, which runs from 140 to 560 ms.
    m_animations.advance(300);
    summon();
    QVERIFY(!m_controller->isDismissing());
    // Well past the end of the stopped sequence: the new card is still there.
    m_animations.advance(1200);
    QVERIFY(panelShown());
    QCOMPARE(m_controller->panel()->windowOpacity(), 1.0);
    QCOMPARE(m_controller->root()->viewOpacity(m_controller->content()), 1.0);
    QCOMPARE(m_controller->root()->viewOpacity(m_controller->toast()), 0.0);
    type(u"second"_s);
    // "first" was stored by the keep, and "second" belongs to the card that replaced it.
    QCOMPARE(m_store->notes().size(), 2);
}

void TestCardController::theCardTakesNoTextDuringTheToast() {
    summon();
    type(u"kept"_s);
    press(Qt::Key_Return, Qt::ControlModifier);
    QVERIFY(m_controller->isDismissing());
    m_animations.advance(300);
    // Typed, pasted or dictated while the message shows: none of it reaches
    // a card that is on its way out.
    press(Qt::Key_Z);
    press(Qt::Key_Return);
    QApplication::clipboard()->setText(u"pasted"_s);
    press(Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(cardText(), QString());
    QCOMPARE(m_store->notes().size(), 1);
    pressAlt(true);
    m_dictation->hear(u"spoken"_s);
    pressAlt(false);
    // Alt did not even start a recording, so hear() had nothing to add to.
    QCOMPARE(m_dictation->starts, 0);
    QCOMPARE(cardText(), QString());
    waitUntilHidden();
    QCOMPARE(m_store->notes().size(), 1);
    QCOMPARE(m_store->notes().first().body, u"kept"_s);

    // The next summon gets the keyboard back on a blank card.
    summon();
    QCOMPARE(cardText(), QString());
    type(u"next"_s);
    QCOMPARE(m_store->notes().size(), 2);

    // Escape during the toast still ends the sequence, and the summon still
    // restarts it with a fresh card.
    press(Qt::Key_Escape);
    QVERIFY(m_controller->isDismissing());
    m_animations.advance(300);
    // A second Escape hides the panel at once; the remaining 460 ms of the toast are not waited
    // for.
    press(Qt::Key_Escape);
    QVERIFY(!panelShown());
    summon();
    QVERIFY(!m_controller->isDismissing());
    QVERIFY(text()->hasFocus());
}

void TestCardController::summonWhileShown() {
    summon();
    type(u"kept by summon"_s);
    // Visible with the keyboard in card mode: the summon keeps the card.
    m_controller->toggleSummon();
    QVERIFY(m_controller->isDismissing());
    QCOMPARE(m_controller->toast()->text(), u"Note saved"_s);
    waitUntilHidden();

    summon();
    type(u"abc"_s);
    m_controller->enterGridMode();
    m_controller->toggleSummon(); // in the grid: back to the card
    QCOMPARE(m_controller->mode(), CardMode::card);
    QVERIFY(panelShown());
    // The text comes back because the grid returns to the active note and does not dismiss the
    // card.
    QCOMPARE(cardText(), u"abc"_s);
}

void TestCardController::enteringTheGridWritesButDoesNotTidy() {
    const NoteID other = storeNote(u"other"_s, 1000);
    summon();
    m_controller->enterGridMode();
    QCOMPARE(m_controller->mode(), CardMode::grid);
    QCOMPARE(m_store->notes().size(), 1); // a blank card creates nothing
    QCOMPARE(activeThumb(), std::optional<NoteID>());
    // The text view gives up the keyboard as soon as the grid opens, not at the end of the fade.
    QVERIFY(!text()->hasFocus());
    m_animations.advance(gridFadeMs);
    // The card's face is hidden when the fade is over.
    QVERIFY(m_controller->content()->isHidden());

    m_controller->exitGridMode(std::nullopt, false);
    m_animations.advance(gridFadeMs);
    QVERIFY(text()->hasFocus());
    type(u"new"_s);
    const NoteID active = *m_controller->activeNoteID();
    press(Qt::Key_A, Qt::ControlModifier);
    // The note now has an empty body but still exists, which is the case that entering the grid
    // must not clean up.
    press(Qt::Key_Backspace);
    m_controller->enterGridMode();
    // The blank active note keeps its place in the grid.
    QCOMPARE(m_store->notes().size(), 2);
    QCOMPARE(activeThumb(), std::optional(active));
    QVERIFY(m_store->note(other));
}

// At eight days an unpinned note is old enough to be purged, while a pinned one of the same age
// stays. The purge comes before the thumbnails are made, so the grid shows one.
void TestCardController::enteringTheGridPurgesExpiredNotes() {
    const NoteID old = storeNote(u"old"_s, 8 * 86400);
    const NoteID pinned = storeNote(u"old but pinned"_s, 8 * 86400, true);
    summon();
    m_controller->enterGridMode();
    QVERIFY(!m_store->note(old));
    QVERIFY(m_store->note(pinned));
    QCOMPARE(m_controller->grid()->thumbs().size(), 1);
}

// The rows with a blank active note show the rule: it survives a return through its own thumbnail,
// and is deleted when another note or a new card takes its place. A click on a deleted note gives
// a blank card and leaves the active note stored.
void TestCardController::leavingTheGrid_data() {
    QTest::addColumn<QString>("activeBody"); // what the active note holds
    QTest::addColumn<QString>("target");     // "active", "other", "deleted", "tile"
    QTest::addColumn<QString>("cardShows");
    QTest::addColumn<bool>("activeSurvives");
    QTest::newRow("own thumbnail, blank") << u" "_s << u"active"_s << u" "_s << true;
    QTest::newRow("other thumbnail, blank active") << u" "_s << u"other"_s << u"other"_s << false;
    QTest::newRow("other thumbnail") << u"mine"_s << u"other"_s << u"other"_s << true;
    QTest::newRow("deleted thumbnail") << u"mine"_s << u"deleted"_s << QString() << true;
    QTest::newRow("tile, blank active") << u" "_s << u"tile"_s << QString() << false;
    QTest::newRow("tile") << u"mine"_s << u"tile"_s << QString() << true;
}

void TestCardController::leavingTheGrid() {
    QFETCH(QString, activeBody);
    QFETCH(QString, target);
    QFETCH(QString, cardShows);
    QFETCH(bool, activeSurvives);

    const NoteID other = storeNote(u"other"_s, 1000);
    const NoteID gone = storeNote(u"gone"_s, 1000);
    const NoteID active = storeNote(activeBody, 500);
    summon();
    openInGrid(active);
    m_controller->enterGridMode();
    // Deleted after the grid was filled, so a click on it asks for a note that the store no longer
    // has.
    m_store->deleteNote(gone);
    // Counted after that deletion, so one more tombstone later on can come from the blank active
    // note alone.
    const qsizetype tombstones = m_store->tombstones().size();

    GridContentView* grid = m_controller->grid();
    if (target == u"active")
        grid->onThumbClick(active);
    else if (target == u"other")
        grid->onThumbClick(other);
    else if (target == u"deleted")
        grid->onThumbClick(gone);
    else
        grid->onNewCardTapped();

    QCOMPARE(m_controller->mode(), CardMode::card);
    QCOMPARE(cardText(), cardShows);
    QCOMPARE(bool(m_store->note(active)), activeSurvives);
    QCOMPARE(m_store->tombstones().size(), tombstones + (activeSurvives ? 0 : 1));
    QVERIFY(m_store->note(other));
    // The text view has the keyboard only once the 0.2 s fade is over.
    m_animations.advance(gridFadeMs - 40);
    QVERIFY(!text()->hasFocus());
    QVERIFY(!grid->isHidden());
    // 160 + 60 is 220 ms, past the 200 ms fade.
    m_animations.advance(60);
    QVERIFY(text()->hasFocus());
    QVERIFY(grid->isHidden());
}

void TestCardController::gridDeleteAndPin() {
    const NoteID a = storeNote(u"a"_s, 20);
    const NoteID b = storeNote(u"b"_s, 10);
    summon();
    openInGrid(a);
    m_controller->enterGridMode();
    GridContentView* grid = m_controller->grid();
    const qsizetype tombstones = m_store->tombstones().size();

    grid->onThumbPinToggle(b);
    QVERIFY(m_store->note(b).value().isPinned);
    // The thumbnail must follow the store while the grid stays open.
    QCOMPARE(thumbFor(b)->note()->isPinned, true);

    // Deleting the active note leaves the card's identifier alone; the "+"
    // tile then starts a blank card and deletes nothing more.
    grid->onThumbDelete(a);
    QVERIFY(!m_store->note(a));
    QCOMPARE(m_controller->activeNoteID(), std::optional(a));
    grid->onNewCardTapped();
    QCOMPARE(cardText(), QString());
    QVERIFY(m_store->note(b));
    QCOMPARE(m_store->tombstones().size(), tombstones + 1);
}

void TestCardController::keysInGridMode() {
    const NoteID id = storeNote(u"note"_s, 1000);
    summon();
    openInGrid(id);
    m_controller->enterGridMode();

    press(Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(m_controller->mode(), CardMode::grid); // swallowed, nothing happens
    QVERIFY(!m_store->note(id).value().isPinned);

    // Another window takes the keyboard; the summon gives it back to the
    // grid, not to the hidden text view.
    m_otherWindow.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&m_otherWindow));
    m_controller->toggleSummon();
    QVERIFY(QTest::qWaitForWindowActive(m_controller->panel()));
    QCOMPARE(m_controller->mode(), CardMode::grid);
    // A letter pressed in the grid must reach neither the hidden text nor the stored note.
    press(Qt::Key_X);
    QCOMPARE(cardText(), u"note"_s);
    QCOMPARE(m_store->note(id).value().body, u"note"_s);

    press(Qt::Key_Escape); // back to the card with the active note
    QCOMPARE(m_controller->mode(), CardMode::card);
    QCOMPARE(cardText(), u"note"_s);
    QVERIFY(panelShown());

    m_controller->enterGridMode();
    // In the grid these keys go back to the card, as Escape does; they neither keep nor close it.
    press(Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(m_controller->mode(), CardMode::card);
    QVERIFY(panelShown());
    m_animations.advance(gridFadeMs);
    QVERIFY(text()->hasFocus());

    press(Qt::Key_Escape); // and now it discards, unchanged: no toast
    QVERIFY(!panelShown());
    QCOMPARE(m_store->note(id).value().body, u"note"_s);
}

// Dictated words go below the text after one line break, even when the text already ends in one:
// "abc\n" and "hi" give "abc\n\nhi". On an empty card no break is added.
void TestCardController::dictation_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QStringList>("partials");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("stored"); // empty: no note

    QTest::newRow("after text") << u"abc"_s << QStringList{u"hello"_s, u"hello world"_s}
                                << u"abc\nhello world"_s << u"abc\nhello world"_s;
    QTest::newRow("empty card") << QString() << QStringList{u"hello world"_s} << u"hello world"_s
                                << u"hello world"_s;
    QTest::newRow("text ending in a line break")
        << u"abc\n"_s << QStringList{u"hi"_s} << u"abc\n\nhi"_s << u"abc\n\nhi"_s;
    QTest::newRow("nothing said") << QString() << QStringList{} << QString() << QString();
}

void TestCardController::dictation() {
    QFETCH(QString, before);
    QFETCH(QStringList, partials);
    QFETCH(QString, shown);
    QFETCH(QString, stored);

    summon();
    type(before);
    pressAlt(true);
    QCOMPARE(m_dictation->starts, 1);
    QVERIFY(text()->isDictating());
    for (const QString& partial : partials)
        m_dictation->hear(partial);
    // Each partial replaces the one before: "hello" and then "hello world" leaves the words on the
    // card once.
    QCOMPARE(cardText(), shown);
    // Partials are not stored while Alt is held.
    if (before.trimmed().isEmpty())
        QVERIFY(m_store->notes().isEmpty());
    else
        QCOMPARE(m_store->notes().first().body, before);

    // The release stops the source and stores the words before it returns, so the store can be
    // checked without waiting.
    pressAlt(false);
    QCOMPARE(m_dictation->stops, 1);
    QVERIFY(!text()->isDictating());
    if (stored.isEmpty())
        QVERIFY(m_store->notes().isEmpty());
    else
        QCOMPARE(m_store->notes().first().body, stored);
    // The dictated text is the new rollback point.
    QCOMPARE(text()->lastValidString, shown);
}

void TestCardController::dictationThatOutgrowsTheCardFallsBack() {
    summon();
    type(u"short"_s);
    pressAlt(true);
    m_dictation->hear(u"one"_s);
    QCOMPARE(cardText(), u"short\none"_s);
    // 5 characters times 400 is 2000, more than the card can show.
    const QString tooLong = QString(u"word "_s).repeated(400);
    QVERIFY(!m_controller->panel()->isShaking());
    m_dictation->hear(tooLong);
    // The whole dictation is taken back, including "one", which did fit: the card returns to its
    // text from before Alt went down.
    QCOMPARE(cardText(), u"short"_s);
    QVERIFY(m_controller->panel()->isShaking());
    // Runs the first shake to its end, so a shake seen later must come from the second refusal.
    m_animations.advance(CardPanel::shakeDurationMs);
    QVERIFY(!m_controller->panel()->isShaking());
    // Every later result holds all the text so far: refused again.
    m_dictation->hear(tooLong + u"more"_s);
    QCOMPARE(cardText(), u"short"_s);
    QVERIFY(m_controller->panel()->isShaking());
    pressAlt(false);
    // stop() hands over the refused text, 2004 characters by now, and it must not reach the store
    // either.
    QCOMPARE(m_store->notes().first().body, u"short"_s);
}

void TestCardController::resultsAfterStopOrOnAnotherCardAreDropped() {
    summon();
    type(u"abc"_s);
    pressAlt(true);
    m_dictation->hear(u"hi"_s);
    pressAlt(false);
    QCOMPARE(cardText(), u"abc\nhi"_s);
    m_dictation->hear(u"hi there"_s); // late: after stop()
    QCOMPARE(cardText(), u"abc\nhi"_s);

    // Alt goes down, then the card is kept: the release will go elsewhere,
    // so the dictation ends with the card and the microphone is closed.
    pressAlt(true);
    QVERIFY(m_dictation->running);
    m_controller->commitAndDismiss();
    waitUntilHidden();
    // No release came, yet stop() was called: dismissing the card ended the recording.
    QVERIFY(!m_dictation->running);
    QVERIFY(!m_controller->isDictating());
    summon();
    type(u"other"_s);
    m_dictation->hear(u"stray words"_s);
    QCOMPARE(cardText(), u"other"_s);

    // Alt held while the grid replaces the card with another note: results
    // meant for the first card never land on the second.
    const NoteID first = *m_controller->activeNoteID();
    const NoteID second = storeNote(u"second"_s, 5);
    pressAlt(true);
    m_controller->enterGridMode();
    m_controller->grid()->onThumbClick(second);
    m_dictation->hear(u"stray words"_s);
    QCOMPARE(cardText(), u"second"_s);
    // Now Alt comes up with another note on the card. The words heard in between must not be added
    // to either note.
    pressAlt(false);
    QCOMPARE(cardText(), u"second"_s);
    QCOMPARE(m_store->note(second).value().body, u"second"_s);
    QCOMPARE(m_store->note(first).value().body, u"other"_s);
}

// `meanwhile` is what happens between the release of Alt and the late result: typing, keeping,
// discarding, Alt going down again, or nothing if empty.
void TestCardController::wordsRecognisedAfterTheReleaseAreKept_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("partial"); // on the card when Alt comes up
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<QString>("final");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("stored"); // empty: no note

    const QString tooLong = QString(u"word "_s).repeated(400);
    QTest::newRow("after a partial") << u"abc"_s << u"go"_s << u""_s << u"go forward"_s
                                     << u"abc\ngo forward"_s << u"abc\ngo forward"_s;
    // The model was still loading: nothing was on the card at the release.
    QTest::newRow("before any partial")
        << QString() << QString() << u""_s << u"go forward"_s << u"go forward"_s << u"go forward"_s;
    // The text has changed since the release, so the late words are dropped and "go!" stays as
    // typed.
    QTest::newRow("typed over since")
        << u"abc"_s << u"go"_s << u"type"_s << u"go forward"_s << u"abc\ngo!"_s << u"abc\ngo!"_s;
    // The card is gone, but its note is still stored, so the late words replace "go" there and the
    // blank card stays blank.
    QTest::newRow("kept and gone")
        << u"abc"_s << u"go"_s << u"keep"_s << u"go forward"_s << QString() << u"abc\ngo forward"_s;
    QTest::newRow("discarded") << QString() << u"go"_s << u"discard"_s << u"go forward"_s
                               << QString() << QString();
    // The card was blank when kept and so had no note; the late words create one.
    QTest::newRow("kept before any partial")
        << QString() << QString() << u"keep"_s << u"go forward"_s << QString() << u"go forward"_s;
    QTest::newRow("discarded before any partial")
        << QString() << QString() << u"discard"_s << u"go forward"_s << QString() << QString();
    // A late result that does not fit leaves the partial "go" in place, both on the card and in
    // the store.
    QTest::newRow("outgrows the card")
        << u"abc"_s << u"go"_s << u""_s << tooLong << u"abc\ngo"_s << u"abc\ngo"_s;
    QTest::newRow("Alt down again") << u"abc"_s << u"go"_s << u"alt"_s << u"go forward"_s
                                    << u"abc\ngo forward\nmore"_s << u"abc\ngo forward\nmore"_s;
}

void TestCardController::wordsRecognisedAfterTheReleaseAreKept() {
    QFETCH(QString, before);
    QFETCH(QString, partial);
    QFETCH(QString, meanwhile);
    QFETCH(QString, final);
    QFETCH(QString, shown);
    QFETCH(QString, stored);

    summon();
    type(before);
    pressAlt(true);
    if (!partial.isEmpty())
        m_dictation->hear(partial);
    pressAlt(false);
    if (meanwhile == u"type") {
        type(u"!"_s);
    } else if (meanwhile == u"keep") {
        m_controller->commitAndDismiss();
        waitUntilHidden();
    } else if (meanwhile == u"discard") {
        press(Qt::Key_Escape);
        waitUntilHidden();
    } else if (meanwhile == u"alt") {
        pressAlt(true);
        m_dictation->hear(u"more"_s);
    }

    // Uses the callback saved at the first release, even if Alt is down again and a second
    // recording is running.
    m_dictation->finishLate(final);
    if (meanwhile == u"alt") {
        // Laid below the caught-up text; the store has that text already.
        QCOMPARE(m_store->notes().first().body, u"abc\ngo forward"_s);
        pressAlt(false);
    }
    QCOMPARE(cardText(), shown);
    // The result that is too long has 2000 characters and "go forward" has 10, so this expects a
    // shake in that one row.
    QCOMPARE(m_controller->panel()->isShaking(), final.size() > 1000);
    if (stored.isEmpty()) {
        QVERIFY(m_store->notes().isEmpty());
    } else {
        QCOMPARE(m_store->notes().size(), 1);
        QCOMPARE(m_store->notes().first().body, stored);
    }
    // Once the panel is hidden the card has been reset, so there is no rollback text to compare.
    if (panelShown())
        QCOMPARE(text()->lastValidString, shown);
}

void TestCardController::modifiersOtherThanAltLeaveDictationAlone() {
    summon();
    pressAlt(true);
    // Shift goes down and up while Alt is held; neither may start a second recording or end the
    // first.
    QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::AltModifier);
    QApplication::sendEvent(text(), &shift);
    QKeyEvent shiftUp(QEvent::KeyRelease, Qt::Key_Shift, Qt::AltModifier | Qt::ShiftModifier);
    QApplication::sendEvent(text(), &shiftUp);
    QCOMPARE(m_dictation->starts, 1);
    QCOMPARE(m_dictation->stops, 0);

    // Alt+Tab: the card loses the keyboard and the release goes elsewhere.
    // That ends the dictation as a release would, keeping what was heard.
    pressAlt(false);
    type(u"abc"_s);
    pressAlt(true);
    QCOMPARE(m_dictation->starts, 2);
    m_dictation->hear(u"said"_s);
    m_otherWindow.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&m_otherWindow));
    // Polled, as the card may learn a moment later that it has lost the keyboard.
    QTRY_VERIFY(!m_dictation->running);
    QVERIFY(!m_controller->isDictating());
    QVERIFY(!text()->isDictating());
    QCOMPARE(m_store->notes().first().body, u"abc\nsaid"_s);
    summon(); // still shown: the summon only gives it the keyboard back
    QCOMPARE(cardText(), u"abc\nsaid"_s);

    // In the grid, Alt is not looked at.
    m_controller->enterGridMode();
    pressAlt(true);
    QCOMPARE(m_dictation->starts, 2);
}

void TestCardController::callbacksDoNothingOnceTheControllerIsGone() {
    summon();
    // A copy, because the original goes away with the controller that owns the source.
    const auto partial = m_dictation->onPartialResult;
    type(u"x"_s);
    m_controller->commitAndDismiss(); // a toast sequence in flight
    m_controller.reset();
    // The copied callback outlives the controller, so it has to notice that the controller is gone
    // and do nothing.
    partial(u"late"_s);
    // Runs past the 760 ms of the toast, so a step of the sequence left behind would be called
    // here.
    m_animations.advance(toastMs + 100);
    // The note kept before the reset is still stored, and "late" has not added another.
    QCOMPARE(m_store->notes().size(), 1);
}

QTEST_MAIN(TestCardController)
#include "tst_cardcontroller.moc"
