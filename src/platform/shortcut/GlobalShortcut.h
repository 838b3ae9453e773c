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
//   QString why;
//   auto summon = GlobalShortcut::create(settings, &why); // "summon", Ctrl+Shift+Space
//   if (!why.isEmpty()) print `why` once on standard error;
//   summon->onActivated = [panel = QPointer(...)](quint32 time) {
//       ... windowSystem.activate(window, UserAction::atX11Time(time));
//   };
//   summon->registerShortcut();           // Ok, Conflict, Unavailable or Unsupported
//   summon->keySequence();                // for a menu item; empty when removed
//   summon->setCombination(KeyCombination::fromQt(key, modifiers)); // the recorder
//   summon->setCombination(std::nullopt); // removed
//
// onActivated runs on the main thread on every key-down of the combination,
// wherever the keyboard focus is, with the window system's time of the key
// event (0 where the backend has none). Releases and auto-repeats do nothing.
// The settings object must outlive this one; main thread only.
class GlobalShortcut final : public QObject {
    Q_OBJECT
public:
    using Result = ShortcutResult;

    static const QString& summonName();
    static QString settingsKey(const QString& name);

    // The backend that works in this session (see createShortcutBackend()).
    static std::unique_ptr<GlobalShortcut>
    create(QSettings& settings, QString* unavailableReason, const QString& name = summonName(),
           KeyCombination defaultCombination = KeyCombination::summonDefault());

    GlobalShortcut(QSettings& settings, std::unique_ptr<ShortcutBackend> backend,
                   const QString& name, KeyCombination defaultCombination);
    ~GlobalShortcut() override;

    QString name() const { return m_name; }
    KeyCombination defaultCombination() const { return m_default; }
    // Nothing once the user removed the shortcut.
    std::optional<KeyCombination> combination() const { return m_combination; }
    QKeySequence keySequence() const;

    bool isAvailable() const { return m_backend->isAvailable(); }
    bool isRegistered() const { return m_registered; }

    // Starts listening. With the shortcut removed there is nothing to grab yet:
    // Ok, and a later setCombination() grabs. On Conflict nothing is held and
    // registering again may be tried later.
    Result registerShortcut();
    void unregisterShortcut();

    // Records a new combination, or none. While registered the new one is
    // grabbed first; if that fails the old one stays in effect and stored.
    Result setCombination(std::optional<KeyCombination> combination);

    std::function<void(quint32 timestamp)> onActivated;

Q_SIGNALS:
    void combinationChanged();

private:
    Q_DISABLE_COPY_MOVE(GlobalShortcut)

    void declare();
    void store();

    QSettings& m_settings;
    std::unique_ptr<ShortcutBackend> m_backend;
    QString m_name;
    KeyCombination m_default;
    std::optional<KeyCombination> m_combination;
    bool m_registered = false;
};
