#pragma once

#include <QObject>
#include <QString>

class LoginItem;
class UserDefaults;

// The user's two preferences, kept in the user defaults as Booleans under
// "cardwick.showInMenuBar" and "cardwick.startAtLogin". A value that is
// missing or not a Boolean reads as the default; nothing is written until the
// first change.
//
// Each property announces a change twice: `...WillChange(newValue)` just
// before it takes the value (the property still reads the old one) and
// `...Changed(newValue)` once it has. Setting the value it already has
// announces nothing.
class Settings final : public QObject {
    Q_OBJECT
public:
    static constexpr bool defaultShowInMenuBar = true;
    static constexpr bool defaultStartAtLogin = false;
    static QString showInMenuBarKey();
    static QString startAtLoginKey();

    // Reads both values; `defaults` outlives this object.
    explicit Settings(UserDefaults& defaults, QObject* parent = nullptr);
    ~Settings() override;

    bool showInMenuBar() const { return m_showInMenuBar; }
    bool startAtLogin() const { return m_startAtLogin; }
    void setShowInMenuBar(bool on);
    void setStartAtLogin(bool on);

    // Writes both values and flushes them to disk.
    void save();

    // Brings the login item in line with `requested`: registers it unless it
    // is already in effect, and unregisters it only when it is. A failure is
    // logged and otherwise left for the next launch or change to retry.
    static void applyStartAtLogin(bool requested, LoginItem& item);
    static void applyStartAtLogin(bool requested);

Q_SIGNALS:
    void showInMenuBarWillChange(bool newValue);
    void showInMenuBarChanged(bool value);
    void startAtLoginWillChange(bool newValue);
    void startAtLoginChanged(bool value);

private:
    Q_DISABLE_COPY_MOVE(Settings)

    UserDefaults& m_defaults;
    bool m_showInMenuBar = defaultShowInMenuBar;
    bool m_startAtLogin = defaultStartAtLogin;
};
