#pragma once

#include "ShortcutBackend.h"

#include <QAbstractNativeEventFilter>

#include <optional>
#include <vector>

#include <xcb/xcb.h>

#include <xcb/xcb_keysyms.h>

// Passive key grabs on the root window over Qt's own xcb connection. Every
// keycode that makes the key's symbol is grabbed, each once per state of
// Num Lock and Caps Lock; after a keyboard mapping change everything is grabbed
// again. Key presses are seen in Qt's native event filter and let through, so
// that Qt takes the press's time as the user's last interaction and a window
// shown in answer is not held back by focus-stealing prevention.
class X11ShortcutBackend final : public ShortcutBackend, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // Nothing when the application is not running on X11.
    static std::unique_ptr<X11ShortcutBackend> create();

    X11ShortcutBackend(xcb_connection_t* connection, xcb_window_t root);
    ~X11ShortcutBackend() override;

    bool isAvailable() const override { return true; }
    ShortcutResult grab(const KeyCombination& combination) override;
    void ungrab() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    Q_DISABLE_COPY_MOVE(X11ShortcutBackend)

    struct Grab {
        xcb_keycode_t keycode;
        uint16_t modifiers;
    };

    void readKeyboard();
    static uint16_t modifierMaskOf(const xcb_get_modifier_mapping_reply_t& mapping,
                                   const std::vector<xcb_keycode_t>& keycodes);
    std::vector<xcb_keycode_t> keycodesOf(quint32 keysym) const;
    uint16_t x11Modifiers(int carbonModifiers) const;
    uint16_t lockMask() const { return uint16_t(XCB_MOD_MASK_LOCK | m_numLockMask); }
    ShortcutResult grabKeys(const KeyCombination& combination);
    void releaseKeys();
    void keyboardChanged();
    void handleKeyPress(const xcb_key_press_event_t* event);

    xcb_connection_t* m_connection;
    xcb_window_t m_root;
    xcb_key_symbols_t* m_symbols = nullptr;
    uint8_t m_xkbEventBase = 0; // 0: no keyboard extension
    uint16_t m_numLockMask = XCB_MOD_MASK_2;
    uint16_t m_altMask = XCB_MOD_MASK_1;
    uint16_t m_superMask = XCB_MOD_MASK_4;

    std::optional<KeyCombination> m_combination;
    std::vector<Grab> m_grabs;
    uint16_t m_modifiers = 0;
    bool m_keyboardChangePending = false;

    // Holding the combination repeats the press; only the first one counts.
    std::optional<xcb_keycode_t> m_heldKeycode;
    xcb_keycode_t m_releasedKeycode = 0;
    xcb_timestamp_t m_releaseTime = 0;
};
