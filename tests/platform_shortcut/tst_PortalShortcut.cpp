// The desktop portal's global shortcuts, against a stand-in portal on a
// private bus, for what the real one cannot be made to do: refuse, assign
// another key, answer before the request's reply, send an activation token,
// leave the bus and come back.
#include "../PrivateSessionBus.h"
#include "GlobalShortcut.h"
#include "PortalShortcutBackend.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QDataStream>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Travels as the D-Bus struct (sa{sv}), so a list of them is a(sa{sv}), the form the portal
// interface uses for shortcuts both in requests and in results.
struct Shortcut {
    QString id;
    QVariantMap properties;
};

// The order of the fields here is the order on the wire. The reading operator below has to take
// them in the same order, or demarshalling fails.
QDBusArgument& operator<<(QDBusArgument& argument, const Shortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, Shortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace

// The macro specialises a Qt template, which has to happen at global scope; that is why the
// unnamed namespace is closed before it and opened again after it.
Q_DECLARE_METATYPE(Shortcut)

namespace {

const QString portalService = u"org.freedesktop.portal.Desktop"_s;
const QString portalPath = u"/org/freedesktop/portal/desktop"_s;
const QString shortcutsInterface = u"org.freedesktop.portal.GlobalShortcuts"_s;

// A list nested in a variant arrives as a QDBusArgument still to be demarshalled, not as a QList.
// A value of another kind, such as the invalid QVariant of a missing option, gives an empty list.
QList<Shortcut> shortcutsOf(const QVariant& value) {
    QList<Shortcut> list;
    if (value.canConvert<QDBusArgument>())
        value.value<QDBusArgument>() >> list;
    return list;
}

// Answers like xdg-desktop-portal does, with the answers a test sets.
class StandInPortal final : public QDBusVirtualObject {
public:
    // connectToBus() hands back the existing connection when the name is already in use, so two
    // portals alive together need different names to be two senders on the bus. Nothing is served
    // until open().
    explicit StandInPortal(const QString& address, const QString& connectionName)
        : m_name(connectionName)
        , m_bus(QDBusConnection::connectToBus(address, connectionName)) {}
    ~StandInPortal() override { leave(); }
    Q_DISABLE_COPY_MOVE(StandInPortal)

    bool open() {
        // The object is registered before the service name, so a client that reacts to the name's
        // appearance finds something to talk to. SubPath also brings in calls to the paths below,
        // which is how Close on a session path reaches handleMessage().
        return m_bus.registerVirtualObject(portalPath, this, QDBusConnection::SubPath) &&
               m_bus.registerService(portalService);
    }
    // The way a portal that quits or crashes goes: its connection ends.
    void leave() {
        // A test may call this itself and the destructor calls it again; the second call finds no
        // connection and does nothing.
        if (!m_bus.isConnected())
            return;
        m_bus.unregisterObject(portalPath);
        QDBusConnection::disconnectFromBus(m_name);
        // disconnectFromBus() only forgets the name, and the connection stays open while a handle
        // refers to it. Assigning a handle for the forgotten name drops that last reference, and
        // isConnected() is false from then on.
        m_bus = QDBusConnection(m_name);
    }
    QDBusConnection& bus() { return m_bus; }

    // What the desktop makes of it.
    bool offersShortcuts = true;
    // Portal response codes: 0 is success, 1 means the user cancelled, 2 means it ended in some
    // other way.
    uint createResponse = 0;
    uint bindResponse = 0;
    // Success with nothing to show for it: the response stays 0 while the bound list is left as it
    // was, empty at the start.
    bool bindBindsNothing = false;
    bool answerBeforeReply = false;
    bool shortcutsWithSession = false; // as KDE Plasma 5.27 does
    // An unset value echoes each shortcut's preferred trigger. A set but empty string is
    // different: the shortcut is bound and has no key.
    std::optional<QString> assigned;   // trigger_description; nothing: what was preferred

    // What it was asked.
    QStringList calls;
    // The options of the latest CreateSession, kept so that a test can look at the tokens and the
    // shortcuts sent along with it.
    QVariantMap createOptions;
    QList<Shortcut> bound;
    // The path of the latest session, set even when createResponse refuses it, and emptied by a
    // Close on that same path.
    QString session;

    QString introspect(const QString&) const override { return {}; }

    // Tells calls apart by interface: a property read, a session's Close, or a method of the
    // shortcuts interface. Only the last two are logged in calls, so a client that merely probes
    // leaves the log empty. Returning false leaves the message to QtDBus, which answers that there
    // is no such method.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        const QList<QVariant> args = message.arguments();
        if (message.interface() == u"org.freedesktop.DBus.Properties" && member == u"Get") {
            // The property read is how a client finds out whether global shortcuts exist here.
            // Without them the answer is an error, as from a portal that runs but lacks the
            // interface; otherwise it is the number 1, whichever property was asked for.
            if (!offersShortcuts || args.value(0).toString() != shortcutsInterface)
                return reply(connection, message.createErrorReply(QDBusError::UnknownInterface,
                                                                  u"no such interface"_s));
            return reply(connection, message.createReply(QVariant::fromValue(QDBusVariant(1u))));
        }
        if (message.interface() == u"org.freedesktop.portal.Session" && member == u"Close") {
            calls << member;
            if (message.path() == session)
                session.clear();
            return reply(connection, message.createReply());
        }
        if (message.interface() != shortcutsInterface)
            return false;
        calls << member;
        // The request path follows from the caller's unique name and its token: sender :1.42 with
        // token t gives /org/freedesktop/portal/desktop/request/1_42/t. The client can work this
        // out before it calls, and so listen in time for an early answer.
        const QString sender = message.service().mid(1).replace(u'.', u'_');
        // The options are the last argument of each method handled below, whatever comes before
        // them, and they arrive as a marshalled a{sv} that needs the cast.
        const QVariantMap options = qdbus_cast<QVariantMap>(args.last());
        const QString requestPath = portalPath + u"/request/"_s + sender + u'/' +
                                    options.value(u"handle_token"_s).toString();
        uint response = 0;
        QVariantMap results;
        if (member == u"CreateSession") {
            createOptions = options;
            response = createResponse;
            session = portalPath + u"/session/"_s + sender + u'/' +
                      options.value(u"session_handle_token"_s).toString();
            results.insert(u"session_handle"_s, session);
            if (shortcutsWithSession) {
                // Here the shortcuts sent with the session are bound at once, so the result
                // already lists them and no BindShortcuts is needed.
                bound = shortcutsOf(options.value(u"shortcuts"_s));
                results.insert(u"shortcuts"_s, QVariant::fromValue(assignedList()));
            }
        } else if (member == u"BindShortcuts") {
            response = bindResponse;
            // A refused bind leaves the earlier list alone, so what a later ListShortcuts reports
            // is still what was bound before.
            if (response == 0 && !bindBindsNothing)
                bound = shortcutsOf(args.value(1));
            results.insert(u"shortcuts"_s, QVariant::fromValue(assignedList()));
        } else if (member == u"ListShortcuts") {
            results.insert(u"shortcuts"_s, QVariant::fromValue(assignedList()));
        } else {
            return false;
        }
        // The method's reply carries only the request's path. The outcome comes apart from it, as
        // a Response signal sent from that path.
        QDBusMessage answer = QDBusMessage::createSignal(
            requestPath, u"org.freedesktop.portal.Request"_s, u"Response"_s);
        answer << response << results;
        const QDBusMessage handle =
            message.createReply(QVariant::fromValue(QDBusObjectPath(requestPath)));
        // The bus keeps the order of one sender's messages, so the order of these two sends is the
        // order in which the client receives them.
        if (answerBeforeReply) {
            connection.send(answer);
            connection.send(handle);
        } else {
            connection.send(handle);
            connection.send(answer);
        }
        return true;
    }

    // Works without open(), since a signal needs no service name; that lets a second instance send
    // a forged press. The timestamp of 4242 differs from the 777 that makeShortcut() supplies, so
    // a test can tell which of the two was handed on.
    void activate(const QString& sessionPath, const QString& id, const QVariantMap& options) {
        QDBusMessage signal =
            QDBusMessage::createSignal(portalPath, shortcutsInterface, u"Activated"_s);
        signal << QVariant::fromValue(QDBusObjectPath(sessionPath)) << id << qulonglong(4242)
               << options;
        m_bus.send(signal);
    }

private:
    static bool reply(const QDBusConnection& connection, const QDBusMessage& answer) {
        connection.send(answer);
        return true;
    }

    // What the portal reports back: the id, the description and the key in the desktop's words.
    // With CTRL+SHIFT+space preferred and assigned unset, trigger_description is CTRL+SHIFT+space;
    // with assigned set to Ctrl+Alt+N it is that for every bound shortcut.
    QList<Shortcut> assignedList() const {
        QList<Shortcut> list;
        for (const Shortcut& shortcut : bound) {
            const QString preferred = shortcut.properties.value(u"preferred_trigger"_s).toString();
            list << Shortcut{shortcut.id,
                             {{u"description"_s, shortcut.properties.value(u"description"_s)},
                              {u"trigger_description"_s, assigned.value_or(preferred)}}};
        }
        return list;
    }

    QString m_name;
    QDBusConnection m_bus;
};

// A settings format that stores the map through QDataStream, which keeps each value's type, where
// an INI file would give numbers back as strings. Returning false tells QSettings that the file
// could not be read.
bool readTyped(QIODevice& device, QSettings::SettingsMap& map) {
    QDataStream stream(&device);
    stream >> map;
    return stream.status() == QDataStream::Ok;
}
bool writeTyped(QIODevice& device, const QSettings::SettingsMap& map) {
    QDataStream stream(&device);
    stream << map;
    return stream.status() == QDataStream::Ok;
}

// The command bit comes out as Ctrl and the option bit as Alt: the portal is sent this combination
// as CTRL+ALT+n.
constexpr KeyCombination ctrlAltN{0x2D, KeyCombination::commandBit | KeyCombination::optionBit};

} // namespace

// Each test starts with a portal that is connected but not yet open, so it can set the answers
// first and choose when the service appears. The shortcut under test is a local of the test and is
// gone before cleanup() runs.
class TestPortalShortcut final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void bindsAndReportsTheAssignedKey_data();
    void bindsAndReportsTheAssignedKey();
    void aRefusalSaysWhatToDoInstead_data();
    void aRefusalSaysWhatToDoInstead();
    void aPressSummonsWithItsActivationToken();
    void aRecordedCombinationTakesANewSession();
    void vanishingAndComingBack();
    void noPortalOrNoGlobalShortcuts_data();
    void noPortalOrNoGlobalShortcuts();
    void kdeWithoutKGlobalAccelIsRefused();

private:
    std::unique_ptr<GlobalShortcut> makeShortcut();
    static GlobalShortcut::State stateOf(const GlobalShortcut& s) { return s.state(); }

    // One bus for the whole run. The members below are made afresh for each test and each data
    // row.
    PrivateSessionBus m_bus;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<StandInPortal> m_portal;
    std::unique_ptr<QDBusConnection> m_client;
    // Counts the tests started, to give each one connection names not used before.
    int m_connections = 0;
    QString m_clientName;
};

void TestPortalShortcut::initTestCase() {
    // Both types need their marshalling registered: the portal puts the whole list into a variant,
    // and QtDBus derives the signature a(sa{sv}) from the list and its element.
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<QList<Shortcut>>();
    // start() returns the reason it failed, or an empty string. A skip in initTestCase() skips all
    // the tests, so a machine that cannot run a bus reports no failures.
    const QString why = m_bus.start();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
}

void TestPortalShortcut::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    // Static, so that the format is registered once. QSettings has a limited number of places for
    // custom formats, and init() runs once per data row.
    static const QSettings::Format typed =
        QSettings::registerFormat(u"typed"_s, readTyped, writeTyped);
    m_settings = std::make_unique<QSettings>(m_dir->filePath(u"store"_s), typed);
    ++m_connections;
    m_portal = std::make_unique<StandInPortal>(m_bus.address(), u"portal%1"_s.arg(m_connections));
    m_clientName = u"client%1"_s.arg(m_connections);
    // The client has a connection apart from the portal's, so the portal can leave the bus while
    // the client stays on it.
    m_client = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(m_bus.address(), m_clientName));
    QVERIFY(m_client->isConnected());
}

// The client's handle is dropped before its name is forgotten, so that the connection closes
// there. The settings go before the directory because QSettings writes pending changes when it is
// destroyed and needs the directory to still exist.
void TestPortalShortcut::cleanup() {
    m_portal.reset();
    m_client.reset();
    QDBusConnection::disconnectFromBus(m_clientName);
    m_settings.reset();
    m_dir.reset();
}

std::unique_ptr<GlobalShortcut> TestPortalShortcut::makeShortcut() {
    auto backend =
        std::make_unique<PortalShortcutBackend>(*m_client, u"summon"_s, u"Summon a card"_s);
    // There is no X server to ask here, so the time is fixed; the press test looks for this number
    // in the activation.
    backend->currentX11Time = [] { return quint32(777); };
    return std::make_unique<GlobalShortcut>(*m_settings, std::move(backend), u"summon"_s,
                                            KeyCombination::summonDefault());
}

void TestPortalShortcut::bindsAndReportsTheAssignedKey_data() {
    // An empty string leaves the portal's assigned unset, and "-" sets it to an empty string, the
    // case of a shortcut without a key. The last column is only a part of the state message.
    QTest::addColumn<QString>("assigned");
    QTest::addColumn<bool>("answerBeforeReply");
    QTest::addColumn<bool>("shortcutsWithSession");
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QString>("says");
    const QKeySequence ctrlShiftSpace(Qt::CTRL | Qt::SHIFT | Qt::Key_Space);
    QTest::newRow("as preferred") << QString() << false << false << ctrlShiftSpace
                                  << u"assigned Ctrl+Shift+Space to summon"_s;
    QTest::newRow("another key") << u"Ctrl+Alt+N"_s << false << false
                                 << QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_N)
                                 << u"Ctrl+Alt+N to summon a card, in place of Ctrl+Shift+Space"_s;
    // Other desktops write the key in other notations, and the sequence shown has to be the same
    // whichever is used. Super becomes Qt's Meta.
    QTest::newRow("in GTK's words")
        << u"<Control><Super>F5"_s << false << false
        << QKeySequence(Qt::CTRL | Qt::META | Qt::Key_F5) << u"in place of"_s;
    // A client that listened only once it had the request's path would
    // never hear these answers.
    QTest::newRow("answers before the reply")
        << QString() << true << false << ctrlShiftSpace << u"assigned Ctrl+Shift+Space"_s;
    QTest::newRow("KDE 5.27: bound with the session")
        << u"Ctrl+Shift+Space"_s << true << true << ctrlShiftSpace << u"assigned"_s;
    QTest::newRow("no key") << u"-"_s << false << false << QKeySequence() << u"gave it no key"_s;
}

void TestPortalShortcut::bindsAndReportsTheAssignedKey() {
    QFETCH(QString, assigned);
    QFETCH(bool, answerBeforeReply);
    QFETCH(bool, shortcutsWithSession);
    QFETCH(QKeySequence, keys);
    QFETCH(QString, says);
    // A plain empty string in the data already means "as preferred", so the assignment without a
    // key needs its own mark.
    if (assigned == u"-")
        m_portal->assigned = QString();
    else if (!assigned.isEmpty())
        m_portal->assigned = assigned;
    m_portal->answerBeforeReply = answerBeforeReply;
    m_portal->shortcutsWithSession = shortcutsWithSession;
    QVERIFY(m_portal->open());

    auto shortcut = makeShortcut();
    // Made before the registration, so that no change of key is missed.
    QSignalSpy keyChanges(shortcut.get(), &GlobalShortcut::combinationChanged);
    // Ok says only that the asking has begun. The portal's answers need the event loop, so the
    // state is still Waiting on the next line and the test polls for Bound.
    QCOMPARE(shortcut->registerShortcut(), GlobalShortcut::Result::Ok);
    QCOMPARE(shortcut->state(), GlobalShortcut::State::Waiting);
    QTRY_COMPARE(stateOf(*shortcut), GlobalShortcut::State::Bound);
    QCOMPARE(shortcut->keySequence(), keys);
    QVERIFY2(shortcut->stateMessage().contains(says), qPrintable(shortcut->stateMessage()));
    // The change is announced only when the assigned key differs from the preferred
    // Ctrl+Shift+Space. Having no key at all counts as a difference.
    QCOMPARE(keyChanges.isEmpty(), keys == QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Space));
    // The stored combination stays the user's preference.
    QCOMPARE(shortcut->combination(), KeyCombination::summonDefault());

    // What the desktop was asked: one shortcut, described, with the stored
    // combination as the preferred trigger, in the session and in the bind.
    const QList<Shortcut> inSession = shortcutsOf(m_portal->createOptions.value(u"shortcuts"_s));
    QCOMPARE(inSession.size(), 1);
    QCOMPARE(m_portal->bound.size(), 1);
    for (const Shortcut& s : {inSession.first(), m_portal->bound.first()}) {
        QCOMPARE(s.id, u"summon"_s);
        QCOMPARE(s.properties.value(u"description"_s).toString(), u"Summon a card"_s);
        QCOMPARE(s.properties.value(u"preferred_trigger"_s).toString(), u"CTRL+SHIFT+space"_s);
    }
    // The token is fixed, so the session path is the same for each session made over one
    // connection.
    QCOMPARE(m_portal->createOptions.value(u"session_handle_token"_s).toString(), u"cardwick"_s);
    // A session that came bound is not bound again: that would open KDE's
    // settings on every start.
    const QStringList expected =
        shortcutsWithSession
            ? QStringList{u"CreateSession"_s, u"ListShortcuts"_s}
            : QStringList{u"CreateSession"_s, u"BindShortcuts"_s, u"ListShortcuts"_s};
    QCOMPARE(m_portal->calls, expected);
}

// The first three rows refuse through a response code, in the session or in the bind. The last
// reports success and an empty list, which has to count as a refusal too.
void TestPortalShortcut::aRefusalSaysWhatToDoInstead_data() {
    QTest::addColumn<uint>("createResponse");
    QTest::addColumn<uint>("bindResponse");
    QTest::addColumn<bool>("bindsNothing");
    QTest::newRow("session refused") << 2u << 0u << false;
    QTest::newRow("bind declined by the user") << 0u << 1u << false;
    QTest::newRow("bind failed") << 0u << 2u << false;
    QTest::newRow("bound nothing") << 0u << 0u << true;
}

void TestPortalShortcut::aRefusalSaysWhatToDoInstead() {
    QFETCH(uint, createResponse);
    QFETCH(uint, bindResponse);
    QFETCH(bool, bindsNothing);
    m_portal->createResponse = createResponse;
    m_portal->bindResponse = bindResponse;
    m_portal->bindBindsNothing = bindsNothing;
    QVERIFY(m_portal->open());
    auto shortcut = makeShortcut();
    QSignalSpy changes(shortcut.get(), &GlobalShortcut::stateChanged);
    shortcut->registerShortcut();
    QTRY_COMPARE(stateOf(*shortcut), GlobalShortcut::State::Refused);
    const QString message = shortcut->stateMessage();
    QVERIFY2(message.contains(u"refused"), qPrintable(message));
    // The message has to offer the command that summons a card, as the way that is left when the
    // desktop gives no key.
    QVERIFY2(message.contains(GlobalShortcut::summonCommand()), qPrintable(message));
    // Waiting, then refused: said once each.
    QCOMPARE(changes.size(), 1);
    // A press of whatever is no summon.
    int activations = 0;
    shortcut->onActivated = [&](const UserAction&) { ++activations; };
    m_portal->activate(m_portal->session, u"summon"_s, {});
    m_portal->activate(portalPath + u"/session/x/cardwick"_s, u"summon"_s, {});
    // The bus passes on the portal's leaving after what it sent before.
    m_portal->leave();
    QTRY_COMPARE(stateOf(*shortcut), GlobalShortcut::State::NoPortal);
    // Since NoPortal is reached only after the two presses were delivered, a count of zero means
    // that they were ignored and not merely late.
    QCOMPARE(activations, 0);
}

void TestPortalShortcut::aPressSummonsWithItsActivationToken() {
    QVERIFY(m_portal->open());
    auto shortcut = makeShortcut();
    QList<UserAction> activations;
    shortcut->onActivated = [&](const UserAction& a) { activations << a; };
    shortcut->registerShortcut();
    QTRY_COMPARE(stateOf(*shortcut), GlobalShortcut::State::Bound);

    // Another session's press, another shortcut's, and one from a program
    // that is not the portal: none is a summon.
    m_portal->activate(portalPath + u"/session/1_99/cardwick"_s, u"summon"_s, {});
    m_portal->activate(m_portal->session, u"other"_s, {});
    // It never calls open(), so it has no well-known name. Its press carries the right session and
    // the right id, and differs from a true one only in its sender.
    StandInPortal impostor(m_bus.address(), u"impostor"_s);
    impostor.activate(m_portal->session, u"summon"_s, {{u"activation_token"_s, u"forged"_s}});
    // A round trip to the bus: the forged press is passed on before what
    // the portal sends next.
    QVERIFY(impostor.bus().interface()->isServiceRegistered(portalService));
    // The portal's own: with its token, and one without.
    m_portal->activate(m_portal->session, u"summon"_s,
                       {{u"activation_token"_s, u"kwin-42_TIME1"_s}});
    m_portal->activate(m_portal->session, u"summon"_s, {});
    // A token that could not be one stays out of the environment.
    m_portal->activate(m_portal->session, u"summon"_s, {{u"activation_token"_s, u"two words\n"_s}});
    // The presses to be ignored were sent first. Had one come through, it would stand at the front
    // of the list, and the comparison of the first token would fail.
    QTRY_COMPARE(activations.size(), 3);
    QCOMPARE(activations[0].activationToken, "kwin-42_TIME1"_ba);
    QCOMPARE(activations[1].activationToken, QByteArray());
    QCOMPARE(activations[2].activationToken, QByteArray());
    // The X server's time at the press's arrival, for an XWayland card.
    QCOMPARE(activations[0].x11Time, quint32(777));
}

void TestPortalShortcut::aRecordedCombinationTakesANewSession() {
    QVERIFY(m_portal->open());
    auto shortcut = makeShortcut();
    shortcut->registerShortcut();
    QTRY_COMPARE(stateOf(*shortcut), GlobalShortcut::State::Bound);
    const QString firstSession = m_portal->session;
    // Emptied so that the log below starts with what the new combination causes.
    m_portal->calls.clear();

    QSignalSpy keyChanges(shortcut.get(), &GlobalShortcut::combinationChanged);
    // A bound session cannot simply be given another key: the shortcut closes it and goes through
    // the whole sequence again, which is why the state falls back to Waiting.
    QCOMPARE(shortcut->setCombination(ctrlAltN), GlobalShortcut::Result::Ok);
    QCOMPARE(shortcut->state(), GlobalShortcut::State::Waiting);
    QTRY_COMPARE(stateOf(*shortcut), GlobalShortcut::State::Bound);
    QCOMPARE(m_portal->calls,
             (QStringList{u"Close"_s, u"CreateSession"_s, u"BindShortcuts"_s, u"ListShortcuts"_s}));
    QCOMPARE(m_portal->session, firstSession); // the same token: restored next start
    QCOMPARE(m_portal->bound.first().properties.value(u"preferred_trigger"_s).toString(),
             u"CTRL+ALT+n"_s);
    QCOMPARE(shortcut->keySequence(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_N));
    QVERIFY(!keyChanges.isEmpty());

    // Where the desktop keeps the key it had (KDE keeps the user's own),
    // that key is what is shown.
    m_portal->assigned = u"Ctrl+Shift+Space"_s;
    // The portal is asked for Ctrl with key 0x28 and answers Ctrl+Shift+Space. The stored wish and
    // the shown key then differ, and the message says so.
    QCOMPARE(shortcut->setCombination(KeyCombination{0x28, KeyCombination::commandBit}),
             GlobalShortcut::Result::Ok);
    QTRY_COMPARE(shortcut->keySequence(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Space));
    QVERIFY(shortcut->stateMessage().contains(u"in place of"));

    // Recorded twice in a row: the desktop ends up with the last.
    m_portal->assigned.reset();
    // The event loop does not run between these two calls, so whatever the portal answers to the
    // first arrives when the second is already recorded and must not win over it.
    shortcut->setCombination(KeyCombination{0x28, KeyCombination::shiftBit});
    shortcut->setCombination(ctrlAltN);
    QTRY_COMPARE(shortcut->keySequence(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_N));
    QTRY_COMPARE(stateOf(*shortcut), GlobalShortcut::State::Bound);
    QCOMPARE(m_portal->bound.first().properties.value(u"preferred_trigger"_s).toString(),
             u"CTRL+ALT+n"_s);

    // Removed: the session goes.
    m_portal->calls.clear();
    shortcut->setCombination(std::nullopt);
    // Close alone is expected: with no combination there is nothing to open a new session for.
    QTRY_COMPARE(m_portal->calls, QStringList{u"Close"_s});
    QCOMPARE(shortcut->state(), GlobalShortcut::State::Removed);
}

void TestPortalShortcut::vanishingAndComingBack() {
    QVERIFY(m_portal->open());
    auto shortcut = makeShortcut();
    int activations = 0;
    shortcut->onActivated = [&](const UserAction&) { ++activations; };
    shortcut->registerShortcut();
    QTRY_COMPARE(stateOf(*shortcut), GlobalShortcut::State::Bound);
    // Started after Bound, so it counts only what the portal's going and coming cause.
    QSignalSpy changes(shortcut.get(), &GlobalShortcut::stateChanged);

    m_portal->leave();
    QTRY_COMPARE(stateOf(*shortcut), GlobalShortcut::State::NoPortal);
    QVERIFY(shortcut->stateMessage().contains(GlobalShortcut::summonCommand()));

    // A new portal process: a new name on the bus, a new session.
    auto again = std::make_unique<StandInPortal>(m_bus.address(), u"portal-again"_s);
    QVERIFY(again->open());
    // Nothing registers the shortcut again here: the return of the service name alone has to make
    // it ask for a new session.
    QTRY_COMPARE(stateOf(*shortcut), GlobalShortcut::State::Bound);
    QCOMPARE(again->calls.first(), u"CreateSession"_s);
    again->activate(again->session, u"summon"_s, {});
    QTRY_COMPARE(activations, 1);
    // Gone, back: each said once.
    QCOMPARE(changes.size(), 3); // missing, waiting, bound
    // The destructor leaves the bus. This comes after the count of changes, which it would
    // otherwise raise.
    again.reset();
    QTRY_COMPARE(stateOf(*shortcut), GlobalShortcut::State::NoPortal);
}

void TestPortalShortcut::noPortalOrNoGlobalShortcuts_data() {
    QTest::addColumn<bool>("portalRuns");
    QTest::newRow("no portal on the bus") << false;
    QTest::newRow("a portal without global shortcuts (GNOME 43)") << true;
}

void TestPortalShortcut::noPortalOrNoGlobalShortcuts() {
    QFETCH(bool, portalRuns);
    if (portalRuns) {
        m_portal->offersShortcuts = false;
        QVERIFY(m_portal->open());
    }
    auto shortcut = makeShortcut();
    // Even without a portal the registration itself returns Ok; what is missing shows only in the
    // state, once the bus has answered.
    QCOMPARE(shortcut->registerShortcut(), GlobalShortcut::Result::Ok);
    QTRY_COMPARE(stateOf(*shortcut), GlobalShortcut::State::NoPortal);
    const QString message = shortcut->stateMessage();
    QVERIFY2(message.contains(u"no global shortcuts"), qPrintable(message));
    QVERIFY2(message.contains(GlobalShortcut::summonCommand()), qPrintable(message));
    // The menus still show the user's choice.
    QCOMPARE(shortcut->keySequence(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Space));
    // A property read is not logged, so an empty log shows that no session was attempted.
    QVERIFY(m_portal->calls.isEmpty());
}

void TestPortalShortcut::kdeWithoutKGlobalAccelIsRefused() {
    QVERIFY(m_portal->open());
    // The KDE backend's name is on the bus while the service that handles its keys is not. The
    // portal here would accept the bind, so a refusal can only come from the client looking at
    // these names. The names end with the portal's connection in cleanup().
    QVERIFY(m_portal->bus().registerService(u"org.freedesktop.impl.portal.desktop.kde"_s));
    auto shortcut = makeShortcut();
    shortcut->registerShortcut();
    QTRY_COMPARE(stateOf(*shortcut), GlobalShortcut::State::Refused);

    QVERIFY(m_portal->bus().registerService(u"org.kde.kglobalaccel"_s));
    // With the service present, recording a combination is enough to ask again from the refused
    // state.
    shortcut->setCombination(ctrlAltN);
    QTRY_COMPARE(stateOf(*shortcut), GlobalShortcut::State::Bound);
}

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestPortalShortcut)
#include "tst_PortalShortcut.moc"
