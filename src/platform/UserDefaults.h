#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>

class QSettings;

// The user's defaults: one flat JSON object in
// $XDG_CONFIG_HOME/Cardwick/Cardwick.json, read and written through QSettings
// with a registered JSON format so that values keep their JSON kinds.
//
//   UserDefaults defaults;                 // or UserDefaults(configRoot) in tests
//   defaults.setValue(key, QVariantMap{...});
//   defaults.dictionaryValue(key);         // nullopt when absent or not a dictionary
//   defaults.boolValue / numberValue / stringValue / value / remove / sync
//
// Kinds: a Boolean reads back as bool, a number as double, a string as QString,
// a dictionary as QVariantMap; the typed readers answer nullopt for a value of
// another kind. A file that exists but does not parse as a JSON object is never
// written over: while it stays damaged, changes live only in this process.
class UserDefaults final {
public:
    // `configRoot` stands in for $XDG_CONFIG_HOME; empty means the real one.
    explicit UserDefaults(const QString& configRoot = QString());
    ~UserDefaults();
    Q_DISABLE_COPY_MOVE(UserDefaults)

    QString fileName() const { return m_fileName; }
    // True while the file on disk does not parse (changes are then not written).
    bool isFileDamaged() const { return m_damaged; }

    QVariant value(const QString& key) const;
    bool contains(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);
    // Writes pending changes now (they are also written soon after each change
    // and when this object goes away).
    void sync();

    std::optional<bool> boolValue(const QString& key) const;
    std::optional<double> numberValue(const QString& key) const;
    std::optional<QString> stringValue(const QString& key) const;
    std::optional<QVariantMap> dictionaryValue(const QString& key) const;

    // The JSON codec behind the registered format, exposed for tests.
    static bool parse(const QByteArray& json, QVariantMap& out);
    static QByteArray serialize(const QVariantMap& map);

private:
    void reopen();
    bool fileParses() const;
    void reportDamage() const;

    QString m_fileName;
    std::unique_ptr<QSettings> m_settings;
    bool m_damaged = false;
    bool m_writeFailed = false;
    // Values set or removed while the file is damaged; an invalid QVariant
    // marks a removal.
    QVariantMap m_pending;
};
