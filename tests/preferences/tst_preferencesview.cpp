/*
 * Drives a real PreferencesView with clicks and key presses, and checks that the form, the
 * settings and the summon shortcut stay in step. init() builds a fresh set of objects on a
 * temporary directory for each test, with a FakeBackend in place of the system's shortcut service.
 * Tests feed the desktop's replies in through answer() and read back what the backend holds. The
 * GNOME tests also look at a GSettings keyfile through the gsettings tool; that store is shared by
 * the whole run, so the order of the tests matters there.
 */
#include "GlobalShortcut.h"
#include "GnomeCustomShortcut.h"
#include "PreferencesView.h"
#include "Settings.h"
#include "ShortcutRecorder.h"
#include "UserDefaults.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Holds what it is told to, refuses what another program "holds"; with
// `desktop` set it is a desktop that decides, as the portal is.
class FakeBackend final : public ShortcutBackend {
public:
    bool isAvailable() const override { return available; }
    // A conflict returns before `held` is touched, so a refused grab leaves the earlier
    // combination in place. A successful one overwrites it, with no ungrab() needed in between.
    ShortcutResult grab(const KeyCombination& combination) override {
        if (std::find(takenElsewhere.begin(), takenElsewhere.end(), combination) !=
            takenElsewhere.end())
            return ShortcutResult::Conflict;
        held = combination;
        return ShortcutResult::Ok;
    }
    void ungrab() override { held.reset(); }
    std::optional<DesktopAssignment> assignment() const override { return desktop; }

    // The desktop answers, or goes away.
    void answer(bool isAvailable, std::optional<DesktopAssignment> assignment) {
        // Both values are stored before the callback runs. It carries no arguments, so a listener
        // has to read the new state back through isAvailable() and assignment().
        available = isAvailable;
        desktop = std::move(assignment);
        if (onAssignmentChanged)
            onAssignmentChanged();
    }

    bool available = true;
    // Empty means that no desktop decides, and the result of grab() is all there is to go by.
    std::optional<DesktopAssignment> desktop;
    std::optional<KeyCombination> held;
    // Consulted anew at each grab(). An entry added later does not disturb a combination that is
    // already held.
    std::vector<KeyCombination> takenElsewhere;
};

using Status = DesktopAssignment::Status;

// GNOME's own tool, in a process of its own, reading the store as GNOME would.
QString gsettings(const QStringList& args) {
    // A failure comes back as text in angle brackets, so the caller's QCOMPARE fails and prints
    // the reason. A tool that cannot be started ends up there too, with nothing after the colon.
    // The child inherits the environment set in initTestCase(), and so reads the same private
    // store. Trimming drops the newline the tool prints after a value; a successful "set" prints
    // nothing and gives an empty string.
    QProcess process;
    process.start(u"gsettings"_s, args);
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return u"<gsettings failed: "_s + QString::fromUtf8(process.readAllStandardError()) + u'>';
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

constexpr KeyCombination ctrlShiftSpace = KeyCombination::summonDefault();
// The bits do not read as Linux names: commandBit stands for Ctrl, optionBit for Alt and, in the
// next constant, controlBit for Super. The recording tests rely on this when they press Ctrl+Alt+N
// and Super+N and compare with these two.
constexpr KeyCombination ctrlAltN{45, KeyCombination::commandBit | KeyCombination::optionBit};
constexpr KeyCombination superN{45, KeyCombination::controlBit};

} // namespace

class TestPreferencesView final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void formHasItsSizeAndTexts();
    void togglesEditTheSettingsAndFollowThem();
    void captionShowsOnlyWhileTheIconIsHidden();
    void buttonsRunTheirCallbacks();

    void recorderShowsLinuxNames_data();
    void recorderShowsLinuxNames();
    void recordingTakesTheNextCombination_data();
    void recordingTakesTheNextCombination();
    void aCombinationHeldElsewhereIsRefused();
    void escapeCancelsAndBackspaceRemoves();
    void clearButtonRemovesTheShortcut();

    void stateShowsWhenItNeedsTheUser_data();
    void stateShowsWhenItNeedsTheUser();
    void recorderFollowsTheKeyTheDesktopAssigned();
    void gnomeButtonOnlyWhereTheCommandIsTheWay_data();
    void gnomeButtonOnlyWhereTheCommandIsTheWay();
    // Keep this test last. Qt Test runs the slots in the order of their declaration, and this one
    // writes the keyfile that gnomeButtonOnlyWhereTheCommandIsTheWay() requires not to exist.
    void gnomeButtonWritesTheCommandAndShowsGnomesBinding();

private:
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

    // Lives as long as the test object, unlike m_dir, which init() replaces. What one test writes
    // to GSettings is therefore still there for the next.
    QTemporaryDir m_config;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<Settings> m_settings;
    std::unique_ptr<QSettings> m_shortcutStore;
    // Borrowed: init() hands the ownership to m_summon, so the pointer is only good between init()
    // and the reset of m_summon in cleanup().
    FakeBackend* m_backend = nullptr;
    std::unique_ptr<GlobalShortcut> m_summon;
    std::unique_ptr<PreferencesView> m_view;
};

void TestPreferencesView::initTestCase() {
    QVERIFY(m_config.isValid());
    // A private GSettings store, before GLib looks either up: the GNOME
    // button must never reach the user's own.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    // GLib's keyfile backend stores its values in glib-2.0/settings/keyfile below XDG_CONFIG_HOME.
    // That is the file whose absence the GNOME tests check to show that nothing has been written.
    qputenv("GSETTINGS_BACKEND", "keyfile");
}

// Builds from the bottom up, since each object is given references to the ones before it. A failed
// check in here makes Qt Test skip the test function itself.
void TestPreferencesView::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_defaults = std::make_unique<UserDefaults>(m_dir->path());
    m_settings = std::make_unique<Settings>(*m_defaults);
    m_shortcutStore =
        std::make_unique<QSettings>(m_dir->filePath(u"shortcut.ini"_s), QSettings::IniFormat);
    auto backend = std::make_unique<FakeBackend>();
    // Taken before the move below, which leaves `backend` empty.
    m_backend = backend.get();
    m_summon = std::make_unique<GlobalShortcut>(*m_shortcutStore, std::move(backend),
                                                GlobalShortcut::summonName(), ctrlShiftSpace);
    // The store is new and empty, so the default applies: every test starts with Ctrl+Shift+Space
    // registered and held by the fake. The view is created after that and opens on a working
    // shortcut.
    QCOMPARE(m_summon->registerShortcut(), GlobalShortcut::Result::Ok);
    m_view = std::make_unique<PreferencesView>(*m_settings, *m_summon);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
}

// Takes things down in the reverse order of init(), so that no object outlives what it refers to:
// the view goes before the shortcut and the settings, and those before their stores. The directory
// goes last, when nothing has files open in it any more.
void TestPreferencesView::cleanup() {
    m_view.reset();
    m_summon.reset();
    m_shortcutStore.reset();
    m_settings.reset();
    m_defaults.reset();
    m_dir.reset();
}

// Sends press and release straight to the shortcut button, wherever the focus is. To record, a
// test has to click that button first.
void TestPreferencesView::press(int key, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(m_view->recorder()->shortcutButton(), Qt::Key(key), modifiers);
}

void TestPreferencesView::formHasItsSizeAndTexts() {
    QCOMPARE(m_view->width(), 420);
    // The width is fixed, while the height has only a lower bound and may grow with the contents.
    QVERIFY(m_view->height() >= 300);
    QCOMPARE(m_view->showInMenuBarToggle()->text(), u"Show in menu bar"_s);
    QCOMPARE(m_view->startAtLoginToggle()->text(), u"Start at login"_s);
    QCOMPARE(m_view->restoreWelcomeButton()->text(), u"Restore Welcome Note"_s);
    QCOMPARE(m_view->checkForUpdatesButton()->text(), u"Check for Updates\u2026"_s);
    // Top to bottom: the toggles, the recorder, the buttons.
    auto y = [this](QWidget* w) { return w->mapTo(m_view.get(), QPoint()).y(); };
    // The positions are mapped into the view because a widget's own y() is relative to its parent,
    // and these widgets need not share one.
    QVERIFY(y(m_view->showInMenuBarToggle()) < y(m_view->startAtLoginToggle()));
    QVERIFY(y(m_view->startAtLoginToggle()) < y(m_view->recorder()));
    QVERIFY(y(m_view->recorder()) < y(m_view->restoreWelcomeButton()));
    QVERIFY(y(m_view->restoreWelcomeButton()) < y(m_view->checkForUpdatesButton()));
    const QList<QLabel*> labels = m_view->findChildren<QLabel*>();
    QVERIFY(std::any_of(labels.begin(), labels.end(),
                        [](QLabel* l) { return l->text() == u"Hotkey"; }));
    QVERIFY(std::any_of(labels.begin(), labels.end(),
                        [](QLabel* l) { return l->text() == u"Summon a card"; }));
}

void TestPreferencesView::togglesEditTheSettingsAndFollowThem() {
    QSignalSpy menuBar(m_settings.get(), &Settings::showInMenuBarChanged);
    // Fresh settings show the icon and do not start at login, which is why one click gives false
    // here and the other gives true below.
    m_view->showInMenuBarToggle()->click();
    QCOMPARE(m_settings->showInMenuBar(), false);
    QCOMPARE(menuBar.count(), 1);
    m_view->startAtLoginToggle()->click();
    QCOMPARE(m_settings->startAtLogin(), true);
    // A change made elsewhere shows in the form.
    m_settings->setStartAtLogin(false);
    QCOMPARE(m_view->startAtLoginToggle()->isChecked(), false);
    m_settings->setShowInMenuBar(true);
    QCOMPARE(m_view->showInMenuBarToggle()->isChecked(), true);
    // One signal for the click and one for the setter. A toggle that wrote the value back while
    // following the setting, and so caused another signal, would raise the count.
    QCOMPARE(menuBar.count(), 2);
}

void TestPreferencesView::captionShowsOnlyWhileTheIconIsHidden() {
    QLabel* caption = m_view->hiddenIconCaption();
    QVERIFY(caption->isHidden());
    m_view->showInMenuBarToggle()->click();
    QVERIFY(caption->isVisible());
    QCOMPARE(caption->text(), u"With the menu bar icon hidden, re-open Cardwick from your "
                              "applications menu to access Preferences again."_s);
    QVERIFY(caption->wordWrap());
    // Between the two toggles.
    QVERIFY(caption->y() > m_view->showInMenuBarToggle()->y());
    // These are plain y() values, not mapped as in formHasItsSizeAndTexts(). They can be compared
    // only as long as the caption and both toggles have the same parent.
    QVERIFY(caption->y() < m_view->startAtLoginToggle()->y());
    m_view->showInMenuBarToggle()->click();
    QVERIFY(caption->isHidden());
}

void TestPreferencesView::buttonsRunTheirCallbacks() {
    int restored = 0, checked = 0;
    // The callbacks refer to local counters but stay set in the view until cleanup(), so nothing
    // may click these buttons once this function has returned.
    m_view->onRestoreWelcome = [&] { ++restored; };
    m_view->onCheckForUpdates = [&] { ++checked; };
    m_view->restoreWelcomeButton()->click();
    QCOMPARE(restored, 1);
    // Checking the other counter as well catches two buttons wired to the same callback.
    QCOMPARE(checked, 0);
    m_view->checkForUpdatesButton()->click();
    QCOMPARE(checked, 1);
}

void TestPreferencesView::recorderShowsLinuxNames_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::newRow("default") << int(Qt::Key_Space) << int(Qt::CTRL | Qt::SHIFT)
                             << u"Ctrl+Shift+Space"_s;
    // Qt's portable text for this sequence is "Meta+N"; displayText() has to turn that into the
    // name on Linux keyboards.
    QTest::newRow("Super") << int(Qt::Key_N) << int(Qt::META) << u"Super+N"_s;
    QTest::newRow("Alt") << int(Qt::Key_F) << int(Qt::CTRL | Qt::ALT) << u"Ctrl+Alt+F"_s;
}

void TestPreferencesView::recorderShowsLinuxNames() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    // Or-ing the key with its modifiers gives the single number QKeySequence takes for one chord,
    // so Key_N with META becomes Super+N.
    QCOMPARE(ShortcutRecorder::displayText(QKeySequence(key | modifiers)), text);
}

void TestPreferencesView::recordingTakesTheNextCombination_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    // False means that the recorder goes on waiting after the key press. `shows` is then the old
    // shortcut, to which the button returns once the recording is cancelled.
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("shows");
    QTest::newRow("Ctrl+Alt+N") << int(Qt::Key_N) << int(Qt::ControlModifier | Qt::AltModifier)
                                << true << u"Ctrl+Alt+N"_s;
    QTest::newRow("Super+N") << int(Qt::Key_N) << int(Qt::MetaModifier) << true << u"Super+N"_s;
    // Shift alone is no shortcut: the recorder waits for one.
    QTest::newRow("Shift+N") << int(Qt::Key_N) << int(Qt::ShiftModifier) << false
                             << u"Ctrl+Shift+Space"_s;
    QTest::newRow("N") << int(Qt::Key_N) << int(Qt::NoModifier) << false << u"Ctrl+Shift+Space"_s;
}

void TestPreferencesView::recordingTakesTheNextCombination() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, taken);
    QFETCH(QString, shows);
    ShortcutRecorder* recorder = m_view->recorder();
    QSignalSpy changed(m_summon.get(), &GlobalShortcut::combinationChanged);
    recorder->shortcutButton()->click();
    QVERIFY(recorder->isRecording());
    press(key, Qt::KeyboardModifiers(modifiers));
    QCOMPARE(recorder->isRecording(), !taken);
    // A rejected key must not announce a change, not even one back to the same combination.
    QCOMPARE(changed.count(), taken ? 1 : 0);
    if (!taken) {
        QCOMPARE(recorder->message(), u"A shortcut needs Ctrl, Alt or Super."_s);
        // The recorder is still waiting at this point. Escape ends the recording, so the checks
        // below see the same finished state for accepted and rejected keys.
        press(Qt::Key_Escape);
    }
    QCOMPARE(recorder->shortcutButton()->text(), shows);
    // The summon follows at once: the new combination is the one held.
    QCOMPARE(m_backend->held.has_value(), true);
    // QCOMPARE leaves the function when it fails, so the check above guards this dereference. For
    // the Super+N row both sides come from superN; for a rejected key both are still
    // Ctrl+Shift+Space.
    QCOMPARE(m_backend->held->toKeySequence().toString(QKeySequence::PortableText),
             m_summon->keySequence().toString(QKeySequence::PortableText));
    if (taken)
        QVERIFY(*m_backend->held == ctrlAltN || *m_backend->held == superN);
}

void TestPreferencesView::aCombinationHeldElsewhereIsRefused() {
    m_backend->takenElsewhere.push_back(ctrlAltN);
    ShortcutRecorder* recorder = m_view->recorder();
    recorder->shortcutButton()->click();
    press(Qt::Key_N, Qt::ControlModifier | Qt::AltModifier);
    // A conflict ends the recording, whereas a key without Ctrl, Alt or Super keeps it going.
    QVERIFY(!recorder->isRecording());
    QCOMPARE(recorder->message(),
             u"Ctrl+Alt+N is already used by another program. Choose another shortcut."_s);
    QCOMPARE(m_summon->combination(), std::optional(ctrlShiftSpace));
    // The user must not be left without a shortcut after a refusal. The old combination has to be
    // held at the end, whether it was never released or was grabbed again.
    QCOMPARE(m_backend->held, std::optional(ctrlShiftSpace));
    QCOMPARE(recorder->shortcutButton()->text(), u"Ctrl+Shift+Space"_s);
    // The next successful recording clears the message.
    recorder->shortcutButton()->click();
    press(Qt::Key_N, Qt::MetaModifier);
    QCOMPARE(recorder->message(), QString());
    QCOMPARE(m_summon->combination(), std::optional(superN));
}

void TestPreferencesView::escapeCancelsAndBackspaceRemoves() {
    ShortcutRecorder* recorder = m_view->recorder();
    recorder->shortcutButton()->click();
    press(Qt::Key_Escape);
    QVERIFY(!recorder->isRecording());
    QCOMPARE(m_summon->combination(), std::optional(ctrlShiftSpace));
    recorder->shortcutButton()->click();
    press(Qt::Key_Backspace);
    QVERIFY(!recorder->isRecording());
    QCOMPARE(m_summon->combination(), std::nullopt);
    QCOMPARE(m_backend->held, std::nullopt);
    // A removed shortcut is stored as "false" rather than as a missing entry. With no entry, as in
    // the empty store of init(), the default Ctrl+Shift+Space applies.
    QCOMPARE(m_shortcutStore->value(GlobalShortcut::settingsKey(u"summon"_s)).toString(),
             u"false"_s);
    QCOMPARE(recorder->shortcutButton()->text(), u"Record Shortcut"_s);
    // With nothing recorded there is nothing to clear.
    QVERIFY(!recorder->clearButton()->isEnabled());
}

void TestPreferencesView::clearButtonRemovesTheShortcut() {
    ShortcutRecorder* recorder = m_view->recorder();
    QVERIFY(recorder->clearButton()->isEnabled());
    // Works without a recording in progress, unlike Backspace, which is pressed during one.
    recorder->clearButton()->click();
    QCOMPARE(m_summon->combination(), std::nullopt);
    // And a new one can be recorded after it.
    recorder->shortcutButton()->click();
    press(Qt::Key_N, Qt::ControlModifier | Qt::AltModifier);
    QCOMPARE(m_summon->combination(), std::optional(ctrlAltN));
    QCOMPARE(m_backend->held, std::optional(ctrlAltN));
}

void TestPreferencesView::stateShowsWhenItNeedsTheUser_data() {
    QTest::addColumn<bool>("available");
    QTest::addColumn<std::optional<DesktopAssignment>>("desktop");
    QTest::addColumn<bool>("shown");
    // A part of the message to look for, not all of it. Rows with `shown` false leave it empty,
    // and it is not checked for them.
    QTest::addColumn<QString>("saying");

    const std::optional<DesktopAssignment> none;
    QTest::newRow("held") << true << none << false << QString();
    // Waiting is no reason to bother the user: the answer may still be the key that was asked for.
    QTest::newRow("asking the desktop")
        << true << std::optional(DesktopAssignment{Status::Waiting, {}, {}}) << false << QString();
    QTest::newRow("bound as asked")
        << true << std::optional(DesktopAssignment{Status::Bound, u"Ctrl+Shift+Space"_s, {}})
        << false << QString();
    // The stored choice is Ctrl+Shift+Space, so Ctrl+Alt+N differs and the label has to say which
    // key took its place. The row above names the same key as the stored one and stays silent.
    QTest::newRow("bound to another key")
        << true << std::optional(DesktopAssignment{Status::Bound, u"Ctrl+Alt+N"_s, {}}) << true
        << u"in place of"_s;
    // The backend is available here and the label shows all the same, so availability alone does
    // not decide. In this row and the two below, the message has to include the command the user
    // can bind by hand.
    QTest::newRow("refused") << true
                             << std::optional(DesktopAssignment{Status::Refused, {}, u"denied"_s})
                             << true << GlobalShortcut::summonCommand();
    QTest::newRow("no portal") << false << std::optional(DesktopAssignment{Status::Missing, {}, {}})
                               << true << GlobalShortcut::summonCommand();
    QTest::newRow("no backend") << false << none << true << GlobalShortcut::summonCommand();
}

void TestPreferencesView::stateShowsWhenItNeedsTheUser() {
    QFETCH(bool, available);
    QFETCH(std::optional<DesktopAssignment>, desktop);
    QFETCH(bool, shown);
    QFETCH(QString, saying);
    QLabel* state = m_view->shortcutStateLabel();
    // The desktop's answer comes after the window is open.
    m_backend->answer(available, desktop);
    // isVisibleTo() asks whether the label would show if the view did, so the result does not
    // depend on the state of the window itself.
    QCOMPARE(state->isVisibleTo(m_view.get()), shown);
    if (shown) {
        QCOMPARE(state->text(), m_summon->stateMessage());
        QVERIFY2(state->text().contains(saying), qPrintable(state->text()));
    }
    // And it goes once the shortcut simply works again.
    m_backend->answer(true, std::nullopt);
    QVERIFY(!state->isVisibleTo(m_view.get()));
}

void TestPreferencesView::recorderFollowsTheKeyTheDesktopAssigned() {
    ShortcutRecorder* recorder = m_view->recorder();
    m_backend->answer(true, DesktopAssignment{Status::Waiting, {}, {}});
    // Until the desktop has decided, the button shows the user's own choice.
    QCOMPARE(recorder->shortcutButton()->text(), u"Ctrl+Shift+Space"_s);
    m_backend->answer(true, DesktopAssignment{Status::Bound, u"Ctrl+Alt+N"_s, {}});
    QCOMPARE(recorder->shortcutButton()->text(), u"Ctrl+Alt+N"_s);
    // The user's choice stays what is stored, and sent again next time.
    QCOMPARE(m_summon->combination(), std::optional(ctrlShiftSpace));
    QVERIFY(m_view->shortcutStateLabel()->text().contains(u"Ctrl+Alt+N"_s));
}

void TestPreferencesView::gnomeButtonOnlyWhereTheCommandIsTheWay_data() {
    QTest::addColumn<bool>("gnome");
    QTest::addColumn<bool>("available");
    QTest::addColumn<std::optional<DesktopAssignment>>("desktop");
    // True only where both hold: the desktop is GNOME, and the shortcut cannot be had through the
    // backend, because it was refused or the portal or backend is absent. A shortcut bound to
    // another key does work, so that row expects no button.
    QTest::addColumn<bool>("offered");

    const std::optional<DesktopAssignment> none;
    const std::optional refused(DesktopAssignment{Status::Refused, {}, u"denied"_s});
    const std::optional missing(DesktopAssignment{Status::Missing, {}, {}});
    const std::optional elsewhere(DesktopAssignment{Status::Bound, u"Ctrl+Alt+N"_s, {}});
    QTest::newRow("GNOME, refused") << true << true << refused << true;
    QTest::newRow("GNOME, no portal") << true << false << missing << true;
    QTest::newRow("GNOME, no backend") << true << false << none << true;
    QTest::newRow("GNOME, held") << true << true << none << false;
    QTest::newRow("GNOME, bound to another key") << true << true << elsewhere << false;
    QTest::newRow("another desktop, no portal") << false << false << missing << false;
    QTest::newRow("another desktop, refused") << false << true << refused << false;
}

void TestPreferencesView::gnomeButtonOnlyWhereTheCommandIsTheWay() {
    if (!GnomeCustomShortcut::isAvailable())
        QSKIP("GNOME's media-keys schema is not installed (gnome-settings-daemon-common)");
    QFETCH(bool, gnome);
    QFETCH(bool, available);
    QFETCH(std::optional<DesktopAssignment>, desktop);
    QFETCH(bool, offered);
    // The offer is switched on while the shortcut still works. The answer on the next line is what
    // has to bring the button up or keep it away.
    m_view->setOffersGnomeShortcut(gnome);
    m_backend->answer(available, desktop);
    QCOMPARE(m_view->gnomeShortcutButton()->isVisibleTo(m_view.get()), offered);
    // Offering writes nothing.
    QVERIFY(!QFile::exists(m_config.filePath(u"glib-2.0/settings/keyfile"_s)));
}

void TestPreferencesView::gnomeButtonWritesTheCommandAndShowsGnomesBinding() {
    if (!GnomeCustomShortcut::isAvailable())
        QSKIP("GNOME's media-keys schema is not installed (gnome-settings-daemon-common)");
    m_view->setOffersGnomeShortcut(true);
    // The same state as the "GNOME, no portal" row, in which the button is offered.
    m_backend->answer(false, DesktopAssignment{Status::Missing, {}, {}});
    QPushButton* button = m_view->gnomeShortcutButton();
    QVERIFY(button->isVisibleTo(m_view.get()));
    QVERIFY(!m_view->gnomeShortcutLabel()->isVisibleTo(m_view.get()));
    QVERIFY(!QFile::exists(m_config.filePath(u"glib-2.0/settings/keyfile"_s)));

    button->click();
    // The list is empty before the click, so the new entry is expected to take the first slot,
    // custom0.
    const QString path =
        u"/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/"_s;
    // gsettings prints values in GVariant text form, hence the brackets around the list and the
    // single quotes around each string. Reading from another process also shows that the values
    // have reached the file and not just this process's memory.
    QCOMPARE(gsettings({u"get"_s, u"org.gnome.settings-daemon.plugins.media-keys"_s,
                        u"custom-keybindings"_s}),
             u"['%1']"_s.arg(path));
    // This schema has no fixed place in the store, so the tool needs the path of the entry after
    // the colon.
    const auto key = [&path](const QString& name) {
        return gsettings(
            {u"get"_s, u"org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:"_s + path,
             name});
    };
    QCOMPARE(key(u"name"_s), u"'Cardwick: summon a card'"_s);
    QCOMPARE(key(u"command"_s), u"'%1'"_s.arg(GlobalShortcut::summonCommand()));
    // The default Ctrl+Shift+Space in the accelerator notation GNOME uses. The label below shows
    // the same binding in the recorder's own names.
    QCOMPARE(key(u"binding"_s), u"'<Control><Shift>space'"_s);
    QLabel* result = m_view->gnomeShortcutLabel();
    QVERIFY(result->isVisibleTo(m_view.get()));
    QVERIFY2(result->text().contains(u"Ctrl+Shift+Space"_s), qPrintable(result->text()));

    // GNOME's binding, not this program's, is what the row shows: changed in
    // GNOME's settings, it shows as changed when the preferences open again.
    QCOMPARE(gsettings({u"set"_s,
                        u"org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:"_s + path,
                        u"binding"_s, u"<Super>n"_s}),
             QString());
    // This process's store learns of the other's write from its file monitor.
    const auto shownOnOpening = [this] {
        // A new view on the same settings and shortcut stands for opening the preferences again.
        // It is never shown: the label's text is read directly and returned before the view goes
        // away.
        PreferencesView again(*m_settings, *m_summon);
        again.setOffersGnomeShortcut(true);
        return again.gnomeShortcutLabel()->text();
    };
    // Each try calls the lambda again and so builds a new view. Between tries the event loop runs,
    // which the file monitor needs to deliver its change; a single check right after the write
    // could still see Ctrl+Shift+Space.
    QTRY_VERIFY(shownOnOpening().contains(u"Super+N"_s));
}

QTEST_MAIN(TestPreferencesView)
#include "tst_preferencesview.moc"
