// The summon as a user sees it, beside a peer: an independent X client that
// starts a card and waits until the window manager shows it and makes it the
// active window, round by round, with a peer's new-note command interleaved.
//
//   summon_probe CARD-WINDOW ROUNDS [PEER-COMMAND ARG...]
//
// Cardwick round: Ctrl and Shift are pressed through XTEST beforehand and
// not timed; the clock starts when the Space press is sent. Peer round: the
// clock starts when PEER-COMMAND (e.g. `xpad -n`, with a running xpad) is
// launched. Either round stops at the later of
//   - mapped: the client window and its window-manager frame both mapped
//     (MapNotify of each, as the X server reports them), and
//   - active: the root's _NET_ACTIVE_WINDOW names the window (PropertyNotify).
// The card is then dismissed with Escape, the peer's pad closed with Ctrl+W,
// and the next round waits until the window is unmapped and X is quiet.
//
// The clock: the probe's steady clock, read when the request that starts the
// round is flushed and when the event that ends it is read (the probe blocks
// in poll() on the connection, so it reads events as they arrive). As a cross
// check in the X server's own time (milliseconds), the probe appends to a
// property of its own window in the same flush as the trigger and takes the
// PropertyNotify's time as the start; the end is the _NET_ACTIVE_WINDOW
// PropertyNotify's time. That figure leaves out the map when it comes last.
//
// Phases, from the same clock, show where the time goes: reparented (the
// window manager has taken the window into its frame: the program's own
// work up to its map request, and the start of the manager's), mapped,
// focused (FocusIn on the window: the manager has given it the keyboard)
// and active (the manager has announced it).
//
// Output: one line per round (program, total, mapped, active, server time),
// then medians, quartiles and extremes, the ratio of the medians and the
// median of the per-round ratios.
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr xcb_keysym_t XK_Control_L = 0xffe3;
constexpr xcb_keysym_t XK_Shift_L = 0xffe1;
constexpr xcb_keysym_t XK_space = 0x0020;
constexpr xcb_keysym_t XK_Escape = 0xff1b;
constexpr xcb_keysym_t XK_w = 0x0077;

template <typename T>
std::unique_ptr<T, decltype(&free)> owned(T* p) {
    return {p, &free};
}

struct Probe {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0, anchor = 0;
    xcb_atom_t activeAtom = 0, anchorAtom = 0;
    xcb_keycode_t ctrl = 0, shift = 0, space = 0, escape = 0, w = 0;

    // What the X server has told so far.
    std::map<xcb_window_t, Clock::time_point> mappedAt; // windows mapped now
    std::map<xcb_window_t, xcb_window_t> parentOf;
    std::map<xcb_window_t, Clock::time_point> reparentedAt, focusedAt;
    xcb_window_t active = XCB_WINDOW_NONE;
    Clock::time_point activeAt{}, lastEvent{};
    uint32_t activeServerTime = 0, anchorServerTime = 0;
    bool anchorSeen = false;
    std::set<xcb_window_t> watched;

    xcb_atom_t atom(const char* name) {
        auto r = owned(xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr));
        return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    xcb_keycode_t keycode(xcb_key_symbols_t* symbols, xcb_keysym_t sym) {
        auto codes = owned(xcb_key_symbols_get_keycode(symbols, sym));
        if (!codes || codes.get()[0] == XCB_NO_SYMBOL) {
            std::fprintf(stderr, "summon_probe: no key code for keysym 0x%x\n", sym);
            std::exit(2);
        }
        return codes.get()[0];
    }

    void key(uint8_t type, xcb_keycode_t code) {
        xcb_test_fake_input(c, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }

    // A PropertyNotify for the probe's own window carries the server's time
    // at this point of the request stream.
    void stampServerTime() {
        anchorSeen = false;
        const char stamp = 0;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, anchor, anchorAtom, XCB_ATOM_STRING, 8, 1,
                            &stamp);
    }

    void watch(xcb_window_t window) {
        if (!watched.insert(window).second)
            return;
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE;
        xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
    }

    xcb_window_t readActive() {
        auto r = owned(xcb_get_property_reply(
            c, xcb_get_property(c, 0, root, activeAtom, XCB_ATOM_WINDOW, 0, 1), nullptr));
        if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) < 4)
            return XCB_WINDOW_NONE;
        return *static_cast<const xcb_window_t*>(xcb_get_property_value(r.get()));
    }

    bool viewable(xcb_window_t window) {
        auto r = owned(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
        return r && r->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    void handle(xcb_generic_event_t* e, Clock::time_point now) {
        lastEvent = now;
        switch (e->response_type & 0x7f) {
        case XCB_CREATE_NOTIFY: {
            auto* ev = reinterpret_cast<xcb_create_notify_event_t*>(e);
            // Watched at once, so that its own MapNotify inside the frame is seen.
            if (ev->parent == root && ev->window != anchor)
                watch(ev->window);
            break;
        }
        case XCB_REPARENT_NOTIFY: {
            auto* ev = reinterpret_cast<xcb_reparent_notify_event_t*>(e);
            parentOf[ev->window] = ev->parent;
            if (ev->parent != root)
                reparentedAt[ev->window] = now;
            break;
        }
        case XCB_MAP_NOTIFY: {
            auto* ev = reinterpret_cast<xcb_map_notify_event_t*>(e);
            mappedAt.try_emplace(ev->window, now);
            break;
        }
        case XCB_UNMAP_NOTIFY:
            mappedAt.erase(reinterpret_cast<xcb_unmap_notify_event_t*>(e)->window);
            break;
        case XCB_DESTROY_NOTIFY: {
            auto* ev = reinterpret_cast<xcb_destroy_notify_event_t*>(e);
            mappedAt.erase(ev->window);
            parentOf.erase(ev->window);
            reparentedAt.erase(ev->window);
            focusedAt.erase(ev->window);
            watched.erase(ev->window);
            break;
        }
        case XCB_FOCUS_IN: {
            auto* ev = reinterpret_cast<xcb_focus_in_event_t*>(e);
            if (ev->detail != XCB_NOTIFY_DETAIL_POINTER)
                focusedAt.try_emplace(ev->event, now);
            break;
        }
        case XCB_FOCUS_OUT: {
            auto* ev = reinterpret_cast<xcb_focus_out_event_t*>(e);
            if (ev->detail != XCB_NOTIFY_DETAIL_POINTER)
                focusedAt.erase(ev->event);
            break;
        }
        case XCB_PROPERTY_NOTIFY: {
            auto* ev = reinterpret_cast<xcb_property_notify_event_t*>(e);
            if (ev->window == root && ev->atom == activeAtom) {
                active = readActive();
                activeAt = now;
                activeServerTime = ev->time;
            } else if (ev->window == anchor && ev->atom == anchorAtom) {
                anchorServerTime = ev->time;
                anchorSeen = true;
            }
            break;
        }
        default:
            break;
        }
    }

    // Reads what has arrived; waits up to `limit` for the first event.
    void pump(std::chrono::milliseconds limit) {
        xcb_flush(c);
        pollfd pfd{xcb_get_file_descriptor(c), POLLIN, 0};
        xcb_generic_event_t* e = xcb_poll_for_event(c);
        if (!e && poll(&pfd, 1, int(limit.count())) > 0)
            e = xcb_poll_for_event(c);
        while (e) {
            handle(e, Clock::now());
            free(e);
            e = xcb_poll_for_event(c);
        }
        if (xcb_connection_has_error(c)) {
            std::fprintf(stderr, "summon_probe: lost the display\n");
            std::exit(2);
        }
    }

    // When `window` became viewable: its own map and its frame's, the later.
    std::optional<Clock::time_point> mappedTime(xcb_window_t window) {
        const auto own = mappedAt.find(window);
        const auto parent = parentOf.find(window);
        const xcb_window_t frame = parent == parentOf.end() ? root : parent->second;
        Clock::time_point t{};
        if (frame != root) {
            const auto f = mappedAt.find(frame);
            if (f == mappedAt.end())
                return std::nullopt;
            t = f->second;
        }
        if (own != mappedAt.end())
            return std::max(t, own->second);
        // Its own MapNotify came before the probe watched it: the frame's
        // map is the moment, if the window is viewable by now.
        if (frame != root && viewable(window))
            return t;
        return std::nullopt;
    }

    void waitQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        lastEvent = Clock::now();
        while (Clock::now() < end && Clock::now() - lastEvent < quiet)
            pump(10ms);
    }

    // All windows there now, frames and the clients in them.
    std::set<xcb_window_t> existingWindows() {
        std::set<xcb_window_t> all;
        auto r = owned(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
        if (!r)
            return all;
        const xcb_window_t* top = xcb_query_tree_children(r.get());
        for (int i = 0; i < xcb_query_tree_children_length(r.get()); ++i) {
            all.insert(top[i]);
            auto sub = owned(xcb_query_tree_reply(c, xcb_query_tree(c, top[i]), nullptr));
            if (!sub)
                continue;
            const xcb_window_t* kids = xcb_query_tree_children(sub.get());
            for (int k = 0; k < xcb_query_tree_children_length(sub.get()); ++k)
                all.insert(kids[k]);
        }
        return all;
    }
};

struct Sample {
    double total = 0, mapped = 0, active = 0, server = 0;
    double reparented = NAN, focused = NAN;
};

double ms(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Waits until `target()` names a window that is both viewable and active.
std::optional<Sample> measure(Probe& p, Clock::time_point t0,
                              const std::function<xcb_window_t()>& target) {
    const auto end = t0 + 5s;
    while (Clock::now() < end) {
        p.pump(50ms);
        const xcb_window_t w = target();
        if (w == XCB_WINDOW_NONE || p.active != w)
            continue;
        const std::optional<Clock::time_point> mapped = p.mappedTime(w);
        if (!mapped)
            continue;
        Sample s;
        s.mapped = ms(t0, *mapped);
        s.active = ms(t0, p.activeAt);
        s.total = std::max(s.mapped, s.active);
        const auto phase = [&](const std::map<xcb_window_t, Clock::time_point>& times) {
            const auto it = times.find(w);
            return it == times.end() || it->second < t0 ? NAN : ms(t0, it->second);
        };
        s.reparented = phase(p.reparentedAt);
        s.focused = phase(p.focusedAt);
        s.server = p.anchorSeen ? double(int32_t(p.activeServerTime - p.anchorServerTime)) : NAN;
        return s;
    }
    return std::nullopt;
}

bool waitUnmapped(Probe& p, xcb_window_t w) {
    const auto end = Clock::now() + 5s;
    while (Clock::now() < end) {
        p.pump(20ms);
        if (!p.viewable(w))
            return true;
    }
    return false;
}

std::optional<Sample> cardRound(Probe& p, xcb_window_t card) {
    p.key(XCB_KEY_PRESS, p.ctrl);
    p.key(XCB_KEY_PRESS, p.shift);
    free(xcb_get_input_focus_reply(p.c, xcb_get_input_focus(p.c), nullptr));
    p.waitQuiet(20ms, 500ms);

    const auto t0 = Clock::now();
    p.key(XCB_KEY_PRESS, p.space);
    p.stampServerTime();
    p.key(XCB_KEY_RELEASE, p.space);
    p.key(XCB_KEY_RELEASE, p.shift);
    p.key(XCB_KEY_RELEASE, p.ctrl);
    xcb_flush(p.c);
    const std::optional<Sample> s = measure(p, t0, [card] { return card; });

    // Let the card settle, then dismiss it as a user would (an empty card
    // hides at once).
    p.waitQuiet(100ms, 1s);
    p.key(XCB_KEY_PRESS, p.escape);
    p.key(XCB_KEY_RELEASE, p.escape);
    if (!waitUnmapped(p, card))
        std::fprintf(stderr, "summon_probe: the card did not hide\n");
    p.waitQuiet(150ms, 2s);
    return s;
}

std::optional<Sample> peerRound(Probe& p, char** command) {
    const std::set<xcb_window_t> before = p.existingWindows();
    p.waitQuiet(20ms, 500ms);

    p.stampServerTime();
    xcb_flush(p.c);
    const auto t0 = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, command[0], nullptr, nullptr, command, environ) != 0) {
        std::fprintf(stderr, "summon_probe: cannot start %s\n", command[0]);
        std::exit(2);
    }
    xcb_window_t pad = XCB_WINDOW_NONE;
    const std::optional<Sample> s = measure(p, t0, [&] {
        if (pad == XCB_WINDOW_NONE && p.active != XCB_WINDOW_NONE && !before.count(p.active))
            pad = p.active;
        return pad;
    });
    waitpid(pid, nullptr, 0);

    p.waitQuiet(100ms, 1s);
    if (pad != XCB_WINDOW_NONE) {
        // Ctrl+W closes the pad that has the keyboard.
        p.key(XCB_KEY_PRESS, p.ctrl);
        p.key(XCB_KEY_PRESS, p.w);
        p.key(XCB_KEY_RELEASE, p.w);
        p.key(XCB_KEY_RELEASE, p.ctrl);
        if (!waitUnmapped(p, pad))
            std::fprintf(stderr, "summon_probe: the peer's pad did not close\n");
    }
    p.waitQuiet(150ms, 2s);
    return s;
}

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    const double rank = q * double(v.size() - 1);
    const auto lo = size_t(std::floor(rank)), hi = size_t(std::ceil(rank));
    return v[lo] + (v[hi] - v[lo]) * (rank - double(lo));
}

void report(const char* name, const std::vector<double>& v) {
    if (v.empty())
        return;
    std::printf("%-24s median %7.2f  q1 %7.2f  q3 %7.2f  min %7.2f  max %7.2f  (n %zu)\n", name,
                quantile(v, 0.5), quantile(v, 0.25), quantile(v, 0.75), quantile(v, 0),
                quantile(v, 1), v.size());
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: summon_probe CARD-WINDOW ROUNDS [PEER-COMMAND ARG...]\n");
        return 2;
    }
    const auto card = xcb_window_t(std::strtoul(argv[1], nullptr, 0));
    const int rounds = std::atoi(argv[2]);
    char** peer = argc > 3 ? argv + 3 : nullptr;

    Probe p;
    p.c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(p.c)) {
        std::fprintf(stderr, "summon_probe: cannot open the display\n");
        return 2;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(p.c)).data;
    p.root = screen->root;
    p.activeAtom = p.atom("_NET_ACTIVE_WINDOW");
    p.anchorAtom = p.atom("CARDWICK_PROBE_TIME");
    const uint32_t rootMask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(p.c, p.root, XCB_CW_EVENT_MASK, &rootMask);
    p.anchor = xcb_generate_id(p.c);
    const uint32_t anchorMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(p.c, XCB_COPY_FROM_PARENT, p.anchor, p.root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &anchorMask);
    p.watch(card);
    // Where the card sits now (a frame from an earlier show is gone).
    if (auto tree = owned(xcb_query_tree_reply(p.c, xcb_query_tree(p.c, card), nullptr)))
        p.parentOf[card] = tree->parent;
    p.active = p.readActive();

    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(p.c);
    p.ctrl = p.keycode(symbols, XK_Control_L);
    p.shift = p.keycode(symbols, XK_Shift_L);
    p.space = p.keycode(symbols, XK_space);
    p.escape = p.keycode(symbols, XK_Escape);
    p.w = p.keycode(symbols, XK_w);
    xcb_key_symbols_free(symbols);
    p.waitQuiet(100ms, 2s);

    std::vector<Sample> cards, peers;
    std::vector<double> roundRatios;
    int failures = 0;
    for (int i = 0; i < rounds; ++i) {
        std::optional<Sample> a, b;
        // Alternating which goes first, so neither always follows the other.
        if (i % 2 == 0 || !peer) {
            a = cardRound(p, card);
            if (peer)
                b = peerRound(p, peer);
        } else {
            b = peerRound(p, peer);
            a = cardRound(p, card);
        }
        const auto line = [i](const char* who, const std::optional<Sample>& s) {
            if (s)
                std::printf(
                    "round %3d %-8s total %7.2f  mapped %7.2f  active %7.2f  server %4.0f\n", i,
                    who, s->total, s->mapped, s->active, s->server);
            else
                std::printf("round %3d %-8s failed: not mapped and active within 5 s\n", i, who);
        };
        line("cardwick", a);
        if (peer)
            line(peer[0], b);
        failures += !a + (peer && !b);
        if (a)
            cards.push_back(*a);
        if (b)
            peers.push_back(*b);
        if (a && b && b->total > 0)
            roundRatios.push_back(a->total / b->total);
        std::fflush(stdout);
    }
    xcb_disconnect(p.c);

    const auto column = [](const std::vector<Sample>& v, double Sample::*field) {
        std::vector<double> out;
        for (const Sample& s : v)
            if (!std::isnan(s.*field))
                out.push_back(s.*field);
        return out;
    };
    std::printf("\nms from the trigger; %d rounds, %d failed\n", rounds, failures);
    const auto block = [&](const std::string& who, const std::vector<Sample>& v) {
        report((who + " total").c_str(), column(v, &Sample::total));
        report((who + " reparented").c_str(), column(v, &Sample::reparented));
        report((who + " mapped").c_str(), column(v, &Sample::mapped));
        report((who + " focused").c_str(), column(v, &Sample::focused));
        report((who + " active").c_str(), column(v, &Sample::active));
        report((who + " server time").c_str(), column(v, &Sample::server));
    };
    block("cardwick", cards);
    if (peer)
        block(peer[0], peers);
    if (!cards.empty() && !peers.empty()) {
        const double ratio = quantile(column(cards, &Sample::total), 0.5) /
                             quantile(column(peers, &Sample::total), 0.5);
        std::printf("ratio of medians %.3f; median of per-round ratios %.3f (q1 %.3f, q3 %.3f)\n",
                    ratio, quantile(roundRatios, 0.5), quantile(roundRatios, 0.25),
                    quantile(roundRatios, 0.75));
    }
    return failures == 0 && !cards.empty() ? 0 : 1;
}
