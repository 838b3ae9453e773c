/*
 * Reads and writes window properties and sends window manager requests over Qt's own xcb
 * connection. An activation goes through ActivationQuery, which asks its questions when
 * constructed and reads the answers in send(); for a window not yet exposed, ActivateWhenExposed
 * holds the query until the expose event. Atoms, root windows and user-time holders are remembered
 * in static tables without a lock, so calls belong on the main thread. Only results from the
 * toolkit's connection enter those tables. Functions that change something flush at the end, as
 * Qt's event loop may not send the requests soon.
 */
#include "X11Window.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QPointer>

#include <xcb/shape.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// xcb hands out replies allocated with malloc, to be freed by the caller. A null reply is fine
// here: unique_ptr does not call its deleter for null.
template <typename T>
Reply<T> owned(T* value) {
    return Reply<T>(value, &std::free);
}

QByteArray atomName(xcb_connection_t* c, xcb_atom_t a) {
    const auto name = owned(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, a), nullptr));
    if (!name)
        return QByteArray();
    // The name in the reply has no closing NUL, so its length must be passed along.
    return QByteArray(xcb_get_atom_name_name(name.get()),
                      xcb_get_atom_name_name_length(name.get()));
}

// A root of none means that the query failed; the screen number is then 0 and says nothing about
// the window.
struct Geometry {
    xcb_window_t root = XCB_WINDOW_NONE;
    int screenNumber = 0;
};

Geometry queryGeometry(xcb_connection_t* c, xcb_window_t window) {
    Geometry result;
    xcb_get_geometry_reply_t* reply =
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    if (!reply)
        return result;
    result.root = reply->root;
    std::free(reply);
    int index = 0;
    // The reply names the root but not the screen's number, so the number is the position of that
    // root in the setup's list: a match on the second entry gives 1.
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem;
         xcb_screen_next(&it), ++index) {
        if (it.data->root == result.root) {
            result.screenNumber = index;
            break;
        }
    }
    return result;
}

// A window's root never changes, and asking the server for it is a round trip
// on the way to every show and activation. Kept for the toolkit's own
// connection, which lasts as long as the program.
Geometry geometryOf(xcb_connection_t* c, xcb_window_t window) {
    static QHash<xcb_window_t, Geometry> known;
    if (c != X11Window::connection())
        return queryGeometry(c, window);
    if (const auto it = known.constFind(window); it != known.cend())
        return *it;
    const Geometry geometry = queryGeometry(c, window);
    // A failure is not remembered, so the next call asks again.
    if (geometry.root != XCB_WINDOW_NONE)
        known.insert(window, geometry);
    return geometry;
}

// requestPanelStates() sends these in pairs with a fixed loop bound of 4. A change in their number
// has to be matched there.
const char* const panelStates[] = {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
                                   "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_ABOVE"};
constexpr quint32 allDesktops = 0xFFFFFFFF;

// The window manager selects the substructure events on the root, so a message sent there with
// these masks reaches it, while event.window names the window meant. The message holds at most
// five values; those not given stay zero.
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

// A missing property or one of another type counts as not listing the atom. The length comes in
// bytes, so 12 bytes are 3 atoms.
bool listsAtom(xcb_get_property_reply_t* list, xcb_atom_t wanted) {
    if (!list || list->format != 32 || list->type != XCB_ATOM_ATOM)
        return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(list));
    const int count = xcb_get_property_value_length(list) / 4;
    return std::find(atoms, atoms + count, wanted) != atoms + count;
}

// The first value of a 32-bit property of the given type.
std::optional<quint32> value32(xcb_get_property_reply_t* value, xcb_atom_t type) {
    // An existing property can still be empty, hence the length check before the read. The
    // optional keeps a missing value apart from a stored 0.
    if (!value || value->format != 32 || value->type != type ||
        xcb_get_property_value_length(value) < 4)
        return std::nullopt;
    return *static_cast<const quint32*>(xcb_get_property_value(value));
}

// Only sends the question, for one 32-bit unit. The cookie lets several questions be under way
// before the first answer is read.
xcb_get_property_cookie_t askValue32(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                     xcb_atom_t type) {
    return xcb_get_property(c, 0, window, property, type, 0, 1);
}

// Asks and waits, at the cost of a round trip.
std::optional<quint32> value32(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                               xcb_atom_t type) {
    const auto value =
        owned(xcb_get_property_reply(c, askValue32(c, window, property, type), nullptr));
    return value32(value.get(), type);
}

// Focus-stealing prevention compares against the window's user time, which Qt
// keeps on a window of its own when the window manager supports that. What an
// activation needs to know is asked as soon as the query is made and read when
// it is sent: made before the card is exposed, the answers are there by then
// and the activation waits for nothing. Once the card has been shown, each
// question put then would wait behind the window manager taking it in.
class ActivationQuery final {
public:
    ActivationQuery(xcb_connection_t* c, xcb_window_t window)
        : m_c(c)
        , m_window(window)
        , m_root(geometryOf(c, window).root)
        , m_userTime(X11Window::atom(c, "_NET_WM_USER_TIME"))
        , m_holderGuess(knownHolders().value(window, window)) {
        // Without a root there is nowhere to send the request. m_pending stays false, which turns
        // send() and the destructor into no-ops.
        if (m_root == XCB_WINDOW_NONE)
            return;
        m_supported = xcb_get_property(c, 0, m_root, X11Window::atom(c, "_NET_SUPPORTED"),
                                       XCB_ATOM_ATOM, 0, 4096);
        m_timeWindow =
            askValue32(c, window, X11Window::atom(c, "_NET_WM_USER_TIME_WINDOW"), XCB_ATOM_WINDOW);
        // Which window holds the user time is known only once m_timeWindow is answered. Asking the
        // holder found by an earlier activation, or else the window itself, saves a second round
        // trip when the guess is right.
        m_holderTime = askValue32(c, m_holderGuess, m_userTime, XCB_ATOM_CARDINAL);
        m_pending = true;
        // Sends the questions now, so that the server can answer while the window is still being
        // shown.
        xcb_flush(c);
    }
    // Replies that nobody collects would stay queued in the connection, which outlives this
    // object.
    ~ActivationQuery() {
        if (!m_pending)
            return;
        xcb_discard_reply(m_c, m_supported.sequence);
        xcb_discard_reply(m_c, m_timeWindow.sequence);
        xcb_discard_reply(m_c, m_holderTime.sequence);
    }
    Q_DISABLE_COPY_MOVE(ActivationQuery)

    void send(quint32 time) {
        if (!m_pending)
            return;
        // The calls below use up the three cookies, so neither a second send() nor the destructor
        // may touch them again.
        m_pending = false;
        const auto supported = owned(xcb_get_property_reply(m_c, m_supported, nullptr));
        const std::optional<quint32> timeWindow = value32(
            owned(xcb_get_property_reply(m_c, m_timeWindow, nullptr)).get(), XCB_ATOM_WINDOW);
        // Without a stored time the new one is written in any case, otherwise only if it is later.
        // With 0xFFFFFFF0 stored and 0x10 given, the difference wraps to 32, which is positive, so
        // the new time counts as later.
        std::optional<quint32> current = value32(
            owned(xcb_get_property_reply(m_c, m_holderTime, nullptr)).get(), XCB_ATOM_CARDINAL);
        // A missing or zero property means that the window keeps its user time itself.
        const xcb_window_t holder =
            timeWindow && *timeWindow ? xcb_window_t(*timeWindow) : m_window;
        // The guess was wrong, so the time read belongs to another window and has to be asked
        // again.
        if (holder != m_holderGuess)
            current = value32(m_c, holder, m_userTime, XCB_ATOM_CARDINAL);
        // The window itself is already the default guess and needs no entry.
        if (holder != m_window && m_c == X11Window::connection())
            knownHolders().insert(m_window, holder);
        // Server time wraps around: a time is later when less than half the range ahead.
        if (!current || qint32(time - *current) > 0)
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, holder, m_userTime, XCB_ATOM_CARDINAL,
                                32, 1, &time);

        const xcb_atom_t activeWindow = X11Window::atom(m_c, "_NET_ACTIVE_WINDOW");
        // Without a window manager that lists this request as supported, nobody would act on the
        // message, so the focus is set directly. The server refuses that for a window that is not
        // viewable, which is one more reason to wait for the expose.
        if (activeWindow == XCB_ATOM_NONE || !listsAtom(supported.get(), activeWindow)) {
            xcb_set_input_focus(m_c, XCB_INPUT_FOCUS_PARENT, m_window, time);
            xcb_flush(m_c);
            return;
        }
        constexpr quint32 sourceApplication = 1;
        const QWindow* focused = QGuiApplication::focusWindow();
        // Tells the window manager which of the program's own windows has the focus now, or none.
        const quint32 currentFocus = focused ? quint32(focused->winId()) : quint32(XCB_WINDOW_NONE);
        // The user time was changed earlier on this same connection, so the server has already
        // stored it when the window manager gets this request.
        sendToRoot(m_c, m_root, m_window, activeWindow, {sourceApplication, time, currentFocus});
        xcb_flush(m_c);
    }

private:
    // The window that holds a window's user time does not change while Qt
    // keeps the window; knowing it lets its time be asked in the same breath.
    static QHash<xcb_window_t, xcb_window_t>& knownHolders() {
        static QHash<xcb_window_t, xcb_window_t> holders;
        return holders;
    }

    xcb_connection_t* m_c;
    xcb_window_t m_window;
    xcb_window_t m_root;
    xcb_atom_t m_userTime;
    xcb_window_t m_holderGuess;
    xcb_get_property_cookie_t m_supported{}, m_timeWindow{}, m_holderTime{};
    // True while the three replies are still owed. Either send() or the destructor settles them.
    bool m_pending = false;
};

// A window manager ignores an activation request for a window it has not
// mapped yet.
class ActivateWhenExposed final : public QObject {
public:
    // The window becomes the parent and deletes this object with itself if no expose comes.
    // Constructing m_query already sends its questions, well before the answer is needed.
    ActivateWhenExposed(xcb_connection_t* c, QWindow* window, quint32 time)
        : QObject(window)
        , m_window(window)
        , m_time(time)
        , m_query(c, xcb_window_t(window->winId())) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window) {
            // Qt also delivers Expose when a window stops being exposed, so the event type alone
            // is not enough.
            if (event->type() == QEvent::Expose && m_window->isExposed()) {
                // Once: a second expose can come before the deletion.
                m_window->removeEventFilter(this);
                m_query.send(m_time);
                deleteLater();
            } else if (event->type() == QEvent::Hide) {
                // Hidden before it was exposed: the activation is dropped, and the query's
                // destructor discards its replies.
                m_window->removeEventFilter(this);
                deleteLater();
            }
        }
        // The events are only watched; the window still has to handle them.
        return false;
    }

private:
    QPointer<QWindow> m_window;
    quint32 m_time;
    ActivationQuery m_query;
};

} // namespace

namespace X11Window {

xcb_connection_t* connection() {
    // Null before the application object exists and on platforms other than xcb. The functions
    // below take that as their sign to do nothing or return an empty result.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    // An atom lives as long as the server: on the toolkit's own connection,
    // which lasts as long as the program, each is asked for once rather than
    // on every show.
    static QHash<QByteArray, xcb_atom_t> known;
    const bool cached = c == connection();
    const QByteArray key(name);
    if (cached) {
        if (const auto it = known.constFind(key); it != known.cend())
            return *it;
    }
    // The 0 makes the server create an atom it does not know, so none here means that the request
    // failed. That is not remembered, and a later call tries again.
    const auto interned =
        owned(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(key.size()), name), nullptr));
    const xcb_atom_t result = interned ? interned->atom : xcb_atom_t(XCB_ATOM_NONE);
    if (cached && result != XCB_ATOM_NONE)
        known.insert(key, result);
    return result;
}

// For a window that is not mapped. Once it is, the window manager owns these properties and
// requestPanelStates() has to ask it instead.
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
        // A window without the property gives a reply of type none, and the list starts empty.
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
        // This runs before each show, and without the check the same states would pile up in the
        // property.
        if (!states.contains(a))
            states.append(a);
    }
    // Replaces the whole list, which is why the existing states were read first.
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
    // One message has room for two states: the first pass sends sticky and skip-taskbar, the
    // second skip-pager and above.
    for (int i = 0; i < 4; i += 2) {
        sendToRoot(c, root, w, netWmState,
                   {add, atom(c, panelStates[i]), atom(c, panelStates[i + 1]), sourceApplication});
    }
    sendToRoot(c, root, w, atom(c, "_NET_WM_DESKTOP"), {allDesktops, sourceApplication});
    xcb_flush(c);
}

void activate(QWindow* window, quint32 time) {
    if (!window)
        return;
    xcb_connection_t* c = connection();
    // Without a time there is no user action to put forward, so the toolkit activates in its own
    // way.
    if (!c || time == 0) {
        window->requestActivate();
        return;
    }
    // Nothing to wait for: the questions go out and send() blocks until they are answered.
    if (window->isExposed()) {
        ActivationQuery(c, xcb_window_t(window->winId())).send(time);
        return;
    }
    // Replaces a request still waiting, which has an older time.
    for (auto* waiting : window->findChildren<ActivateWhenExposed*>(Qt::FindDirectChildrenOnly))
        delete waiting;
    // Owned by the window. It deletes itself after the expose or when the window is hidden, so no
    // pointer is kept here.
    new ActivateWhenExposed(c, window, time);
}

void setWmClass(WId window, const QByteArray& instance, const QByteArray& className) {
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    // WM_CLASS is two strings, each with its own closing NUL: "cardwick" for both makes 18 bytes.
    const QByteArray value = instance + '\0' + className + '\0';
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, xcb_window_t(window), XCB_ATOM_WM_CLASS,
                        XCB_ATOM_STRING, 8, uint32_t(value.size()), value.constData());
    xcb_flush(c);
}

// A compositing manager owns one selection per screen, so a window on the second screen gives
// _NET_WM_CM_S1. Without a connection, window or answer the name is that of screen 0.
QByteArray compositorSelection(WId window) {
    xcb_connection_t* c = connection();
    const int screen = c && window ? geometryOf(c, xcb_window_t(window)).screenNumber : 0;
    return "_NET_WM_CM_S" + QByteArray::number(screen);
}

bool isSelectionOwned(const QByteArray& selectionName) {
    xcb_connection_t* c = connection();
    if (!c)
        return false;
    const xcb_atom_t selection = atom(c, selectionName.constData());
    if (selection == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    if (!reply)
        return false;
    // A selection loses its owner when the owning client goes away, so this tells whether such a
    // program runs now, and the answer can change between calls.
    const bool owned = reply->owner != XCB_WINDOW_NONE;
    std::free(reply);
    return owned;
}

bool hasCompositor(WId window) {
    return window && isSelectionOwned(compositorSelection(window));
}

void setInputRect(WId window, const QRect& rect) {
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    // Setting no mask removes the input shape, so the whole window takes the pointer again. An
    // empty rectangle list would instead leave it with no input at all.
    if (rect.isEmpty()) {
        xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, xcb_window_t(window), 0, 0,
                       XCB_PIXMAP_NONE);
    } else {
        // X rectangles have 16-bit fields: the position has to fit -32768 to 32767, and the size
        // at most 65535.
        const xcb_rectangle_t r{int16_t(rect.x()), int16_t(rect.y()), uint16_t(rect.width()),
                                uint16_t(rect.height())};
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED,
                             xcb_window_t(window), 0, 0, 1, &r);
    }
    xcb_flush(c);
}

// Reads back the states as names, in the property's order. Each name costs a round trip of its
// own, and an atom whose name cannot be fetched leaves an empty entry.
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

// Empty when the property is not set; 0xFFFFFFFF stands for all desktops, as the panel functions
// set it.
std::optional<quint32> netWmDesktop(WId window) {
    xcb_connection_t* c = connection();
    if (!c || !window)
        return std::nullopt;
    return value32(c, xcb_window_t(window), atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL);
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
    // Taken with its length, so the NULs between and after the two strings stay in the result, in
    // the form setWmClass() writes.
    QByteArray value(static_cast<const char*>(xcb_get_property_value(reply)),
                     xcb_get_property_value_length(reply));
    std::free(reply);
    return value;
}

} // namespace X11Window
