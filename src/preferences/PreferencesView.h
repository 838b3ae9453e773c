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

    QCheckBox* showInMenuBarToggle() const { return m_showInMenuBar; }
    QCheckBox* startAtLoginToggle() const { return m_startAtLogin; }
    QLabel* hiddenIconCaption() const { return m_caption; }
    ShortcutRecorder* recorder() const { return m_recorder; }
    QPushButton* restoreWelcomeButton() const { return m_restoreWelcome; }
    QPushButton* checkForUpdatesButton() const { return m_checkForUpdates; }

private:
    Q_DISABLE_COPY_MOVE(PreferencesView)

    void refresh();

    Settings& m_settings;
    QCheckBox* m_showInMenuBar = nullptr;
    QLabel* m_caption = nullptr;
    QCheckBox* m_startAtLogin = nullptr;
    ShortcutRecorder* m_recorder = nullptr;
    QPushButton* m_restoreWelcome = nullptr;
    QPushButton* m_checkForUpdates = nullptr;
};
