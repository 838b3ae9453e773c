/*
 * Exercises the global shortcut on a live X server, with xdotool typing the keys and setxkbmap
 * switching the layout. The tests take a GlobalShortcut from makeShortcut(), which notes the X
 * time of each activation in m_activations, while OtherClient acts on a second connection as a
 * rival program and an independent witness, and KeyPressRecorder keeps the raw key events. The two
 * connections are not ordered against each other, so a test polls for what should happen and calls
 * X11Sync::settleQt() before it concludes that something did not. Keymap, modifiers and locks
 * belong to the whole server, so tests that change them put them back through scope guards.
 */
#include "GlobalShortcut.h"
#include "ShortcutBackendFactory.h"
#include "X11Sync.h"
#include "window/X11WindowSystem.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// xcb hands out replies from malloc, owned by the caller. This frees them on every way out, and a
// null reply is simply empty.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Blocks until the tool has exited, and this process handles no events meanwhile. A tool that
// cannot be started gives a negative code, so that too is false.
bool xdotool(const QStringList& arguments) {
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

// Presses the whole chord and releases it again, such as ctrl+shift+space.
bool pressKeys(const QString& keys) {
    return xdotool({QStringLiteral("key"), keys});
}

// Another X client, as another program on the desktop would be.
class OtherClient {
public:
    OtherClient()
        : m_connection(xcb_connect(nullptr, nullptr)) {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    // Closing the connection also makes the server drop the grabs this client still holds, so a
    // test that fails halfway leaves no key taken.
    ~OtherClient() {
        if (m_window)
            xcb_destroy_window(m_connection, m_window);
        xcb_disconnect(m_connection);
    }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    xcb_connection_t* connection() const { return m_connection; }
    xcb_window_t root() const { return m_root; }

    // The symbol table is read from the server on each call, so the result follows a changed
    // keymap, and the call doubles as a round trip. One symbol can sit on several keys; the list
    // from xcb ends with a zero and has to be freed. An unmapped symbol gives an empty vector.
    std::vector<xcb_keycode_t> keycodes(xcb_keysym_t keysym) const {
        xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(m_connection);
        std::vector<xcb_keycode_t> result;
        if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym)) {
            for (xcb_keycode_t* code = codes; *code; ++code)
                result.push_back(*code);
            std::free(codes);
        }
        xcb_key_symbols_free(symbols);
        return result;
    }

    // True when the server let this client have the grab.
    bool grab(xcb_keycode_t keycode, uint16_t modifiers) {
        // The checked request waits for the server's verdict, which is an error when another
        // client already holds this key with exactly these modifiers.
        xcb_generic_error_t* error = xcb_request_check(
            m_connection, xcb_grab_key_checked(m_connection, 0, m_root, modifiers, keycode,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        std::free(error);
        return !error;
    }
    // Waits for the server to have done it: a plain flush leaves the ungrab
    // racing the other connection's next grab.
    void ungrab(xcb_keycode_t keycode, uint16_t modifiers) {
        std::free(xcb_request_check(
            m_connection, xcb_ungrab_key_checked(m_connection, keycode, m_root, modifiers)));
    }
    // Finds out by taking the grab and giving it back. It must not be used on a combination this
    // client holds itself: the server lets a client repeat its own grab, and the ungrab would then
    // drop it.
    bool isFree(xcb_keycode_t keycode, uint16_t modifiers) {
        if (!grab(keycode, modifiers))
            return false;
        ungrab(keycode, modifiers);
        return true;
    }
    // Whether every lock variant of Ctrl+Shift+Space is free to take.
    bool ctrlShiftSpaceIsFree() {
        // What this process last grabbed or let go of has reached the server.
        X11Sync::settleQt();
        // A grab matches its modifiers exactly, so each state of the locks is a grab of its own.
        // Ctrl+Shift is 5; with Caps Lock (2) and Num Lock on Mod2 (16) the masks tried are 5, 7,
        // 21 and 23.
        const uint16_t base = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
        bool free = true;
        for (xcb_keycode_t keycode : keycodes(XK_space)) {
            for (int lock : {0, int(XCB_MOD_MASK_LOCK), int(XCB_MOD_MASK_2),
                             int(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2)}) {
                // One variant that is held makes the answer false. isFree() stands before the &&
                // so that the remaining variants are still probed.
                free = isFree(keycode, uint16_t(base | lock)) && free;
            }
        }
        return free;
    }

    // Returns once the requests are sent, before the window is known to be on screen. The id is
    // kept for the destructor, which destroys one window only.
    xcb_window_t showWindow() {
        m_window = xcb_generate_id(m_connection);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, m_root, 100, 100, 300, 200,
                          0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(m_connection, m_window);
        xcb_flush(m_connection);
        return m_window;
    }
    xcb_window_t focus() {
        Reply<xcb_get_input_focus_reply_t> reply(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr),
            &std::free);
        return reply ? reply->focus : 0;
    }
    uint16_t keyboardState() {
        // The mask in the reply holds the modifiers in its low eight bits and the mouse buttons
        // above them; only the modifiers are wanted.
        Reply<xcb_query_pointer_reply_t> reply(
            xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, m_root), nullptr),
            &std::free);
        return reply ? reply->mask & 0xff : 0;
    }
    // The server's current time, read from a property change.
    xcb_timestamp_t serverTime() {
        // An input-only window off the screen, never mapped, made on the first call and used
        // again. It disappears with the connection.
        if (!m_timeWindow) {
            m_timeWindow = xcb_generate_id(m_connection);
            const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_timeWindow, m_root, -10, -10, 1,
                              1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                              XCB_CW_EVENT_MASK, &mask);
        }
        // Appending nothing leaves the property as it was, yet the server still reports a change,
        // stamped with its own clock, the one key events use.
        xcb_change_property(m_connection, XCB_PROP_MODE_APPEND, m_timeWindow, XCB_ATOM_WM_NAME,
                            XCB_ATOM_STRING, 8, 0, nullptr);
        xcb_flush(m_connection);
        // Other events of this connection that come first are read and thrown away. The loop ends
        // without a time only when the connection has failed.
        while (xcb_generic_event_t* event = xcb_wait_for_event(m_connection)) {
            // The top bit marks events sent by other clients, so it is masked off before the type
            // is compared.
            const bool property = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
            const xcb_timestamp_t time =
                property ? reinterpret_cast<xcb_property_notify_event_t*>(event)->time : 0;
            std::free(event);
            if (property)
                return time;
        }
        return 0;
    }
    // The caller owns the result and has to free it. The atom is created if the server does not
    // know it yet, so a property nobody has set comes back as an empty reply. The length of 16
    // counts 32-bit units.
    xcb_get_property_reply_t* property(xcb_window_t window, const char* name) {
        Reply<xcb_intern_atom_reply_t> atom(
            xcb_intern_atom_reply(m_connection,
                                  xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name),
                                  nullptr),
            &std::free);
        return xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, window, atom->atom, XCB_ATOM_ANY, 0, 16), nullptr);
    }
    // A property that is not set has format 0, so the check of the format also covers absence, and
    // the check of the length keeps the read within the data.
    std::optional<uint32_t> cardinal(xcb_window_t window, const char* name) {
        Reply<xcb_get_property_reply_t> reply(property(window, name), &std::free);
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
            return std::nullopt;
        return *static_cast<uint32_t*>(xcb_get_property_value(reply.get()));
    }

private:
    xcb_connection_t* m_connection;
    xcb_window_t m_root = 0;
    xcb_window_t m_window = 0;
    xcb_window_t m_timeWindow = 0;
};

// The key presses that reach this program's root window, as the X server sent them.
class KeyPressRecorder final : public QAbstractNativeEventFilter {
public:
    // Needs an application with its event dispatcher already running, which holds inside a test
    // function.
    KeyPressRecorder() { QAbstractEventDispatcher::instance()->installNativeEventFilter(this); }
    ~KeyPressRecorder() override {
        QAbstractEventDispatcher::instance()->removeNativeEventFilter(this);
    }
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t")
            return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        // The event belongs to the dispatcher and is gone after this call, so it is copied.
        // Auto-repeated presses are recorded as well, each as one entry.
        if ((event->response_type & 0x7f) == XCB_KEY_PRESS)
            presses.push_back(*reinterpret_cast<xcb_key_press_event_t*>(event));
        // The recorder only watches: returning false passes the event on to the other filters and
        // to Qt.
        return false;
    }
    std::vector<xcb_key_press_event_t> presses;
};

} // namespace

class TestX11Shortcut : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void firesWhileAnotherProgramHasFocus_data();
    void firesWhileAnotherProgramHasFocus();
    void holdingTheKeysFiresOnce();
    void refusesACombinationAnotherProgramHolds_data();
    void refusesACombinationAnotherProgramHolds();
    void letsGoOnUnregisterAndDestruction();
    void followsANewCombination();
    void grabsAgainAfterAKeyboardMappingChange();
    void grabsAgainAfterALayoutChange();
    void findsNumLockWhereverItIsMapped();
    void activatesTheWindowWithTheKeyTime_data();
    void activatesTheWindowWithTheKeyTime();
    void qtTakesTheKeyPressAsUserTime();

private:
    std::unique_ptr<GlobalShortcut> makeShortcut();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QSettings> m_settings;
    // The x11Time of each activation, in order; its size is the number of times the shortcut
    // fired.
    std::vector<quint32> m_activations;
};

void TestX11Shortcut::initTestCase() {
    // The tests are about X11 grabs and mean nothing on another platform plugin, so they fail at
    // once instead of later for unclear reasons.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QString reason;
    // The factory writes into reason when it has no working backend to offer. The backend made
    // here lasts only for this line.
    QVERIFY(createShortcutBackend(&reason, GlobalShortcut::summonName(), {})->isAvailable());
    QVERIFY(reason.isEmpty());
}

void TestX11Shortcut::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_settings = std::make_unique<QSettings>(m_dir->filePath(QStringLiteral("defaults.ini")),
                                             QSettings::IniFormat);
    m_activations.clear();
}

// The settings go before the directory: QSettings writes pending changes when it is destroyed,
// into a file in that directory.
void TestX11Shortcut::cleanup() {
    m_settings.reset();
    m_dir.reset();
}

// The shortcut comes back unregistered and holds no key until the test calls registerShortcut(). A
// test may replace onActivated, and then has to fill m_activations itself.
std::unique_ptr<GlobalShortcut> TestX11Shortcut::makeShortcut() {
    QString reason;
    auto shortcut = GlobalShortcut::create(*m_settings, &reason);
    shortcut->onActivated = [this](const UserAction& activation) {
        m_activations.push_back(activation.x11Time);
    };
    return shortcut;
}

void TestX11Shortcut::firesWhileAnotherProgramHasFocus_data() {
    QTest::addColumn<QStringList>("locks");
    QTest::newRow("no lock") << QStringList{};
    QTest::newRow("Num Lock") << QStringList{QStringLiteral("Num_Lock")};
    QTest::newRow("Caps Lock") << QStringList{QStringLiteral("Caps_Lock")};
    QTest::newRow("both") << QStringList{QStringLiteral("Num_Lock"), QStringLiteral("Caps_Lock")};
}

void TestX11Shortcut::firesWhileAnotherProgramHasFocus() {
    QFETCH(QStringList, locks);
    OtherClient other;
    const xcb_window_t window = other.showWindow();
    // Goes through the window manager, so one has to be running. The focus is then checked with
    // the server, as the manager's word alone does not show where keys will go.
    QVERIFY(xdotool(
        {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window)}));
    QTRY_COMPARE(other.focus(), window);

    auto shortcut = makeShortcut();
    QCOMPARE(shortcut->registerShortcut(), GlobalShortcut::Result::Ok);
    // Qt calls the filter installed last first, so the recorder sees a press even if an earlier
    // filter swallows it.
    KeyPressRecorder recorder;

    // The locks may be in any state when the test starts, so only the difference is looked at.
    const uint16_t before = other.keyboardState();
    for (const QString& lock : locks)
        QVERIFY(pressKeys(lock));
    // A lock key toggles, so pressing it again restores the state. The guard also runs when a
    // check below fails and returns early, which keeps a lock from leaking into the next test.
    const auto restoreLocks = qScopeGuard([&] {
        for (const QString& lock : locks)
            pressKeys(lock);
    });
    // Each lock has to flip exactly one modifier bit. With both, Mod2 (0x10) and Lock (0x02)
    // differ, giving 0x12, which has two bits set.
    QCOMPARE(qPopulationCount(uint(other.keyboardState() ^ before)), uint(locks.size()));

    // Read before the press, and again after it, to bracket the time handed on between two
    // readings of the same clock.
    const xcb_timestamp_t start = other.serverTime();
    QVERIFY(pressKeys(QStringLiteral("ctrl+shift+space")));
    QTRY_COMPARE(m_activations.size(), size_t(1));
    QCOMPARE(other.focus(), window);

    // The time handed on is the key press's own.
    QCOMPARE(recorder.presses.size(), size_t(1));
    QCOMPARE(m_activations.front(), recorder.presses.front().time);
    QVERIFY(m_activations.front() != 0);
    QVERIFY(m_activations.front() >= start);
    QVERIFY(m_activations.front() <= other.serverTime());

    // Plain Space and other modifiers are not the shortcut.
    QVERIFY(pressKeys(QStringLiteral("space")));
    QVERIFY(pressKeys(QStringLiteral("ctrl+space")));
    QVERIFY(pressKeys(QStringLiteral("ctrl+shift+alt+space")));
    QVERIFY(pressKeys(QStringLiteral("ctrl+shift+space")));
    QTRY_COMPARE(m_activations.size(), size_t(2));
    X11Sync::settleQt(); // a third activation would have come by now
    QCOMPARE(m_activations.size(), size_t(2));
}

void TestX11Shortcut::holdingTheKeysFiresOnce() {
    auto shortcut = makeShortcut();
    QCOMPARE(shortcut->registerShortcut(), GlobalShortcut::Result::Ok);
    KeyPressRecorder recorder;
    QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl+shift+space")}));
    // Held until the X server has repeated the key a few times.
    const bool repeats = QTest::qWaitFor([&] { return recorder.presses.size() >= 3; }, 5000);
    QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("space"), QStringLiteral("keyup"),
                     QStringLiteral("ctrl+shift")}));
    X11Sync::settleQt();
    if (!repeats)
        QSKIP("this X server does not repeat held keys");
    // The recorder saw at least three presses from the one held key, and they may count as a
    // single activation only.
    QCOMPARE(m_activations.size(), size_t(1));
}

// The shortcut has to hold every lock variant, so another program holding just one of them is
// already a conflict.
void TestX11Shortcut::refusesACombinationAnotherProgramHolds_data() {
    QTest::addColumn<uint16_t>("lock");
    QTest::newRow("plain") << uint16_t(0);
    QTest::newRow("only with Num Lock") << uint16_t(XCB_MOD_MASK_2);
    QTest::newRow("only with Caps Lock") << uint16_t(XCB_MOD_MASK_LOCK);
}

void TestX11Shortcut::refusesACombinationAnotherProgramHolds() {
    QFETCH(uint16_t, lock);
    OtherClient other;
    // Ctrl+Shift is 5, so the rows grab with 5, with 21 for Mod2 and with 7 for Caps Lock.
    const uint16_t mask = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | lock;
    const std::vector<xcb_keycode_t> keycodes = other.keycodes(XK_space);
    QVERIFY(!keycodes.empty());
    QVERIFY(other.grab(keycodes.front(), mask));

    auto shortcut = makeShortcut();
    QCOMPARE(shortcut->registerShortcut(), GlobalShortcut::Result::Conflict);
    QVERIFY(!shortcut->isRegistered());
    // A conflict does not change the stored combination, so the same registration can be tried
    // again later.
    QCOMPARE(shortcut->combination(), KeyCombination::summonDefault());

    // Nothing of the combination is left held by the refused registration.
    other.ungrab(keycodes.front(), mask);
    QVERIFY(other.ctrlShiftSpaceIsFree());

    // Once the other program lets go, registering again works.
    QCOMPARE(shortcut->registerShortcut(), GlobalShortcut::Result::Ok);
    QVERIFY(!other.ctrlShiftSpaceIsFree());
}

void TestX11Shortcut::letsGoOnUnregisterAndDestruction() {
    OtherClient other;
    auto shortcut = makeShortcut();
    QCOMPARE(shortcut->registerShortcut(), GlobalShortcut::Result::Ok);
    QVERIFY(!other.ctrlShiftSpaceIsFree());
    // After this the object still exists and can register again, as the second half of the test
    // does.
    shortcut->unregisterShortcut();
    QVERIFY(other.ctrlShiftSpaceIsFree());
    QVERIFY(pressKeys(QStringLiteral("ctrl+shift+space")));
    X11Sync::settleQt();
    QVERIFY(m_activations.empty());

    QCOMPARE(shortcut->registerShortcut(), GlobalShortcut::Result::Ok);
    QVERIFY(!other.ctrlShiftSpaceIsFree());
    // Destroyed while still registered, so the destructor has to give up the grabs itself.
    shortcut.reset();
    QVERIFY(other.ctrlShiftSpaceIsFree());
}

void TestX11Shortcut::followsANewCombination() {
    OtherClient other;
    auto shortcut = makeShortcut();
    QCOMPARE(shortcut->registerShortcut(), GlobalShortcut::Result::Ok);
    // Key 40 is K, as the chord typed below shows; the command bit stands for Ctrl and the option
    // bit for Alt.
    const KeyCombination ctrlAltK{40, KeyCombination::commandBit | KeyCombination::optionBit};
    // Changing a registered shortcut moves the grabs at once, with no new call to
    // registerShortcut(): the old chord is free on the next line.
    QCOMPARE(shortcut->setCombination(ctrlAltK), GlobalShortcut::Result::Ok);
    QVERIFY(other.ctrlShiftSpaceIsFree());

    QVERIFY(pressKeys(QStringLiteral("ctrl+alt+k")));
    QTRY_COMPARE(m_activations.size(), size_t(1));
    QVERIFY(pressKeys(QStringLiteral("ctrl+shift+space")));
    X11Sync::settleQt();
    QCOMPARE(m_activations.size(), size_t(1));

    // A combination another program holds is refused and the current one stays.
    const std::vector<xcb_keycode_t> spaceKeys = other.keycodes(XK_space);
    const uint16_t ctrlShift = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
    // Takes only the variant without locks of the chord the shortcut has just let go, which is
    // enough to block the way back.
    QVERIFY(other.grab(spaceKeys.front(), ctrlShift));
    QCOMPARE(shortcut->setCombination(KeyCombination::summonDefault()),
             GlobalShortcut::Result::Conflict);
    QCOMPARE(shortcut->combination(), ctrlAltK);
    // The attempt failed, and the previous chord must still fire, not only be remembered.
    QVERIFY(pressKeys(QStringLiteral("ctrl+alt+k")));
    QTRY_COMPARE(m_activations.size(), size_t(2));
    other.ungrab(spaceKeys.front(), ctrlShift);

    // Removed: nothing fires and nothing is held.
    QCOMPARE(shortcut->setCombination(std::nullopt), GlobalShortcut::Result::Ok);
    QVERIFY(pressKeys(QStringLiteral("ctrl+alt+k")));
    X11Sync::settleQt();
    QCOMPARE(m_activations.size(), size_t(2));
}

void TestX11Shortcut::grabsAgainAfterAKeyboardMappingChange() {
    OtherClient other;
    xcb_connection_t* c = other.connection();
    const xcb_setup_t* setup = xcb_get_setup(c);
    const uint8_t first = setup->min_keycode;
    // The number of keycodes, both ends included: a server with the usual range of 8 to 255 gives
    // 248, which still fits the byte the request takes.
    const uint8_t count = uint8_t(setup->max_keycode - setup->min_keycode + 1);
    Reply<xcb_get_keyboard_mapping_reply_t> mapping(
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, count), nullptr),
        &std::free);
    QVERIFY(mapping);
    // The symbols form one flat table with perKey entries for each keycode, so keycode k starts at
    // (k - first) * perKey.
    const int perKey = mapping->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());

    // Space moves to a keycode that had no symbol; its old key types nothing.
    const std::vector<xcb_keycode_t> spaceKeys = other.keycodes(XK_space);
    // With Space on a second key as well, clearing one key would leave a working Space behind and
    // the test would prove nothing.
    QCOMPARE(spaceKeys.size(), size_t(1));
    const xcb_keycode_t oldKey = spaceKeys.front();
    xcb_keycode_t spare = 0;
    // Searches from the highest keycode down for a row without symbols. Zero can mean "none found"
    // because X keycodes start at 8.
    for (int i = count - 1; i >= 0 && !spare; --i) {
        bool empty = true;
        for (int j = 0; j < perKey; ++j)
            empty = empty && syms[i * perKey + j] == 0;
        if (empty)
            spare = xcb_keycode_t(first + i);
    }
    QVERIFY(spare);
    // The whole row is copied. With first 8 and seven symbols per key, keycode 65 is row 57 and
    // covers entries 399 to 405.
    std::vector<xcb_keysym_t> oldSyms(syms + (oldKey - first) * perKey,
                                      syms + (oldKey - first + 1) * perKey);
    const auto setKey = [&](xcb_keycode_t keycode, const std::vector<xcb_keysym_t>& keysyms) {
        xcb_change_keyboard_mapping(c, 1, keycode, uint8_t(keysyms.size()), keysyms.data());
        xcb_flush(c);
    };

    auto shortcut = makeShortcut();
    QCOMPARE(shortcut->registerShortcut(), GlobalShortcut::Result::Ok);

    // Set up before the keymap is touched. As it is declared after the shortcut it runs before the
    // shortcut is destroyed, while the connection it uses is still open.
    const auto restore = qScopeGuard([&] {
        setKey(oldKey, oldSyms);
        setKey(spare, std::vector<xcb_keysym_t>(size_t(perKey), 0));
        // A round trip, so the server has the mapping back before this client leaves.
        other.keycodes(XK_space);
    });
    // The new key gets its symbols before the old one loses them, so Space is on some key at every
    // moment.
    setKey(spare, oldSyms);
    setKey(oldKey, std::vector<xcb_keysym_t>(size_t(perKey), 0));
    QCOMPARE(other.keycodes(XK_space), std::vector<xcb_keycode_t>{spare});

    KeyPressRecorder recorder;
    // The shortcut learns of the new keymap through this process's events, so the test polls until
    // the server refuses the new key to another client.
    QTRY_VERIFY(!other.isFree(spare, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT));
    QVERIFY(pressKeys(QStringLiteral("ctrl+shift+space")));
    QTRY_COMPARE(m_activations.size(), size_t(1));
    // The press came from the new keycode, so it was the renewed grab that fired and not the old
    // one.
    QCOMPARE(recorder.presses.back().detail, spare);
}

void TestX11Shortcut::findsNumLockWhereverItIsMapped() {
    OtherClient other;
    xcb_connection_t* c = other.connection();
    Reply<xcb_get_modifier_mapping_reply_t> original(
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr), &std::free);
    QVERIFY(original);
    const int perModifier = original->keycodes_per_modifier;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(original.get());
    // The table has eight rows of perModifier keycodes, in the order Shift, Lock, Control, Mod1 to
    // Mod5, which makes Mod2 row 4 and Mod3 row 5. The copy is what the guard later writes back.
    const std::vector<xcb_keycode_t> originalCodes(codes, codes + 8 * perModifier);
    const std::vector<xcb_keycode_t> numLockKeys = other.keycodes(XK_Num_Lock);
    QVERIFY(!numLockKeys.empty());

    // Num Lock moves from Mod2 to Mod3, which this keymap leaves unused.
    constexpr int mod2 = 4, mod3 = 5;
    for (int i = 0; i < perModifier; ++i)
        QCOMPARE(originalCodes[mod3 * perModifier + i], xcb_keycode_t(0));
    std::vector<xcb_keycode_t> moved = originalCodes;
    // Only keys that carry Num Lock move, each to the same column of the Mod3 row. With four
    // columns, a key in slot 16 goes to slot 20; other keys on Mod2 stay.
    for (int i = 0; i < perModifier; ++i) {
        xcb_keycode_t& code = moved[mod2 * perModifier + i];
        if (std::find(numLockKeys.begin(), numLockKeys.end(), code) != numLockKeys.end()) {
            moved[mod3 * perModifier + i] = code;
            code = 0;
        }
    }
    const auto setModifiers = [&](const std::vector<xcb_keycode_t>& keycodes) {
        Reply<xcb_set_modifier_mapping_reply_t> reply(
            xcb_set_modifier_mapping_reply(
                c, xcb_set_modifier_mapping(c, uint8_t(perModifier), keycodes.data()), nullptr),
            &std::free);
        // The server can refuse a new mapping, for instance while one of the keys concerned is
        // held down, and says so in the status, not as an error.
        return reply && reply->status == XCB_MAPPING_STATUS_SUCCESS;
    };

    // Registered while Num Lock is still on Mod2, so the test is of a shortcut that has to notice
    // the move, not of one that starts after it.
    auto shortcut = makeShortcut();
    QCOMPARE(shortcut->registerShortcut(), GlobalShortcut::Result::Ok);
    const auto restore = qScopeGuard([&] { setModifiers(originalCodes); });
    QVERIFY(setModifiers(moved));
    const uint16_t ctrlShift = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
    // Ctrl+Shift with Mod3 is 5 + 32 = 37. That variant is held only once the shortcut has found
    // Num Lock in its new place.
    QTRY_VERIFY(!other.isFree(other.keycodes(XK_space).front(), ctrlShift | XCB_MOD_MASK_3));

    QVERIFY(pressKeys(QStringLiteral("Num_Lock")));
    // Guards run in reverse order, so Num Lock is switched off while it is still on Mod3, before
    // the other guard restores the mapping.
    const auto numLockOff = qScopeGuard([] { pressKeys(QStringLiteral("Num_Lock")); });
    QVERIFY(other.keyboardState() & XCB_MOD_MASK_3);
    QVERIFY(pressKeys(QStringLiteral("ctrl+shift+space")));
    QTRY_COMPARE(m_activations.size(), size_t(1));
}

void TestX11Shortcut::grabsAgainAfterALayoutChange() {
    // On a French layout Q sits where a US layout has A: a new keyboard
    // description, which clients of the keyboard extension hear of only
    // through that extension.
    auto shortcut = makeShortcut();
    const KeyCombination ctrlAltQ{12, KeyCombination::commandBit | KeyCombination::optionBit};
    // Set before the first registration, so the grab is made for Q from the start and
    // Ctrl+Shift+Space is never taken.
    QCOMPARE(shortcut->setCombination(ctrlAltQ), GlobalShortcut::Result::Ok);
    QCOMPARE(shortcut->registerShortcut(), GlobalShortcut::Result::Ok);

    OtherClient other;
    const std::vector<xcb_keycode_t> usKeys = other.keycodes(XK_q);
    QCOMPARE(usKeys.size(), size_t(1));
    // The tests expect a US layout, so that is what the guard sets, even when a check below fails.
    const auto restore = qScopeGuard([] {
        QProcess::execute(QStringLiteral("setxkbmap"),
                          {QStringLiteral("-layout"), QStringLiteral("us")});
    });
    QCOMPARE(QProcess::execute(QStringLiteral("setxkbmap"),
                               {QStringLiteral("-layout"), QStringLiteral("fr")}),
             0);
    // A read of the keymap from the server, repeated until Q is no longer where it was; only then
    // is the first key taken as the French one.
    QTRY_VERIFY(other.keycodes(XK_q) != usKeys);
    const xcb_keycode_t frKey = other.keycodes(XK_q).front();

    KeyPressRecorder recorder;
    // Alt is Mod1 here. The key Q has moved to has to be held, which shows that the shortcut
    // follows the symbol and not the place on the keyboard.
    QTRY_VERIFY(!other.isFree(frKey, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
    QVERIFY(pressKeys(QStringLiteral("ctrl+alt+q")));
    QTRY_COMPARE(m_activations.size(), size_t(1));
    QCOMPARE(recorder.presses.back().detail, frKey);
}

// The card is either already on screen without the focus, or first shown from within the
// activation. The two take different ways to the focus.
void TestX11Shortcut::activatesTheWindowWithTheKeyTime_data() {
    QTest::addColumn<bool>("mappedBefore");
    QTest::newRow("mapped before") << true;
    QTest::newRow("mapped by the handler") << false;
}

void TestX11Shortcut::activatesTheWindowWithTheKeyTime() {
    QFETCH(bool, mappedBefore);
    QWindow card;
    card.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    card.resize(460, 280);
    // Mapped without the focus, so that only the activation can give it.
    card.setProperty("_q_showWithoutActivating", true);
    if (mappedBefore) {
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
    }

    OtherClient other;
    const xcb_window_t otherWindow = other.showWindow();
    // The other program's window takes the focus first, so the card can become active only through
    // the shortcut.
    QVERIFY(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                     QString::number(otherWindow)}));
    QTRY_COMPARE(other.focus(), otherWindow);
    QVERIFY(!card.isActive());

    const std::unique_ptr<X11WindowSystem> windowSystem = X11WindowSystem::create();
    QVERIFY(windowSystem);
    auto shortcut = makeShortcut();
    // Replaces the handler from makeShortcut(), so it has to note the time itself. Showing the
    // card again does nothing when it is already visible.
    shortcut->onActivated = [&](const UserAction& activation) {
        const quint32 time = activation.x11Time;
        m_activations.push_back(time);
        card.show();
        // The key press's own time goes with the request, which lets the window manager see it as
        // the answer to the user's latest action and not as a program stealing the focus.
        windowSystem->activate(&card, UserAction::atX11Time(time));
    };
    QCOMPARE(shortcut->registerShortcut(), GlobalShortcut::Result::Ok);
    QVERIFY(pressKeys(QStringLiteral("ctrl+shift+space")));
    QTRY_COMPARE(m_activations.size(), size_t(1));
    QTRY_VERIFY(card.isActive());
    // Qt's view alone is not enough: the server also has to name the card as the window with the
    // focus.
    QCOMPARE(other.focus(), xcb_window_t(card.winId()));
}

void TestX11Shortcut::qtTakesTheKeyPressAsUserTime() {
    QWindow card;
    auto shortcut = makeShortcut();
    // Unlike the test before, this handler only shows the card and activates nothing, so any user
    // time on the window was put there by Qt. The card is declared before the shortcut and so
    // outlives the handler that refers to it.
    shortcut->onActivated = [&](const UserAction& activation) {
        const quint32 time = activation.x11Time;
        m_activations.push_back(time);
        card.show();
    };
    QCOMPARE(shortcut->registerShortcut(), GlobalShortcut::Result::Ok);
    QVERIFY(pressKeys(QStringLiteral("ctrl+shift+space")));
    QTRY_COMPARE(m_activations.size(), size_t(1));
    QVERIFY(QTest::qWaitForWindowExposed(&card));

    // The window Qt mapped carries a user time no older than the key press,
    // so the window manager counts the press as the reason for it.
    OtherClient other;
    const auto cardId = xcb_window_t(card.winId());
    // A window may name another window that carries its user time in its place. When it does, the
    // time is read there, otherwise from the card itself.
    const std::optional<uint32_t> timeWindow = other.cardinal(cardId, "_NET_WM_USER_TIME_WINDOW");
    const std::optional<uint32_t> userTime =
        other.cardinal(timeWindow ? *timeWindow : cardId, "_NET_WM_USER_TIME");
    QVERIFY(userTime);
    QVERIFY(*userTime >= m_activations.front());
}

// Needs a GUI application: the shortcut depends on Qt's own X connection, and two of the tests
// show a QWindow.
QTEST_MAIN(TestX11Shortcut)
#include "tst_X11Shortcut.moc"
