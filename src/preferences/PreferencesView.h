#pragma once

#include <QWidget>

#include <functional>

class GlobalShortcut;
class QCheckBox;
class QLabel;
class QPushButton;
class Settings;
class ShortcutRecorder;

// The preferences form: "Show in menu bar" and "Start at login" edit the
// settings directly, the recorder edits the summon shortcut, and the two
// buttons run the callbacks of the window's owner. It keeps no state of its
// own and follows the settings wherever they change.
//
// Under the shortcut it says, in the shortcut's own sentence, what summons the
// card whenever that needs the user's attention (the desktop assigned another
// key, refused, or offers no global shortcuts). On GNOME, where the command is
// the way, a button adds the command to GNOME's own keyboard shortcuts; nothing
// is written there without that click.
class PreferencesView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int formWidth = 420;
    static constexpr int minimumFormHeight = 300;

    // Both outlive the view.
    PreferencesView(Settings& settings, GlobalShortcut& summon, QWidget* parent = nullptr);
    ~PreferencesView() override;

    std::function<void()> onRestoreWelcome;
    std::function<void()> onCheckForUpdates;

    // Whether the session is GNOME's, decided by the owner; the button to add
    // the command to GNOME's keyboard shortcuts is offered only then.
    void setOffersGnomeShortcut(bool offers);

    QCheckBox* showInMenuBarToggle() const { return m_showInMenuBar; }
    QCheckBox* startAtLoginToggle() const { return m_startAtLogin; }
    QLabel* hiddenIconCaption() const { return m_caption; }
    ShortcutRecorder* recorder() const { return m_recorder; }
    QPushButton* restoreWelcomeButton() const { return m_restoreWelcome; }
    QPushButton* checkForUpdatesButton() const { return m_checkForUpdates; }
    // The shortcut's state sentence; hidden when the shortcut simply works.
    QLabel* shortcutStateLabel() const { return m_shortcutState; }
    QPushButton* gnomeShortcutButton() const { return m_gnomeButton; }
    // What GNOME's keyboard settings have for the command, or why writing failed.
    QLabel* gnomeShortcutLabel() const { return m_gnomeResult; }

private:
    Q_DISABLE_COPY_MOVE(PreferencesView)

    void refresh();
    void refreshShortcutState();
    void addGnomeShortcut();
    bool showGnomeEntry();

    Settings& m_settings;
    GlobalShortcut& m_summon;
    bool m_offersGnome = false;
    QCheckBox* m_showInMenuBar = nullptr;
    QLabel* m_caption = nullptr;
    QCheckBox* m_startAtLogin = nullptr;
    ShortcutRecorder* m_recorder = nullptr;
    QPushButton* m_restoreWelcome = nullptr;
    QPushButton* m_checkForUpdates = nullptr;
    QLabel* m_shortcutState = nullptr;
    QPushButton* m_gnomeButton = nullptr;
    QLabel* m_gnomeResult = nullptr;
};
