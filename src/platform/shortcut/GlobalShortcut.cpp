#include "GlobalShortcut.h"

#include "ShortcutBackendFactory.h"
#include "ShortcutLog.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

namespace {

enum class StoredState { Absent, Removed, Set, Unreadable };

struct Stored {
    StoredState state;
    KeyCombination combination;
};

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

QString GlobalShortcut::summonDescription() {
    return tr("Summon a card");
}

QString GlobalShortcut::summonCommand() {
    const QString path = QCoreApplication::applicationFilePath();
    return commandFor(path.isEmpty() ? QStringLiteral("cardwick") : path);
}

QString GlobalShortcut::commandFor(QString path) {
    // As GLib's and the shell's parsers read it: plain where it is plain,
    // otherwise in single quotes, a quote in it closed, escaped and reopened.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+-]+$"));
    if (!plain.match(path).hasMatch())
        path = u'\'' + path.replace(u'\'', QStringLiteral("'\\''")) + u'\'';
    return path + QStringLiteral(" --summon");
}

QString GlobalShortcut::settingsKey(const QString& name) {
    return QStringLiteral("cardwick.globalShortcut.") + name;
}

std::unique_ptr<GlobalShortcut> GlobalShortcut::create(QSettings& settings,
                                                       QString* unavailableReason,
                                                       const QString& name,
                                                       KeyCombination defaultCombination) {
    QString reason;
    const QString description = name == summonName() ? summonDescription() : name;
    std::unique_ptr<ShortcutBackend> backend = createShortcutBackend(&reason, name, description);
    if (unavailableReason)
        *unavailableReason = reason;
    return std::make_unique<GlobalShortcut>(settings, std::move(backend), name, defaultCombination,
                                            reason);
}

GlobalShortcut::GlobalShortcut(QSettings& settings, std::unique_ptr<ShortcutBackend> backend,
                               const QString& name, KeyCombination defaultCombination,
                               QString unavailableReason)
    : m_settings(settings)
    , m_backend(std::move(backend))
    , m_name(name)
    , m_default(defaultCombination)
    , m_unavailableReason(std::move(unavailableReason)) {
    m_backend->onPressed = [this](const UserAction& activation) {
        if (m_registered && m_combination && onActivated)
            onActivated(activation);
    };
    m_backend->onAssignmentChanged = [this] { noteChanges(); };
    declare();
    m_reportedSequence = keySequence();
    m_reportedMessage = stateMessage();
}

GlobalShortcut::~GlobalShortcut() {
    m_backend->onPressed = nullptr;
    m_backend->onAssignmentChanged = nullptr;
    m_backend->ungrab();
}

void GlobalShortcut::noteChanges() {
    const QKeySequence sequence = keySequence();
    const QString message = stateMessage();
    const bool sequenceChanged = sequence != m_reportedSequence;
    const bool messageChanged = message != m_reportedMessage;
    m_reportedSequence = sequence;
    m_reportedMessage = message;
    if (sequenceChanged)
        Q_EMIT combinationChanged();
    if (messageChanged)
        Q_EMIT stateChanged();
}

GlobalShortcut::State GlobalShortcut::state() const {
    const std::optional<DesktopAssignment> assignment = m_backend->assignment();
    if (!m_backend->isAvailable())
        return assignment ? State::NoPortal : State::NoBackend;
    if (!m_combination)
        return State::Removed;
    if (assignment) {
        switch (assignment->status) {
        case DesktopAssignment::Status::Waiting:
            return State::Waiting;
        case DesktopAssignment::Status::Bound:
            return m_registered ? State::Bound : State::Waiting;
        case DesktopAssignment::Status::Refused:
            return State::Refused;
        case DesktopAssignment::Status::Missing:
            return State::NoPortal;
        }
    }
    if (m_registered)
        return State::Held;
    if (m_lastResult == Result::Conflict)
        return State::Taken;
    if (m_lastResult == Result::Unsupported)
        return State::KeyUnknown;
    return State::Waiting;
}

QString GlobalShortcut::trigger() const {
    const std::optional<DesktopAssignment> assignment = m_backend->assignment();
    return assignment && assignment->status == DesktopAssignment::Status::Bound
               ? assignment->trigger
               : QString();
}

QString GlobalShortcut::stateMessage() const {
    const QString stored = m_combination
                               ? m_combination->toKeySequence().toString(QKeySequence::NativeText)
                               : QString();
    switch (state()) {
    case State::Waiting:
        return tr("Asking the desktop for the summon shortcut.");
    case State::Held:
        return tr("%1 summons a card.").arg(stored);
    case State::Taken:
        return tr("The summon shortcut %1 is taken by another program; the card cannot be "
                  "summoned with it.")
            .arg(stored);
    case State::KeyUnknown:
        return tr("No key of this keyboard makes the summon shortcut %1.").arg(stored);
    case State::Removed:
        return tr("The summon shortcut is off.");
    case State::Bound: {
        const QString assigned = keySequence().toString(QKeySequence::NativeText);
        const QString shown = assigned.isEmpty() ? trigger() : assigned;
        if (shown.isEmpty())
            return tr("The desktop took the summon shortcut but gave it no key; assign one in "
                      "the desktop's shortcut settings.");
        if (keySequence() != m_combination->toKeySequence())
            return tr("The desktop assigned %1 to summon a card, in place of %2.")
                .arg(shown, stored);
        return tr("The desktop assigned %1 to summon a card.").arg(shown);
    }
    case State::Refused:
        return tr("The desktop refused the summon shortcut: to summon a card, bind a key to the "
                  "command %1 in the desktop's keyboard settings.")
            .arg(summonCommand());
    case State::NoPortal:
        return tr("This desktop offers programs no global shortcuts: to summon a card, bind a "
                  "key to the command %1 in the desktop's keyboard settings.")
            .arg(summonCommand());
    case State::NoBackend:
        return tr("Global shortcuts do not work in this session (%1): to summon a card, bind a "
                  "key to the command %2 in the desktop's keyboard settings.")
            .arg(m_unavailableReason, summonCommand());
    }
    return {};
}

void GlobalShortcut::declare() {
    const Stored stored = readStored(m_settings, settingsKey(m_name));
    switch (stored.state) {
    case StoredState::Absent:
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

void GlobalShortcut::store() {
    const QString key = settingsKey(m_name);
    if (m_combination)
        m_settings.setValue(key, m_combination->toJson());
    else
        m_settings.setValue(key, false);
    m_settings.sync();
}

QKeySequence GlobalShortcut::keySequence() const {
    if (!m_combination)
        return {};
    if (state() == State::Bound) {
        const QString assigned = trigger();
        if (const std::optional<KeyCombination> combination =
                KeyCombination::fromDescription(assigned))
            return combination->toKeySequence();
        // A key this program has no row for is still what the desktop uses.
        const QKeySequence sequence = QKeySequence::fromString(assigned);
        return sequence.count() == 1 && sequence[0].key() != Qt::Key_unknown ? sequence
                                                                             : QKeySequence();
    }
    return m_combination->toKeySequence();
}

GlobalShortcut::Result GlobalShortcut::registerShortcut() {
    // No backend: the reason was given when the backend was chosen.
    if (!m_backend->isAvailable())
        return Result::Unavailable;
    if (m_combination) {
        m_lastResult = m_backend->grab(*m_combination);
        if (m_lastResult != Result::Ok) {
            reportRefusal(m_name, *m_combination, *m_lastResult);
            noteChanges();
            return *m_lastResult;
        }
    }
    m_registered = true;
    noteChanges();
    return Result::Ok;
}

void GlobalShortcut::unregisterShortcut() {
    m_backend->ungrab();
    m_registered = false;
    m_lastResult.reset();
    noteChanges();
}

GlobalShortcut::Result GlobalShortcut::setCombination(std::optional<KeyCombination> combination) {
    if (m_registered) {
        if (combination) {
            const Result result = m_backend->grab(*combination);
            if (result != Result::Ok) {
                reportRefusal(m_name, *combination, result);
                return result;
            }
        } else {
            m_backend->ungrab();
        }
    }
    const bool changed = combination != m_combination;
    m_combination = combination;
    store();
    if (changed && keySequence() == m_reportedSequence)
        Q_EMIT combinationChanged(); // recorded, even where the desktop keeps its key
    noteChanges();
    return Result::Ok;
}
