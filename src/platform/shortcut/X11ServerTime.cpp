/*
 * Obtains the server's time by changing a property on a tiny window of its own and reading the
 * time from the notification.
 */
#include "X11ServerTime.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>

quint32 currentX11ServerTime() {
    if (!qGuiApp || !qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        return 0;
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    quint32 time = 0;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Steps to the display's default screen: ":0.1" gives 1 and so one step.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (!xcb_connection_has_error(connection) && screens.rem > 0) {
        // A property change is answered with an event that carries the
        // server's time.
        const xcb_window_t window = xcb_generate_id(connection);
        // Without this mask the server would not report the change, and the wait below would not
        // end.
        const uint32_t eventMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(connection, 0, window, screens.data->root, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          &eventMask);
        // Appending zero bytes changes nothing in the property but still triggers the
        // notification.
        xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME,
                            XCB_ATOM_STRING, 8, 0, nullptr);
        xcb_flush(connection);
        // Returns null when the connection breaks, which ends the loop with the time still 0.
        while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
            // The top bit marks events sent by a client; the type is in the other seven.
            const bool isPropertyNotify = (event->response_type & ~0x80) == XCB_PROPERTY_NOTIFY;
            if (isPropertyNotify)
                time = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
            std::free(event);
            if (isPropertyNotify)
                break;
        }
    }
    xcb_disconnect(connection);
    return time;
}
