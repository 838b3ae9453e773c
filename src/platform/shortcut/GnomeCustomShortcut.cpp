/*
 * Finds, reads and writes one entry among GNOME's custom shortcuts through GSettings. Both schemas
 * are looked up before anything is opened. The list key holds paths, and each path holds a name, a
 * command and a binding, so a search reads the list and then the entries one by one. write()
 * reuses the entry that search finds or picks a free path, sets the three strings, lists the path
 * if it is new, and returns what it reads back. No settings are cached in the object, which keeps
 * only the command.
 */
#include "GnomeCustomShortcut.h"

#include "ShortcutLog.h"

#include <QCoreApplication>
#include <QStringList>

#include <gio/gio.h>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr char mediaKeysSchema[] = "org.gnome.settings-daemon.plugins.media-keys";
constexpr char entrySchema[] = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr char listKey[] = "custom-keybindings";
const QString entryFolder = u"/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/"_s;

// GSettings is a GObject, while a schema has its own reference count, so each needs its own
// release call. unique_ptr skips the deleter for null, so a failed lookup needs no special care.
struct Unref {
    void operator()(GSettings* settings) const { g_object_unref(settings); }
    void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
using Settings = std::unique_ptr<GSettings, Unref>;
using Schema = std::unique_ptr<GSettingsSchema, Unref>;

// Looked up, never assumed: g_settings_new() aborts the process for a schema
// that is not installed.
Schema lookup(const char* id) {
    // Null when no schemas are installed at all. The source is borrowed from GLib and not released
    // here; TRUE extends the search to its parent sources.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    return Schema(source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr);
}

QString text(GSettings* settings, const char* key) {
    // GLib returns a fresh copy that the caller must free, here once QString has its own.
    gchar* value = g_settings_get_string(settings, key);
    const QString result = QString::fromUtf8(value);
    g_free(value);
    return result;
}

QStringList list(GSettings* settings, const char* key) {
    gchar** values = g_settings_get_strv(settings, key);
    QStringList result;
    // The array ends with a null pointer, so an empty list adds nothing.
    for (gchar** value = values; value && *value; ++value)
        result << QString::fromUtf8(*value);
    g_strfreev(values);
    return result;
}

// Owns the schemas that open() borrows. Either may be null, so valid() has to be checked before
// opening.
struct Schemas {
    Schema mediaKeys = lookup(mediaKeysSchema);
    Schema entry = lookup(entrySchema);
    bool valid() const { return mediaKeys && entry; }
};

// Without a path the schema's own fixed path is used, as for the list. The entry schema is
// relocatable and has none, so it must be given one.
Settings open(GSettingsSchema* schema, const QString& path = {}) {
    return Settings(
        g_settings_new_full(schema, nullptr, path.isEmpty() ? nullptr : path.toUtf8().constData()));
}

GnomeCustomShortcut::Entry readEntry(GSettingsSchema* schema, const QString& path) {
    const Settings settings = open(schema, path);
    return {path, text(settings.get(), "name"), text(settings.get(), "command"),
            text(settings.get(), "binding")};
}

// A path GNOME's settings would also take: a folder of its own, with the
// slash at both ends that relocatable schemas need.
bool isEntryPath(const QString& path) {
    return path.startsWith(u'/') && path.endsWith(u'/') && !path.contains(u"//");
}

// A matching command wins at once; the first matching name is only kept until the whole list has
// been searched. If the first entry has the name and the third the command, the third is returned.
// The name lets an entry with an outdated command be found and updated instead of doubled.
std::optional<GnomeCustomShortcut::Entry> findEntry(const Schemas& schemas,
                                                    const QString& command) {
    const Settings mediaKeys = open(schemas.mediaKeys.get());
    std::optional<GnomeCustomShortcut::Entry> byName;
    for (const QString& path : list(mediaKeys.get(), listKey)) {
        // A malformed path in the shared list is skipped rather than handed to GSettings.
        if (!isEntryPath(path))
            continue;
        GnomeCustomShortcut::Entry entry = readEntry(schemas.entry.get(), path);
        if (entry.command == command)
            return entry;
        if (!byName && entry.name == GnomeCustomShortcut::entryName())
            byName = std::move(entry);
    }
    return byName;
}

} // namespace

GnomeCustomShortcut::GnomeCustomShortcut(QString command)
    : m_command(std::move(command)) {}

QString GnomeCustomShortcut::entryName() {
    return QCoreApplication::translate("GnomeCustomShortcut", "Cardwick: summon a card");
}

bool GnomeCustomShortcut::isAvailable() {
    return Schemas().valid();
}

std::optional<GnomeCustomShortcut::Entry> GnomeCustomShortcut::read() const {
    const Schemas schemas;
    if (!schemas.valid())
        return std::nullopt;
    return findEntry(schemas, m_command);
}

std::optional<GnomeCustomShortcut::Entry>
GnomeCustomShortcut::write(const KeyCombination& combination, QString* error) {
    // The one way out on failure: logs the reason and passes it on if the caller asked. On success
    // `error` is left untouched, so the returned value is what tells the two apart.
    const auto failed = [error](const QString& why) -> std::optional<Entry> {
        qCWarning(lcShortcut, "GNOME custom shortcut not written: %s", qPrintable(why));
        if (error)
            *error = why;
        return std::nullopt;
    };
    const Schemas schemas;
    if (!schemas.valid())
        return failed(u"GNOME's keyboard settings (gnome-settings-daemon) are not installed"_s);
    // Worked out before anything is written. It is empty when the key code has no row in the key
    // table.
    const QString binding = combination.gtkAccelerator();
    if (binding.isEmpty())
        return failed(u"the shortcut has no key that GNOME can name"_s);

    const Settings mediaKeys = open(schemas.mediaKeys.get());
    QStringList paths = list(mediaKeys.get(), listKey);
    QString path;
    if (const std::optional<Entry> existing = findEntry(schemas, m_command))
        path = existing->path;
    // Skipped when an entry was found. Otherwise it takes the lowest free number: with custom0/
    // and custom1/ listed, n reaches 2 and the path ends in custom2/.
    for (int n = 0; path.isEmpty(); ++n) {
        const QString candidate = entryFolder + u"custom%1/"_s.arg(n);
        if (!paths.contains(candidate))
            path = candidate;
    }

    // The entry first, then the list: GNOME never sees an entry half made.
    const Settings entry = open(schemas.entry.get(), path);
    const QByteArray name = entryName().toUtf8(), command = m_command.toUtf8(),
                     accelerator = binding.toUtf8();
    // A setter returns false when the key is not writable, and the first refusal ends the chain. A
    // new path is not listed yet at that point.
    if (!g_settings_set_string(entry.get(), "name", name.constData()) ||
        !g_settings_set_string(entry.get(), "command", command.constData()) ||
        !g_settings_set_string(entry.get(), "binding", accelerator.constData()))
        return failed(u"GNOME's settings refused the entry (read-only?)"_s);
    // An updated entry is listed already and must not appear twice. A new path goes at the end,
    // and the other paths are written back unchanged, including those the search skipped.
    if (!paths.contains(path)) {
        paths << path;
        // The pointers in values borrow from bytes, which therefore has to live until the list is
        // set.
        std::vector<QByteArray> bytes;
        std::vector<const gchar*> values;
        for (const QString& p : paths)
            bytes.push_back(p.toUtf8());
        for (const QByteArray& b : bytes)
            values.push_back(b.constData());
        // GLib finds the end of the array by this null.
        values.push_back(nullptr);
        if (!g_settings_set_strv(mediaKeys.get(), listKey, values.data()))
            return failed(u"GNOME's settings refused the list of custom shortcuts"_s);
    }
    // dconf writes in the background; the program may quit right after.
    g_settings_sync();

    // read() may fall back on a matching name, so the command is compared as well.
    std::optional<Entry> written = read();
    if (!written || written->command != m_command)
        return failed(u"the entry did not read back as written"_s);
    return written;
}
