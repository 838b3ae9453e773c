#include "GlobalShortcut.h"
#include "PreferencesView.h"
#include "Settings.h"
#include "ShortcutRecorder.h"
#include "UserDefaults.h"

#include <QCheckBox>
#include <QLabel>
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

// Holds what it is told to, refuses what another program "holds".
class FakeBackend final : public ShortcutBackend {
public:
    bool isAvailable() const override { return true; }
    ShortcutResult grab(const KeyCombination& combination) override {
        if (std::find(takenElsewhere.begin(), takenElsewhere.end(), combination) !=
            takenElsewhere.end())
            return ShortcutResult::Conflict;
        held = combination;
        return ShortcutResult::Ok;
    }
    void ungrab() override { held.reset(); }

    std::optional<KeyCombination> held;
    std::vector<KeyCombination> takenElsewhere;
};

constexpr KeyCombination ctrlShiftSpace = KeyCombination::summonDefault();
constexpr KeyCombination ctrlAltN{45, KeyCombination::commandBit | KeyCombination::optionBit};
constexpr KeyCombination superN{45, KeyCombination::controlBit};

} // namespace

class TestPreferencesView final : public QObject {
    Q_OBJECT
private Q_SLOTS:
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

private:
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<Settings> m_settings;
    std::unique_ptr<QSettings> m_shortcutStore;
    FakeBackend* m_backend = nullptr;
    std::unique_ptr<GlobalShortcut> m_summon;
    std::unique_ptr<PreferencesView> m_view;
};

void TestPreferencesView::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_defaults = std::make_unique<UserDefaults>(m_dir->path());
    m_settings = std::make_unique<Settings>(*m_defaults);
    m_shortcutStore =
        std::make_unique<QSettings>(m_dir->filePath(u"shortcut.ini"_s), QSettings::IniFormat);
    auto backend = std::make_unique<FakeBackend>();
    m_backend = backend.get();
    m_summon = std::make_unique<GlobalShortcut>(*m_shortcutStore, std::move(backend),
                                                GlobalShortcut::summonName(), ctrlShiftSpace);
    QCOMPARE(m_summon->registerShortcut(), GlobalShortcut::Result::Ok);
    m_view = std::make_unique<PreferencesView>(*m_settings, *m_summon);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
}

void TestPreferencesView::cleanup() {
    m_view.reset();
    m_summon.reset();
    m_shortcutStore.reset();
    m_settings.reset();
    m_defaults.reset();
    m_dir.reset();
}

void TestPreferencesView::press(int key, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(m_view->recorder()->shortcutButton(), Qt::Key(key), modifiers);
}

void TestPreferencesView::formHasItsSizeAndTexts() {
    QCOMPARE(m_view->width(), 420);
    QVERIFY(m_view->height() >= 300);
    QCOMPARE(m_view->showInMenuBarToggle()->text(), u"Show in menu bar"_s);
    QCOMPARE(m_view->startAtLoginToggle()->text(), u"Start at login"_s);
    QCOMPARE(m_view->restoreWelcomeButton()->text(), u"Restore Welcome Note"_s);
    QCOMPARE(m_view->checkForUpdatesButton()->text(), u"Check for Updates\u2026"_s);
    // Top to bottom: the toggles, the recorder, the buttons.
    auto y = [this](QWidget* w) { return w->mapTo(m_view.get(), QPoint()).y(); };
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
    QVERIFY(caption->y() < m_view->startAtLoginToggle()->y());
    m_view->showInMenuBarToggle()->click();
    QVERIFY(caption->isHidden());
}

void TestPreferencesView::buttonsRunTheirCallbacks() {
    int restored = 0, checked = 0;
    m_view->onRestoreWelcome = [&] { ++restored; };
    m_view->onCheckForUpdates = [&] { ++checked; };
    m_view->restoreWelcomeButton()->click();
    QCOMPARE(restored, 1);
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
    QTest::newRow("Super") << int(Qt::Key_N) << int(Qt::META) << u"Super+N"_s;
    QTest::newRow("Alt") << int(Qt::Key_F) << int(Qt::CTRL | Qt::ALT) << u"Ctrl+Alt+F"_s;
}

void TestPreferencesView::recorderShowsLinuxNames() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    QCOMPARE(ShortcutRecorder::displayText(QKeySequence(key | modifiers)), text);
}

void TestPreferencesView::recordingTakesTheNextCombination_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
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
    QCOMPARE(changed.count(), taken ? 1 : 0);
    if (!taken) {
        QCOMPARE(recorder->message(), u"A shortcut needs Ctrl, Alt or Super."_s);
        press(Qt::Key_Escape);
    }
    QCOMPARE(recorder->shortcutButton()->text(), shows);
    // The summon follows at once: the new combination is the one held.
    QCOMPARE(m_backend->held.has_value(), true);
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
    QVERIFY(!recorder->isRecording());
    QCOMPARE(recorder->message(),
             u"Ctrl+Alt+N is already used by another program. Choose another shortcut."_s);
    QCOMPARE(m_summon->combination(), std::optional(ctrlShiftSpace));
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
    QCOMPARE(m_shortcutStore->value(GlobalShortcut::settingsKey(u"summon"_s)).toString(),
             u"false"_s);
    QCOMPARE(recorder->shortcutButton()->text(), u"Record Shortcut"_s);
    QVERIFY(!recorder->clearButton()->isEnabled());
}

void TestPreferencesView::clearButtonRemovesTheShortcut() {
    ShortcutRecorder* recorder = m_view->recorder();
    QVERIFY(recorder->clearButton()->isEnabled());
    recorder->clearButton()->click();
    QCOMPARE(m_summon->combination(), std::nullopt);
    // And a new one can be recorded after it.
    recorder->shortcutButton()->click();
    press(Qt::Key_N, Qt::ControlModifier | Qt::AltModifier);
    QCOMPARE(m_summon->combination(), std::optional(ctrlAltN));
    QCOMPARE(m_backend->held, std::optional(ctrlAltN));
}

QTEST_MAIN(TestPreferencesView)
#include "tst_preferencesview.moc"
