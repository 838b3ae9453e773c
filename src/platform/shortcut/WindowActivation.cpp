/*
 * Moves the keyboard focus to a window with the time of the user action that asked for it. An
 * exposed window is activated at once; for one not yet exposed, an event filter keeps the
 * connection and the time until its first expose. The activation asks the window manager if it
 * lists the request as supported, and otherwise sets the focus itself. Activation tokens take a
 * separate way, through the process environment.
 */
#include "WindowActivation.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// xcb allocates its replies with malloc, so they are released with free, not delete.
template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

// Waits for the server's answer. The 0 lets the server create an unknown name, so XCB_ATOM_NONE
// here means that the request failed.
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The 4096 counts 32-bit units, so at most 4096 atoms are read and compared.
bool windowManagerSupports(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t atom) {
    const xcb_atom_t supported = internAtom(connection, "_NET_SUPPORTED");
    XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, root, supported, XCB_ATOM_ATOM, 0, 4096),
            nullptr),
        &std::free);
    // A property that is not set comes back as a reply with format 0, not as a null reply.
    if (!reply || reply->format != 32)
        return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes and an atom takes four: 240 bytes are 60 atoms.
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    for (int i = 0; i < count; ++i) {
        if (atoms[i] == atom)
            return true;
    }
    return false;
}

void activateNow(xcb_connection_t* connection, QWindow* window, quint32 time) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen)
        return;
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t activeWindow = internAtom(connection, "_NET_ACTIVE_WINDOW");
    if (activeWindow == XCB_ATOM_NONE ||
        !windowManagerSupports(connection, screen->root, activeWindow)) {
        // The server ignores a focus request older than the last focus change, so a late one
        // cannot take the focus back.
        xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, id, time);
        xcb_flush(connection);
        return;
    }
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = id;
    event.type = activeWindow;
    event.data.data32[0] = 1; // source: a normal application
    event.data.data32[1] = time;
    const QWindow* focused = QGuiApplication::focusWindow();
    // The window of this program that has the focus now, if any, which the window manager may
    // weigh in its decision.
    event.data.data32[2] = focused ? xcb_window_t(focused->winId()) : xcb_window_t(XCB_WINDOW_NONE);
    // Goes to the root window with the substructure masks because that is where a window manager
    // listens.
    xcb_send_event(connection, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
}

// A window manager ignores requests for a window it has not mapped yet.
class ActivateWhenExposed final : public QObject {
public:
    // As a child of the window, the filter is deleted with it at the latest.
    ActivateWhenExposed(QWindow* window, xcb_connection_t* connection, quint32 time)
        : QObject(window)
        , m_window(window)
        , m_connection(connection)
        , m_time(time) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window) {
            if (event->type() == QEvent::Expose && m_window->isExposed()) {
                activateNow(m_connection, m_window, m_time);
                deleteLater();
            } else if (event->type() == QEvent::Hide) {
                // Hidden before it was exposed: the request lapses, so a later show does not use
                // the old time.
                deleteLater();
            }
        }
        return false;
    }

private:
    QPointer<QWindow> m_window;
    xcb_connection_t* m_connection;
    quint32 m_time;
};

} // namespace

void activateWindowWithTimestamp(QWindow* window, quint32 time) {
    if (!window)
        return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection || time == 0) {
        window->requestActivate();
        return;
    }
    if (window->isExposed()) {
        activateNow(connection, window, time);
        return;
    }
    // Replaces a request still waiting, which has an older time.
    for (auto* waiting : window->findChildren<ActivateWhenExposed*>(Qt::FindDirectChildrenOnly))
        delete waiting;
    new ActivateWhenExposed(window, connection, time);
}

void handOverActivationToken(const QByteArray& token) {
    if (!token.isEmpty() && QGuiApplication::platformName() == u"wayland")
        qputenv("XDG_ACTIVATION_TOKEN", token);
}
