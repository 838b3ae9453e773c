// Drives the real program as a user would: keys through XTEST (xdotool key),
// pointer moves and clicks, and reads the store document it writes.
#include "PrivatePulseServer.h"
#include "RealPortalStack.h"
#include "X11Sync.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Generous: the program runs under the sanitizers on a loaded machine.
constexpr int startTimeoutMs = 30000;
constexpr int actionTimeoutMs = 10000;

QString run(const QString& program, const QStringList& args, bool* ok = nullptr) {
    QProcess process;
    process.start(program, args);
    const bool finished = process.waitForFinished(actionTimeoutMs);
    if (ok)
        *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QString xdotool(const QStringList& args, bool* ok = nullptr) {
    return run(u"xdotool"_s, args, ok);
}

// Collects the startup-notification messages that programs send to the
// root window, as a launcher's busy cursor listens for them.
class StartupMessages final {
public:
    StartupMessages() {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(m_connection, screen->root, XCB_CW_EVENT_MASK, &mask);
        m_begin = atom("_NET_STARTUP_INFO_BEGIN");
        m_more = atom("_NET_STARTUP_INFO");
        xcb_flush(m_connection);
    }
    ~StartupMessages() { xcb_disconnect(m_connection); }
    Q_DISABLE_COPY_MOVE(StartupMessages)

    // The complete messages received so far.
    QList<QByteArray> take() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            if ((event->response_type & ~0x80) == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                if (message->format == 8 && (message->type == m_begin || message->type == m_more)) {
                    QByteArray& partial = m_partial[message->window];
                    if (message->type == m_begin)
                        partial.clear();
                    const char* data = reinterpret_cast<const char*>(message->data.data8);
                    const size_t length = strnlen(data, 20);
                    partial.append(data, qsizetype(length));
                    if (length < 20)
                        m_done << m_partial.take(message->window);
                }
            }
            std::free(event);
        }
        return std::exchange(m_done, {});
    }

private:
    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_atom_t m_begin = XCB_ATOM_NONE, m_more = XCB_ATOM_NONE;
    QHash<xcb_window_t, QByteArray> m_partial;
    QList<QByteArray> m_done;
};

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// An X server with a window manager of its own, for a test that takes the
// display away from the program.
class PrivateDisplay final {
public:
    PrivateDisplay() = default;
    ~PrivateDisplay() { kill(); }
    Q_DISABLE_COPY_MOVE(PrivateDisplay)

    bool start() {
        // A number another test's server takes at the same moment makes
        // this one exit: then the next number.
        for (int n = 150; n < 200; ++n) {
            if (QFile::exists(u"/tmp/.X%1-lock"_s.arg(n)) ||
                QFile::exists(u"/tmp/.X11-unix/X%1"_s.arg(n)))
                continue;
            m_name = u":%1"_s.arg(n);
            if (startServer())
                break;
            m_name.clear();
        }
        if (m_name.isEmpty())
            return false;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, m_name);
        m_windowManager.setProcessEnvironment(env);
        m_windowManager.start(u"openbox"_s, {u"--sm-disable"_s});
        if (!m_windowManager.waitForStarted())
            return false;
        // The window manager is ready once it has named itself on the root.
        for (int i = 0; i < 200; ++i) {
            QProcess probe;
            probe.setProcessEnvironment(env);
            probe.start(u"xprop"_s, {u"-root"_s, u"_NET_SUPPORTING_WM_CHECK"_s});
            if (probe.waitForFinished(actionTimeoutMs) &&
                probe.readAllStandardOutput().contains("window id"))
                return true;
            QTest::qWait(50);
        }
        return false;
    }

    QString name() const { return m_name; }

    void kill() {
        for (QProcess* p : {&m_windowManager, &m_server}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished();
            }
        }
    }

private:
    bool startServer() {
        m_server.start(u"Xvfb"_s, {m_name, u"-screen"_s, u"0"_s, u"1280x800x24"_s, u"-nolisten"_s,
                                   u"tcp"_s, u"-noreset"_s});
        if (!m_server.waitForStarted())
            return false;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, m_name);
        for (int i = 0; i < 200 && m_server.state() == QProcess::Running; ++i) {
            QProcess probe;
            probe.setProcessEnvironment(env);
            probe.start(u"xdpyinfo"_s, {});
            if (probe.waitForFinished(actionTimeoutMs) && probe.exitCode() == 0)
                return m_server.state() == QProcess::Running;
            QTest::qWait(50);
        }
        m_server.kill();
        m_server.waitForFinished();
        return false;
    }

    QString m_name;
    QProcess m_server;
    QProcess m_windowManager;
};

// Records whether a window's property changed, from now on, whenever the
// change happened: the server queues the notices for us.
class PropertyWatch final {
public:
    PropertyWatch(xcb_window_t window, const char* name)
        : m_property(X11Sync::atom(m_connection.get(), name)) {
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(m_connection.get(), window, XCB_CW_EVENT_MASK, &mask);
        std::free(xcb_get_input_focus_reply(m_connection.get(),
                                            xcb_get_input_focus(m_connection.get()), nullptr));
    }
    bool changed() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection.get())) {
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY)
                m_changed =
                    m_changed ||
                    reinterpret_cast<xcb_property_notify_event_t*>(event)->atom == m_property;
            std::free(event);
        }
        return m_changed;
    }

private:
    X11Sync::Connection m_connection;
    xcb_atom_t m_property;
    bool m_changed = false;
};

// One pixel of the screen, as the user sees it: 0xRRGGBB.
quint32 screenPixel(int x, int y) {
    X11Sync::Connection c;
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
        xcb_get_image_reply(c.get(),
                            xcb_get_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP,
                                          X11Sync::rootOf(c.get()), int16_t(x), int16_t(y), 1, 1,
                                          ~0u),
                            nullptr),
        &std::free);
    if (!image || xcb_get_image_data_length(image.get()) < 4)
        return 0;
    const uint8_t* bgrx = xcb_get_image_data(image.get());
    return quint32(bgrx[2]) << 16 | quint32(bgrx[1]) << 8 | bgrx[0];
}

} // namespace

class TestEndToEnd final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void firstRunShowsTheWelcomeCardOnly();
    void summonTypeAndKeep();
    void escapeOnANewCardRecordsATombstone();
    void ctrlShiftKPins();
    void gridThumbnailLoadsItsNote();
    void cardReturnsWhereItWasDragged();
    void quitKeepsWhatWasJustTyped_data();
    void quitKeepsWhatWasJustTyped();
    void aShortcutThatCannotBeHadIsSaidOnce_data();
    void aShortcutThatCannotBeHadIsSaidOnce();
    void holdingAltDictatesIntoTheCard();
    void aSecondLaunchReopensTheFirst();
    void theSummonCommandSummons();
    void thePortalsShortcutSummonsOnPlasma();
    void oneInstanceOwnsTheNotes_data();
    void oneInstanceOwnsTheNotes();

private:
    QProcessEnvironment programEnvironment() const;
    void startProgram(const QStringList& args = {});
    // Launches the program again, as the user would while it runs, and
    // waits for that launch to end.
    void launchAgain(const QByteArray& startupId = {}, const QStringList& args = {});
    void stopProgram();
    // Dismisses the welcome card of a first run and waits for it to go.
    void startPastWelcome();
    void focusOtherWindow();
    void summon();

    QStringList cardWindows(bool onlyVisible) const;
    bool cardIsVisible() const { return !cardWindows(true).isEmpty(); }
    QStringList windowsTitled(const QString& title, bool onlyVisible) const;
    QStringList preferencesWindows() const;
    bool cardHasKeyboard() const;
    // The card's window, shown or not.
    xcb_window_t cardWindow() const;
    Geometry cardGeometry() const;
    QJsonObject document() const;
    QJsonArray notes() const { return document().value(u"notes"_s).toArray(); }
    QStringList bodies() const;
    void key(const QString& keys);
    void type(const QString& text);

    std::unique_ptr<QTemporaryDir> m_home;
    // The session's runtime folder, private (0700) like a real one, so that
    // a test never meets a real instance nor another test's.
    std::unique_ptr<QTemporaryDir> m_runtime;
    std::unique_ptr<QProcess> m_program;
    std::unique_ptr<QProcess> m_other;
    // Set for the program by a test that runs it in another kind of session.
    QProcessEnvironment m_session;
    // The program's standard error, where a test reads it; else passed on.
    bool m_readErrors = false;
};

void TestEndToEnd::init() {
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X display with a window manager");
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    m_runtime = std::make_unique<QTemporaryDir>();
    QVERIFY(m_runtime->isValid());
    // Another program's window, to summon the card from.
    m_other = std::make_unique<QProcess>();
    m_other->start(u"xmessage"_s, {u"-name"_s, u"cardwick-e2e-other"_s, u"-geometry"_s, u"+40+40"_s,
                                   u"another program"_s});
    QVERIFY(m_other->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(
        !xdotool({u"search"_s, u"--onlyvisible"_s, u"--classname"_s, u"cardwick-e2e-other"_s})
             .isEmpty(),
        actionTimeoutMs);
}

void TestEndToEnd::cleanup() {
    stopProgram();
    if (m_other) {
        m_other->kill();
        m_other->waitForFinished();
    }
    m_other.reset();
    m_home.reset();
    m_runtime.reset();
    m_session.clear();
    m_readErrors = false;
}

QProcessEnvironment TestEndToEnd::programEnvironment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"XDG_DATA_HOME"_s, m_home->filePath(u"data"_s));
    env.insert(u"XDG_CONFIG_HOME"_s, m_home->filePath(u"config"_s));
    env.insert(u"XDG_RUNTIME_DIR"_s, m_runtime->path());
    env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    env.remove(u"DESKTOP_STARTUP_ID"_s);
    env.remove(u"XDG_ACTIVATION_TOKEN"_s);
    for (const QString& name : m_session.keys())
        env.insert(name, m_session.value(name));
    return env;
}

void TestEndToEnd::startProgram(const QStringList& args) {
    m_program = std::make_unique<QProcess>();
    m_program->setProcessEnvironment(programEnvironment());
    m_program->setProcessChannelMode(m_readErrors ? QProcess::SeparateChannels
                                                  : QProcess::ForwardedErrorChannel);
    m_program->start(QStringLiteral(CARDWICK_BINARY), args);
    QVERIFY(m_program->waitForStarted());
    // The card's window is made, unmapped, when the program is ready for the
    // shortcut.
    QTRY_VERIFY_WITH_TIMEOUT(!cardWindows(false).isEmpty(), startTimeoutMs);
}

void TestEndToEnd::stopProgram() {
    if (!m_program)
        return;
    if (m_program->state() != QProcess::NotRunning) {
        m_program->terminate();
        if (!m_program->waitForFinished(actionTimeoutMs)) {
            m_program->kill();
            m_program->waitForFinished();
        }
    }
    m_program.reset();
    QTRY_VERIFY_WITH_TIMEOUT(cardWindows(false).isEmpty(), actionTimeoutMs);
}

void TestEndToEnd::launchAgain(const QByteArray& startupId, const QStringList& args) {
    QProcess again;
    QProcessEnvironment env = programEnvironment();
    if (!startupId.isEmpty())
        env.insert(u"DESKTOP_STARTUP_ID"_s, QString::fromLatin1(startupId));
    again.setProcessEnvironment(env);
    QElapsedTimer took;
    took.start();
    again.start(QStringLiteral(CARDWICK_BINARY), args);
    QVERIFY(again.waitForFinished(actionTimeoutMs));
    qInfo("a second launch ended after %lld ms", took.elapsed());
    QCOMPARE(again.exitStatus(), QProcess::NormalExit);
    QCOMPARE(again.exitCode(), 0);
    // It says nothing: there is nothing wrong.
    QCOMPARE(again.readAllStandardError(), QByteArray());
}

void TestEndToEnd::startPastWelcome() {
    startProgram();
    QTRY_VERIFY_WITH_TIMEOUT(cardIsVisible(), startTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(cardHasKeyboard(), actionTimeoutMs);
    key(u"Escape"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!cardIsVisible(), actionTimeoutMs);
}

void TestEndToEnd::focusOtherWindow() {
    const QString other =
        xdotool({u"search"_s, u"--onlyvisible"_s, u"--classname"_s, u"cardwick-e2e-other"_s})
            .section(u'\n', 0, 0);
    QVERIFY(!other.isEmpty());
    xdotool({u"windowactivate"_s, u"--sync"_s, other});
    QTRY_COMPARE_WITH_TIMEOUT(xdotool({u"getactivewindow"_s}), other, actionTimeoutMs);
}

void TestEndToEnd::summon() {
    QVERIFY(!cardIsVisible());
    // Right after start-up the shortcut may not be held yet, and a press then
    // is lost: press again, but only once a press has had ample time.
    for (int attempt = 0; attempt < 3 && !cardIsVisible(); ++attempt) {
        key(u"ctrl+shift+space"_s);
        (void)QTest::qWaitFor([this] { return cardIsVisible(); }, 5000);
    }
    QVERIFY(cardIsVisible());
    QTRY_VERIFY_WITH_TIMEOUT(cardHasKeyboard(), actionTimeoutMs);
}

QStringList TestEndToEnd::cardWindows(bool onlyVisible) const {
    return windowsTitled(u"Cardwick"_s, onlyVisible);
}

// The program's windows are told apart by their titles: "Cardwick" for the
// card, "Cardwick Preferences" for the preferences.
QStringList TestEndToEnd::windowsTitled(const QString& title, bool onlyVisible) const {
    QStringList args{u"search"_s};
    if (onlyVisible)
        args << u"--onlyvisible"_s;
    args << u"--class"_s << u"^cardwick$"_s;
    QStringList found;
    for (const QString& window : xdotool(args).split(u'\n', Qt::SkipEmptyParts)) {
        if (xdotool({u"getwindowname"_s, window}) == title)
            found << window;
    }
    return found;
}

QStringList TestEndToEnd::preferencesWindows() const {
    return windowsTitled(u"Cardwick Preferences"_s, true);
}

xcb_window_t TestEndToEnd::cardWindow() const {
    const QStringList windows = cardWindows(false);
    return windows.isEmpty() ? xcb_window_t(XCB_WINDOW_NONE) : windows.first().toUInt();
}

bool TestEndToEnd::cardHasKeyboard() const {
    const QString active = xdotool({u"getactivewindow"_s});
    return !active.isEmpty() && cardWindows(true).contains(active);
}

Geometry TestEndToEnd::cardGeometry() const {
    const QStringList windows = cardWindows(true);
    if (windows.isEmpty())
        return {};
    const QString out = xdotool({u"getwindowgeometry"_s, u"--shell"_s, windows.first()});
    Geometry g;
    for (const QString& line : out.split(u'\n')) {
        const QString name = line.section(u'=', 0, 0), value = line.section(u'=', 1);
        if (name == u"X")
            g.x = value.toInt();
        else if (name == u"Y")
            g.y = value.toInt();
        else if (name == u"WIDTH")
            g.width = value.toInt();
        else if (name == u"HEIGHT")
            g.height = value.toInt();
    }
    // The window may carry a transparent margin for a drawn shadow around
    // the 460 by 280 card; what the user sees and drags is the card.
    const int marginX = (g.width - 460) / 2, marginY = (g.height - 280) / 2;
    return {g.x + marginX, g.y + marginY, 460, 280};
}

QJsonObject TestEndToEnd::document() const {
    QFile file(m_home->filePath(u"data/Cardwick/notes.json"_s));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QStringList TestEndToEnd::bodies() const {
    QStringList out;
    for (const QJsonValue& note : notes())
        out << note.toObject().value(u"body"_s).toString();
    return out;
}

void TestEndToEnd::key(const QString& keys) {
    bool ok = false;
    xdotool({u"key"_s, keys}, &ok);
    QVERIFY2(ok, qPrintable(u"xdotool key "_s + keys));
}

void TestEndToEnd::type(const QString& text) {
    bool ok = false;
    xdotool({u"type"_s, u"--delay"_s, u"40"_s, text}, &ok);
    QVERIFY2(ok, qPrintable(u"xdotool type "_s + text));
}

void TestEndToEnd::firstRunShowsTheWelcomeCardOnly() {
    startProgram();
    QTRY_VERIFY_WITH_TIMEOUT(cardIsVisible(), startTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(cardHasKeyboard(), actionTimeoutMs);
    // What desktop tools, window rules and screen readers see.
    QCOMPARE(xdotool({u"getwindowname"_s, cardWindows(true).first()}), u"Cardwick"_s);
    QTRY_COMPARE_WITH_TIMEOUT(notes().size(), 1, actionTimeoutMs);
    QVERIFY(bodies().first().startsWith(u"Welcome to Cardwick."_s));
    QCOMPARE(notes().first().toObject().value(u"isPinned"_s).toBool(), true);
    // Escape without changes leaves the welcome note as it was.
    key(u"Escape"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!cardIsVisible(), actionTimeoutMs);
    stopProgram();

    startProgram();
    // A later run opens the preferences, and no card.
    QTRY_VERIFY_WITH_TIMEOUT(!preferencesWindows().isEmpty(), startTimeoutMs);
    QVERIFY(!cardIsVisible());
    QCOMPARE(notes().size(), 1);
}

void TestEndToEnd::summonTypeAndKeep() {
    startPastWelcome();
    focusOtherWindow();
    summon();
    const QString text = u"buy oat milk"_s;
    type(text);
    // Typed text reaches the document without any further key.
    QElapsedTimer sinceTyped;
    sinceTyped.start();
    QTRY_VERIFY_WITH_TIMEOUT(bodies().contains(text), actionTimeoutMs);
    qInfo("typed text in notes.json %lld ms after the last key", sinceTyped.elapsed());

    // The "Note saved" toast keeps the window up for a moment, then the
    // window fades out and goes.
    PropertyWatch fade(cardWindow(), "_NET_WM_WINDOW_OPACITY");
    key(u"ctrl+Return"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!cardIsVisible(), actionTimeoutMs);
    QVERIFY2(fade.changed(), "the card hid without its toast");
    QVERIFY(bodies().contains(text));

    // The note is still there after a restart; the next summon is blank.
    stopProgram();
    startProgram();
    QVERIFY(bodies().contains(text));
    summon();
    key(u"ctrl+Return"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!cardIsVisible(), actionTimeoutMs);
    QCOMPARE(bodies().count(text), 1);
}

void TestEndToEnd::escapeOnANewCardRecordsATombstone() {
    startPastWelcome();
    summon();
    type(u"never mind"_s);
    QTRY_VERIFY_WITH_TIMEOUT(bodies().contains(u"never mind"_s), actionTimeoutMs);
    const QString id = [&] {
        for (const QJsonValue& n : notes())
            if (n.toObject().value(u"body"_s).toString() == u"never mind")
                return n.toObject().value(u"id"_s).toString();
        return QString();
    }();
    key(u"Escape"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!bodies().contains(u"never mind"_s), actionTimeoutMs);
    const QJsonArray tombstones = document().value(u"tombstones"_s).toArray();
    QVERIFY(std::any_of(tombstones.begin(), tombstones.end(), [&](const QJsonValue& t) {
        return t.toObject().value(u"id"_s).toString() == id;
    }));
    QTRY_VERIFY_WITH_TIMEOUT(!cardIsVisible(), actionTimeoutMs);
}

void TestEndToEnd::ctrlShiftKPins() {
    startPastWelcome();
    summon();
    type(u"pin me"_s);
    key(u"ctrl+shift+k"_s);
    auto pinned = [&] {
        for (const QJsonValue& n : notes())
            if (n.toObject().value(u"body"_s).toString() == u"pin me")
                return n.toObject().value(u"isPinned"_s).toBool();
        return false;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(pinned(), QJsonDocument(document()).toJson().constData(),
                              actionTimeoutMs);
    // The key itself was swallowed, not typed.
    QVERIFY(bodies().contains(u"pin me"_s));
    key(u"ctrl+Return"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!cardIsVisible(), actionTimeoutMs);
}

void TestEndToEnd::gridThumbnailLoadsItsNote() {
    startPastWelcome();
    summon();
    type(u"older"_s);
    QTRY_VERIFY_WITH_TIMEOUT(bodies().contains(u"older"_s), actionTimeoutMs);
    key(u"ctrl+Return"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!cardIsVisible(), actionTimeoutMs);
    summon();
    type(u"newer"_s);
    QTRY_VERIFY_WITH_TIMEOUT(bodies().contains(u"newer"_s), actionTimeoutMs);

    // The grid button sits in the card's bottom-right corner and shows when
    // the pointer moves over the card.
    const Geometry card = cardGeometry();
    const QString cx = QString::number(card.x + card.width - 18);
    const QString cy = QString::number(card.y + card.height - 18);
    // Newest edit first: "newer" is the first cell, "older" the second
    // (cells 140 by 80 from (12, 12), 148 apart). Its lower right shows the
    // card's paper in card mode and the thumbnail in the grid.
    const int probeX = card.x + 12 + 148 + 125, probeY = card.y + 12 + 70;
    const quint32 paper = screenPixel(probeX, probeY);
    xdotool({u"mousemove"_s, QString::number(card.x + 200), QString::number(card.y + 150)});
    xdotool({u"mousemove"_s, cx, cy});
    QVERIFY(X11Sync::waitForClient(cardWindow()));
    bool inGrid = false;
    for (int attempt = 0; attempt < 5 && !inGrid; ++attempt) {
        xdotool({u"click"_s, u"1"_s});
        inGrid = QTest::qWaitFor([&] { return screenPixel(probeX, probeY) != paper; }, 3000);
    }
    QVERIFY2(
        inGrid,
        qPrintable(u"still %1 at %2,%3"_s.arg(QString::number(paper, 16)).arg(probeX).arg(probeY)));
    // A click lands only once the grid has faded in all the way; until the
    // card's paper is back, click again (a click during a fade goes nowhere).
    xdotool({u"mousemove"_s, QString::number(card.x + 12 + 148 + 70),
             QString::number(card.y + 12 + 40)});
    bool opened = false;
    for (int attempt = 0; attempt < 10 && !opened; ++attempt) {
        xdotool({u"click"_s, u"1"_s});
        opened = QTest::qWaitFor([&] { return screenPixel(probeX, probeY) == paper; }, 3000);
    }
    QVERIFY(opened);
    QTRY_VERIFY_WITH_TIMEOUT(cardHasKeyboard(), actionTimeoutMs);
    // The text view takes the keyboard when the fade is over; keys before
    // that go nowhere. Type a mark until one arrives in the loaded note.
    const auto marked = [this] {
        const QStringList stored = bodies();
        return std::any_of(stored.cbegin(), stored.cend(), [](const QString& body) {
            return body.contains(u"older"_s) && body.contains(u'#');
        });
    };
    bool typing = false;
    for (int attempt = 0; attempt < 10 && !typing; ++attempt) {
        type(u"#"_s);
        typing = QTest::qWaitFor(marked, 5000);
    }
    QVERIFY(typing);
    key(u"ctrl+a"_s);
    type(u"older and more"_s);
    QTRY_VERIFY_WITH_TIMEOUT(bodies().contains(u"older and more"_s), actionTimeoutMs);
    QVERIFY(bodies().contains(u"newer"_s));
    key(u"ctrl+Return"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!cardIsVisible(), actionTimeoutMs);
}

void TestEndToEnd::cardReturnsWhereItWasDragged() {
    startPastWelcome();
    summon();
    const Geometry before = cardGeometry();
    // Drag by the background, well clear of the text and the grid button.
    const int grabX = before.x + 230, grabY = before.y + 8;
    xdotool({u"mousemove"_s, QString::number(grabX), QString::number(grabY)});
    xdotool({u"mousedown"_s, u"1"_s});
    for (int step = 1; step <= 10; ++step) {
        xdotool({u"mousemove"_s, QString::number(grabX - 20 * step),
                 QString::number(grabY + 15 * step)});
        QVERIFY(X11Sync::waitForClient(cardWindow()));
    }
    xdotool({u"mouseup"_s, u"1"_s});
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(cardGeometry().x - (before.x - 200)) <= 4 &&
                                 qAbs(cardGeometry().y - (before.y + 150)) <= 4,
                             actionTimeoutMs);
    QVERIFY(X11Sync::waitForClient(cardWindow()));
    QVERIFY(X11Sync::waitForWindowManager());
    const Geometry dragged = cardGeometry();
    QVERIFY(qAbs(dragged.x - (before.x - 200)) <= 4);
    QVERIFY(qAbs(dragged.y - (before.y + 150)) <= 4);

    key(u"Escape"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!cardIsVisible(), actionTimeoutMs);
    summon();
    QCOMPARE(cardGeometry().x, dragged.x);
    QCOMPARE(cardGeometry().y, dragged.y);
    key(u"Escape"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!cardIsVisible(), actionTimeoutMs);

    stopProgram();
    startProgram();
    summon();
    QCOMPARE(cardGeometry().x, dragged.x);
    QCOMPARE(cardGeometry().y, dragged.y);
    key(u"Escape"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!cardIsVisible(), actionTimeoutMs);
}

void TestEndToEnd::quitKeepsWhatWasJustTyped_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Ctrl+Q") << u"ctrl+q"_s;
    QTest::newRow("SIGTERM") << u"SIGTERM"_s;
    QTest::newRow("SIGHUP") << u"SIGHUP"_s;
    // Logging out takes the X server away under the program.
    QTest::newRow("display lost") << u"display"_s;
}

// Quitting within the store's 0.4 s wait still writes the last keystrokes.
void TestEndToEnd::quitKeepsWhatWasJustTyped() {
    QFETCH(QString, how);
    // The program gets an X server of its own when the test ends that one.
    std::unique_ptr<PrivateDisplay> display;
    const QByteArray sharedDisplay = qgetenv("DISPLAY");
    const auto restoreDisplay = qScopeGuard([&] { qputenv("DISPLAY", sharedDisplay); });
    if (how == u"display") {
        display = std::make_unique<PrivateDisplay>();
        QVERIFY2(display->start(), "cannot start a private X server");
        qputenv("DISPLAY", display->name().toLatin1());
    }
    startPastWelcome();
    summon();
    type(u"last words"_s);
    if (how == u"SIGTERM")
        m_program->terminate();
    else if (how == u"SIGHUP")
        ::kill(pid_t(m_program->processId()), SIGHUP);
    else if (how == u"display")
        display->kill();
    else
        key(u"ctrl+q"_s);
    QVERIFY(m_program->waitForFinished(actionTimeoutMs));
    QCOMPARE(m_program->exitStatus(), QProcess::NormalExit);
    // Without a display the toolkit ends the program with status 1.
    QCOMPARE(m_program->exitCode(), how == u"display" ? 1 : 0);
    QVERIFY(bodies().contains(u"last words"_s));
    m_program.reset();
}

void TestEndToEnd::aShortcutThatCannotBeHadIsSaidOnce_data() {
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("says");
    // Another program (here, the program of a session of its own) holds
    // Ctrl+Shift+Space.
    QTest::newRow("taken") << u"xcb"_s << u"taken by another program"_s;
    // No backend works on this session.
    QTest::newRow("no backend") << u"offscreen"_s << QString();
}

void TestEndToEnd::aShortcutThatCannotBeHadIsSaidOnce() {
    QFETCH(QString, platform);
    QFETCH(QString, says);
    startPastWelcome();

    // A second home past its first run: no welcome card of its own.
    QTemporaryDir otherHome;
    QVERIFY(QDir().mkpath(otherHome.filePath(u"data/Cardwick"_s)));
    QVERIFY(QFile::copy(m_home->filePath(u"data/Cardwick/notes.json"_s),
                        otherHome.filePath(u"data/Cardwick/notes.json"_s)));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"XDG_DATA_HOME"_s, otherHome.filePath(u"data"_s));
    env.insert(u"XDG_CONFIG_HOME"_s, otherHome.filePath(u"config"_s));
    // Its own runtime folder: within one it would hand over to the first
    // instance and exit.
    QTemporaryDir otherRuntime;
    env.insert(u"XDG_RUNTIME_DIR"_s, otherRuntime.path());
    env.insert(u"QT_QPA_PLATFORM"_s, platform);
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(CARDWICK_BINARY), {});
    QVERIFY(second.waitForStarted());
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += second.readAllStandardError()).contains("cardwick: "),
                             startTimeoutMs);
    if (!says.isEmpty())
        QVERIFY2(err.contains(says.toUtf8()), err.constData());

    // The first instance still answers the shortcut.
    summon();
    key(u"Escape"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!cardIsVisible(), actionTimeoutMs);
    // The second keeps running, and over its whole run says it once.
    QCOMPARE(second.state(), QProcess::Running);
    second.terminate();
    QVERIFY(second.waitForFinished(actionTimeoutMs));
    err += second.readAllStandardError();
    QCOMPARE(err.count("cardwick: "), 1);
}

void TestEndToEnd::holdingAltDictatesIntoTheCard() {
    QFile recording(u"/usr/share/pocketsphinx/test/data/goforward.raw"_s);
    if (!recording.open(QIODevice::ReadOnly))
        QSKIP("pocketsphinx-testdata is not installed");
    const QByteArray previousServer = qgetenv("PULSE_SERVER");
    PrivatePulseServer pulse;
    const QString why = pulse.start(); // points the program started below at it
    if (!why.isEmpty())
        QSKIP(qPrintable(why));

    startPastWelcome();
    summon();
    type(u"Note to self:"_s);
    QTRY_VERIFY_WITH_TIMEOUT(bodies().contains(u"Note to self:"_s), actionTimeoutMs);

    xdotool({u"keydown"_s, u"alt"_s});
    // Silence first, at the pace of speech, while the speech module and the
    // capture come up (what the source reads before the capture listens is
    // dropped); then the voice, then enough silence to end the utterance.
    const QByteArray second(32000, '\0');
    const QByteArray audio = second.repeated(4) + recording.readAll() + second.repeated(2);
    const qsizetype chunk = 3200; // 0.1 s
    for (qsizetype at = 0; at < audio.size(); at += chunk) {
        pulse.feed(audio.mid(at, chunk));
        QTest::qWait(100);
    }
    // Recognition runs behind the voice, slower under the sanitizers.
    QTest::qWait(4000);
    xdotool({u"keyup"_s, u"alt"_s});

    // Releasing Alt stores the dictated text below what was typed.
    const auto dictated = [this] {
        const QStringList stored = bodies();
        return std::any_of(stored.cbegin(), stored.cend(), [](const QString& body) {
            return body.startsWith(u"Note to self:\n"_s) &&
                   body.contains(u"forward ten meters"_s, Qt::CaseInsensitive);
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(dictated(), actionTimeoutMs);

    stopProgram();
    if (previousServer.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", previousServer);
}

// Opening the program again while it runs hands over to the running one,
// which opens its preferences: the second launch ends at once and the notes
// have one writer.
void TestEndToEnd::aSecondLaunchReopensTheFirst() {
    startPastWelcome();
    focusOtherWindow();
    const QString document = m_home->filePath(u"data/Cardwick/notes.json"_s);
    const QDateTime writtenAt = QFileInfo(document).lastModified();

    launchAgain();
    QTRY_COMPARE_WITH_TIMEOUT(preferencesWindows().size(), 1, actionTimeoutMs);
    const QString preferences = preferencesWindows().first();
    QTRY_COMPARE_WITH_TIMEOUT(xdotool({u"getactivewindow"_s}), preferences, actionTimeoutMs);
    QVERIFY(!cardIsVisible());
    QCOMPARE(m_program->state(), QProcess::Running);
    // The second launch neither read nor wrote the notes.
    QCOMPARE(QFileInfo(document).lastModified(), writtenAt);

    // A third launch brings the same window forward: there is never a second.
    focusOtherWindow();
    launchAgain();
    QTRY_COMPARE_WITH_TIMEOUT(xdotool({u"getactivewindow"_s}), preferences, actionTimeoutMs);
    QCOMPARE(preferencesWindows(), QStringList{preferences});
    // Closed, it comes back the same way.
    key(u"alt+F4"_s);
    QTRY_VERIFY_WITH_TIMEOUT(preferencesWindows().isEmpty(), actionTimeoutMs);
    QCOMPARE(m_program->state(), QProcess::Running);

    // Launched from a menu with startup notification: the running instance
    // ends the launch's busy cursor.
    StartupMessages startup;
    launchAgain("cardwick-e2e-7_TIME0"_ba);
    // (The window system's window is made anew after a close; there is one.)
    QTRY_COMPARE_WITH_TIMEOUT(preferencesWindows().size(), 1, actionTimeoutMs);
    QList<QByteArray> messages;
    QTRY_VERIFY_WITH_TIMEOUT(!(messages += startup.take()).isEmpty(), actionTimeoutMs);
    QCOMPARE(messages, QList<QByteArray>{R"(remove: ID="cardwick-e2e-7_TIME0")"_ba});

    // The card still answers its shortcut over the preferences.
    summon();
    type(u"one writer"_s);
    QTRY_VERIFY_WITH_TIMEOUT(bodies().contains(u"one writer"_s), actionTimeoutMs);
    key(u"ctrl+Return"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!cardIsVisible(), actionTimeoutMs);

    stopProgram();
    QCOMPARE(bodies().count(u"one writer"_s), 1);
    // The instance took its socket with it; the next start is a first
    // instance again.
    QVERIFY(!QFileInfo::exists(m_runtime->filePath(u"cardwick/instance.sock"_s)));
    startProgram();
    QVERIFY(bodies().contains(u"one writer"_s));
}

// "cardwick --summon", the command a desktop's own keyboard settings bind
// where no global shortcut can be had: it does what the shortcut does.
void TestEndToEnd::theSummonCommandSummons() {
    const QStringList summonCommand{u"--summon"_s};
    // Without a running instance: the program starts and shows a blank card.
    startPastWelcome();
    stopProgram();
    focusOtherWindow();
    startProgram(summonCommand);
    QTRY_VERIFY_WITH_TIMEOUT(cardIsVisible(), startTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(cardHasKeyboard(), actionTimeoutMs);
    type(u"from the command"_s);
    QTRY_VERIFY_WITH_TIMEOUT(bodies().contains(u"from the command"_s), actionTimeoutMs);
    key(u"ctrl+Return"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!cardIsVisible(), actionTimeoutMs);

    // With one: the launch hands over and ends; the card comes with the
    // keyboard, from another program's window.
    focusOtherWindow();
    launchAgain({}, summonCommand);
    QTRY_VERIFY_WITH_TIMEOUT(cardIsVisible(), actionTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(cardHasKeyboard(), actionTimeoutMs);
    type(u"handed over"_s);
    QTRY_VERIFY_WITH_TIMEOUT(bodies().contains(u"handed over"_s), actionTimeoutMs);
    // Again while the card has the keyboard: kept and hidden, as the
    // shortcut does (where a plain second launch leaves it be).
    launchAgain({}, summonCommand);
    QTRY_VERIFY_WITH_TIMEOUT(!cardIsVisible(), actionTimeoutMs);
    QCOMPARE(bodies().count(u"handed over"_s), 1);
    QCOMPARE(bodies().count(u"from the command"_s), 1);
    QCOMPARE(m_program->state(), QProcess::Running);
}

// KDE Plasma's own global-shortcuts portal, for real: the program asks it
// for the shortcut as it does on a Wayland session (its card runs through
// XWayland there, here on the X server kglobalaccel grabs on), the key goes
// through kglobalaccel and the portal, and the card takes the keyboard.
void TestEndToEnd::thePortalsShortcutSummonsOnPlasma() {
    RealPortalStack stack;
    if (const QString why = stack.start(); !why.isEmpty())
        QSKIP(qPrintable(why));
    m_session.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, stack.busAddress());
    m_session.insert(u"XDG_SESSION_TYPE"_s, u"wayland"_s);
    m_session.insert(u"XDG_CURRENT_DESKTOP"_s, u"KDE"_s);
    m_readErrors = true;
    QByteArray said;
    const auto saysBound = [&] {
        said += m_program->readAllStandardError();
        return said.contains("cardwick: The desktop assigned Ctrl+Shift+Space to summon a card.");
    };

    // What the program said, where it goes wrong.
    const auto failed = [&] {
        if (!QTest::currentTestFailed())
            return false;
        said += m_program->readAllStandardError();
        qInfo("the program said: %s", said.constData());
        return true;
    };

    startPastWelcome();
    QTRY_VERIFY2_WITH_TIMEOUT(saysBound(), said.constData(), startTimeoutMs);
    focusOtherWindow();
    summon();
    if (failed())
        return;
    type(u"through the portal"_s);
    QTRY_VERIFY_WITH_TIMEOUT(bodies().contains(u"through the portal"_s), actionTimeoutMs);
    key(u"ctrl+Return"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!cardIsVisible(), actionTimeoutMs);
    QCOMPARE(said.count("cardwick: "), 1);

    // The next start finds its session again (the same token, the same
    // kglobalaccel component) and the same key summons.
    stopProgram();
    said.clear();
    startProgram();
    QTRY_VERIFY2_WITH_TIMEOUT(saysBound(), said.constData(), startTimeoutMs);
    focusOtherWindow();
    summon();
    if (failed())
        return;
    key(u"Escape"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!cardIsVisible(), actionTimeoutMs);
    stopProgram();
}

void TestEndToEnd::oneInstanceOwnsTheNotes_data() {
    QTest::addColumn<bool>("strangersFolder");
    QTest::newRow("another runtime folder") << false;
    // XDG_RUNTIME_DIR unset, and /tmp/cardwick-<uid> made by another user:
    // the socket cannot be had at all.
    QTest::newRow("no safe socket folder") << true;
}

// A launch that cannot find the running instance through its socket must
// not open the same notes.
void TestEndToEnd::oneInstanceOwnsTheNotes() {
    QFETCH(bool, strangersFolder);
    startPastWelcome();
    QTemporaryDir otherRuntime;
    QProcessEnvironment env = programEnvironment();
    env.insert(u"XDG_RUNTIME_DIR"_s, otherRuntime.path());
    QString program = QStringLiteral(CARDWICK_BINARY);
    QStringList args;
    // The stranger's folder lives in a /tmp of the launch's own (a mount
    // namespace), so that no other program on this machine meets it; the
    // real /tmp, with the notes, stays reachable under `realTmp`.
    std::unique_ptr<QTemporaryDir> realTmp;
    if (strangersFolder) {
        if (::geteuid() != 0)
            QSKIP("needs root, to make a folder of another user's in a private /tmp");
        bool ok = false;
        run(u"unshare"_s, {u"-m"_s, u"--propagation"_s, u"private"_s, u"true"_s}, &ok);
        if (!ok)
            QSKIP("unshare -m is not allowed here: no private /tmp for the stranger's folder");
        // Outside /tmp, which the private one covers: a build that lives
        // under /tmp (a fresh clone there) must stay reachable too.
        QString outside = QCoreApplication::applicationDirPath();
        if (outside == u"/tmp"_s || outside.startsWith(u"/tmp/"_s))
            outside = u"/var/tmp"_s;
        realTmp = std::make_unique<QTemporaryDir>(outside + u"/e2e-tmp-XXXXXX"_s);
        QVERIFY(realTmp->isValid());
        const auto seenFrom = [&](const QString& path) {
            return path.startsWith(u"/tmp/"_s) ? realTmp->path() + path.mid(4) : path;
        };
        program = seenFrom(program);
        env.insert(u"XDG_DATA_HOME"_s, seenFrom(m_home->filePath(u"data"_s)));
        env.insert(u"XDG_CONFIG_HOME"_s, seenFrom(m_home->filePath(u"config"_s)));
        env.remove(u"XDG_RUNTIME_DIR"_s);
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        env.insert(u"CARDWICK_E2E_REAL_TMP"_s, realTmp->path());
        args = QStringList{u"-m"_s,
                           u"--propagation"_s,
                           u"private"_s,
                           u"sh"_s,
                           u"-c"_s,
                           u"mount --bind /tmp \"$CARDWICK_E2E_REAL_TMP\" && "
                           "mount -t tmpfs tmpfs /tmp && "
                           "mkdir -m 0700 /tmp/cardwick-$(id -u) && "
                           "chown 65534 /tmp/cardwick-$(id -u) && exec \"$@\""_s,
                           u"sh"_s,
                           program};
        program = u"unshare"_s;
    }
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(program, args);
    const bool ended = second.waitForFinished(startTimeoutMs);
    if (!ended) {
        second.kill();
        second.waitForFinished();
    }
    const QByteArray said = second.readAllStandardError();
    QVERIFY2(ended, "a second instance runs on the same notes");
    QVERIFY2(said.contains("another instance has these notes open"), said.constData());
    QCOMPARE(second.exitCode(), 1);
    QCOMPARE(m_program->state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_e2e.moc"
