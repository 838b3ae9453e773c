/*
 * Tests the application shell in one process, with a backend that grants each shortcut grab and a
 * null window system in place of a desktop. Each test calls start(), which builds the store,
 * settings, shortcut, card controller and delegate on top of each other and launches the delegate.
 * The test then works through menus, settings or the controller and checks windows, entries and
 * saved values. Files go into one temporary folder per test, so a second start() within a test
 * plays a later run over the same data.
 */
#include "AppDelegate.h"
#include "CardContentView.h"
#include "CardController.h"
#include "CardPanel.h"
#include "GlobalShortcut.h"
#include "GridContentView.h"
#include "NoteStore.h"
#include "NoteThumbView.h"
#include "PreferencesView.h"
#include "Settings.h"
#include "StatusItem.h"
#include "UserDefaults.h"
#include "window/NullWindowSystem.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Holds whatever it is asked to; with `desktop` set, a desktop that decides.
class HoldingBackend final : public ShortcutBackend {
public:
    bool isAvailable() const override { return true; }
    ShortcutResult grab(const KeyCombination&) override { return ShortcutResult::Ok; }
    void ungrab() override {}
    std::optional<DesktopAssignment> assignment() const override { return desktop; }

    // The new value is stored before the callback runs, so a listener that asks assignment() from
    // inside it already gets the new trigger.
    void assign(const QString& trigger) {
        desktop = DesktopAssignment{DesktopAssignment::Status::Bound, trigger, {}};
        if (onAssignmentChanged)
            onAssignmentChanged();
    }

    // Empty until assign() is called, which reports that no desktop has chosen a key; the recorded
    // combination is then what the menu shows.
    std::optional<DesktopAssignment> desktop;
};

} // namespace

// The shell's wiring without a window system: which window a launch opens,
// what the tray menu holds and does, and how the settings are followed.
class TestAppDelegate final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void firstRunOpensTheWelcomeCard();
    void laterRunsOpenThePreferences();
    void mainMenuHasItsCommandsAndKeys();
    void statusMenuHoldsTheCardCommands();
    void newCardShowsTheRecordedShortcut();
    void newCardShowsTheKeyTheDesktopAssigned();
    void pinWithTheCardHiddenDoesNothing();
    void showAllCardsOpensTheGrid();
    void restoreWelcomeWhileTheGridShows();
    void showInMenuBarComesAndGoesAndIsSaved();

private:
    void start();
    QStringList statusMenuTitles() const;
    QAction* statusAction(const QString& title) const;

    // Members are destroyed in reverse order, so the folder declared first outlasts the objects
    // that keep files in it, and the delegate goes first.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<NoteStore> m_store;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<Settings> m_settings;
    std::unique_ptr<QSettings> m_shortcutStore;
    // Borrowed, not owned: the unique_ptr moves into the shortcut and from there into the
    // controller. Use it only while the controller of the same start() is alive.
    HoldingBackend* m_backend = nullptr;
    NullWindowSystem m_windowSystem;
    std::unique_ptr<CardController> m_controller;
    std::unique_ptr<AppDelegate> m_delegate;
    // Counts onQuit calls. It is cleared in init() and not in start(), so it would add up over
    // restarts within one test.
    int m_quits = 0;
};

void TestAppDelegate::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    // A failed check in init() makes Qt Test skip the test function, so no test runs without its
    // folder.
    QVERIFY(m_dir->isValid());
    m_quits = 0;
}

// Runs after failed tests too. Users go before the objects they were given by reference, and the
// folder goes last because QSettings writes pending changes when destroyed. Resetting an empty
// pointer does nothing, so this also works if start() never ran.
void TestAppDelegate::cleanup() {
    m_delegate.reset();
    m_controller.reset();
    m_shortcutStore.reset();
    m_settings.reset();
    m_defaults.reset();
    m_store.reset();
    m_dir.reset();
}

void TestAppDelegate::start() {
    // Assigning from make_unique builds the new object before dropping the old one. Without these
    // resets the old store would still exist while the new one opens the same folder.
    m_delegate.reset();
    m_controller.reset();
    m_store.reset();
    StoreEnvironment env;
    env.dataHome = m_dir->filePath(u"data"_s);
    env.libraryHome = env.dataHome;
    env.cloudContainerID = u"iCloud.test"_s;
    m_store = std::make_unique<NoteStore>(env);
    m_defaults = std::make_unique<UserDefaults>(m_dir->filePath(u"config"_s));
    m_settings = std::make_unique<Settings>(*m_defaults);
    // An explicit INI file keeps the shortcut out of the platform's own settings and lets the next
    // start() in the same test read it again.
    m_shortcutStore =
        std::make_unique<QSettings>(m_dir->filePath(u"shortcut.ini"_s), QSettings::IniFormat);
    auto backend = std::make_unique<HoldingBackend>();
    // The raw pointer has to be taken here, since the std::move below leaves the unique_ptr empty.
    m_backend = backend.get();
    auto summon = std::make_unique<GlobalShortcut>(*m_shortcutStore, std::move(backend),
                                                   GlobalShortcut::summonName(),
                                                   KeyCombination::summonDefault());
    m_controller = std::make_unique<CardController>(*m_store, *m_defaults, m_windowSystem, nullptr,
                                                    std::move(summon));
    m_delegate =
        std::make_unique<AppDelegate>(*m_store, *m_settings, *m_controller, m_windowSystem);
    // Counting instead of quitting lets a test trigger the quit command and carry on with the same
    // delegate.
    m_delegate->onQuit = [this] { ++m_quits; };
    m_delegate->launch();
}

// Reads the menu as it stands, without rebuilding it, and writes separators as "-" so that their
// positions are compared too.
QStringList TestAppDelegate::statusMenuTitles() const {
    QStringList titles;
    for (QAction* action : m_delegate->statusItem()->menu()->actions())
        titles << (action->isSeparator() ? u"-"_s : action->text());
    return titles;
}

// Rebuilds the menu first, so the action reflects the current hooks and shortcut. Fetch it again
// after a change instead of keeping an earlier one. The title must match exactly, including the
// single ellipsis character; otherwise the result is null.
QAction* TestAppDelegate::statusAction(const QString& title) const {
    m_delegate->statusItem()->rebuildMenu();
    for (QAction* action : m_delegate->statusItem()->menu()->actions()) {
        if (action->text() == title)
            return action;
    }
    return nullptr;
}

void TestAppDelegate::firstRunOpensTheWelcomeCard() {
    start();
    QVERIFY(m_controller->panel()->isVisible());
    QCOMPARE(m_controller->activeNoteID().has_value(), true);
    QVERIFY(m_controller->content()->isVisible());
    QCOMPARE(m_store->pendingWelcomeID(), std::nullopt);
    QVERIFY(!m_delegate->preferencesWindow());
    // Nothing of the settings is written on a first run.
    QVERIFY(!m_defaults->contains(Settings::showInMenuBarKey()));
}

void TestAppDelegate::laterRunsOpenThePreferences() {
    start();
    // Writes the notes at once, so the second start() finds an existing document and counts as a
    // later run.
    m_store->save();
    start();
    QVERIFY(!m_controller->panel()->isVisible());
    QWidget* window = m_delegate->preferencesWindow();
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QCOMPARE(window->windowTitle(), u"Cardwick Preferences"_s);
    QVERIFY(!m_delegate->preferencesView()->checkForUpdatesButton()->isEnabled());
    // Asked again, the same window comes forward.
    m_delegate->showPreferences();
    QCOMPARE(m_delegate->preferencesWindow(), window);
    // Closing only hides it.
    window->close();
    m_delegate->showPreferences();
    QCOMPARE(m_delegate->preferencesWindow(), window);
    QVERIFY(window->isVisible());
}

void TestAppDelegate::mainMenuHasItsCommandsAndKeys() {
    start();
    // Joins title and keys, as in "Quit Cardwick Ctrl+Q". QKeySequence::toString() defaults to the
    // portable form, so the expected strings don't depend on the platform or language.
    const auto entries = [](QMenu* menu) {
        QStringList out;
        for (QAction* action : menu->actions()) {
            out << (action->isSeparator() ? u"-"_s
                                          : action->text() + u' ' + action->shortcut().toString());
        }
        return out;
    };
    QCOMPARE(entries(m_delegate->appMenu()),
             (QStringList{u"Preferences\u2026 Ctrl+,"_s, u"-"_s, u"Hide Cardwick Ctrl+H"_s, u"-"_s,
                          u"Quit Cardwick Ctrl+Q"_s}));
    QCOMPARE(m_delegate->editMenu()->title(), u"Edit"_s);
    QCOMPARE(entries(m_delegate->editMenu()),
             (QStringList{u"Undo Ctrl+Z"_s, u"Redo Ctrl+Shift+Z"_s, u"-"_s, u"Cut Ctrl+X"_s,
                          u"Copy Ctrl+C"_s, u"Paste Ctrl+V"_s, u"-"_s, u"Select All Ctrl+A"_s}));
    // The keys work on the card: its window carries the commands.
    const QList<QAction*> onCard = m_controller->panel()->actions();
    for (QAction* action : m_delegate->appMenu()->actions()) {
        if (!action->isSeparator())
            QVERIFY(onCard.contains(action));
    }
    // "Hide Cardwick" hides the card and the preferences, keeping the text.
    QVERIFY(m_controller->panel()->isVisible());
    m_delegate->showPreferences();
    // Index 2 is "Hide Cardwick": Preferences is 0 and the separator is 1.
    m_delegate->appMenu()->actions().at(2)->trigger();
    QVERIFY(!m_controller->panel()->isVisible());
    QVERIFY(!m_delegate->preferencesWindow()->isVisible());
    QCOMPARE(m_store->notes().size(), 1);
}

void TestAppDelegate::statusMenuHoldsTheCardCommands() {
    start();
    QVERIFY(m_delegate->statusItem());
    QCOMPARE(statusMenuTitles(),
             (QStringList{u"New Card"_s, u"Show All Cards"_s, u"Pin Active Card"_s, u"-"_s,
                          u"Preferences\u2026"_s, u"Check for Updates\u2026"_s, u"-"_s,
                          u"Quit Cardwick"_s}));
    QCOMPARE(statusAction(u"Pin Active Card"_s)->shortcut(),
             QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));
    // Without an updater wired in, the check is not offered.
    QVERIFY(!statusAction(u"Check for Updates\u2026"_s)->isEnabled());
    int checks = 0;
    m_delegate->onCheckForUpdates = [&] { ++checks; };
    // Fetched again because the hook was set after the earlier lookup; the rebuild is what picks
    // up the enabled state.
    QAction* check = statusAction(u"Check for Updates\u2026"_s);
    QVERIFY(check->isEnabled());
    check->trigger();
    QCOMPARE(checks, 1);
    statusAction(u"Quit Cardwick"_s)->trigger();
    QCOMPARE(m_quits, 1);
    statusAction(u"Preferences\u2026"_s)->trigger();
    QVERIFY(m_delegate->preferencesWindow() && m_delegate->preferencesWindow()->isVisible());
    // click() does nothing on a disabled button, so the count reaching 2 also shows that the
    // preferences button became enabled.
    m_delegate->preferencesView()->checkForUpdatesButton()->click();
    QCOMPARE(checks, 2);
}

void TestAppDelegate::newCardShowsTheRecordedShortcut() {
    start();
    QCOMPARE(statusAction(u"New Card"_s)->shortcut(),
             QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Space));
    // The comparison below expects commandBit to come out as Ctrl and optionBit as Alt.
    const KeyCombination ctrlAltN{45, KeyCombination::commandBit | KeyCombination::optionBit};
    m_controller->summonShortcut()->setCombination(ctrlAltN);
    // Rebuilt at once, without waiting for the next opening.
    QAction* newCard = m_delegate->statusItem()->menu()->actions().first();
    // Taken straight from the menu, since statusAction() would rebuild it and hide a missing
    // refresh.
    QCOMPARE(newCard->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_N));
    // Clearing the combination keeps the entry in the menu but leaves it without keys.
    m_controller->summonShortcut()->setCombination(std::nullopt);
    QCOMPARE(statusAction(u"New Card"_s)->shortcut(), QKeySequence());
}

void TestAppDelegate::newCardShowsTheKeyTheDesktopAssigned() {
    start();
    QVERIFY(m_controller->summonShortcut()->isRegistered());
    m_backend->assign(u"Ctrl+Alt+N"_s);
    QAction* newCard = m_delegate->statusItem()->menu()->actions().first();
    // The desktop's trigger replaces the recorded default: the entry goes from Ctrl+Shift+Space to
    // Ctrl+Alt+N, again without a rebuild by the test.
    QCOMPARE(newCard->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_N));
}

void TestAppDelegate::pinWithTheCardHiddenDoesNothing() {
    start();
    const NoteID welcome = *m_controller->activeNoteID();
    QVERIFY(m_store->note(welcome)->isPinned); // the welcome note starts pinned
    // Toggling off and on while the card is visible proves that the command works, so the
    // unchanged pin after hide() can be put down to the hidden card.
    m_delegate->menuPin();
    QVERIFY(!m_store->note(welcome)->isPinned);
    m_delegate->menuPin();
    QVERIFY(m_store->note(welcome)->isPinned);
    m_controller->hide();
    QVERIFY(!m_controller->panel()->isVisible());
    m_delegate->menuPin();
    QVERIFY(m_store->note(welcome)->isPinned);
}

void TestAppDelegate::showAllCardsOpensTheGrid() {
    start();
    // Hidden first, so menuGrid() has to bring the panel up as well as switch the mode.
    m_controller->hide();
    m_delegate->menuGrid();
    QVERIFY(m_controller->panel()->isVisible());
    QCOMPARE(m_controller->mode(), CardMode::grid);
    // In the grid already, nothing changes.
    m_delegate->menuGrid();
    QCOMPARE(m_controller->mode(), CardMode::grid);
}

void TestAppDelegate::restoreWelcomeWhileTheGridShows() {
    start();
    const NoteID welcome = *m_controller->activeNoteID();
    m_delegate->menuGrid();
    m_store->deleteNote(welcome);
    // Reloads the grid from the store after the deletion, so a welcome thumbnail found later must
    // come from the restore and not be a leftover.
    m_controller->grid()->reload(m_store->notes(), std::nullopt);
    m_delegate->showPreferences();
    // Calls the view's hook directly, in place of a user's click.
    m_delegate->preferencesView()->onRestoreWelcome();
    const QList<NoteThumbView*>& thumbs = m_controller->grid()->thumbs();
    QVERIFY(std::any_of(thumbs.begin(), thumbs.end(), [](NoteThumbView* thumb) {
        // A thumbnail may have no note, so that is checked before its body is read.
        return thumb->note() && thumb->note()->body == NoteStore::welcomeText();
    }));
}

void TestAppDelegate::showInMenuBarComesAndGoesAndIsSaved() {
    start();
    m_settings->setShowInMenuBar(false);
    QVERIFY(!m_delegate->statusItem());
    // The optional tells a saved false from a key that was never written, which is the state after
    // a first run.
    QCOMPARE(m_defaults->boolValue(Settings::showInMenuBarKey()), std::optional(false));
    m_settings->setShowInMenuBar(true);
    QVERIFY(m_delegate->statusItem());
    QCOMPARE(m_defaults->boolValue(Settings::showInMenuBarKey()), std::optional(true));
    m_settings->setShowInMenuBar(false);
    // Settings are built anew from the same config folder, so the missing status item shows that
    // the choice survived a restart.
    start();
    QVERIFY(!m_delegate->statusItem());
}

// QTEST_MAIN creates a QApplication here, which the widgets and menus need before they can be
// constructed.
QTEST_MAIN(TestAppDelegate)
#include "tst_appdelegate.moc"
