#include "KeyMonitor.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWidget>

namespace {

// X11 key codes (evdev) of the physical K and Q keys, so that the commands
// stay on the same keys under a layout whose letters are not Latin.
constexpr quint32 x11KeyCodeK = 45;
constexpr quint32 x11KeyCodeQ = 24;

bool onXcb() {
    static const bool xcb = QGuiApplication::platformName() == QLatin1String("xcb");
    return xcb;
}

bool isPhysicalKey(const QKeyEvent& event, int qtKey, quint32 x11KeyCode) {
    if (event.key() == qtKey)
        return true;
    return onXcb() && event.nativeScanCode() == x11KeyCode;
}

} // namespace

KeyMonitor::KeyMonitor(QWidget* panel, QObject* parent)
    : QObject(parent)
    , m_panel(panel) {
    qApp->installEventFilter(this);
}

KeyMonitor::~KeyMonitor() {
    if (qApp)
        qApp->removeEventFilter(this);
}

std::optional<KeyMonitor::Command> KeyMonitor::commandFor(const QKeyEvent& event) {
    const Qt::KeyboardModifiers mods = event.modifiers();
    const bool ctrl = mods.testFlag(Qt::ControlModifier);
    const bool shift = mods.testFlag(Qt::ShiftModifier);
    if (event.key() == Qt::Key_Escape)
        return Command::Escape;
    // The keypad's Enter is a different key and is left to the text view.
    if (event.key() == Qt::Key_Return && ctrl)
        return Command::CtrlReturn;
    if (ctrl && shift && isPhysicalKey(event, Qt::Key_K, x11KeyCodeK))
        return Command::TogglePin;
    if (ctrl && !shift && !mods.testFlag(Qt::AltModifier) &&
        isPhysicalKey(event, Qt::Key_Q, x11KeyCodeQ))
        return Command::Quit;
    return std::nullopt;
}

bool KeyMonitor::altDownAfter(const QKeyEvent& event) {
    // X11 reports a modifier key's own press without its flag and its release
    // with it; the key itself says which way it went.
    if (event.key() == Qt::Key_Alt)
        return event.type() == QEvent::KeyPress;
    return event.modifiers().testFlag(Qt::AltModifier);
}

bool KeyMonitor::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return QObject::eventFilter(watched, event);
    // A key event addressed to the panel is proof that it has the keyboard:
    // the window system sends keys to the focused window. Qt's own idea of
    // the active window can lag behind it after a focus change made during
    // the summon shortcut's key grab. Each key event passes the filter once
    // for the window and once more for every widget it propagates to; only
    // widgets inside the panel count.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!m_panel || !m_panel->isVisible() || !widget || widget->window() != m_panel)
        return false;

    const auto& key = static_cast<const QKeyEvent&>(*event);
    if (onAltState)
        onAltState(altDownAfter(key));
    if (type != QEvent::KeyPress)
        return false;
    const std::optional<Command> command = commandFor(key);
    if (!command)
        return false;
    if (onCommand)
        onCommand(*command);
    return true;
}
