// Summon latency from an X event trace: sends the summon shortcut through
// XTEST, as a keyboard would, and times the card window's MapNotify and
// FocusIn as the X server reports them; Escape hides the card between rounds.
//
//   summon_latency WINDOW-ID [ROUNDS]
//
// WINDOW-ID is the card's client window (xdotool search --class '^cardwick$').
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Keysyms name symbols, while XTEST sends key codes, so main passes each of these through
// keycodeFor before the first round.
constexpr xcb_keysym_t XK_Control_L = 0xffe3;
constexpr xcb_keysym_t XK_Shift_L = 0xffe1;
constexpr xcb_keysym_t XK_space = 0x0020;
constexpr xcb_keysym_t XK_Escape = 0xff1b;

// The card's state as drain pieces it together from the event stream. A time point means something
// only once its event has been read in the current round; main resets the whole struct before each
// one.
struct Events {
    Clock::time_point mapped{}, focused{}, unmapped{};
    bool isMapped = false, hasFocus = false;
};

xcb_keycode_t keycodeFor(xcb_key_symbols_t* symbols, xcb_keysym_t sym) {
    // The library returns a malloc'ed list ended by XCB_NO_SYMBOL, so the list must be freed, and
    // a first entry equal to the terminator means that no key carries the symbol.
    std::unique_ptr<xcb_keycode_t, decltype(&free)> codes(xcb_key_symbols_get_keycode(symbols, sym),
                                                          &free);
    if (!codes || codes.get()[0] == XCB_NO_SYMBOL) {
        std::fprintf(stderr, "summon_latency: no key code for keysym 0x%x\n", sym);
        std::exit(2);
    }
    return codes.get()[0];
}

// Only queues the request; nothing reaches the server until the caller flushes. XCB_CURRENT_TIME
// is zero, which XTEST takes as no delay.
void fakeKey(xcb_connection_t* c, uint8_t type, xcb_keycode_t code) {
    xcb_test_fake_input(c, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

// Empties the event queue without blocking. Times are taken from this process's clock as each
// event is read, so they share a clock with t0 but include the delay until the read.
void drain(xcb_connection_t* c, xcb_window_t card, Events& ev) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
        const auto now = Clock::now();
        // The top bit marks events sent by another client with SendEvent; masking it off leaves
        // the plain event type.
        switch (e->response_type & 0x7f) {
        case XCB_MAP_NOTIFY:
            if (reinterpret_cast<xcb_map_notify_event_t*>(e)->window == card && !ev.isMapped) {
                ev.isMapped = true;
                ev.mapped = now;
            }
            break;
        case XCB_UNMAP_NOTIFY:
            if (reinterpret_cast<xcb_unmap_notify_event_t*>(e)->window == card) {
                ev.isMapped = false;
                ev.unmapped = now;
            }
            break;
        case XCB_FOCUS_IN: {
            auto* f = reinterpret_cast<xcb_focus_in_event_t*>(e);
            // Pointer detail means the window is only under the pointer while focus is elsewhere,
            // so it doesn't count. The flag test keeps the first time if further FocusIn events
            // arrive.
            if (f->event == card && f->detail != XCB_NOTIFY_DETAIL_POINTER && !ev.hasFocus) {
                ev.hasFocus = true;
                ev.focused = now;
            }
            break;
        }
        case XCB_FOCUS_OUT: {
            auto* f = reinterpret_cast<xcb_focus_out_event_t*>(e);
            if (f->event == card && f->detail != XCB_NOTIFY_DETAIL_POINTER)
                ev.hasFocus = false;
            break;
        }
        default:
            break;
        }
        free(e);
    }
}

// Waits until pred holds, reading events as they come; false on time-out.
template <typename Pred>
bool waitFor(xcb_connection_t* c, xcb_window_t card, Events& ev, Pred pred,
             std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() > end)
            return false;
        drain(c, card, ev);
        // Checking again before sleeping lets a condition that drain has just met return at once.
        // The short sleep limits how late an event is read, and so the error in its time.
        if (!pred())
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// Takes a copy because it sorts. Interpolates between neighbours: for 10, 20, 30, 40 and p 0.5 the
// rank is 1.5, giving 25. The list must not be empty, as size() - 1 would wrap around.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const double rank = p * double(v.size() - 1);
    const auto lo = size_t(std::floor(rank)), hi = size_t(std::ceil(rank));
    return v[lo] + (v[hi] - v[lo]) * (rank - double(lo));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: summon_latency WINDOW-ID [ROUNDS]\n");
        return 2;
    }
    // Base 0 accepts both decimal and 0x-prefixed hexadecimal ids.
    const auto card = xcb_window_t(std::strtoul(argv[1], nullptr, 0));
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 60;

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "summon_latency: cannot open the display\n");
        return 2;
    }
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE;
    xcb_change_window_attributes(c, card, XCB_CW_EVENT_MASK, &mask);

    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);
    const xcb_keycode_t ctrl = keycodeFor(symbols, XK_Control_L);
    const xcb_keycode_t shift = keycodeFor(symbols, XK_Shift_L);
    const xcb_keycode_t space = keycodeFor(symbols, XK_space);
    const xcb_keycode_t escape = keycodeFor(symbols, XK_Escape);
    xcb_flush(c);

    std::vector<double> mapMs, focusMs, totalMs;
    int failures = 0;
    Events ev;
    for (int i = 0; i < rounds; ++i) {
        // Old events are read before the reset, so that leftovers from the previous round can't
        // count as this one's map or focus.
        drain(c, card, ev);
        ev = Events{};
        fakeKey(c, XCB_KEY_PRESS, ctrl);
        fakeKey(c, XCB_KEY_PRESS, shift);
        // The modifiers go out before the clock is read, so only the Space press and what follows
        // it are timed.
        xcb_flush(c);
        const auto t0 = Clock::now();
        fakeKey(c, XCB_KEY_PRESS, space);
        xcb_flush(c);
        fakeKey(c, XCB_KEY_RELEASE, space);
        fakeKey(c, XCB_KEY_RELEASE, shift);
        fakeKey(c, XCB_KEY_RELEASE, ctrl);
        xcb_flush(c);
        const bool shown = waitFor(
            c, card, ev, [&] { return ev.isMapped && ev.hasFocus; }, std::chrono::seconds(5));
        if (!shown) {
            ++failures;
            std::fprintf(stderr, "round %d: the card was not mapped and focused within 5 s\n", i);
        } else {
            const auto ms = [&](Clock::time_point t) {
                return std::chrono::duration<double, std::milli>(t - t0).count();
            };
            mapMs.push_back(ms(ev.mapped));
            focusMs.push_back(ms(ev.focused));
            // A round ends at the later event: mapped at 12 ms and focused at 15 ms gives 15.
            totalMs.push_back(std::max(ms(ev.mapped), ms(ev.focused)));
        }
        // Let the card settle, then dismiss it (an empty card hides at once).
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // Sent after a failed round too, so a card that appeared late can still be dismissed
        // before the next one.
        fakeKey(c, XCB_KEY_PRESS, escape);
        fakeKey(c, XCB_KEY_RELEASE, escape);
        xcb_flush(c);
        waitFor(
            c, card, ev, [&] { return !ev.isMapped; }, std::chrono::seconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    xcb_key_symbols_free(symbols);
    xcb_disconnect(c);

    // The report needs at least one sample: percentile and the dereferenced min and max are
    // undefined on an empty list.
    if (totalMs.empty()) {
        std::fprintf(stderr, "summon_latency: no round succeeded\n");
        return 1;
    }
    const auto report = [](const char* name, const std::vector<double>& v) {
        std::printf("%-22s median %7.2f ms  p10 %7.2f  p90 %7.2f  min %7.2f  max %7.2f\n", name,
                    percentile(v, 0.5), percentile(v, 0.1), percentile(v, 0.9),
                    *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
    };
    std::printf("rounds %zu (failed %d)\n", totalMs.size(), failures);
    report("key -> MapNotify", mapMs);
    report("key -> FocusIn", focusMs);
    report("key -> mapped+focused", totalMs);
    return failures == 0 ? 0 : 1;
}
