#include "X11ShortcutBackend.h"

#include "x11/X11Window.h"

#include <QAbstractEventDispatcher>
#include <QTimer>

#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

namespace {

// Sub-types of the keyboard extension's one event code (its second byte).
constexpr uint8_t xkbNewKeyboardNotify = 0;
constexpr uint8_t xkbMapNotify = 1;

constexpr uint16_t coreModifierBits = 0xff; // drops button and group bits of a key event's state

template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

} // namespace

std::unique_ptr<X11ShortcutBackend> X11ShortcutBackend::create() {
    xcb_connection_t* connection = X11Window::connection();
    if (!connection || xcb_connection_has_error(connection))
        return nullptr;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen)
        return nullptr;
    return std::make_unique<X11ShortcutBackend>(connection, screen->root);
}

X11ShortcutBackend::X11ShortcutBackend(xcb_connection_t* connection, xcb_window_t root)
    : m_connection(connection)
    , m_root(root) {
    static constexpr char xkbName[] = "XKEYBOARD";
    XcbReply<xcb_query_extension_reply_t> extension(
        xcb_query_extension_reply(
            m_connection, xcb_query_extension(m_connection, sizeof xkbName - 1, xkbName), nullptr),
        &std::free);
    if (extension && extension->present)
        m_xkbEventBase = extension->first_event;
    readKeyboard();
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->installNativeEventFilter(this);
}

X11ShortcutBackend::~X11ShortcutBackend() {
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->removeNativeEventFilter(this);
    releaseKeys();
    xcb_flush(m_connection);
    if (m_symbols)
        xcb_key_symbols_free(m_symbols);
}

void X11ShortcutBackend::readKeyboard() {
    if (m_symbols)
        xcb_key_symbols_free(m_symbols);
    m_symbols = xcb_key_symbols_alloc(m_connection);

    // Num Lock, Alt and Super are whichever modifier their keys are mapped to.
    XcbReply<xcb_get_modifier_mapping_reply_t> mapping(
        xcb_get_modifier_mapping_reply(m_connection, xcb_get_modifier_mapping(m_connection),
                                       nullptr),
        &std::free);
    const auto maskOf = [&](quint32 keysym, uint16_t fallback) {
        const uint16_t mask = mapping ? modifierMaskOf(*mapping, keycodesOf(keysym)) : 0;
        return mask ? mask : fallback;
    };
    m_numLockMask = maskOf(XK_Num_Lock, XCB_MOD_MASK_2);
    m_altMask = maskOf(XK_Alt_L, XCB_MOD_MASK_1);
    m_superMask = maskOf(XK_Super_L, XCB_MOD_MASK_4);
}

uint16_t X11ShortcutBackend::modifierMaskOf(const xcb_get_modifier_mapping_reply_t& mapping,
                                            const std::vector<xcb_keycode_t>& keycodes) {
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(&mapping);
    const int perModifier = mapping.keycodes_per_modifier;
    // Shift, Lock and Control (the first three) are fixed; only Mod1..Mod5 move.
    for (int modifier = 3; modifier < 8; ++modifier) {
        for (int i = 0; i < perModifier; ++i) {
            const xcb_keycode_t code = codes[modifier * perModifier + i];
            if (code && std::find(keycodes.begin(), keycodes.end(), code) != keycodes.end())
                return uint16_t(1u << modifier);
        }
    }
    return 0;
}

std::vector<xcb_keycode_t> X11ShortcutBackend::keycodesOf(quint32 keysym) const {
    std::vector<xcb_keycode_t> result;
    if (!m_symbols)
        return result;
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(m_symbols, keysym);
    if (!codes)
        return result;
    for (xcb_keycode_t* code = codes; *code != XCB_NO_SYMBOL; ++code) {
        if (std::find(result.begin(), result.end(), *code) == result.end())
            result.push_back(*code);
    }
    std::free(codes);
    return result;
}

uint16_t X11ShortcutBackend::x11Modifiers(int carbonModifiers) const {
    uint16_t result = 0;
    if (carbonModifiers & KeyCombination::commandBit)
        result |= XCB_MOD_MASK_CONTROL;
    if (carbonModifiers & KeyCombination::shiftBit)
        result |= XCB_MOD_MASK_SHIFT;
    if (carbonModifiers & KeyCombination::optionBit)
        result |= m_altMask;
    if (carbonModifiers & KeyCombination::controlBit)
        result |= m_superMask;
    return result;
}

ShortcutResult X11ShortcutBackend::grab(const KeyCombination& combination) {
    const std::optional<KeyCombination> previous = m_combination;
    releaseKeys();
    const ShortcutResult result = grabKeys(combination);
    if (result == ShortcutResult::Ok) {
        m_combination = combination;
    } else if (previous) {
        // Held a moment ago by this very client, so it is free to take again.
        grabKeys(*previous);
    }
    xcb_flush(m_connection);
    return result;
}

void X11ShortcutBackend::ungrab() {
    releaseKeys();
    m_combination.reset();
    xcb_flush(m_connection);
}

ShortcutResult X11ShortcutBackend::grabKeys(const KeyCombination& combination) {
    const std::optional<quint32> keysym = combination.x11Keysym();
    if (!keysym)
        return ShortcutResult::Unsupported;
    const std::vector<xcb_keycode_t> keycodes = keycodesOf(*keysym);
    if (keycodes.empty())
        return ShortcutResult::Unsupported;
    const uint16_t modifiers = x11Modifiers(combination.carbonModifiers);
    const std::array<uint16_t, 4> locks{0, XCB_MOD_MASK_LOCK, m_numLockMask,
                                        uint16_t(XCB_MOD_MASK_LOCK | m_numLockMask)};

    struct Pending {
        Grab grab;
        xcb_void_cookie_t cookie;
    };
    std::vector<Pending> pending;
    for (xcb_keycode_t keycode : keycodes) {
        for (uint16_t lock : locks) {
            const uint16_t mask = modifiers | lock;
            // Where Num Lock shares its bit with a modifier of the combination,
            // two of the rows are one and the same grab.
            if (std::any_of(pending.begin(), pending.end(), [&](const Pending& p) {
                    return p.grab.keycode == keycode && p.grab.modifiers == mask;
                }))
                continue;
            // owner_events false: the press goes to the root window even when
            // one of this program's own windows has the focus.
            pending.push_back({{keycode, mask},
                               xcb_grab_key_checked(m_connection, 0, m_root, mask, keycode,
                                                    XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)});
        }
    }

    ShortcutResult result = ShortcutResult::Ok;
    for (const Pending& p : pending) {
        if (xcb_generic_error_t* error = xcb_request_check(m_connection, p.cookie)) {
            // BadAccess: another client holds it. Anything else is a key the
            // server does not take.
            if (result == ShortcutResult::Ok || error->error_code == XCB_ACCESS)
                result = error->error_code == XCB_ACCESS ? ShortcutResult::Conflict
                                                         : ShortcutResult::Unsupported;
            std::free(error);
        } else {
            m_grabs.push_back(p.grab);
        }
    }
    if (result != ShortcutResult::Ok) {
        // Half a shortcut would fire with some lock states only: let go of all of it.
        releaseKeys();
        return result;
    }
    m_modifiers = modifiers;
    return ShortcutResult::Ok;
}

void X11ShortcutBackend::releaseKeys() {
    for (const Grab& grab : m_grabs)
        xcb_ungrab_key(m_connection, grab.keycode, m_root, grab.modifiers);
    m_grabs.clear();
    m_heldKeycode.reset();
}

void X11ShortcutBackend::keyboardChanged() {
    m_keyboardChangePending = false;
    releaseKeys();
    readKeyboard();
    // A combination that is taken (or has no key) in the new mapping stays
    // wanted and is tried again on the next change.
    if (m_combination)
        grabKeys(*m_combination);
    xcb_flush(m_connection);
}

bool X11ShortcutBackend::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t")
        return false;
    auto* event = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t type = event->response_type & 0x7f;
    const bool sent = event->response_type & 0x80;

    bool mappingChanged = false;
    if (type == XCB_KEY_PRESS && !sent) {
        handleKeyPress(reinterpret_cast<const xcb_key_press_event_t*>(event));
    } else if (type == XCB_KEY_RELEASE && !sent) {
        auto* release = reinterpret_cast<const xcb_key_release_event_t*>(event);
        if (release->event == m_root) {
            if (m_heldKeycode == release->detail)
                m_heldKeycode.reset();
            m_releasedKeycode = release->detail;
            m_releaseTime = release->time;
        }
    } else if (type == XCB_MAPPING_NOTIFY) {
        auto* mapping = reinterpret_cast<const xcb_mapping_notify_event_t*>(event);
        mappingChanged = mapping->request != XCB_MAPPING_POINTER;
    } else if (m_xkbEventBase && type == m_xkbEventBase) {
        const uint8_t xkbType = reinterpret_cast<const uint8_t*>(event)[1];
        mappingChanged = xkbType == xkbNewKeyboardNotify || xkbType == xkbMapNotify;
    }

    // One change arrives as several events; grab again once, after Qt has
    // read the new keymap too.
    if (mappingChanged && !m_keyboardChangePending) {
        m_keyboardChangePending = true;
        QTimer::singleShot(0, this, &X11ShortcutBackend::keyboardChanged);
    }
    // Never swallowed: Qt keeps its keymap and its user time up to date.
    return false;
}

void X11ShortcutBackend::handleKeyPress(const xcb_key_press_event_t* press) {
    if (press->event != m_root || m_grabs.empty())
        return;
    if ((press->state & coreModifierBits & ~lockMask()) != m_modifiers)
        return;
    if (std::none_of(m_grabs.begin(), m_grabs.end(),
                     [&](const Grab& g) { return g.keycode == press->detail; }))
        return;
    // Repeats come as presses without a release (detectable auto-repeat) or
    // as a release and a press with one and the same time.
    if (m_heldKeycode == press->detail)
        return;
    if (m_releasedKeycode == press->detail && m_releaseTime == press->time)
        return;
    m_heldKeycode = press->detail;

    // Queued, so that Qt has taken the press's time before the handler runs.
    const quint32 time = press->time;
    QTimer::singleShot(0, this, [this, time] {
        if (onPressed)
            onPressed({time, {}});
    });
}
