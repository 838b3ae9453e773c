/*
 * Sends synthetic key events to a text editor inside a panel and checks what a KeyMonitor built on
 * that panel makes of them. Two things are observed: the commands and Alt states the monitor
 * reports through its callbacks, which end up in two lists, and the text that still reaches the
 * editor. A fresh panel, editor and monitor are built before each test row and torn down after it,
 * so rows share no state.
 */
#include "KeyMonitor.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

using Command = KeyMonitor::Command;
// Makes the optional known to Qt's meta-type system, so that it can serve as a column in the keys
// table.
Q_DECLARE_METATYPE(std::optional<KeyMonitor::Command>)

class TestKeyMonitor final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void keys_data();
    void keys();
    void keysToOtherWindowsPassUntouched();
    void altStateFollowsTheAltKey();

private:
    QWidget* m_panel = nullptr;
    QPlainTextEdit* m_text = nullptr;
    KeyMonitor* m_monitor = nullptr;
    QList<Command> m_commands;
    QList<bool> m_alt;
};

void TestKeyMonitor::init() {
    m_panel = new QWidget;
    m_text = new QPlainTextEdit(m_panel);
    (new QVBoxLayout(m_panel))->addWidget(m_text);
    m_monitor = new KeyMonitor(m_panel);
    // The test object lives on from row to row, so reports from the previous row must be dropped
    // here.
    m_commands.clear();
    m_alt.clear();
    m_monitor->onCommand = [this](Command c) { m_commands.append(c); };
    m_monitor->onAltState = [this](bool down) { m_alt.append(down); };
    m_panel->show();
    m_panel->activateWindow();
    // Activation is asynchronous. A timeout fails init, and the row is then not run.
    QVERIFY(QTest::qWaitForWindowActive(m_panel));
    m_text->setFocus();
}

void TestKeyMonitor::cleanup() {
    // The monitor goes first, while the panel it was built on still exists. Deleting the panel
    // then takes the editor and layout with it.
    delete m_monitor;
    delete m_panel;
}

// An empty command means that the row expects no report at all. The typed column is the whole
// content of the editor afterwards, which starts out empty.
void TestKeyMonitor::keys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<std::optional<Command>>("command");
    QTest::addColumn<QString>("typed");

    // The modifier values are separate bits, so adding them in the rows below gives the same
    // result as or-ing them.
    const int ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier, alt = Qt::AltModifier;
    const std::optional<Command> none;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << 0 << std::optional(Command::Escape) << u""_s;
    QTest::newRow("Shift+Escape") << int(Qt::Key_Escape) << shift << std::optional(Command::Escape)
                                  << u""_s;
    QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << ctrl
                                 << std::optional(Command::CtrlReturn) << u""_s;
    QTest::newRow("Ctrl+Shift+Return")
        << int(Qt::Key_Return) << ctrl + shift << std::optional(Command::CtrlReturn) << u""_s;
    QTest::newRow("Ctrl+Alt+Return")
        << int(Qt::Key_Return) << ctrl + alt << std::optional(Command::CtrlReturn) << u""_s;
    QTest::newRow("Return") << int(Qt::Key_Return) << 0 << none << u"\n"_s;
    // Qt reports the keypad key as Key_Enter, not Key_Return, so this row pins down that it gives
    // no command even with Ctrl.
    QTest::newRow("keypad Enter with Ctrl") << int(Qt::Key_Enter) << ctrl << none << u""_s;
    QTest::newRow("Ctrl+Shift+K") << int(Qt::Key_K) << ctrl + shift
                                  << std::optional(Command::TogglePin) << u""_s;
    QTest::newRow("Ctrl+Shift+Alt+K")
        << int(Qt::Key_K) << ctrl + shift + alt << std::optional(Command::TogglePin) << u""_s;
    QTest::newRow("K") << int(Qt::Key_K) << 0 << none << u"k"_s;
    QTest::newRow("Ctrl+K") << int(Qt::Key_K) << ctrl << none << u""_s;
    QTest::newRow("Ctrl+Q") << int(Qt::Key_Q) << ctrl << std::optional(Command::Quit) << u""_s;
    // Extra modifiers are not treated alike: Shift turns Ctrl+Q into no command, while Alt added
    // to Ctrl+Shift+K still toggles the pin.
    QTest::newRow("Ctrl+Shift+Q") << int(Qt::Key_Q) << ctrl + shift << none << u""_s;
    QTest::newRow("Q") << int(Qt::Key_Q) << 0 << none << u"q"_s;
}

void TestKeyMonitor::keys() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(std::optional<Command>, command);
    QFETCH(QString, typed);

    // A click is a press and a release, so the one-entry list expected below also proves that the
    // release adds no second command.
    QTest::keyClick(m_text, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    if (command)
        QCOMPARE(m_commands, QList<Command>{*command});
    else
        QVERIFY(m_commands.isEmpty());
    // A swallowed key never reaches the text; an ordinary one is typed as usual.
    QCOMPARE(m_text->toPlainText(), typed);
}

void TestKeyMonitor::keysToOtherWindowsPassUntouched() {
    QWidget other;
    auto* otherText = new QPlainTextEdit(&other);
    (new QVBoxLayout(&other))->addWidget(otherText);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    otherText->setFocus();

    QTest::keyClick(otherText, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(otherText, Qt::Key_Escape);
    QTest::keyClick(otherText, Qt::Key_Alt);
    QVERIFY(m_commands.isEmpty());
    QVERIFY(m_alt.isEmpty());

    // X can deliver typing to the card before Qt has made it the active
    // window; a key addressed to the card is what counts.
    QVERIFY(!m_panel->isActiveWindow());
    // QTest hands the event straight to the given widget, whichever window is active.
    QTest::keyClick(m_text, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(m_commands, QList<Command>{Command::TogglePin});
    m_commands.clear();

    // A hidden card takes no commands.
    m_panel->hide();
    // The event still arrives at the hidden editor, so the empty list shows that the monitor held
    // back.
    QTest::keyClick(m_text, Qt::Key_Escape);
    QVERIFY(m_commands.isEmpty());
    m_panel->show();

    // Back on the panel, the same keys act again.
    m_panel->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_panel));
    QTest::keyClick(m_text, Qt::Key_Escape);
    QCOMPARE(m_commands, QList<Command>{Command::Escape});
}

void TestKeyMonitor::altStateFollowsTheAltKey() {
    // The press does not carry the Alt modifier yet and the release below still does, so the
    // reported state has to follow the key itself and not the modifier flags.
    QTest::keyPress(m_text, Qt::Key_Alt, Qt::NoModifier);
    // Checked first because last() must not be called on an empty list.
    QVERIFY(!m_alt.isEmpty());
    QCOMPARE(m_alt.last(), true);
    // A letter typed with Alt held keeps the state and is still typed.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_E, Qt::AltModifier, u"e"_s);
    QApplication::sendEvent(m_text, &press);
    QCOMPARE(m_alt.last(), true);
    QTest::keyRelease(m_text, Qt::Key_Alt, Qt::AltModifier);
    QCOMPARE(m_alt.last(), false);
    QTest::keyClick(m_text, Qt::Key_Shift, Qt::NoModifier);
    QCOMPARE(m_alt.last(), false);
    QVERIFY(m_commands.isEmpty());
}

QTEST_MAIN(TestKeyMonitor)
#include "tst_keymonitor.moc"
