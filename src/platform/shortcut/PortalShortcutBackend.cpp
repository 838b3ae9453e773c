/*
 * Binds one global shortcut through the desktop portal over D-Bus, without blocking on the
 * portal's answers. A probe for the interface's version finds the portal's unique name; then
 * startSession() runs the chain CreateSession, BindShortcuts, ListShortcuts, with request()
 * carrying each step and handing its answer to the next. m_wanted holds what the caller last asked
 * for, m_busy marks a chain under way, m_restart asks for another run after it, and m_generation
 * makes late answers of an abandoned chain harmless. Each chain ends in finishBinding() or fail(),
 * and the outcome reaches the owner through a queued onAssignmentChanged.
 */
#include "PortalShortcutBackend.h"

#include "ShortcutLog.h"
#include "x11/X11Session.h"

#include <QDBusAbstractInterface>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace {

const QString portalService = u"org.freedesktop.portal.Desktop"_s;
const QString portalPath = u"/org/freedesktop/portal/desktop"_s;
const QString shortcutsInterface = u"org.freedesktop.portal.GlobalShortcuts"_s;
const QString requestInterface = u"org.freedesktop.portal.Request"_s;
const QString sessionInterface = u"org.freedesktop.portal.Session"_s;
const QString kdeBackend = u"org.freedesktop.impl.portal.desktop.kde"_s;
const QString kglobalaccel = u"org.kde.kglobalaccel"_s;

// Where the XDG activation token goes it must stay one printable word.
constexpr qsizetype maxTokenLength = 256;

// An empty result means no usable token. The press is still delivered then, just without one.
QByteArray validToken(const QVariant& value) {
    const QByteArray token = value.toString().toLatin1();
    // Bytes 0x21 to 0x7e pass, so a space, a control character or DEL rejects the whole token. A
    // token of 256 bytes is kept; one of 257 is dropped, not cut, since a shortened token would
    // match nothing. Bytes above 0x7f fail whether char is signed or not.
    if (token.isEmpty() || token.size() > maxTokenLength ||
        !std::all_of(token.begin(), token.end(), [](char c) { return c > 0x20 && c < 0x7f; }))
        return {};
    return token;
}

// A missing entry arrives as an invalid QVariant and gives an empty string, which createSession()
// takes as "no session".
QString handleText(const QVariant& value) {
    // Typed "s" in the portal's interface description; older portals sent "o".
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

} // namespace

// One entry of the a(sa{sv}) lists the portal takes and gives.
struct PortalShortcut {
    // Matched against m_id to pick out our own entry.
    QString id;
    // Going out it holds the description and the preferred trigger; coming back it is read for
    // "trigger_description".
    QVariantMap properties;
};
Q_DECLARE_METATYPE(PortalShortcut)

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    // The fields must be written as id, then properties, inside one structure: that order is what
    // makes the D-Bus type (sa{sv}).
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

// Reads in the same order as the writer above; the two must change together.
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

namespace {

// Has to run before a PortalShortcut list is sent or a portal signal is connected. The static
// local makes the work happen once, however many backends are constructed.
void registerTypes() {
    static const bool registered = [] {
        // By name, too: Qt finds a D-Bus signal's parameter types by their
        // names, and without this the Activated signal is never listened for.
        qRegisterMetaType<QDBusObjectPath>();
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        return true;
    }();
    Q_UNUSED(registered);
}

// Each shortcut's properties by its id, from a list as the portal sends it.
QHash<QString, QVariantMap> shortcutsById(const QVariant& value) {
    // Stays empty for a value of another shape, so callers see "our id is not there" instead of an
    // error.
    QList<PortalShortcut> list;
    if (value.canConvert<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        // A list nested in an a{sv} arrives still encoded. The signature is checked first because
        // reading an argument of another type with these operators would not yield a proper list.
        if (argument.currentSignature() == u"a(sa{sv})")
            argument >> list;
    } else if (value.canConvert<QList<PortalShortcut>>()) {
        list = value.value<QList<PortalShortcut>>();
    }
    QHash<QString, QVariantMap> byId;
    // If an id came twice, the later entry would win.
    for (const PortalShortcut& shortcut : list)
        byId.insert(shortcut.id, shortcut.properties);
    return byId;
}

} // namespace

// The answer to one request, on the path the portal announces for it.
class PortalRequest final : public QDBusAbstractInterface {
    Q_OBJECT
public:
    PortalRequest(const QString& owner, const QString& path, const QDBusConnection& bus,
                  QObject* parent)
        : QDBusAbstractInterface(owner, path, requestInterface.toLatin1().constData(), bus,
                                 parent) {}

Q_SIGNALS:
    // Qt matches a D-Bus signal by member name and parameter types, so neither may be changed
    // here. The handlers in this backend take 0 as success and other values as refusal.
    void Response(uint response, const QVariantMap& results);
};

// The portal's signals, from its unique name only.
class PortalGlobalShortcuts final : public QDBusAbstractInterface {
    Q_OBJECT
public:
    PortalGlobalShortcuts(const QString& owner, const QDBusConnection& bus)
        : QDBusAbstractInterface(owner, portalPath, shortcutsInterface.toLatin1().constData(), bus,
                                 nullptr) {}

Q_SIGNALS:
    // The parameters mirror the D-Bus types o, s, t and a{sv}; a different integer type for the
    // timestamp would keep the signal from being delivered.
    void Activated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                   const QVariantMap& options);
    void ShortcutsChanged(const QDBusObjectPath& session, const QList<PortalShortcut>& shortcuts);
};

std::unique_ptr<PortalShortcutBackend> PortalShortcutBackend::create(const QString& shortcutId,
                                                                     const QString& description) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return nullptr;
    return std::make_unique<PortalShortcutBackend>(bus, shortcutId, description);
}

PortalShortcutBackend::PortalShortcutBackend(QDBusConnection bus, QString shortcutId,
                                             QString description)
    : currentX11Time(X11Session::serverTime)
    , m_bus(std::move(bus))
    , m_id(std::move(shortcutId))
    , m_description(std::move(description)) {
    // Comes before probe(), whose reply connects signals that use these types.
    registerTypes();
    // Request paths spell the unique name without its colon and with underscores for dots: ":1.42"
    // becomes "1_42".
    m_senderPath = m_bus.baseService().mid(1).replace(u'.', u'_');
    // Watching starts before the probe, so that a portal appearing in between is noticed.
    m_watcher = std::make_unique<QDBusServiceWatcher>(portalService, m_bus,
                                                      QDBusServiceWatcher::WatchForOwnerChange);
    connect(m_watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString& oldOwner, const QString& newOwner) {
                // When one portal replaces another in a single change, say ":1.5" by ":1.9", the
                // old one is cleared away first. portalAppeared() then finds m_owner empty and
                // probes the new one.
                if (!oldOwner.isEmpty() && oldOwner == m_owner)
                    portalLeft();
                if (!newOwner.isEmpty())
                    portalAppeared(newOwner);
            });
    // Also starts a portal that the bus activates on demand.
    probe();
}

PortalShortcutBackend::~PortalShortcutBackend() {
    // The watcher goes first, so no owner change is handled during teardown. The Close below is
    // sent without waiting for an answer.
    m_watcher.reset();
    if (!m_session.isEmpty() && !m_owner.isEmpty())
        m_bus.send(
            QDBusMessage::createMethodCall(m_owner, m_session, sessionInterface, u"Close"_s));
}

void PortalShortcutBackend::portalAppeared(const QString& owner) {
    // The probe may itself start the portal and so cause this very owner change. While it is on
    // its way, or once its reply has recorded this owner, a second probe would only repeat the
    // work.
    if (m_probing || owner == m_owner)
        return;
    probe();
}

void PortalShortcutBackend::portalLeft() {
    // Answers still expected from the departed portal carry the old number and are dropped when
    // they or their errors arrive.
    ++m_generation;
    m_portal.reset();
    m_owner.clear();
    m_offered = false;
    m_session.clear();
    m_busy = false;
    // Must be cleared before fail(), which would otherwise start a new session with no portal to
    // talk to. m_wanted is kept, and the next successful probe binds it again.
    m_restart = false;
    fail(DesktopAssignment::Status::Missing, u"the desktop portal left the session bus"_s);
}

void PortalShortcutBackend::probe() {
    m_probing = true;
    // Addressed to the well-known name, as the owner is not known yet. An error reply is how a
    // missing portal or a portal without this interface shows itself.
    QDBusMessage get = QDBusMessage::createMethodCall(
        portalService, portalPath, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    get << shortcutsInterface << u"version"_s;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        // Cleared before the reply is judged, so that after a failed probe a newly appearing
        // portal can be probed again.
        m_probing = false;
        const QDBusMessage reply = watcher->reply();
        if (reply.type() != QDBusMessage::ReplyMessage) {
            m_offered = false;
            fail(DesktopAssignment::Status::Missing,
                 u"the desktop portal offers no global shortcuts (%1)"_s.arg(reply.errorMessage()));
            return;
        }
        // The sender of the reply is the portal's unique name. Later calls and signal connections
        // use it, so they stay with this one process.
        m_owner = reply.service();
        m_portal = std::make_unique<PortalGlobalShortcuts>(m_owner, m_bus);
        connect(m_portal.get(), &PortalGlobalShortcuts::Activated, this,
                &PortalShortcutBackend::activated);
        connect(m_portal.get(), &PortalGlobalShortcuts::ShortcutsChanged, this,
                [this](const QDBusObjectPath& session, const QList<PortalShortcut>& list) {
                    // Repacked as a plain QVariantMap because the header does not know
                    // PortalShortcut; shortcutsChanged() unpacks it with toMap().
                    QVariantMap byId;
                    for (const PortalShortcut& shortcut : list)
                        byId.insert(shortcut.id, shortcut.properties);
                    shortcutsChanged(session, byId);
                });
        m_offered = true;
        qCDebug(lcShortcut) << "GlobalShortcuts portal version"
                            << reply.arguments().value(0).value<QDBusVariant>().variant().toUInt()
                            << "at" << m_owner;
        // A grab() made before this reply only stored its combination, and binding it starts here.
        if (m_wanted)
            startSession();
    });
}

ShortcutResult PortalShortcutBackend::grab(const KeyCombination& combination) {
    // Compared before m_wanted is overwritten. With nothing wanted before, the comparison is
    // false.
    const bool same = m_wanted == combination;
    m_wanted = combination;
    if (!m_offered) {
        // Asked for once the portal is known; a missing portal stays missing.
        if (m_assignment.status != DesktopAssignment::Status::Missing)
            setAssignment({});
        // Ok means the wish is recorded, not that a key is bound; the outcome comes later through
        // assignment().
        return ShortcutResult::Ok;
    }
    // Repeating the combination does nothing while it is being bound or is bound already. After a
    // refusal the same combination passes this check and is tried again.
    if (same && (m_busy || m_assignment.status == DesktopAssignment::Status::Bound))
        return ShortcutResult::Ok;
    startSession();
    return ShortcutResult::Ok;
}

void PortalShortcutBackend::ungrab() {
    // Reset before the busy check: the restarted startSession() sees no wanted combination and
    // closes the session instead of binding.
    m_wanted.reset();
    if (m_busy) {
        m_restart = true; // let go of it once the desktop has answered
        return;
    }
    closeSession();
    if (m_assignment.status != DesktopAssignment::Status::Missing)
        setAssignment({});
}

void PortalShortcutBackend::startSession() {
    // One chain runs at a time. However many requests come in meanwhile, one restart follows, and
    // it uses the latest m_wanted.
    if (m_busy) {
        m_restart = true;
        return;
    }
    if (!m_wanted) {
        closeSession();
        setAssignment({});
        return;
    }
    ++m_generation;
    m_busy = true;
    setAssignment({});
    // A session binds once: a new preferred trigger takes a new one, under
    // the same token, so the old one goes first.
    if (m_session.isEmpty()) {
        createSession();
        return;
    }
    const QDBusMessage close =
        QDBusMessage::createMethodCall(m_owner, m_session, sessionInterface, u"Close"_s);
    // Cleared before the Close is answered, so a late press from the old session no longer matches
    // in activated().
    m_session.clear();
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(close), this);
    const quint64 generation = m_generation;
    // The reply's content is not looked at: even if closing failed, a new session is tried. The
    // generation check stops this when the portal has left in the meantime, as there would be no
    // owner to call.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (generation == m_generation)
            createSession();
    });
}

// Sends the Close without waiting. startSession() sends its own instead, because there the new
// session must follow the answer.
void PortalShortcutBackend::closeSession() {
    if (m_session.isEmpty() || m_owner.isEmpty())
        return;
    m_bus.send(QDBusMessage::createMethodCall(m_owner, m_session, sessionInterface, u"Close"_s));
    m_session.clear();
}

// A list of one, as the portal expects. For Ctrl+Shift+Space, {49, 768}, the preferred trigger is
// "CTRL+SHIFT+space"; for an unknown key the property is left out and the choice is the desktop's
// alone.
QVariant PortalShortcutBackend::shortcutList() const {
    QVariantMap properties{{u"description"_s, m_description}};
    const QString trigger = m_wanted ? m_wanted->portalTrigger() : QString();
    if (!trigger.isEmpty())
        properties.insert(u"preferred_trigger"_s, trigger);
    return QVariant::fromValue(QList<PortalShortcut>{{m_id, properties}});
}

void PortalShortcutBackend::createSession() {
    // KDE Plasma 5.27 registers only the shortcuts that come with the
    // session; later portals ignore the extra key.
    const QVariantMap options{{u"session_handle_token"_s, QString(sessionToken)},
                              {u"shortcuts"_s, shortcutList()}};
    request(u"CreateSession"_s, {}, options, [this](uint response, const QVariantMap& results) {
        if (response != 0) {
            fail(DesktopAssignment::Status::Refused,
                 u"CreateSession was answered %1"_s.arg(response));
            return;
        }
        // Stored before binding, so that if a later step is refused, fail() can close the session.
        m_session = handleText(results.value(u"session_handle"_s));
        if (m_session.isEmpty()) {
            fail(DesktopAssignment::Status::Refused, u"CreateSession gave no session"_s);
            return;
        }
        // Where the session came back with the shortcut bound already (KDE
        // 5.27), a BindShortcuts would only open the desktop's settings.
        if (shortcutsById(results.value(u"shortcuts"_s)).contains(m_id))
            listShortcuts(results);
        else
            bindShortcuts();
    });
}

void PortalShortcutBackend::bindShortcuts() {
    // The order is the method's signature: session, shortcuts, parent window. request() appends
    // the options as the last argument.
    const QVariantList arguments{QVariant::fromValue(QDBusObjectPath(m_session)), shortcutList(),
                                 QString()};
    request(u"BindShortcuts"_s, arguments, {}, [this](uint response, const QVariantMap& results) {
        if (response != 0) {
            fail(DesktopAssignment::Status::Refused,
                 response == 1 ? u"BindShortcuts was declined"_s
                               : u"BindShortcuts was answered %1"_s.arg(response));
            return;
        }
        listShortcuts(results);
    });
}

void PortalShortcutBackend::listShortcuts(const QVariantMap& bound) {
    const QVariantList arguments{QVariant::fromValue(QDBusObjectPath(m_session))};
    // The lambda keeps its own copy of `bound`, since the earlier answer is gone by the time this
    // one arrives.
    request(u"ListShortcuts"_s, arguments, {},
            [this, bound](uint response, const QVariantMap& results) {
                // The list is the truth; what the bind answered is second best.
                finishBinding(response == 0 ? results : bound);
            });
}

void PortalShortcutBackend::finishBinding(const QVariantMap& results) {
    const QHash<QString, QVariantMap> byId = shortcutsById(results.value(u"shortcuts"_s));
    const auto it = byId.constFind(m_id);
    // An answer of 0 does not prove that the shortcut was accepted, so our id has to be in the
    // list as well.
    if (it == byId.constEnd()) {
        fail(DesktopAssignment::Status::Refused,
             u"the desktop bound no shortcut \"%1\""_s.arg(m_id));
        return;
    }
    if (kdeBackendLacksKGlobalAccel()) {
        fail(DesktopAssignment::Status::Refused,
             u"KDE's portal runs without kglobalaccel, so no key would ever fire"_s);
        return;
    }
    // Checked before reporting Bound, so the owner is not told of a combination that has already
    // been replaced or let go.
    if (m_restart) {
        sequenceEnded(); // a newer combination is waiting
        return;
    }
    m_busy = false;
    // The description may be empty if the desktop sent none; the status still counts as bound.
    setAssignment({DesktopAssignment::Status::Bound, it->value(u"trigger_description"_s).toString(),
                   QString()});
}

// True when KDE's portal backend is running while kglobalaccel is neither running nor startable by
// the bus. These are blocking calls to the bus daemon, ordered so that other desktops need just
// the first.
bool PortalShortcutBackend::kdeBackendLacksKGlobalAccel() const {
    QDBusConnectionInterface* daemon = m_bus.interface();
    if (!daemon || !daemon->isServiceRegistered(kdeBackend))
        return false;
    if (daemon->isServiceRegistered(kglobalaccel))
        return false;
    return !daemon->activatableServiceNames().value().contains(kglobalaccel);
}

void PortalShortcutBackend::request(const QString& method, QVariantList arguments,
                                    QVariantMap options, ResponseHandler onResponse) {
    // The counter is not reset between chains, so each request of this backend gets a path of its
    // own.
    const QString token = u"cardwick%1"_s.arg(++m_nextToken);
    options.insert(u"handle_token"_s, token);
    // With sender ":1.42" and the first token this is
    // "/org/freedesktop/portal/desktop/request/1_42/cardwick1".
    const QString predicted =
        u"/org/freedesktop/portal/desktop/request/%1/%2"_s.arg(m_senderPath, token);
    const quint64 generation = m_generation;
    // Shared by the copies of the handler and by the reply's watcher, so whichever hears first
    // settles the request and onResponse runs at most once.
    auto answered = std::make_shared<bool>(false);
    auto handle = [this, generation, answered, onResponse](uint response,
                                                           const QVariantMap& results) {
        // The generation differs once the portal has left or a new chain has begun; the answer
        // then belongs to a session nobody wants.
        if (*answered || generation != m_generation)
            return;
        *answered = true;
        onResponse(response, results);
    };
    const auto listen = [this, handle](const QString& path) {
        auto* request = new PortalRequest(m_owner, path, m_bus, this);
        connect(request, &PortalRequest::Response, this,
                [request, handle](uint response, const QVariantMap& results) {
                    // Deleted later, not at once, because this runs inside the object's own
                    // signal.
                    request->deleteLater();
                    handle(response, results);
                });
        return request;
    };
    // Before the call: the answer may come before the call's reply does.
    QPointer<PortalRequest> listening = listen(predicted);

    QDBusMessage call =
        QDBusMessage::createMethodCall(m_owner, portalPath, shortcutsInterface, method);
    // The options, with the handle token in them, close the argument list of each method called
    // here.
    arguments << options;
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, method, predicted, listening, listen, answered, generation] {
                watcher->deleteLater();
                const QDBusMessage reply = watcher->reply();
                // The answer may have overtaken this reply. The next step is then already running,
                // and the reply has nothing to add.
                if (*answered || generation != m_generation)
                    return;
                if (reply.type() != QDBusMessage::ReplyMessage) {
                    *answered = true;
                    // The QPointer is null if the listener has already been deleted.
                    if (listening)
                        listening->deleteLater();
                    fail(DesktopAssignment::Status::Refused,
                         u"%1 failed: %2"_s.arg(method, reply.errorMessage()));
                    return;
                }
                // A portal older than the predictable paths says where.
                const QString path = reply.arguments().value(0).value<QDBusObjectPath>().path();
                // The handler is the same one, so an answer heard on either path counts once.
                if (!path.isEmpty() && path != predicted)
                    listen(path);
            });
}

void PortalShortcutBackend::sequenceEnded() {
    // Cleared before startSession(), which would otherwise see a chain under way, set m_restart
    // again and return.
    m_busy = false;
    if (m_restart) {
        m_restart = false;
        startSession();
    }
}

void PortalShortcutBackend::fail(DesktopAssignment::Status status, const QString& reason) {
    // Nothing of a refused session is in effect.
    if (status == DesktopAssignment::Status::Refused)
        closeSession();
    // The session is closed by now, so the new chain goes straight to createSession(). The failure
    // is neither logged nor shown, since it concerns a combination no longer wanted.
    if (m_restart) {
        sequenceEnded(); // a newer combination is waiting
        return;
    }
    m_busy = false;
    // Compared with the assignment still in force, so a probe failing again for the same reason is
    // not logged twice.
    if (status != m_assignment.status || reason != m_assignment.reason) {
        if (status == DesktopAssignment::Status::Refused)
            qCWarning(lcShortcut, "global shortcuts portal: %s", qPrintable(reason));
        else
            qCDebug(lcShortcut, "global shortcuts portal: %s", qPrintable(reason));
    }
    setAssignment({status, QString(), reason});
}

void PortalShortcutBackend::setAssignment(DesktopAssignment assignment) {
    // An unchanged assignment causes no notification.
    if (assignment == m_assignment)
        return;
    m_assignment = std::move(assignment);
    // Changes made before the event loop runs share one call. The receiver reads assignment() and
    // so sees the latest state, not each step.
    if (m_notifyQueued)
        return;
    // Never from inside grab() or ungrab().
    m_notifyQueued = true;
    // With this object as the context, the queued call is discarded if the backend is destroyed
    // first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the callback, so that a change the callback itself makes queues a new
            // notification.
            m_notifyQueued = false;
            if (onAssignmentChanged)
                onAssignmentChanged();
        },
        Qt::QueuedConnection);
}

void PortalShortcutBackend::activated(const QDBusObjectPath& session, const QString& id, qulonglong,
                                      const QVariantMap& options) {
    // Drops presses of a session already replaced or closed, and of other shortcut ids.
    if (session.path() != m_session || id != m_id || !onPressed)
        return;
    // The time is 0 when no clock function is set.
    onPressed(
        {currentX11Time ? currentX11Time() : 0, validToken(options.value(u"activation_token"_s))});
}

void PortalShortcutBackend::shortcutsChanged(const QDBusObjectPath& session,
                                             const QVariantMap& shortcutsById) {
    // While a chain runs the change is ignored, because finishBinding() reads the list itself. A
    // list without our id leaves the assignment as it was.
    if (session.path() != m_session || m_busy || !shortcutsById.contains(m_id))
        return;
    setAssignment({DesktopAssignment::Status::Bound,
                   shortcutsById.value(m_id).toMap().value(u"trigger_description"_s).toString(),
                   QString()});
}

#include "PortalShortcutBackend.moc"
