/*
 * Asks the X server for its clock and broadcasts the end of a launch, each time over a private
 * connection with an unmapped window. That window is the target of the property change whose event
 * carries the time, and the identity that ties the pieces of a startup message together. Both
 * calls block on server replies, and the connection and its window are gone when they return.
 */
#include "X11Session.h"

#include "X11Window.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// A connection of its own: waiting for an event on the toolkit's one would
// take events from under its reader. With an unmapped window to send from.
class Connection final {
public:
    Connection() {
        // The toolkit's connection decides: a connect could succeed under Wayland too, where
        // XWayland listens.
        if (!X11Window::connection())
            return;
        int screenNumber = 0;
        m_connection = xcb_connect(nullptr, &screenNumber);
        // xcb_connect() returns an object even when it fails. Leaving here keeps m_window at none,
        // so isValid() is false, and the destructor still releases the object.
        if (xcb_connection_has_error(m_connection))
            return;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        // The display name picks the screen: ":0.1" gives 1, so the iterator moves one step past
        // the first screen.
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
            xcb_screen_next(&screens);
        if (screens.rem == 0)
            return;
        m_root = screens.data->root;
        m_window = xcb_generate_id(m_connection);
        // Without this mask the server sends no PropertyNotify, and serverTime() would wait for
        // one forever.
        const uint32_t eventMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_connection, 0, m_window, m_root, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          &eventMask);
    }
    ~Connection() {
        if (m_connection)
            xcb_disconnect(m_connection);
    }
    Q_DISABLE_COPY_MOVE(Connection)

    bool isValid() const { return m_window != XCB_WINDOW_NONE; }
    xcb_connection_t* get() const { return m_connection; }
    xcb_window_t root() const { return m_root; }
    xcb_window_t window() const { return m_window; }

private:
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    xcb_window_t m_window = XCB_WINDOW_NONE;
};

} // namespace

namespace X11Session {

quint32 serverTime() {
    const Connection connection;
    if (!connection.isValid())
        return 0;
    // A property change is answered with an event that carries the server's
    // time.
    xcb_change_property(connection.get(), XCB_PROP_MODE_APPEND, connection.window(),
                        XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    // Waiting for an event does not send what is buffered, so the request has to go out first.
    xcb_flush(connection.get());
    quint32 time = 0;
    // A broken connection ends the loop with a null event and leaves the time at 0.
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection.get())) {
        const bool isPropertyNotify = (event->response_type & ~0x80) == XCB_PROPERTY_NOTIFY;
        if (isPropertyNotify)
            time = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
        std::free(event);
        if (isPropertyNotify)
            break;
    }
    return time;
}

void completeStartup(const QByteArray& startupId) {
    if (startupId.isEmpty())
        return;
    const Connection connection;
    if (!connection.isValid())
        return;
    // The startup-notification message: a quoted value, with backslash and
    // double quote escaped, sent with its closing NUL in 20-byte pieces.
    QByteArray value = startupId;
    // Backslashes go first; the other way round, those added before the quotes would be doubled.
    value.replace('\\', "\\\\").replace('"', "\\\"");
    const QByteArray message = "remove: ID=\"" + value + "\"" + '\0';
    const xcb_atom_t begin = X11Window::atom(connection.get(), "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = X11Window::atom(connection.get(), "_NET_STARTUP_INFO");
    if (begin == XCB_ATOM_NONE || more == XCB_ATOM_NONE)
        return;
    // A 10-character ID without escapes makes 12 + 10 + 2 = 24 bytes: one piece of 20 and one of
    // 4, whose rest stays zero from the memset.
    for (qsizetype at = 0; at < message.size(); at += 20) {
        xcb_client_message_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 8;
        event.window = connection.window();
        event.type = at == 0 ? begin : more;
        std::memcpy(event.data.data8, message.constData() + at,
                    size_t(std::min<qsizetype>(20, message.size() - at)));
        xcb_send_event(connection.get(), 0, connection.root(), XCB_EVENT_MASK_PROPERTY_CHANGE,
                       reinterpret_cast<const char*>(&event));
    }
    // Sent before the connection and its window go.
    std::free(xcb_get_input_focus_reply(connection.get(), xcb_get_input_focus(connection.get()),
                                        nullptr));
}

} // namespace X11Session
