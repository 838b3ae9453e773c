#include "X11Window.h"

#include <QGuiApplication>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

xcb_connection_t* connection() {
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    const auto cookie = xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t result = reply->atom;
    std::free(reply);
    return result;
}

QByteArray atomName(xcb_connection_t* c, xcb_atom_t a) {
    xcb_get_atom_name_reply_t* reply = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, a), nullptr);
    if (!reply)
        return QByteArray();
    QByteArray name(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
    std::free(reply);
    return name;
}

struct Geometry {
    xcb_window_t root = XCB_WINDOW_NONE;
    int screenNumber = 0;
};

Geometry geometryOf(xcb_connection_t* c, xcb_window_t window) {
    Geometry result;
    xcb_get_geometry_reply_t* reply =
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    if (!reply)
        return result;
    result.root = reply->root;
    std::free(reply);
    int index = 0;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem;
         xcb_screen_next(&it), ++index) {
        if (it.data->root == result.root) {
            result.screenNumber = index;
            break;
        }
    }
    return result;
}

const char* const panelStates[] = {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
                                   "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_ABOVE"};
constexpr quint32 allDesktops = 0xFFFFFFFF;

void sendToRoot(xcb_connection_t* c, xcb_window_t root, xcb_window_t window, xcb_atom_t type,
                std::initializer_list<quint32> data) {
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    int i = 0;
    for (quint32 value : data)
        event.data.data32[i++] = value;
    xcb_send_event(c, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

} // namespace

namespace X11Window {

bool isAvailable() {
    return connection() != nullptr;
}

void setPanelStatesUnmapped(WId window) {
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    const auto w = xcb_window_t(window);
    const xcb_atom_t netWmState = atom(c, "_NET_WM_STATE");
    // Keep what is there already; Qt merges its own states in the same way.
    QList<xcb_atom_t> states;
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, w, netWmState, XCB_ATOM_ATOM, 0, 1024), nullptr)) {
        if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
            const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            const int n = xcb_get_property_value_length(reply) / 4;
            for (int i = 0; i < n; ++i)
                states.append(data[i]);
        }
        std::free(reply);
    }
    for (const char* name : panelStates) {
        const xcb_atom_t a = atom(c, name);
        if (!states.contains(a))
            states.append(a);
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, netWmState, XCB_ATOM_ATOM, 32,
                        uint32_t(states.size()), states.constData());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL,
                        32, 1, &allDesktops);
    xcb_flush(c);
}

void requestPanelStates(WId window) {
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    const auto w = xcb_window_t(window);
    const xcb_window_t root = geometryOf(c, w).root;
    if (root == XCB_WINDOW_NONE)
        return;
    const xcb_atom_t netWmState = atom(c, "_NET_WM_STATE");
    constexpr quint32 add = 1, sourceApplication = 1;
    for (int i = 0; i < 4; i += 2) {
        sendToRoot(c, root, w, netWmState,
                   {add, atom(c, panelStates[i]), atom(c, panelStates[i + 1]), sourceApplication});
    }
    sendToRoot(c, root, w, atom(c, "_NET_WM_DESKTOP"), {allDesktops, sourceApplication});
    xcb_flush(c);
}

void activate(WId window, quint32 timestamp) {
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    const auto w = xcb_window_t(window);
    const xcb_window_t root = geometryOf(c, w).root;
    if (root == XCB_WINDOW_NONE)
        return;
    if (timestamp != 0) {
        // Focus-stealing prevention compares against the window's user time.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_USER_TIME"),
                            XCB_ATOM_CARDINAL, 32, 1, &timestamp);
    }
    constexpr quint32 sourceApplication = 1;
    sendToRoot(c, root, w, atom(c, "_NET_ACTIVE_WINDOW"), {sourceApplication, timestamp, 0});
    xcb_flush(c);
}

void setWmClass(WId window, const QByteArray& instance, const QByteArray& className) {
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    const QByteArray value = instance + '\0' + className + '\0';
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, xcb_window_t(window), XCB_ATOM_WM_CLASS,
                        XCB_ATOM_STRING, 8, uint32_t(value.size()), value.constData());
    xcb_flush(c);
}

QByteArray compositorSelection(WId window) {
    xcb_connection_t* c = connection();
    const int screen = c && window ? geometryOf(c, xcb_window_t(window)).screenNumber : 0;
    return "_NET_WM_CM_S" + QByteArray::number(screen);
}

bool hasCompositor(WId window) {
    xcb_connection_t* c = connection();
    if (!c || !window)
        return false;
    const xcb_atom_t selection = atom(c, compositorSelection(window).constData());
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    if (!reply)
        return false;
    const bool owned = reply->owner != XCB_WINDOW_NONE;
    std::free(reply);
    return owned;
}

void setInputRect(WId window, const QRect& rect) {
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    if (rect.isEmpty()) {
        xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, xcb_window_t(window), 0, 0,
                       XCB_PIXMAP_NONE);
    } else {
        const xcb_rectangle_t r{int16_t(rect.x()), int16_t(rect.y()), uint16_t(rect.width()),
                                uint16_t(rect.height())};
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED,
                             xcb_window_t(window), 0, 0, 1, &r);
    }
    xcb_flush(c);
}

QList<QByteArray> netWmState(WId window) {
    QList<QByteArray> names;
    xcb_connection_t* c = connection();
    if (!c || !window)
        return names;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c,
                               xcb_get_property(c, 0, xcb_window_t(window),
                                                atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 1024),
                               nullptr);
    if (!reply)
        return names;
    if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        const int n = xcb_get_property_value_length(reply) / 4;
        for (int i = 0; i < n; ++i)
            names.append(atomName(c, data[i]));
    }
    std::free(reply);
    return names;
}

std::optional<quint32> netWmDesktop(WId window) {
    xcb_connection_t* c = connection();
    if (!c || !window)
        return std::nullopt;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c,
        xcb_get_property(c, 0, xcb_window_t(window), atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL,
                         0, 1),
        nullptr);
    if (!reply)
        return std::nullopt;
    std::optional<quint32> result;
    if (reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        result = *static_cast<const quint32*>(xcb_get_property_value(reply));
    std::free(reply);
    return result;
}

QByteArray wmClass(WId window) {
    xcb_connection_t* c = connection();
    if (!c || !window)
        return QByteArray();
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, xcb_window_t(window), XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
        nullptr);
    if (!reply)
        return QByteArray();
    QByteArray value(static_cast<const char*>(xcb_get_property_value(reply)),
                     xcb_get_property_value_length(reply));
    std::free(reply);
    return value;
}

} // namespace X11Window
