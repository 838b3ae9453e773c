/*
 * Shows the current shortcut on a button and, while recording, turns the next suitable key press
 * into a new one. startRecording() gives the button the focus and the keyboard grab, eventFilter()
 * takes the button's key events, and record() judges each press before handing a combination to
 * GlobalShortcut. m_recording is true exactly while the grab is meant to be held, so recording has
 * to end through stopRecording(), which releases it. refresh() draws the button from that flag and
 * from the shortcut.
 */
#include "ShortcutRecorder.h"

#include "GlobalShortcut.h"
#include "KeyCombination.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcPreferences, "cardwick.preferences")

namespace {

// Pressing Ctrl on the way to Ctrl+N arrives as a key press of its own. record() skips these keys,
// so that recording waits for the key that completes the combination.
bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Control:
    case Qt::Key_Shift:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        return true;
    default:
        return false;
    }
}

std::optional<KeyCombination> combinationFor(const QKeyEvent& event,
                                             Qt::KeyboardModifiers modifiers) {
    // The key's own symbol where the window system gives it, so that Shift+1
    // is the 1 key and not "!".
    if (QGuiApplication::platformName() == u"xcb" && event.nativeVirtualKey() != 0) {
        if (auto combination = KeyCombination::fromX11Keysym(
                event.nativeVirtualKey(), KeyCombination::carbonModifiersFromQt(modifiers)))
            return combination;
    }
    // Reached on other platforms, without a native key, or when the keysym gives no combination.
    return KeyCombination::fromQt(event.key(), modifiers);
}

} // namespace

ShortcutRecorder::ShortcutRecorder(GlobalShortcut& shortcut, QWidget* parent)
    : QWidget(parent)
    , m_shortcut(shortcut) {
    m_button = new QPushButton(this);
    m_button->setObjectName(QStringLiteral("shortcutButton"));
    m_button->setMinimumWidth(150);
    m_button->setToolTip(tr("Click, then press the new shortcut"));
    m_clear = new QToolButton(this);
    m_clear->setObjectName(QStringLiteral("clearShortcutButton"));
    //: The glyph on the button that removes the shortcut.
    m_clear->setText(tr("\u2715"));
    m_clear->setToolTip(tr("Remove the shortcut"));
    m_clear->setAccessibleName(tr("Remove the shortcut"));
    m_clear->setAutoRaise(true);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("shortcutMessage"));
    m_message->setWordWrap(true);
    m_message->hide();

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_button);
    row->addWidget(m_clear);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addLayout(row);
    column->addWidget(m_message);

    // The button has the focus and the grab while recording, so the keys go to it and not to this
    // widget; the filter sees them before the button does.
    m_button->installEventFilter(this);
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (m_recording)
            stopRecording();
        else
            startRecording();
    });
    connect(m_clear, &QToolButton::clicked, this, &ShortcutRecorder::clearShortcut);
    connect(&m_shortcut, &GlobalShortcut::combinationChanged, this, &ShortcutRecorder::refresh);
    refresh();
}

// The button is a child and still exists here: QWidget's destructor deletes it later.
ShortcutRecorder::~ShortcutRecorder() {
    if (m_recording)
        m_button->releaseKeyboard();
}

QString ShortcutRecorder::displayText(const QKeySequence& sequence) {
    QString text = sequence.toString(QKeySequence::NativeText);
    // Qt calls the Super key "Meta".
    text.replace(QStringLiteral("Meta+"), QStringLiteral("Super+"));
    return text;
}

// Asks isHidden() and not isVisible(), so the answer is right even while the window itself is not
// on screen.
QString ShortcutRecorder::message() const {
    return m_message->isHidden() ? QString() : m_message->text();
}

void ShortcutRecorder::say(const QString& text) {
    m_message->setText(text);
    m_message->setVisible(!text.isEmpty());
}

void ShortcutRecorder::startRecording() {
    if (m_recording)
        return;
    m_recording = true;
    say(QString());
    // The focus matters besides the grab: losing it, for example to another window, is what ends
    // recording in eventFilter().
    m_button->setFocus(Qt::OtherFocusReason);
    // Every key comes here while recording, even one another program (or
    // this one, for the card) has claimed: an active grab outranks theirs.
    m_button->grabKeyboard();
    refresh();
}

// Several paths can end the same recording (Escape, a click, loss of focus, a finished shortcut).
// The guard makes any further call do nothing.
void ShortcutRecorder::stopRecording() {
    if (!m_recording)
        return;
    m_recording = false;
    m_button->releaseKeyboard();
    refresh();
}

void ShortcutRecorder::refresh() {
    m_button->setDown(m_recording);
    if (m_recording) {
        m_button->setText(tr("Type a shortcut\u2026"));
    } else {
        // The text is the key sequence the shortcut reports, while the clear button follows the
        // combination asked for. The two can differ when the desktop assigned another key.
        const QKeySequence sequence = m_shortcut.keySequence();
        m_button->setText(sequence.isEmpty() ? tr("Record Shortcut") : displayText(sequence));
    }
    // Comes after setText(), whose text it repeats: "Summon a card: Ctrl+Alt+N".
    m_button->setAccessibleName(tr("Summon a card: %1").arg(m_button->text()));
    m_clear->setEnabled(m_shortcut.combination().has_value());
}

// Serves the clear button, with or without a recording, and Backspace or Delete during one.
// Recording stops first so that the keyboard is free again.
void ShortcutRecorder::clearShortcut() {
    stopRecording();
    say(QString());
    m_shortcut.setCombination(std::nullopt);
    refresh();
}

bool ShortcutRecorder::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_button || !m_recording)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Taken as a key press here, not as a menu command.
        event->accept();
        return true;
    // Presses and releases are both consumed. Otherwise Space, pressed as part of a shortcut,
    // would also click the button.
    case QEvent::KeyPress:
        record(static_cast<const QKeyEvent&>(*event));
        return true;
    case QEvent::KeyRelease:
        return true;
    case QEvent::FocusOut:
        // The event still goes on to the button, which has its own handling for losing the focus.
        stopRecording();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void ShortcutRecorder::record(const QKeyEvent& event) {
    const int key = event.key();
    if (isModifierKey(key) || event.isAutoRepeat())
        return;
    // Other modifier bits, such as the one for AltGr, are dropped. The keypad bit is kept for the
    // conversion but does not count as a modifier in `plain`, so Delete on the keypad clears as
    // well.
    const Qt::KeyboardModifiers modifiers =
        event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier |
                             Qt::ShiftModifier | Qt::KeypadModifier);
    const bool plain = (modifiers & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && key == Qt::Key_Escape) {
        stopRecording();
        return;
    }
    if (plain && (key == Qt::Key_Backspace || key == Qt::Key_Delete)) {
        clearShortcut();
        return;
    }
    // Shift alone is not enough: Shift+A gets this message. Recording goes on after it, and after
    // the next refusal, so another key can be tried at once.
    if (!(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        say(tr("A shortcut needs Ctrl, Alt or Super."));
        return;
    }
    const std::optional<KeyCombination> combination = combinationFor(event, modifiers);
    if (!combination) {
        say(tr("This key cannot be part of a shortcut."));
        return;
    }
    const QString wanted = displayText(combination->toKeySequence());
    // Taken before the change, as the fallback if registering the new combination fails below.
    const std::optional<KeyCombination> previous = m_shortcut.combination();
    GlobalShortcut::Result result = m_shortcut.setCombination(combination);
    // Nothing was held before (the old shortcut was taken): try to hold the
    // new one now, and go back to the old one if it is taken too.
    if (result == GlobalShortcut::Result::Ok && !m_shortcut.isRegistered() &&
        m_shortcut.isAvailable()) {
        result = m_shortcut.registerShortcut();
        if (result != GlobalShortcut::Result::Ok)
            m_shortcut.setCombination(previous);
    }
    // Unlike the two refusals above, each result from here on ends the recording, a conflict
    // included.
    stopRecording();
    switch (result) {
    case GlobalShortcut::Result::Ok:
    // Unavailable adds no message here; the preferences form shows the shortcut's own sentence for
    // states that need one.
    case GlobalShortcut::Result::Unavailable:
        say(QString());
        break;
    case GlobalShortcut::Result::Conflict:
        qCWarning(lcPreferences, "%s is taken by another program; the summon shortcut stays %s",
                  qPrintable(wanted), qPrintable(displayText(m_shortcut.keySequence())));
        say(tr("%1 is already used by another program. Choose another shortcut.").arg(wanted));
        break;
    case GlobalShortcut::Result::Unsupported:
        say(tr("%1 cannot be used as a shortcut on this keyboard.").arg(wanted));
        break;
    }
}
