#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QKeyEvent;
class QWidget;

// Watches every key event of the program before it reaches its receiver, and
// acts on the card's commands only in key events addressed to the card
// window; keys typed into any other window pass untouched.
class KeyMonitor final : public QObject {
    Q_OBJECT
public:
    enum class Command {
        Escape,     // any modifiers
        CtrlReturn, // Ctrl+Return, also with Shift or Alt
        TogglePin,  // Ctrl+Shift+K, also with Alt
        Quit,       // Ctrl+Q
    };

    // Installs itself as an application-level event filter.
    explicit KeyMonitor(QWidget* panel, QObject* parent = nullptr);
    ~KeyMonitor() override;

    // A recognised command; the key event is swallowed whatever the handler does.
    std::function<void(Command)> onCommand;
    // Every key event seen while the panel has the keyboard reports whether Alt
    // is down; the event itself is not swallowed.
    std::function<void(bool altDown)> onAltState;

    // Decodes one key press into a command, or nothing for an ordinary key.
    static std::optional<Command> commandFor(const QKeyEvent& event);
    // Whether Alt is held once this key event has taken effect.
    static bool altDownAfter(const QKeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Q_DISABLE_COPY_MOVE(KeyMonitor)

    QPointer<QWidget> m_panel;
};
