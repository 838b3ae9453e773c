// The application shell of the real program, as a user and a desktop panel
// meet it: the preferences window driven with keys through XTEST, the tray
// icon and its menu read and clicked over D-Bus as a panel does, on a private
// session bus with a real StatusNotifierItem host (gtk-sni-tray-standalone).
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The waits poll and end as soon as their condition holds, so these limits cost time only when
// something fails. Starting the program or the tray host gets the longer one, a single key or
// command the shorter.
constexpr int startTimeoutMs = 30000;
constexpr int actionTimeoutMs = 10000;
const QString watcherService = u"org.kde.StatusNotifierWatcher"_s;

// Runs a tool to its end and returns its trimmed standard output, whether or not it succeeded.
// `ok` becomes true only for a run that ended in time, did not crash and exited with 0.
QString run(const QString& program, const QStringList& args, bool* ok = nullptr) {
    QProcess process;
    process.start(program, args);
    const bool finished = process.waitForFinished(actionTimeoutMs);
    if (ok)
        *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Queries leave out `ok`: an empty string then stands for a failed call as well as for no match.
// key() and type() pass it, since they have no output to judge by.
QString xdotool(const QStringList& args, bool* ok = nullptr) {
    return run(u"xdotool"_s, args, ok);
}

// The program's visible windows with this title: "Cardwick" is the card,
// "Cardwick Preferences" the preferences.
QStringList windows(const QString& title) {
    QStringList found;
    const QString out = xdotool({u"search"_s, u"--onlyvisible"_s, u"--class"_s, u"^cardwick$"_s});
    for (const QString& window : out.split(u'\n', Qt::SkipEmptyParts)) {
        // The class is shared by both windows, so the title tells them apart. It is compared
        // whole, because "Cardwick" is also the start of "Cardwick Preferences".
        if (xdotool({u"getwindowname"_s, window}) == title)
            found << window;
    }
    return found;
}

// One item of a D-Bus menu, as com.canonical.dbusmenu's GetLayout gives it.
struct MenuItem {
    // The id that a panel sends back in the menu's Event call when the item is clicked.
    int id = 0;
    QVariantMap properties;
    QList<MenuItem> children;

    QString label() const { return properties.value(u"label"_s).toString(); }
    // A menu may leave out properties that have their default value, so a missing "enabled" means
    // true.
    bool isEnabled() const { return properties.value(u"enabled"_s, true).toBool(); }
    // "shortcut" is aas: one list of key names per chord.
    QList<QStringList> shortcut() const {
        QList<QStringList> chords;
        // A missing shortcut gives an invalid variant, which cannot convert, and so an empty list.
        // A present one arrives still packed as a QDBusArgument, because QtDBus does not unpack a
        // nested list inside a variant map on its own.
        const QVariant value = properties.value(u"shortcut"_s);
        if (!value.canConvert<QDBusArgument>())
            return chords;
        // Const matters here: on a non-const QDBusArgument, endArray() would pick the overload for
        // writing.
        const QDBusArgument arg = value.value<QDBusArgument>();
        arg.beginArray();
        while (!arg.atEnd()) {
            QStringList keys;
            arg >> keys;
            chords << keys;
        }
        arg.endArray();
        return chords;
    }
};

// Reads one layout node, the structure (ia{sv}av): id, properties, children. Each child is a
// variant that wraps another such structure, so the function calls itself and returns the whole
// tree below the node. The reads must follow this order, and each begin call needs its end call,
// as the argument is a cursor that moves forward.
MenuItem readMenuItem(const QDBusArgument& arg) {
    MenuItem item;
    arg.beginStructure();
    arg >> item.id >> item.properties;
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        item.children << readMenuItem(child.variant().value<QDBusArgument>());
    }
    arg.endArray();
    arg.endStructure();
    return item;
}

// Another X client that holds a key combination, as another program would.
class KeyHolder final {
public:
    KeyHolder() {
        // A null name takes the display from DISPLAY, the same one xdotool uses. xcb_connect()
        // reports failure through xcb_connection_has_error() and not through a null pointer, so
        // the destructor has a connection to free in either case.
        m_connection = xcb_connect(nullptr, nullptr);
        if (!xcb_connection_has_error(m_connection))
            m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    // The X server drops a client's grabs when its connection closes, so a combination is held for
    // exactly as long as this object lives.
    ~KeyHolder() { xcb_disconnect(m_connection); }
    Q_DISABLE_COPY_MOVE(KeyHolder)

    // Grabs `keysym` with `modifiers`, with and without Num Lock and Caps Lock.
    bool hold(xcb_keysym_t keysym, uint16_t modifiers) {
        // X grabs a key by its keycode, not by its symbol. Zero means that the keyboard layout has
        // no key for this symbol.
        const xcb_keycode_t code = keycodeOf(keysym);
        if (code == 0)
            return false;
        // X compares the modifiers of a grab exactly, so a lit Num Lock (usually Mod2) or Caps
        // Lock would slip past a single grab. For Control+Mod1, 4 + 8 = 12, the loop grabs 12, 28,
        // 14 and 30.
        const uint16_t lockCombinations[] = {0, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK,
                                             XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK};
        for (const uint16_t locks : lockCombinations) {
            // The checked request and its check make a round trip to the server, so the grab is in
            // force when hold() returns. An error comes back when another client already holds the
            // same combination.
            xcb_generic_error_t* error = xcb_request_check(
                m_connection,
                xcb_grab_key_checked(m_connection, 1, m_root, uint16_t(modifiers | locks), code,
                                     XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
            if (error) {
                std::free(error);
                // Grabs made in earlier rounds of the loop stay until the connection closes.
                return false;
            }
        }
        return true;
    }

private:
    xcb_keycode_t keycodeOf(xcb_keysym_t keysym) {
        const xcb_setup_t* setup = xcb_get_setup(m_connection);
        // Both ends of the keycode range count. A range of 8 to 255 gives 248 keycodes, which
        // still fits the uint8_t of the request.
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
            m_connection,
            xcb_get_keyboard_mapping(m_connection, setup->min_keycode, uint8_t(count)), nullptr);
        if (!reply)
            return 0;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
        xcb_keycode_t found = 0;
        // The reply is one flat array with keysyms_per_keycode entries for each keycode, so the
        // division gives the key. With a first keycode of 8 and 7 entries per key, index 30 is in
        // group 30 / 7 = 4, which is keycode 12. The entries of a key include its shifted symbols,
        // and the first match wins.
        for (int i = 0; i < count * reply->keysyms_per_keycode && found == 0; ++i) {
            if (syms[i] == keysym)
                found = xcb_keycode_t(setup->min_keycode + i / reply->keysyms_per_keycode);
        }
        // `syms` points into the reply, so the reply can be freed only after the search.
        std::free(reply);
        return found;
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
};

} // namespace

// Each test gets its own home, runtime directory and bus from init(), and cleanup() takes them
// down. Tests start the program themselves, and a tray host only where they need one. The helpers
// use QVERIFY, which on failure returns from the helper alone: the test is marked as failed, but
// its next line still runs.
class TestShellEndToEnd final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void startAtLoginWritesAndRemovesTheAutostartEntry();
    void showInMenuBarRemovesAndRestoresTheTrayIcon();
    void aRecordedShortcutSummonsAndShowsInTheMenu();
    void ctrlCommaOnTheCardOpensThePreferences();
    void trayMenuCommandsReachTheCard();
    void aTrayThatComesLaterIsPickedUp();

private:
    QProcessEnvironment programEnvironment() const;
    void startBus();
    void startTrayHost();
    void startProgram();
    void stopProgram();
    void launchAgain();
    // A first run, with its welcome card dismissed.
    void startPastWelcome();
    // Opens the preferences with a second launch; the first toggle has the keyboard.
    void openPreferences();
    void key(const QString& keys);
    void type(const QString& text);

    QStringList trayItems() const;
    QString trayService() const;
    QList<MenuItem> trayMenu() const;
    std::optional<MenuItem> trayMenuItem(const QString& label) const;
    void clickTrayMenu(const QString& label);

    QJsonObject readJson(const QString& path) const;
    // Empty until the program has written the file. A missing key then reads as Undefined, which
    // differs from a stored false.
    QJsonObject settingsFile() const {
        return readJson(m_home->filePath(u"config/Cardwick/Cardwick.json"_s));
    }
    QJsonArray notes() const {
        return readJson(m_home->filePath(u"data/Cardwick/notes.json"_s))
            .value(u"notes"_s)
            .toArray();
    }
    QString autostartEntry() const {
        return m_home->filePath(u"config/autostart/cardwick.desktop"_s);
    }
    bool cardIsVisible() const { return !windows(u"Cardwick"_s).isEmpty(); }
    bool preferencesAreVisible() const { return !windows(u"Cardwick Preferences"_s).isEmpty(); }
    // True when the window manager's active window is a visible card. Keys sent by key() and
    // type() go to whichever window has the focus, so tests wait for this before they send any.
    bool cardHasKeyboard() const {
        const QStringList card = windows(u"Cardwick"_s);
        return !card.isEmpty() && card.contains(xdotool({u"getactivewindow"_s}));
    }
    QByteArray programErrors();

    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<QTemporaryDir> m_runtime;
    std::unique_ptr<QProcess> m_bus;
    // The address the private bus printed. The tray host and every launch of the program get it
    // through their environment.
    QString m_busAddress;
    std::unique_ptr<QProcess> m_trayHost;
    std::unique_ptr<QProcess> m_program;
    // Standard error gathered over all runs of the program within one test. Reading a QProcess
    // empties its buffer, so the text is kept here to let repeated checks see earlier messages.
    QByteArray m_errors;
};

void TestShellEndToEnd::initTestCase() {
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X display with a window manager");
    for (const char* tool : {"dbus-daemon", "gtk-sni-tray-standalone", "xdotool"}) {
        // Checked once up front, so that a missing tool is named instead of showing up as a
        // timeout in some later wait.
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QFAIL(qPrintable(
                u"%1 is missing (scripts/deps.sh installs it)"_s.arg(QString::fromLatin1(tool))));
    }
}

void TestShellEndToEnd::init() {
    m_home = std::make_unique<QTemporaryDir>();
    m_runtime = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid() && m_runtime->isValid());
    m_errors.clear();
    startBus();
}

void TestShellEndToEnd::cleanup() {
    // The program goes first, while its bus and tray are still up. The tray host follows and the
    // bus comes last, as the other two are its clients. This also runs after a failed test, so any
    // of the processes may be null.
    stopProgram();
    for (auto* process : {&m_trayHost, &m_bus}) {
        if (*process) {
            (*process)->terminate();
            if (!(*process)->waitForFinished(actionTimeoutMs)) {
                (*process)->kill();
                (*process)->waitForFinished();
            }
            process->reset();
        }
    }
    // QtDBus keeps connections by name, and connectToBus() hands back an existing one of the same
    // name. Without this the next test would get the connection to the bus that has just ended.
    QDBusConnection::disconnectFromBus(u"panel"_s);
    // The directories are deleted last, because the processes above use the files and the socket
    // in them.
    m_home.reset();
    m_runtime.reset();
}

void TestShellEndToEnd::startBus() {
    // A session bus of the test's own, with nothing started on demand.
    const QString socket = m_runtime->filePath(u"bus"_s);
    const QString config = m_home->filePath(u"bus.conf"_s);
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The socket path is spliced into the listen element. No service directory is listed, so the
    // bus has nothing to activate, and the open policy lets the tray host own the watcher's name.
    file.write(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" +
               socket.toUtf8() + R"(</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    // Closing flushes the text to disk before dbus-daemon reads it.
    file.close();
    m_bus = std::make_unique<QProcess>();
    // Without forking, the daemon stays the child that cleanup() can terminate. The address goes
    // to file descriptor 1, its standard output, where it is read below.
    m_bus->start(u"dbus-daemon"_s,
                 {u"--config-file="_s + config, u"--nofork"_s, u"--print-address=1"_s});
    QVERIFY(m_bus->waitForStarted());
    // The printed line carries the address and also tells that the bus is up, so clients can
    // connect from here on.
    QTRY_VERIFY_WITH_TIMEOUT(m_bus->canReadLine(), actionTimeoutMs);
    m_busAddress = QString::fromUtf8(m_bus->readLine()).trimmed();
    // The connection is registered under the name "panel". Other methods fetch it by that name
    // instead of keeping it in a field.
    QDBusConnection panel = QDBusConnection::connectToBus(m_busAddress, u"panel"_s);
    QVERIFY2(panel.isConnected(), qPrintable(panel.lastError().message()));
}

void TestShellEndToEnd::startTrayHost() {
    m_trayHost = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, m_busAddress);
    m_trayHost->setProcessEnvironment(env);
    m_trayHost->setProcessChannelMode(QProcess::MergedChannels);
    // --watcher: it runs the StatusNotifierWatcher too, as a panel does.
    m_trayHost->start(u"gtk-sni-tray-standalone"_s, {u"--watcher"_s, u"--bottom"_s});
    QVERIFY(m_trayHost->waitForStarted());
    QDBusConnection panel = QDBusConnection(u"panel"_s);
    // Until the watcher owns its name, the call returns an error message, which counts as not yet.
    // The answer of Properties.Get is a variant inside the reply, hence the QDBusVariant to
    // unwrap. Waiting for the host's registration, not just for the watcher, means that a tray
    // able to show icons is there.
    const auto hostRegistered = [&] {
        QDBusMessage get =
            QDBusMessage::createMethodCall(watcherService, u"/StatusNotifierWatcher"_s,
                                           u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
        get << watcherService << u"IsStatusNotifierHostRegistered"_s;
        const QDBusMessage reply = panel.call(get);
        return reply.type() == QDBusMessage::ReplyMessage &&
               reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
    };
    QTRY_VERIFY_WITH_TIMEOUT(hostRegistered(), startTimeoutMs);
}

// The first launch and any later one share these directories and this bus, so a second launch can
// reach the running program, and a restarted one finds the settings of the run before.
QProcessEnvironment TestShellEndToEnd::programEnvironment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"XDG_DATA_HOME"_s, m_home->filePath(u"data"_s));
    env.insert(u"XDG_CONFIG_HOME"_s, m_home->filePath(u"config"_s));
    env.insert(u"XDG_RUNTIME_DIR"_s, m_runtime->path());
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, m_busAddress);
    // xdotool sees and drives only X11 windows, so the program must not pick another platform from
    // the session.
    env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    // Startup tokens inherited here would belong to the launch of the test, not to that of the
    // program.
    env.remove(u"DESKTOP_STARTUP_ID"_s);
    env.remove(u"XDG_ACTIVATION_TOKEN"_s);
    return env;
}

void TestShellEndToEnd::startProgram() {
    m_program = std::make_unique<QProcess>();
    m_program->setProcessEnvironment(programEnvironment());
    m_program->start(QStringLiteral(CARDWICK_BINARY), {});
    QVERIFY(m_program->waitForStarted());
    // The card's window exists, unmapped, once the program is ready.
    QTRY_VERIFY_WITH_TIMEOUT(!xdotool({u"search"_s, u"--class"_s, u"^cardwick$"_s}).isEmpty(),
                             startTimeoutMs);
}

// Does nothing if no program was started, and copes with one that has already quit by itself, as
// some tests make it do.
void TestShellEndToEnd::stopProgram() {
    if (!m_program)
        return;
    if (m_program->state() != QProcess::NotRunning) {
        m_program->terminate();
        if (!m_program->waitForFinished(actionTimeoutMs)) {
            m_program->kill();
            m_program->waitForFinished();
        }
    }
    // Unread output is lost with the process object, so it is saved to m_errors before the reset.
    programErrors();
    m_program.reset();
    // startProgram() takes any window of this class as the sign of readiness, so a leftover from
    // the old run would end its wait too early.
    QTRY_VERIFY_WITH_TIMEOUT(xdotool({u"search"_s, u"--class"_s, u"^cardwick$"_s}).isEmpty(),
                             actionTimeoutMs);
}

QByteArray TestShellEndToEnd::programErrors() {
    if (m_program)
        m_errors += m_program->readAllStandardError();
    return m_errors;
}

// Launches the program while another instance runs. The second process must hand over and exit
// with 0 within the limit; one that kept running would fail the wait.
void TestShellEndToEnd::launchAgain() {
    QProcess again;
    again.setProcessEnvironment(programEnvironment());
    again.start(QStringLiteral(CARDWICK_BINARY), {});
    QVERIFY(again.waitForFinished(actionTimeoutMs));
    QCOMPARE(again.exitCode(), 0);
}

void TestShellEndToEnd::startPastWelcome() {
    startProgram();
    // Escape goes to the focused window, so it is sent only after the card has the keyboard.
    QTRY_VERIFY_WITH_TIMEOUT(cardHasKeyboard(), startTimeoutMs);
    key(u"Escape"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!cardIsVisible(), actionTimeoutMs);
}

void TestShellEndToEnd::openPreferences() {
    launchAgain();
    QTRY_VERIFY_WITH_TIMEOUT(preferencesAreVisible(), actionTimeoutMs);
    // A visible window may not be the active one yet, and the keys that tests send next would go
    // elsewhere. This also works when the preferences are already open: the new launch brings them
    // to the front.
    QTRY_VERIFY_WITH_TIMEOUT(
        windows(u"Cardwick Preferences"_s).contains(xdotool({u"getactivewindow"_s})),
        actionTimeoutMs);
}

void TestShellEndToEnd::key(const QString& keys) {
    bool ok = false;
    xdotool({u"key"_s, keys}, &ok);
    QVERIFY2(ok, qPrintable(u"xdotool key "_s + keys));
}

void TestShellEndToEnd::type(const QString& text) {
    bool ok = false;
    xdotool({u"type"_s, u"--delay"_s, u"40"_s, text}, &ok);
    QVERIFY2(ok, qPrintable(u"xdotool type "_s + text));
}

// Asks the watcher for the registered items, as a panel does. A failed call gives an empty list
// too, so with no watcher on the bus the result is the same as with no icon.
QStringList TestShellEndToEnd::trayItems() const {
    QDBusMessage get =
        QDBusMessage::createMethodCall(watcherService, u"/StatusNotifierWatcher"_s,
                                       u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    get << watcherService << u"RegisteredStatusNotifierItems"_s;
    const QDBusMessage reply = QDBusConnection(u"panel"_s).call(get);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    return reply.arguments().value(0).value<QDBusVariant>().variant().toStringList();
}

QString TestShellEndToEnd::trayService() const {
    const QStringList items = trayItems();
    // An entry may join the bus name and the object path: ":1.42/StatusNotifierItem" gives
    // ":1.42". An entry without a slash is returned whole.
    return items.isEmpty() ? QString() : items.first().section(u'/', 0, 0);
}

// Goes from the watcher to the item's bus name, from there to its Menu property, and then to the
// layout at that path. Each step that fails gives an empty list, so callers can poll until the
// menu is there.
QList<MenuItem> TestShellEndToEnd::trayMenu() const {
    QDBusConnection panel(u"panel"_s);
    const QString service = trayService();
    if (service.isEmpty())
        return {};
    QDBusMessage get = QDBusMessage::createMethodCall(
        service, u"/StatusNotifierItem"_s, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    get << u"org.kde.StatusNotifierItem"_s << u"Menu"_s;
    const QDBusMessage menuReply = panel.call(get);
    const QString menuPath = menuReply.arguments()
                                 .value(0)
                                 .value<QDBusVariant>()
                                 .variant()
                                 .value<QDBusObjectPath>()
                                 .path();
    if (menuPath.isEmpty())
        return {};
    // A panel tells the menu it is about to open it, then reads it.
    QDBusMessage aboutToShow = QDBusMessage::createMethodCall(
        service, menuPath, u"com.canonical.dbusmenu"_s, u"AboutToShow"_s);
    // Id 0 is the root of the menu.
    aboutToShow << 0;
    panel.call(aboutToShow);
    QDBusMessage layout = QDBusMessage::createMethodCall(
        service, menuPath, u"com.canonical.dbusmenu"_s, u"GetLayout"_s);
    // From the root, -1 asks for all levels, and the empty list of names asks for all properties.
    layout << 0 << -1 << QStringList();
    const QDBusMessage reply = panel.call(layout);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
        return {};
    // The reply holds a revision number and then the layout. The root is only a container, so its
    // children are the entries the user sees.
    return readMenuItem(reply.arguments().at(1).value<QDBusArgument>()).children;
}

// Reads the whole menu anew on each call, so polling sees changes. Only the top level is searched,
// and the first equal label wins.
std::optional<MenuItem> TestShellEndToEnd::trayMenuItem(const QString& label) const {
    for (const MenuItem& item : trayMenu()) {
        if (item.label() == label)
            return item;
    }
    return std::nullopt;
}

void TestShellEndToEnd::clickTrayMenu(const QString& label) {
    const std::optional<MenuItem> item = trayMenuItem(label);
    QVERIFY2(item, qPrintable(u"no menu item "_s + label));
    QVERIFY(item->isEnabled());
    QDBusMessage get = QDBusMessage::createMethodCall(
        trayService(), u"/StatusNotifierItem"_s, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    get << u"org.kde.StatusNotifierItem"_s << u"Menu"_s;
    const QString menuPath = QDBusConnection(u"panel"_s)
                                 .call(get)
                                 .arguments()
                                 .value(0)
                                 .value<QDBusVariant>()
                                 .variant()
                                 .value<QDBusObjectPath>()
                                 .path();
    QDBusMessage event = QDBusMessage::createMethodCall(trayService(), menuPath,
                                                        u"com.canonical.dbusmenu"_s, u"Event"_s);
    // The method takes the signature isvu: item id, event name, data in a variant, timestamp. The
    // 0u matters, as a plain 0 would be sent as a signed integer.
    event << item->id << u"clicked"_s << QVariant::fromValue(QDBusVariant(0)) << 0u;
    const QDBusMessage reply = QDBusConnection(u"panel"_s).call(event);
    // A reply shows that the click was delivered, not that its effect is visible, so tests poll
    // for the effect afterwards.
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
}

QJsonObject TestShellEndToEnd::readJson(const QString& path) const {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A file caught half-written does not parse and gives an empty object, so a polling caller
    // just tries again.
    return QJsonDocument::fromJson(file.readAll()).object();
}

void TestShellEndToEnd::startAtLoginWritesAndRemovesTheAutostartEntry() {
    startPastWelcome();
    // A first run does not start at login and writes no setting.
    QVERIFY(!QFileInfo::exists(autostartEntry()));
    QVERIFY(!settingsFile().contains(u"cardwick.startAtLogin"_s));

    openPreferences();
    key(u"Tab"_s); // from "Show in menu bar" to "Start at login"
    key(u"space"_s);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(autostartEntry()), actionTimeoutMs);
    QFile entry(autostartEntry());
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    // The entry is expected to hold the resolved path, so symbolic links in the build path are
    // followed before comparing. The newlines on both sides make the whole Exec line match, so an
    // added argument would fail too.
    const QString binary = QFileInfo(QStringLiteral(CARDWICK_BINARY)).canonicalFilePath();
    QVERIFY2(text.contains("\nExec=" + binary.toUtf8() + "\n"), text.constData());
    QTRY_COMPARE_WITH_TIMEOUT(settingsFile().value(u"cardwick.startAtLogin"_s), QJsonValue(true),
                              actionTimeoutMs);
    // Kept to show later that the restart did not rewrite the entry: a new write would change the
    // time even if the text stayed the same.
    const QDateTime writtenAt = QFileInfo(autostartEntry()).lastModified();

    // After a restart the setting is still on, and the entry in effect is
    // left as it is.
    stopProgram();
    startProgram();
    // After the first run a plain start opens the preferences, and their window is the sign that
    // startup has come this far.
    QTRY_VERIFY_WITH_TIMEOUT(preferencesAreVisible(), startTimeoutMs);
    QCOMPARE(QFileInfo(autostartEntry()).lastModified(), writtenAt);
    QCOMPARE(settingsFile().value(u"cardwick.startAtLogin"_s), QJsonValue(true));

    // Turned off, the entry goes.
    openPreferences();
    // openPreferences() has put the keyboard on the first toggle again, so one Tab reaches "Start
    // at login" as before.
    key(u"Tab"_s);
    key(u"space"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(autostartEntry()), actionTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(settingsFile().value(u"cardwick.startAtLogin"_s), QJsonValue(false),
                              actionTimeoutMs);

    // The user's own entry, made while the setting is off, is removed at the
    // next launch: the setting decides.
    stopProgram();
    {
        // The inner block closes the file, and so flushes it, before the program starts and looks
        // at it.
        QFile own(autostartEntry());
        QVERIFY(own.open(QIODevice::WriteOnly));
        own.write("[Desktop Entry]\nType=Application\nExec=cardwick\n");
    }
    startProgram();
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(autostartEntry()), startTimeoutMs);
}

void TestShellEndToEnd::showInMenuBarRemovesAndRestoresTheTrayIcon() {
    startTrayHost();
    startPastWelcome();
    QTRY_COMPARE_WITH_TIMEOUT(trayItems().size(), 1, startTimeoutMs);
    // The icon can be registered before its menu answers, so the menu is waited for separately.
    QTRY_VERIFY_WITH_TIMEOUT(trayMenuItem(u"New Card"_s).has_value(), actionTimeoutMs);

    openPreferences();
    key(u"space"_s); // "Show in menu bar" off
    QTRY_VERIFY_WITH_TIMEOUT(trayItems().isEmpty(), actionTimeoutMs);
    // The window stays open.
    QVERIFY(preferencesAreVisible());
    QTRY_COMPARE_WITH_TIMEOUT(settingsFile().value(u"cardwick.showInMenuBar"_s), QJsonValue(false),
                              actionTimeoutMs);

    // After a restart it stays away.
    stopProgram();
    startProgram();
    QTRY_VERIFY_WITH_TIMEOUT(preferencesAreVisible(), startTimeoutMs);
    // An icon that stays away gives nothing to poll for, so the check needs a fixed wait.
    QTest::qWait(1000); // the time an icon would take to come, if it wrongly would
    QVERIFY(trayItems().isEmpty());

    // Back on, it comes back, and stays after a restart.
    openPreferences();
    key(u"space"_s);
    QTRY_COMPARE_WITH_TIMEOUT(trayItems().size(), 1, actionTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(settingsFile().value(u"cardwick.showInMenuBar"_s), QJsonValue(true),
                              actionTimeoutMs);
    stopProgram();
    // The old icon must be gone first, or the count of 1 below could come from the run that has
    // just ended.
    QTRY_VERIFY_WITH_TIMEOUT(trayItems().isEmpty(), actionTimeoutMs);
    startProgram();
    QTRY_COMPARE_WITH_TIMEOUT(trayItems().size(), 1, startTimeoutMs);
}

void TestShellEndToEnd::aRecordedShortcutSummonsAndShowsInTheMenu() {
    startTrayHost();
    startPastWelcome();
    QTRY_VERIFY_WITH_TIMEOUT(trayMenuItem(u"New Card"_s).has_value(), startTimeoutMs);
    QCOMPARE(trayMenuItem(u"New Card"_s)->shortcut(),
             (QList<QStringList>{{u"Control"_s, u"Shift"_s, u"Space"_s}}));

    openPreferences();
    key(u"Tab"_s);
    key(u"Tab"_s); // the shortcut
    // Space on the shortcut starts recording, and the next combination is taken as the new
    // shortcut.
    key(u"space"_s);
    key(u"ctrl+alt+n"_s);
    // The setting is a string that contains JSON, not a nested object, so the comparison also
    // depends on the order of the keys and on the spacing.
    const QJsonValue recorded = QJsonValue(uR"({"carbonKeyCode":45,"carbonModifiers":2304})"_s);
    QTRY_COMPARE_WITH_TIMEOUT(settingsFile().value(u"cardwick.globalShortcut.summon"_s), recorded,
                              actionTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(trayMenuItem(u"New Card"_s)->shortcut(),
                              (QList<QStringList>{{u"Control"_s, u"Alt"_s, u"N"_s}}),
                              actionTimeoutMs);

    // The new combination summons the card; the old one no longer does.
    key(u"ctrl+alt+n"_s);
    QTRY_VERIFY_WITH_TIMEOUT(cardHasKeyboard(), actionTimeoutMs);
    key(u"Escape"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!cardIsVisible(), actionTimeoutMs);
    key(u"ctrl+shift+space"_s);
    QTest::qWait(1500); // the time a summon takes, if it wrongly came
    QVERIFY(!cardIsVisible());

    // A combination that another program holds is refused with a message,
    // and the shortcut stays what it was.
    KeyHolder other;
    QVERIFY(other.hold(0x67 /* g */, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
    openPreferences();
    // The tool prints one NAME=value line per field. The first section() drops all up to
    // "HEIGHT=", the second cuts at the line's end: "HEIGHT=240\nSCREEN=0" gives 240.
    const int heightBefore =
        xdotool({u"getwindowgeometry"_s, u"--shell"_s, windows(u"Cardwick Preferences"_s).first()})
            .section(u"HEIGHT="_s, 1)
            .section(u'\n', 0, 0)
            .toInt();
    key(u"space"_s); // the shortcut still has the keyboard
    key(u"ctrl+alt+g"_s);
    QTRY_VERIFY_WITH_TIMEOUT(programErrors().contains("Ctrl+Alt+G is taken by another program"),
                             actionTimeoutMs);
    // The message under the shortcut makes the window taller.
    QTRY_VERIFY_WITH_TIMEOUT(
        xdotool({u"getwindowgeometry"_s, u"--shell"_s, windows(u"Cardwick Preferences"_s).first()})
                .section(u"HEIGHT="_s, 1)
                .section(u'\n', 0, 0)
                .toInt() > heightBefore,
        actionTimeoutMs);
    QCOMPARE(settingsFile().value(u"cardwick.globalShortcut.summon"_s), recorded);
    // The refused attempt must leave the old combination working, not just stored.
    key(u"ctrl+alt+n"_s);
    QTRY_VERIFY_WITH_TIMEOUT(cardHasKeyboard(), actionTimeoutMs);
    key(u"Escape"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!cardIsVisible(), actionTimeoutMs);
}

void TestShellEndToEnd::ctrlCommaOnTheCardOpensThePreferences() {
    startPastWelcome();
    // The home is fresh, so the default combination is in force. No tray host runs in this test,
    // so the card and the preferences are reached without an icon.
    key(u"ctrl+shift+space"_s);
    QTRY_VERIFY_WITH_TIMEOUT(cardHasKeyboard(), actionTimeoutMs);
    key(u"ctrl+comma"_s);
    QTRY_VERIFY_WITH_TIMEOUT(preferencesAreVisible(), actionTimeoutMs);
    // Ctrl+Q from the preferences ends the program, as from the card.
    QTRY_VERIFY_WITH_TIMEOUT(
        windows(u"Cardwick Preferences"_s).contains(xdotool({u"getactivewindow"_s})),
        actionTimeoutMs);
    key(u"ctrl+q"_s);
    QVERIFY(m_program->waitForFinished(actionTimeoutMs));
    QCOMPARE(m_program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_program->exitCode(), 0);
}

void TestShellEndToEnd::trayMenuCommandsReachTheCard() {
    startTrayHost();
    startPastWelcome();
    QTRY_VERIFY_WITH_TIMEOUT(trayMenuItem(u"New Card"_s).has_value(), startTimeoutMs);
    QStringList labels;
    // Separators are told by their type and stand as "-", so the comparison covers the grouping
    // and the order of the menu as well as its labels.
    for (const MenuItem& item : trayMenu())
        labels << (item.properties.value(u"type"_s).toString() == u"separator" ? u"-"_s
                                                                               : item.label());
    QCOMPARE(labels, (QStringList{u"New Card"_s, u"Show All Cards"_s, u"Pin Active Card"_s, u"-"_s,
                                  u"Preferences\u2026"_s, u"Check for Updates\u2026"_s, u"-"_s,
                                  u"Quit Cardwick"_s}));
    QCOMPARE(trayMenuItem(u"Pin Active Card"_s)->shortcut(),
             (QList<QStringList>{{u"Control"_s, u"Shift"_s, u"K"_s}}));

    // Pin with the card hidden does nothing; New Card brings a blank card.
    clickTrayMenu(u"Pin Active Card"_s);
    clickTrayMenu(u"New Card"_s);
    QTRY_VERIFY_WITH_TIMEOUT(cardHasKeyboard(), actionTimeoutMs);
    type(u"from the tray"_s);
    // Finds the note by its exact text. It is also false while no such note has been saved, so the
    // wait for the second note comes first.
    const auto pinned = [this] {
        for (const QJsonValue& note : notes()) {
            if (note.toObject().value(u"body"_s).toString() == u"from the tray")
                return note.toObject().value(u"isPinned"_s).toBool();
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(notes().size() == 2, actionTimeoutMs);
    QVERIFY(!pinned());
    clickTrayMenu(u"Pin Active Card"_s);
    QTRY_VERIFY_WITH_TIMEOUT(pinned(), actionTimeoutMs);
    // New Card on a showing card keeps it and hides it, as the shortcut does.
    xdotool({u"windowactivate"_s, u"--sync"_s, windows(u"Cardwick"_s).first()});
    QTRY_VERIFY_WITH_TIMEOUT(cardHasKeyboard(), actionTimeoutMs);
    clickTrayMenu(u"New Card"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!cardIsVisible(), actionTimeoutMs);
    QVERIFY(pinned());

    // Show All Cards with the card hidden opens the grid: Escape there goes
    // back to the card instead of hiding it.
    clickTrayMenu(u"Show All Cards"_s);
    QTRY_VERIFY_WITH_TIMEOUT(cardHasKeyboard(), actionTimeoutMs);
    key(u"Escape"_s);
    // If Escape wrongly hid the card, that would take a moment, so the check waits before it
    // looks. The second Escape then hides it, which shows that the first one was spent on leaving
    // the grid.
    QTest::qWait(500);
    QVERIFY(cardIsVisible());
    key(u"Escape"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!cardIsVisible(), actionTimeoutMs);

    clickTrayMenu(u"Preferences\u2026"_s);
    QTRY_VERIFY_WITH_TIMEOUT(preferencesAreVisible(), actionTimeoutMs);

    clickTrayMenu(u"Quit Cardwick"_s);
    QVERIFY(m_program->waitForFinished(actionTimeoutMs));
    QCOMPARE(m_program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_program->exitCode(), 0);
}

void TestShellEndToEnd::aTrayThatComesLaterIsPickedUp() {
    startPastWelcome();
    // Without a watcher on the bus the query itself fails, which trayItems() reports as an empty
    // list.
    QVERIFY(trayItems().isEmpty());
    // The panel starts after the program, as at a login.
    startTrayHost();
    QTRY_COMPARE_WITH_TIMEOUT(trayItems().size(), 1, startTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(trayMenuItem(u"Quit Cardwick"_s).has_value(), actionTimeoutMs);
}

// The test process gets no GUI application of its own, so it opens no window that could take the
// keyboard from the program.
QTEST_GUILESS_MAIN(TestShellEndToEnd)
#include "tst_shell_e2e.moc"
