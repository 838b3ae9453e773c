// Start-up probe: starts a program and times, on the X server's event
// stream, the moments a user could see from the outside.
//
//   startup_probe [--trace] [--shortcut --card TITLE] CLASS -- PROGRAM [ARGS...]
//
// Prints one line of milliseconds since just before the exec:
//   window=  the first window of WM_CLASS CLASS mapped (any title)
//   grab=    (--shortcut) the first Ctrl+Shift+Space press that the probe's
//            own focused window no longer receives: someone grabbed it
//   card=    (--shortcut) a window of CLASS titled TITLE mapped after that
//            press, that is, the shortcut did what it is for
// A key press that no client has grabbed goes to the window with the focus,
// so the probe keeps the focus on a window of its own and presses the
// combination every poll until its own window stops receiving it. It stops
// pressing there, because the next press would toggle the card away again.
// A press during which the focus moved elsewhere (a window of the program
// taking it) proves nothing and is repeated.
//
// --trace hands Cardwick the exec's time in CARDWICK_TRACE_STARTUP, so that
// its start-up milestones begin at the exec.
//
// Exit status 0 when every asked moment was seen, 1 on a time-out, 2 on bad
// use. The program is ended with SIGTERM after the last moment (SIGKILL
// when it is still there 2 s later).
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr xcb_keysym_t XK_Control_L = 0xffe3;
constexpr xcb_keysym_t XK_Shift_L = 0xffe1;
constexpr xcb_keysym_t XK_space = 0x0020;
constexpr auto pollInterval = std::chrono::microseconds(500);
constexpr auto limit = std::chrono::seconds(20);

struct Free {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, Free>;

xcb_keycode_t keycodeFor(xcb_key_symbols_t* symbols, xcb_keysym_t sym) {
    Reply<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(symbols, sym));
    if (!codes || codes.get()[0] == XCB_NO_SYMBOL) {
        std::fprintf(stderr, "startup_probe: no key code for keysym 0x%x\n", sym);
        std::exit(2);
    }
    return codes.get()[0];
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr));
    return r ? r->atom : XCB_NONE;
}

std::string property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop) {
    Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));
    if (!r)
        return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                       size_t(xcb_get_property_value_length(r.get())));
}

bool sameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

struct Probe {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = XCB_NONE, own = XCB_NONE;
    xcb_atom_t wmName = XCB_NONE, netWmName = XCB_NONE, wmClass = XCB_NONE;
    std::string wantedClass, cardTitle;
    std::set<xcb_window_t> watched;
    Clock::time_point start;
    std::optional<double> window, grab, card;
    bool grabbed = false;
    // Per press: what the probe's own window saw.
    bool ownGotSpace = false, ownLostFocus = false;
    xcb_keycode_t spaceCode = 0;

    double sinceStart() const {
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }

    bool hasWantedClass(xcb_window_t w) {
        // WM_CLASS is "instance\0class\0".
        const std::string value = property(c, w, wmClass);
        const std::string instance = value.substr(0, value.find('\0'));
        const size_t second = value.find('\0');
        const std::string klass =
            second == std::string::npos ? std::string() : value.substr(second + 1);
        return sameText(instance, wantedClass) ||
               sameText(klass.substr(0, klass.find('\0')), wantedClass);
    }

    std::string title(xcb_window_t w) {
        std::string t = property(c, w, netWmName);
        return t.empty() ? property(c, w, wmName) : t;
    }

    void mapped(xcb_window_t w) {
        if (!hasWantedClass(w))
            return;
        if (!window)
            window = sinceStart();
        if (grabbed && !card && !cardTitle.empty() && title(w) == cardTitle)
            card = sinceStart();
    }

    void watch(xcb_window_t w) {
        if (w == own || !watched.insert(w).second)
            return;
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, &mask);
        // It may have been mapped before the probe asked to hear of it.
        Reply<xcb_get_window_attributes_reply_t> a(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
        if (a && a->map_state != XCB_MAP_STATE_UNMAPPED)
            mapped(w);
    }

    void drain() {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            switch (e->response_type & 0x7f) {
            case XCB_CREATE_NOTIFY:
                watch(reinterpret_cast<xcb_create_notify_event_t*>(e)->window);
                break;
            case XCB_MAP_NOTIFY: {
                auto* m = reinterpret_cast<xcb_map_notify_event_t*>(e);
                if (m->window == m->event && watched.count(m->window))
                    mapped(m->window);
                break;
            }
            case XCB_KEY_PRESS: {
                auto* k = reinterpret_cast<xcb_key_press_event_t*>(e);
                if (k->event == own && k->detail == spaceCode)
                    ownGotSpace = true;
                break;
            }
            case XCB_FOCUS_OUT: {
                // A grab that takes the keyboard sends its own FocusOut: that
                // is the answer sought, not a move of the focus.
                auto* f = reinterpret_cast<xcb_focus_out_event_t*>(e);
                if (f->event == own && f->mode == XCB_NOTIFY_MODE_NORMAL)
                    ownLostFocus = true;
                break;
            }
            default:
                break;
            }
            std::free(e);
        }
    }

    void sync() { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }
};

void fakeKey(xcb_connection_t* c, uint8_t type, xcb_keycode_t code) {
    xcb_test_fake_input(c, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

} // namespace

int main(int argc, char** argv) {
    bool shortcut = false, trace = false;
    Probe p;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--shortcut") == 0)
            shortcut = true;
        else if (std::strcmp(argv[i], "--trace") == 0)
            trace = true;
        else if (std::strcmp(argv[i], "--card") == 0 && i + 1 < argc)
            p.cardTitle = argv[++i];
        else
            p.wantedClass = argv[i];
    }
    if (p.wantedClass.empty() || i + 1 >= argc || (shortcut && p.cardTitle.empty())) {
        std::fprintf(stderr,
                     "usage: startup_probe [--trace] [--shortcut --card TITLE] CLASS -- PROGRAM "
                     "[ARGS...]\n");
        return 2;
    }
    char** program = argv + i + 1;

    int screenNumber = 0;
    p.c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(p.c)) {
        std::fprintf(stderr, "startup_probe: cannot open the display\n");
        return 2;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(p.c));
    for (int s = 0; s < screenNumber; ++s)
        xcb_screen_next(&it);
    p.root = it.data->root;
    p.wmName = XCB_ATOM_WM_NAME;
    p.wmClass = XCB_ATOM_WM_CLASS;
    p.netWmName = atom(p.c, "_NET_WM_NAME");

    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(p.c);
    const xcb_keycode_t ctrl = keycodeFor(symbols, XK_Control_L);
    const xcb_keycode_t shift = keycodeFor(symbols, XK_Shift_L);
    p.spaceCode = keycodeFor(symbols, XK_space);

    const uint32_t rootMask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(p.c, p.root, XCB_CW_EVENT_MASK, &rootMask);
    if (shortcut) {
        // Out of the window manager's hands, so that it never decides
        // where the focus goes on the probe's behalf.
        p.own = xcb_generate_id(p.c);
        const uint32_t values[] = {1, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_FOCUS_CHANGE};
        xcb_create_window(p.c, XCB_COPY_FROM_PARENT, p.own, p.root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(p.c, p.own);
    }
    p.sync();
    p.drain();

    p.start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        if (trace) {
            const auto ns =
                std::chrono::duration_cast<std::chrono::nanoseconds>(p.start.time_since_epoch())
                    .count();
            setenv("CARDWICK_TRACE_STARTUP", std::to_string(ns).c_str(), 1);
        }
        execvp(program[0], program);
        std::fprintf(stderr, "startup_probe: cannot run %s: %s\n", program[0],
                     std::strerror(errno));
        _exit(127);
    }
    if (child < 0) {
        std::perror("startup_probe: fork");
        return 2;
    }

    const auto end = p.start + limit;
    bool done = false;
    while (!done && Clock::now() < end) {
        if (shortcut && !p.grabbed) {
            p.ownGotSpace = p.ownLostFocus = false;
            xcb_set_input_focus(p.c, XCB_INPUT_FOCUS_POINTER_ROOT, p.own, XCB_CURRENT_TIME);
            p.sync();
            p.drain();
            p.ownLostFocus = false;
            const double pressedAt = p.sinceStart();
            fakeKey(p.c, XCB_KEY_PRESS, ctrl);
            fakeKey(p.c, XCB_KEY_PRESS, shift);
            fakeKey(p.c, XCB_KEY_PRESS, p.spaceCode);
            fakeKey(p.c, XCB_KEY_RELEASE, p.spaceCode);
            fakeKey(p.c, XCB_KEY_RELEASE, shift);
            fakeKey(p.c, XCB_KEY_RELEASE, ctrl);
            p.sync();
            p.drain();
            if (!p.ownGotSpace && !p.ownLostFocus) {
                p.grabbed = true;
                p.grab = pressedAt;
            }
        } else {
            p.drain();
        }
        done = p.window && (!shortcut || p.card);
        if (!done) {
            if (int status = 0; waitpid(child, &status, WNOHANG) == child) {
                std::fprintf(stderr, "startup_probe: %s ended before it was ready\n", program[0]);
                return 1;
            }
            std::this_thread::sleep_for(pollInterval);
        }
    }

    std::printf("window=%.2f", p.window.value_or(-1));
    if (shortcut)
        std::printf(" grab=%.2f card=%.2f", p.grab.value_or(-1), p.card.value_or(-1));
    std::printf("\n");
    std::fflush(stdout);
    // Some peers do not end on SIGTERM (xpad); the next round must not
    // find them running.
    kill(child, SIGTERM);
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (waitpid(child, &status, WNOHANG) != child) {
        if (Clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    xcb_key_symbols_free(symbols);
    xcb_disconnect(p.c);
    return done ? 0 : 1;
}
