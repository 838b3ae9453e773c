/*
 * Keeps settings in a JSON file through a custom QSettings format, and protects a file that exists
 * but does not parse. While the file is damaged, m_settings is null and changes collect in
 * m_pending; otherwise m_settings is set and used directly. setValue(), remove() and sync() each
 * retry a damaged file through reopen(), which replays the collected changes once it parses. Reads
 * do not retry. The typed getters sit on value() and convert nothing across kinds.
 */
#include "UserDefaults.h"

#include "PlatformLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSettings>
#include <QStandardPaths>

namespace {

// Only top-level members become settings keys; a nested object stays a single value, which
// dictionaryValue() returns whole.
bool readJson(QIODevice& device, QSettings::SettingsMap& map) {
    QVariantMap parsed;
    if (!UserDefaults::parse(device.readAll(), parsed))
        return false;
    for (auto it = parsed.cbegin(); it != parsed.cend(); ++it)
        map.insert(it.key(), it.value());
    return true;
}

bool existingFileIsDamaged(const QIODevice& device) {
    // QSettings merges what it could read with what was set; after a failed
    // read that is only the keys set here, so a damaged file is left alone.
    const auto* file = qobject_cast<const QFileDevice*>(&device);
    if (!file)
        return false;
    // When QSettings writes atomically, the device is a QSaveFile whose fileName() is the final
    // target, so the old contents are still there to examine. A file that cannot be opened counts
    // as damaged, an empty one does not.
    QFile existing(file->fileName());
    if (!existing.exists())
        return false;
    if (!existing.open(QIODevice::ReadOnly))
        return true;
    const QByteArray bytes = existing.readAll();
    QVariantMap ignored;
    return !bytes.isEmpty() && !UserDefaults::parse(bytes, ignored);
}

bool writeJson(QIODevice& device, const QSettings::SettingsMap& map) {
    // Returning false makes QSettings record an error, which sync() sees in status().
    if (existingFileIsDamaged(device))
        return false;
    QVariantMap plain;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        plain.insert(it.key(), it.value());
    const QByteArray bytes = UserDefaults::serialize(plain);
    return device.write(bytes) == bytes.size();
}

QSettings::Format jsonFormat() {
    // Registered once, because each registration uses up one of the limited number of custom
    // formats Qt offers.
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("json"), readJson, writeJson);
    return format;
}

bool isNumber(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

} // namespace

UserDefaults::UserDefaults(const QString& configRoot) {
    QString root = configRoot;
    if (root.isEmpty())
        root = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    m_fileName = QDir(root).filePath(QStringLiteral("Cardwick/Cardwick.json"));
    reopen();
}

UserDefaults::~UserDefaults() = default;

void UserDefaults::reopen() {
    m_settings.reset();
    // The previous state is kept so that only a transition is logged, not each retry on a file
    // that is still damaged.
    const bool wasDamaged = m_damaged;
    m_damaged = !fileParses();
    if (m_damaged) {
        if (!wasDamaged)
            reportDamage();
        return;
    }
    if (wasDamaged)
        qCInfo(lcPlatform, "the settings file %s reads again", qPrintable(m_fileName));
    m_settings = std::make_unique<QSettings>(m_fileName, jsonFormat());
    m_settings->setFallbacksEnabled(false);
    // The file may have been repaired: carry over what was set meanwhile.
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it) {
        // An invalid variant in m_pending stands for a removal, as remove() records it. Skipping
        // it would bring the key back from the repaired file.
        if (it.value().isValid())
            m_settings->setValue(it.key(), it.value());
        else
            m_settings->remove(it.key());
    }
    m_pending.clear();
}

void UserDefaults::reportDamage() const {
    qCWarning(lcPlatform,
              "the settings file %s cannot be read; it is left as it is and changes "
              "are kept in memory until it reads again",
              qPrintable(m_fileName));
}

// A missing file counts as readable, so a first run starts with working settings; one that exists
// but cannot be opened counts as damaged.
bool UserDefaults::fileParses() const {
    QFile file(m_fileName);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return true; // QSettings treats an empty file as empty, and so do we
    QVariantMap ignored;
    return parse(bytes, ignored);
}

QVariant UserDefaults::value(const QString& key) const {
    // While damaged, only keys changed or carried over in memory are found. A removed key yields
    // an invalid variant, so contains() is false for it.
    if (m_damaged)
        return m_pending.value(key);
    return m_settings->value(key);
}

bool UserDefaults::contains(const QString& key) const {
    return value(key).isValid();
}

void UserDefaults::setValue(const QString& key, const QVariant& value) {
    if (m_damaged) {
        // Retrying first lets a repaired file take effect at once. reopen() replays the older
        // pending changes before the new value is written below, so the newest one wins.
        reopen();
        if (m_damaged) {
            m_pending.insert(key, value);
            return;
        }
    }
    m_settings->setValue(key, value);
}

void UserDefaults::remove(const QString& key) {
    if (m_damaged) {
        reopen();
        if (m_damaged) {
            m_pending.insert(key, QVariant());
            return;
        }
    }
    m_settings->remove(key);
}

void UserDefaults::sync() {
    if (m_damaged) {
        reopen();
        if (m_damaged)
            return;
    }
    // Someone may have damaged the file since we opened it; QSettings would
    // then write only the keys it knows over it.
    if (!fileParses()) {
        // Every known value is copied before m_settings goes away, so reads keep working from
        // m_pending and the values return to the file once it parses.
        const QStringList keys = m_settings->allKeys();
        for (const QString& key : keys)
            m_pending.insert(key, m_settings->value(key));
        // Destroying QSettings can trigger a last write; writeJson() refuses it while the file on
        // disk does not parse.
        m_settings.reset();
        m_damaged = true;
        reportDamage();
        return;
    }
    m_settings->sync();
    const bool failed = m_settings->status() != QSettings::NoError;
    // Warns only if the previous sync succeeded, so a lasting failure such as a read-only folder
    // is not logged on each call.
    if (failed && !m_writeFailed)
        qCWarning(lcPlatform, "cannot write the settings file %s", qPrintable(m_fileName));
    m_writeFailed = failed;
}

std::optional<bool> UserDefaults::boolValue(const QString& key) const {
    const QVariant v = value(key);
    // The stored type must match exactly: a missing key or the string "true" gives nullopt, where
    // toBool() alone would give false or true.
    if (v.typeId() != QMetaType::Bool)
        return std::nullopt;
    return v.toBool();
}

std::optional<double> UserDefaults::numberValue(const QString& key) const {
    const QVariant v = value(key);
    // An integer 3 comes back as 3.0, while true gives nullopt instead of 1.
    if (!isNumber(v))
        return std::nullopt;
    return v.toDouble();
}

std::optional<QString> UserDefaults::stringValue(const QString& key) const {
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

std::optional<QVariantMap> UserDefaults::dictionaryValue(const QString& key) const {
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return v.toMap();
}

bool UserDefaults::parse(const QByteArray& json, QVariantMap& out) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // Valid JSON with an array at the top is refused too, and out is left untouched on failure.
    // Empty input is a parse error, which is why callers test for an empty file themselves.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    out = doc.object().toVariantMap();
    return true;
}

QByteArray UserDefaults::serialize(const QVariantMap& map) {
    return QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Indented);
}
