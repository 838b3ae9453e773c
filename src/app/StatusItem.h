#pragma once

#include "Appearance.h"
#include "NoteStore.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;
class QTimer;
class WindowSystem;

// The program's icon in the panel's tray, with its menu. The tray is
// StatusNotifierItem over D-Bus where a host is registered, else an XEmbed
// tray on X11. Where there is none yet (the program started before the
// panel), the icon is put up as soon as one appears.
class StatusItem final : public QObject {
    Q_OBJECT
public:
    // The window system tells of an XEmbed tray; without one only a
    // StatusNotifierItem host counts.
    explicit StatusItem(const WindowSystem* windowSystem = nullptr, QObject* parent = nullptr);
    ~StatusItem() override;

    // Fills the emptied menu; run before each opening and on rebuildMenu().
    std::function<void(QMenu&)> onRebuildMenu;
    void rebuildMenu();

    // Until a write succeeds again, the tooltip and the icon say that the
    // notes are not being saved.
    void setHealth(const StoreHealth& health);

    // Null while no tray exists.
    QSystemTrayIcon* trayIcon() const { return m_tray.get(); }
    QMenu* menu() const { return m_menu.get(); }
    QString toolTip() const;

    // The glyph for a panel of the given appearance, with a warning mark.
    static QIcon glyph(Appearance panel, bool warning);

    // How often and for how long a missing tray is looked for.
    int pollIntervalMs = 1000;
    int pollLimitMs = 5 * 60 * 1000;

private:
    Q_DISABLE_COPY_MOVE(StatusItem)

    // Whether a panel would show a tray icon now, asked without waiting on
    // the bus. Asked here rather than by QSystemTrayIcon, which remembers its
    // first answer for the whole run.
    void askForTray();
    void trayAnswered(bool statusNotifierHost);
    void createTray();
    void refreshIcon();

    const WindowSystem* m_windowSystem;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    QTimer* m_poll = nullptr;
    int m_polledMs = 0;
    StoreHealth m_health;
};
