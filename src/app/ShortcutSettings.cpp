#include "ShortcutSettings.h"

#include "UserDefaults.h"

#include <QFile>
#include <QIODevice>

namespace {

// The file this format writes; QSettings hands the write function only a
// temporary file, so the check for a damaged original needs the name.
QString& settingsFile() {
    static QString name;
    return name;
}

bool originalIsDamaged() {
    QFile file(settingsFile());
    if (!file.exists())
        return false;
    if (!file.open(QIODevice::ReadOnly))
        return true;
    const QByteArray data = file.readAll();
    QVariantMap ignored;
    return !data.trimmed().isEmpty() && !UserDefaults::parse(data, ignored);
}

bool readJson(QIODevice& device, QSettings::SettingsMap& map) {
    const QByteArray data = device.readAll();
    if (data.trimmed().isEmpty())
        return true;
    return UserDefaults::parse(data, map);
}

bool writeJson(QIODevice& device, const QSettings::SettingsMap& map) {
    // After a failed read QSettings would write only this process's keys.
    if (originalIsDamaged())
        return false;
    const QByteArray data = UserDefaults::serialize(map);
    return device.write(data) == data.size();
}

} // namespace

std::unique_ptr<QSettings> makeShortcutSettings(const UserDefaults& defaults) {
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("json"), readJson, writeJson);
    settingsFile() = defaults.fileName();
    return std::make_unique<QSettings>(defaults.fileName(), format);
}
