/*
 * Keeps one named shortcut in step between the settings store and the backend that grabs keys.
 * Construction reads the stored value, or stores the default when there is none, but grabs
 * nothing. registerShortcut() does the first grab, and from then on setCombination() changes the
 * grab first and the store second. A key press comes back through the callback handed to the
 * backend. m_combination is the value in effect; after an unreadable stored value it holds the
 * default while the store keeps what it had.
 */
#include "GlobalShortcut.h"

#include "ShortcutBackendFactory.h"
#include "ShortcutLog.h"

#include <QSettings>

namespace {

// Of these only Absent makes declare() write to the store.
enum class StoredState { Absent, Removed, Set, Unreadable };

struct Stored {
    StoredState state;
    KeyCombination combination;
};

// Sorts the value by its type, since the key holds either a Boolean or a string. A stored true, a
// number, and a string that fromJson() rejects all come out as Unreadable.
Stored readStored(const QSettings& settings, const QString& key) {
    if (!settings.contains(key))
        return {StoredState::Absent, {}};
    const QVariant value = settings.value(key);
    if (value.typeId() == QMetaType::Bool)
        return {value.toBool() ? StoredState::Unreadable : StoredState::Removed, {}};
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        // Stores without types (INI files) hand a Boolean back as its text;
        // a JSON object never reads "false".
        if (text == u"false")
            return {StoredState::Removed, {}};
        if (const std::optional<KeyCombination> combination = KeyCombination::fromJson(text))
            return {StoredState::Set, *combination};
    }
    return {StoredState::Unreadable, {}};
}

const char* describe(ShortcutResult result) {
    switch (result) {
    case ShortcutResult::Ok:
        return "taken";
    case ShortcutResult::Conflict:
        return "another program holds it";
    case ShortcutResult::Unavailable:
        return "no global shortcuts in this session";
    case ShortcutResult::Unsupported:
        return "no key of this keyboard makes it";
    }
    return "unknown";
}

void reportRefusal(const QString& name, const KeyCombination& combination, ShortcutResult result) {
    qCWarning(lcShortcut, "cannot take %s for the %s shortcut: %s",
              qPrintable(combination.toKeySequence().toString(QKeySequence::PortableText)),
              qPrintable(name), describe(result));
}

} // namespace

const QString& GlobalShortcut::summonName() {
    static const QString name = QStringLiteral("summon");
    return name;
}

QString GlobalShortcut::settingsKey(const QString& name) {
    return QStringLiteral("cardwick.globalShortcut.") + name;
}

std::unique_ptr<GlobalShortcut> GlobalShortcut::create(QSettings& settings,
                                                       QString* unavailableReason,
                                                       const QString& name,
                                                       KeyCombination defaultCombination) {
    return std::make_unique<GlobalShortcut>(settings, createShortcutBackend(unavailableReason),
                                            name, defaultCombination);
}

GlobalShortcut::GlobalShortcut(QSettings& settings, std::unique_ptr<ShortcutBackend> backend,
                               const QString& name, KeyCombination defaultCombination)
    : m_settings(settings)
    , m_backend(std::move(backend))
    , m_name(name)
    , m_default(defaultCombination) {
    // The lambda holds a bare this, so the destructor has to take it back. A press is dropped
    // while unregistered, with the shortcut removed, or with no handler assigned.
    m_backend->onPressed = [this](quint32 timestamp) {
        if (m_registered && m_combination && onActivated)
            onActivated(timestamp);
    };
    declare();
}

GlobalShortcut::~GlobalShortcut() {
    // The callback goes first, so that a press delivered during ungrab() cannot reach an object
    // that is being destroyed.
    m_backend->onPressed = nullptr;
    m_backend->ungrab();
}

void GlobalShortcut::declare() {
    const Stored stored = readStored(m_settings, settingsKey(m_name));
    switch (stored.state) {
    case StoredState::Absent:
        // Once stored, the default is found as Set on the next start, and a different default
        // passed then has no effect.
        m_combination = m_default;
        store();
        break;
    case StoredState::Removed:
        m_combination.reset();
        break;
    case StoredState::Set:
        m_combination = stored.combination;
        break;
    case StoredState::Unreadable:
        // Perhaps written by a later version: left as it is until the user
        // records a shortcut, with the default in effect meanwhile.
        qCWarning(lcShortcut, "the stored %s shortcut is not readable; the default is in effect",
                  qPrintable(m_name));
        m_combination = m_default;
        break;
    }
}

// A removed shortcut is written as false instead of deleting the key: a missing key would read as
// Absent and bring the default back.
void GlobalShortcut::store() {
    const QString key = settingsKey(m_name);
    if (m_combination)
        m_settings.setValue(key, m_combination->toJson());
    else
        m_settings.setValue(key, false);
    m_settings.sync();
}

QKeySequence GlobalShortcut::keySequence() const {
    return m_combination ? m_combination->toKeySequence() : QKeySequence();
}

GlobalShortcut::Result GlobalShortcut::registerShortcut() {
    // No backend: the reason was given when the backend was chosen.
    if (!m_backend->isAvailable())
        return Result::Unavailable;
    if (m_combination) {
        const Result result = m_backend->grab(*m_combination);
        if (result != Result::Ok) {
            reportRefusal(m_name, *m_combination, result);
            return result;
        }
    }
    // Set even when there was nothing to grab, because setCombination() grabs only while this is
    // true. A refused grab returns earlier and leaves the flag as it was.
    m_registered = true;
    return Result::Ok;
}

// The combination and its stored value stay, so registerShortcut() can take the same keys again.
void GlobalShortcut::unregisterShortcut() {
    m_backend->ungrab();
    m_registered = false;
}

// While unregistered, a combination is accepted and stored without asking the backend; a conflict
// then shows only in registerShortcut().
GlobalShortcut::Result GlobalShortcut::setCombination(std::optional<KeyCombination> combination) {
    if (m_registered) {
        if (combination) {
            // No ungrab() comes before this: the old combination has to stay held if the new one
            // is refused.
            const Result result = m_backend->grab(*combination);
            if (result != Result::Ok) {
                reportRefusal(m_name, *combination, result);
                return result;
            }
        } else {
            m_backend->ungrab();
        }
    }
    // Compared before the assignment makes both sides equal. store() runs even without a change:
    // recording the default over an unreadable value changes nothing here, yet the store still
    // needs it.
    const bool changed = combination != m_combination;
    m_combination = combination;
    store();
    if (changed)
        Q_EMIT combinationChanged();
    return Result::Ok;
}
