#pragma once

#include <QString>

// Start at login through the desktop's autostart folder:
// $XDG_CONFIG_HOME/autostart/cardwick.desktop, which starts the program that
// wrote it by its absolute path.
class LoginItem final {
public:
    enum class Status {
        NotRegistered,    // no entry
        Enabled,          // an entry that the desktop runs
        RequiresApproval, // an entry switched off (Hidden=true, X-GNOME-Autostart-enabled=false)
        NotFound,         // the program's own executable cannot be located
    };

    // Empty arguments take $XDG_CONFIG_HOME and the running executable.
    explicit LoginItem(const QString& configHome = QString(),
                       const QString& executable = QString());

    QString entryPath() const { return m_entryPath; }
    QString executable() const { return m_executable; }

    Status status() const;
    // Writes the entry (replacing a switched-off one). False with the reason
    // in `error` when it could not be written.
    bool registerItem(QString* error = nullptr);
    bool unregisterItem(QString* error = nullptr);

    // The entry's text for `executable`.
    static QByteArray entryText(const QString& executable);
    // `path` as a desktop entry's Exec value: quoted where it must be, with
    // its reserved characters escaped.
    static QString execValue(const QString& path);

private:
    QString m_entryPath;
    QString m_executable;
};
