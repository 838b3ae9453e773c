/*
 * Holds the two preferences in memory and announces their changes. The constructor loads them, the
 * setters change only memory and emit signals, and save() writes them out, so whoever handles a
 * change has to call it. applyStartAtLogin() is separate from both: it changes the autostart entry
 * and no stored value.
 */
#include "Settings.h"

#include "LoginItem.h"
#include "UserDefaults.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSettings, "cardwick.settings")

QString Settings::showInMenuBarKey() {
    return QStringLiteral("cardwick.showInMenuBar");
}

QString Settings::startAtLoginKey() {
    return QStringLiteral("cardwick.startAtLogin");
}

Settings::Settings(UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_showInMenuBar(defaults.boolValue(showInMenuBarKey()).value_or(defaultShowInMenuBar))
    , m_startAtLogin(defaults.boolValue(startAtLoginKey()).value_or(defaultStartAtLogin)) {}

Settings::~Settings() = default;

void Settings::setShowInMenuBar(bool on) {
    // This also stops a listener that sets the same value again from starting another round of
    // signals.
    if (on == m_showInMenuBar)
        return;
    Q_EMIT showInMenuBarWillChange(on);
    m_showInMenuBar = on;
    Q_EMIT showInMenuBarChanged(on);
}

void Settings::setStartAtLogin(bool on) {
    if (on == m_startAtLogin)
        return;
    Q_EMIT startAtLoginWillChange(on);
    m_startAtLogin = on;
    Q_EMIT startAtLoginChanged(on);
}

void Settings::save() {
    m_defaults.setValue(showInMenuBarKey(), m_showInMenuBar);
    m_defaults.setValue(startAtLoginKey(), m_startAtLogin);
    // A toggle is rare and the program may be ended at any moment after it
    // (logout); written now, the choice survives that.
    m_defaults.sync();
}

// A switched-off entry (RequiresApproval) is written anew when start at login is requested and
// left in place when it is not, as it starts nothing.
void Settings::applyStartAtLogin(bool requested, LoginItem& item) {
    const LoginItem::Status status = item.status();
    QString error;
    if (requested) {
        if (status == LoginItem::Status::Enabled)
            return;
        if (!item.registerItem(&error))
            qCWarning(lcSettings, "could not set up start at login: %s", qPrintable(error));
    } else {
        if (status != LoginItem::Status::Enabled)
            return;
        if (!item.unregisterItem(&error))
            qCWarning(lcSettings, "could not turn off start at login: %s", qPrintable(error));
    }
}

// Uses the running program and the user's own configuration folder.
void Settings::applyStartAtLogin(bool requested) {
    LoginItem item;
    applyStartAtLogin(requested, item);
}
