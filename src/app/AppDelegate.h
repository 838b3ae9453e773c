#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class CardController;
class NoteStore;
class PreferencesView;
class QAction;
class QMenu;
class QWidget;
class Settings;
class StatusItem;
class WindowSystem;
struct ReopenRequest;
struct UserAction;

// The application shell: the main menu's commands, the menu-bar (tray) icon,
// the preferences window, and the decision at every launch between the card
// and the preferences. Every card command goes to the controller.
class AppDelegate final : public QObject {
    Q_OBJECT
public:
    // All four outlive the delegate.
    AppDelegate(NoteStore& store, Settings& settings, CardController& controller,
                WindowSystem& windowSystem, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Builds the menus, puts up the tray icon when the settings ask for it,
    // brings start at login in line, starts following the settings, then
    // opens the welcome card on a first run, summons a card for a launch by
    // `cardwick --summon` (`summoned`), and opens the preferences otherwise.
    void launch(const ReopenRequest* summoned = nullptr);
    // The program was opened again while running.
    void reopen(const ReopenRequest& request);
    // "cardwick --summon", forwarded or at start: what the summon shortcut
    // does, for a key bound to the command in the desktop's own settings.
    void summon(const ReopenRequest& request);
    // Creates the window on first use; `action` is the user's, so that the
    // window manager lets the window take the keyboard.
    void showPreferences(const UserAction& action);
    void showPreferences();

    // Set by the wiring; while empty, "Check for Updates…" is unavailable
    // (the preferences' button follows it each time the window is shown).
    std::function<void()> onCheckForUpdates;
    // Ends the program; the default asks the application to quit.
    std::function<void()> onQuit;

    QMenu* appMenu() const { return m_appMenu.get(); }
    QMenu* editMenu() const { return m_editMenu.get(); }
    StatusItem* statusItem() const { return m_statusItem.get(); }
    QWidget* preferencesWindow() const { return m_preferencesWindow.get(); }
    PreferencesView* preferencesView() const { return m_preferencesView; }

    // The tray's menu actions.
    void menuSummon();
    void menuGrid();
    void menuPin();
    void menuPreferences();
    void menuQuit();
    void menuCheckForUpdates();

private:
    Q_DISABLE_COPY_MOVE(AppDelegate)

    void buildMainMenu();
    void installStatusItem();
    void removeStatusItem();
    void rebuildStatusMenu(QMenu& menu);
    void observeSettings();
    void hideApplication();
    // The main menu's key equivalents work wherever the program has the keyboard.
    void addMainMenuTo(QWidget* window);

    NoteStore& m_store;
    Settings& m_settings;
    CardController& m_controller;
    WindowSystem& m_windowSystem;
    std::unique_ptr<QMenu> m_appMenu;
    std::unique_ptr<QMenu> m_editMenu;
    std::unique_ptr<StatusItem> m_statusItem;
    std::unique_ptr<QWidget> m_preferencesWindow;
    PreferencesView* m_preferencesView = nullptr;
};
