#pragma once

#include "KeyCombination.h"
#include "ShortcutBackend.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QSettings;

// A named system-wide shortcut with a default, kept across launches in the
// user-defaults store under "cardwick.globalShortcut.<name>": a JSON string
// such as {"carbonKeyCode":49,"carbonModifiers":768}, or false once the user
// has removed the shortcut. A name with nothing stored gets its default stored
// when it is declared (constructed).
//
//   auto summon = GlobalShortcut::create(settings, nullptr); // "summon", Ctrl+Shift+Space
//   summon->onActivated = [panel = QPointer(...)](const UserAction& action) {
//       ... windowSystem.activate(window, action);
//   };
//   summon->registerShortcut();           // Ok, Conflict, Unavailable or Unsupported
//   summon->keySequence();                // for a menu item; empty when removed
//   summon->setCombination(KeyCombination::fromQt(key, modifiers)); // the recorder
//   summon->setCombination(std::nullopt); // removed
//   summon->state(), stateMessage()       // what summons the card, in one sentence
//
// onActivated runs on the main thread on every key-down of the combination,
// wherever the keyboard focus is, with the window system's time of the key
// event (0 where the backend has none). Releases and auto-repeats do nothing.
//
// Where the desktop decides the key (the desktop portal on Wayland), the
// answer comes later: state() is Waiting until then, and keySequence() is the
// key the desktop finally assigned, which need not be the stored one; the
// stored combination stays the user's preference, sent again on every start.
// The settings object must outlive this one; main thread only.
class GlobalShortcut final : public QObject {
    Q_OBJECT
public:
    using Result = ShortcutResult;

    enum class State {
        Waiting,    // asked the desktop, no answer yet (or not registered yet)
        Held,       // grabbed (X11)
        Taken,      // another program holds the combination (X11)
        KeyUnknown, // no key of this keyboard makes the combination
        Removed,    // the user removed the shortcut
        Bound,      // the desktop bound it; trigger() says to which key
        Refused,    // the desktop refused it: the command is the way
        NoPortal,   // no desktop portal offers global shortcuts: the command is the way
        NoBackend,  // the session has neither X11 grabs nor a portal: the command is the way
    };

    static const QString& summonName();
    static QString summonDescription(); // "Summon a card"
    // The command that summons the card from outside, for a desktop's own
    // keyboard settings: this program's absolute path, quoted as a shell
    // would need it, and "--summon".
    static QString summonCommand();
    static QString commandFor(QString programPath);
    static QString settingsKey(const QString& name);

    // The backend that works in this session (see createShortcutBackend()).
    static std::unique_ptr<GlobalShortcut>
    create(QSettings& settings, QString* unavailableReason, const QString& name = summonName(),
           KeyCombination defaultCombination = KeyCombination::summonDefault());

    // `unavailableReason`: why a backend that is not available is not, for
    // stateMessage().
    GlobalShortcut(QSettings& settings, std::unique_ptr<ShortcutBackend> backend,
                   const QString& name, KeyCombination defaultCombination,
                   QString unavailableReason = {});
    ~GlobalShortcut() override;

    QString name() const { return m_name; }
    KeyCombination defaultCombination() const { return m_default; }
    // Nothing once the user removed the shortcut.
    std::optional<KeyCombination> combination() const { return m_combination; }
    QKeySequence keySequence() const;

    bool isAvailable() const { return m_backend->isAvailable(); }
    bool isRegistered() const { return m_registered; }

    State state() const;
    // Bound: the desktop's description of the key it assigned (may be empty).
    QString trigger() const;
    // One sentence for the preferences and standard error: what summons the
    // card in this session, and where the command is the way, the command.
    QString stateMessage() const;

    // Starts listening. With the shortcut removed there is nothing to grab yet:
    // Ok, and a later setCombination() grabs. On Conflict nothing is held and
    // registering again may be tried later.
    Result registerShortcut();
    void unregisterShortcut();

    // Records a new combination, or none. While registered the new one is
    // grabbed first; if that fails the old one stays in effect and stored.
    Result setCombination(std::optional<KeyCombination> combination);

    std::function<void(const UserAction&)> onActivated;

Q_SIGNALS:
    // keySequence() changed: recorded, removed, or the desktop assigned another key.
    void combinationChanged();
    // state(), trigger() or stateMessage() changed.
    void stateChanged();

private:
    Q_DISABLE_COPY_MOVE(GlobalShortcut)

    void declare();
    void store();
    void noteChanges();

    QSettings& m_settings;
    std::unique_ptr<ShortcutBackend> m_backend;
    QString m_name;
    KeyCombination m_default;
    std::optional<KeyCombination> m_combination;
    bool m_registered = false;
    std::optional<Result> m_lastResult;
    QString m_unavailableReason;
    QKeySequence m_reportedSequence;
    QString m_reportedMessage;
};
