#pragma once

// Waits on the X server, the window manager and other X clients that end when
// they have answered, never after a set time. Each sends a request that is
// answered only once everything sent before it has been handled.

#include <QCoreApplication>
#include <QTest>
#ifdef QT_GUI_LIB
#include <QGuiApplication>
#endif

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace X11Sync {

inline xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

inline xcb_window_t rootOf(xcb_connection_t* c) {
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

// This process's Qt connection, when it has one.
inline xcb_connection_t* qtConnection() {
#ifdef QT_GUI_LIB
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
#else
    return nullptr;
#endif
}

// Everything the X server sent this process before now has been handled: a
// round trip on Qt's connection puts the events ahead of its reply in Qt's
// queue, and the event loop's turns deliver them and what they post.
inline void settleQt() {
    if (xcb_connection_t* c = qtConnection())
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents();
}

// An X connection of the test's own, apart from Qt's.
class Connection {
public:
    Connection()
        : m_c(xcb_connect(nullptr, nullptr)) {}
    ~Connection() { xcb_disconnect(m_c); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    xcb_connection_t* get() const { return m_c; }
    bool isValid() const { return !xcb_connection_has_error(m_c); }

private:
    xcb_connection_t* m_c;
};

// The window manager has handled what was asked of it before now (maps,
// raises, desktop switches): it answers a frame-extents request for a window
// of our own, after everything queued ahead of it.
inline bool waitForWindowManager(int timeoutMs = 30000) {
    settleQt(); // what this process asked for has reached the server
    Connection own;
    if (!own.isValid())
        return false;
    xcb_connection_t* c = own.get();
    const xcb_window_t root = rootOf(c);
    const xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t extents = atom(c, "_NET_FRAME_EXTENTS");
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = probe;
    request.type = atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    xcb_send_event(c, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&request));
    xcb_flush(c);
    const bool answered = QTest::qWaitFor(
        [&] {
            std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
                xcb_get_property_reply(
                    c, xcb_get_property(c, 0, probe, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr),
                &std::free);
            return reply && xcb_get_property_value_length(reply.get()) == 16;
        },
        timeoutMs);
    xcb_destroy_window(c, probe);
    xcb_flush(c);
    return answered;
}

// The client that owns `window` has handled everything sent to it before now:
// a Qt program answers the window manager's ping from its event loop.
inline bool waitForClient(xcb_window_t window, int timeoutMs = 30000) {
    Connection own;
    if (!own.isValid())
        return false;
    xcb_connection_t* c = own.get();
    const xcb_window_t root = rootOf(c);
    // Qt sends its answer to the root window for StructureNotify.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS");
    const xcb_atom_t ping = atom(c, "_NET_WM_PING");
    static uint32_t serial = 0;
    const uint32_t stamp = ++serial; // told apart from the window manager's own pings
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = protocols;
    message.data.data32[0] = ping;
    message.data.data32[1] = stamp;
    message.data.data32[2] = window;
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(c);
    bool answered = false;
    (void)QTest::qWaitFor(
        [&] {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                    const auto* reply = reinterpret_cast<xcb_client_message_event_t*>(event);

                    answered = answered ||
                               (reply->type == protocols && reply->data.data32[0] == ping &&
                                reply->data.data32[1] == stamp && reply->data.data32[2] == window);
                }
                std::free(event);
            }
            return answered || xcb_connection_has_error(c);
        },
        timeoutMs);
    return answered;
}

} // namespace X11Sync
