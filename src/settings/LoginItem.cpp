/*
 * Manages one autostart desktop entry: finds it, judges whether it is in effect, writes it and
 * removes it. Nothing is cached beyond the two paths set by the constructor, so status() reads the
 * file afresh on each call and notices changes made by the desktop or the user. registerItem()
 * builds the text with entryText(), which passes the program's path through execValue().
 */
#include "LoginItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

namespace {

// Characters that make an Exec argument need quotes.
bool needsQuotes(QChar c) {
    return QStringView(u" \t\n\"'\\><~|&;$*?#()`").contains(c);
}

// Only the exact lower-case word counts, with spaces around it ignored; "True" or "1" does not.
bool isTrue(QStringView value) {
    return value.trimmed() == u"true";
}

} // namespace

LoginItem::LoginItem(const QString& configHome, const QString& executable) {
    QString home = configHome;
    if (home.isEmpty())
        home = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    m_entryPath = QDir(home).filePath(QStringLiteral("autostart/cardwick.desktop"));
    // Without an application object there is no path to ask for. m_executable then stays empty and
    // status() answers NotFound.
    m_executable = executable.isEmpty() && QCoreApplication::instance()
                       ? QCoreApplication::applicationFilePath()
                       : executable;
}

LoginItem::Status LoginItem::status() const {
    // The program is checked before the entry, so NotFound wins even when an entry exists. A
    // directory can carry the executable bit too, hence isDir().
    const QFileInfo program(m_executable);
    if (m_executable.isEmpty() || !program.isAbsolute() || !program.isExecutable() ||
        program.isDir())
        return Status::NotFound;
    QFile entry(m_entryPath);
    if (!entry.exists())
        return Status::NotRegistered;
    // An entry that cannot be read is there but does not start anything.
    if (!entry.open(QIODevice::ReadOnly | QIODevice::Text))
        return Status::RequiresApproval;
    bool inMainGroup = false;
    while (!entry.atEnd()) {
        const QString line = QString::fromUtf8(entry.readLine()).trimmed();
        // Only keys of the main group count; a Hidden key under some other heading is passed over.
        if (line.startsWith(u'[')) {
            inMainGroup = line == u"[Desktop Entry]";
            continue;
        }
        if (!inMainGroup)
            continue;
        // Skips blank lines and others without '='. A commented "#Hidden=true" gets past this, but
        // its key "#Hidden" matches nothing below.
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        const QStringView key = QStringView(line).left(equals).trimmed();
        const QStringView value = QStringView(line).mid(equals + 1);
        if (key == u"Hidden" && isTrue(value))
            return Status::RequiresApproval;
        // Only an explicit "false" switches the entry off; a missing key or another value leaves
        // it enabled.
        if (key == u"X-GNOME-Autostart-enabled" && value.trimmed() == u"false")
            return Status::RequiresApproval;
    }
    return Status::Enabled;
}

// Two layers of escaping, and their order matters: the backslashes added by the quoting must
// themselves be doubled by the second pass. /opt/my $app first becomes "/opt/my \$app" and then
// "/opt/my \\$app", quotes included. /opt/50%/app needs no quotes and becomes /opt/50%%/app.
QString LoginItem::execValue(const QString& path) {
    QString arg;
    const bool quote = std::any_of(path.cbegin(), path.cend(), needsQuotes);
    if (quote) {
        arg += u'"';
        for (const QChar c : path) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                arg += u'\\';
            arg += c;
        }
        arg += u'"';
    } else {
        arg = path;
    }
    // Then the escapes of every string value, and '%' that is not a field code.
    QString value;
    for (const QChar c : arg) {
        if (c == u'\\')
            value += QStringLiteral("\\\\");
        else if (c == u'%')
            value += QStringLiteral("%%");
        else
            value += c;
    }
    return value;
}

QByteArray LoginItem::entryText(const QString& executable) {
    QByteArray text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=Cardwick\n";
    text += "Comment=Quick notes on index cards\n";
    text += "Exec=" + execValue(executable).toUtf8() + "\n";
    text += "Icon=cardwick\n";
    text += "Terminal=false\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    // Its menu-bar icon needs the panel: desktops that know these keys start
    // the program after it.
    text += "X-GNOME-Autostart-Delay=3\n";
    text += "X-KDE-autostart-after=panel\n";
    text += "X-LXQt-Need-Tray=true\n";
    return text;
}

bool LoginItem::registerItem(QString* error) {
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    // Refuses to write an entry for a program that could not be started. Any other status goes on,
    // so a switched-off entry is replaced.
    if (status() == Status::NotFound)
        return fail(QStringLiteral("the program's own file cannot be found"));
    // A line break would end the Exec line early.
    if (m_executable.contains(u'\n') || m_executable.contains(u'\r'))
        return fail(QStringLiteral("the program's path has a line break in it"));
    const QString folder = QFileInfo(m_entryPath).absolutePath();
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("cannot create %1").arg(folder));
    // QSaveFile writes to a temporary file and puts it in place on commit(). If anything fails
    // before that, an existing entry stays as it was.
    QSaveFile file(m_entryPath);
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write %1: %2").arg(m_entryPath, file.errorString()));
    const QByteArray text = entryText(m_executable);
    if (file.write(text) != text.size() || !file.commit())
        return fail(QStringLiteral("cannot write %1: %2").arg(m_entryPath, file.errorString()));
    return true;
}

// A missing entry counts as success, since the wanted result is already there; `error` is set only
// when the removal fails.
bool LoginItem::unregisterItem(QString* error) {
    QFile file(m_entryPath);
    if (!file.exists() || file.remove())
        return true;
    if (error)
        *error = QStringLiteral("cannot remove %1: %2").arg(m_entryPath, file.errorString());
    return false;
}
