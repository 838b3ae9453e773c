// The card window and the X11 window system under a real X server and window
// manager (Xvfb + openbox).
#include "BoundedTextView.h"
#include "CardColors.h"
#include "CardContentView.h"
#include "CardPanel.h"
#include "RootContainer.h"
#include "ToastView.h"
#include "UserDefaults.h"
#include "window/X11WindowSystem.h"
#include "x11/X11Session.h"
#include "x11/X11Window.h"

#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

// Qt owns this connection, so nothing here may disconnect it. The native interface exists only on
// the xcb platform, which is why initTestCase() skips everything on any other one.
xcb_connection_t* xcb() {
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

// A blocking round trip to the server. The second argument of the request is 0, so a name the
// server does not know yet is created; XCB_ATOM_NONE comes back only when there is no reply.
xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        xcb(), xcb_intern_atom(xcb(), 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

xcb_window_t rootWindow() {
    return xcb_setup_roots_iterator(xcb_get_setup(xcb())).data->root;
}

// Clients bottom to top, as the window manager stacks them.
QList<xcb_window_t> stacking() {
    // Stays empty when the property cannot be read or is not set, so callers check contains()
    // before they compare positions.
    QList<xcb_window_t> windows;
    // The length is given in 32-bit units, so this reads up to 1024 window ids from the start of
    // the list.
    auto* reply = xcb_get_property_reply(xcb(),
                                         xcb_get_property(xcb(), 0, rootWindow(),
                                                          atom("_NET_CLIENT_LIST_STACKING"),
                                                          XCB_ATOM_WINDOW, 0, 1024),
                                         nullptr);
    if (reply) {
        const auto* data = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
        // The value length is in bytes and an id takes four: 12 bytes are three windows.
        for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i)
            windows << data[i];
        std::free(reply);
    }
    return windows;
}

QString num(int v) {
    return QString::number(v);
}

// Looks the name up in the list of hints the window manager publishes on the root window. No list,
// or no reply, counts as not supported.
bool wmSupports(const char* name) {
    const xcb_atom_t wanted = atom(name);
    auto* reply = xcb_get_property_reply(
        xcb(),
        xcb_get_property(xcb(), 0, rootWindow(), atom("_NET_SUPPORTED"), XCB_ATOM_ATOM, 0, 4096),
        nullptr);
    bool found = false;
    if (reply) {
        const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i)
            found = found || data[i] == wanted;
        std::free(reply);
    }
    return found;
}

// Reads one 32-bit value. A property that is missing or has another type comes back with no data,
// and the format and length checks turn that into nullopt rather than a stray number.
std::optional<quint32> value32(xcb_window_t window, const char* property, xcb_atom_t type) {
    auto* reply = xcb_get_property_reply(
        xcb(), xcb_get_property(xcb(), 0, window, atom(property), type, 0, 1), nullptr);
    std::optional<quint32> value;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        value = *static_cast<const quint32*>(xcb_get_property_value(reply));
    // The reply may be null here, which free() accepts.
    std::free(reply);
    return value;
}

// Viewable means that the window and its ancestors are mapped. A window whose frame the window
// manager has unmapped, as on a desktop switch, therefore fails here although it is mapped itself.
bool isViewable(WId window) {
    auto* reply = xcb_get_window_attributes_reply(
        xcb(), xcb_get_window_attributes(xcb(), xcb_window_t(window)), nullptr);
    const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return viewable;
}

// Blocks until the tool exits. A tool that is missing or crashes gives a negative code, so that is
// false too.
bool xdotool(const QStringList& args) {
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

// A window of another program, with the keyboard.
class ForeignWindow final {
public:
    // The window gets a connection of its own, so that the server and the window manager see a
    // separate client and not one more window of the test's application.
    ForeignWindow()
        : m_connection(xcb_connect(nullptr, nullptr)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 100, 100, 300,
                          200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(m_connection, m_window);
        xcb_flush(m_connection);
    }
    // Closing the connection also destroys the window, since the server frees what a client
    // created when it goes.
    ~ForeignWindow() { xcb_disconnect(m_connection); }
    Q_DISABLE_COPY_MOVE(ForeignWindow)

    bool takeKeyboard() {
        // With --sync the tool returns only after the window has become active, so a true result
        // means the window manager has acted.
        return QProcess::execute(QStringLiteral("xdotool"),
                                 {QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                                  QString::number(m_window)}) == 0;
    }
    xcb_window_t window() const { return m_window; }
    // The focus belongs to the whole server, so the answer can also be a window of the test
    // itself, such as the card.
    xcb_window_t focus() const {
        auto* reply =
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr);
        const xcb_window_t focused = reply ? reply->focus : xcb_window_t(XCB_WINDOW_NONE);
        std::free(reply);
        return focused;
    }

private:
    xcb_connection_t* m_connection;
    xcb_window_t m_window = XCB_WINDOW_NONE;
};

// The order of the fields matters: the panel is built on the defaults and the window system, so
// they come before it and outlive it, and the root needs the face and the toast.
struct Card {
    QTemporaryDir config;
    UserDefaults defaults{config.path()};
    X11WindowSystem windowSystem;
    CardPanel panel{defaults, windowSystem};
    CardContentView* face = new CardContentView;
    ToastView* toast = new ToastView;
    RootContainer* root = new RootContainer(face, new QWidget, toast);
    Card() {
        panel.setContent(root);
        // The grid is an empty widget here; hiding it leaves the face as the content that shows.
        root->gridContent()->hide();
    }
    bool presentAndWait() {
        // Sets the focus inside the card before waiting, so that the text view has the keyboard
        // once the window becomes active. The result is false if either wait times out.
        panel.present();
        face->textView()->setFocus();
        return QTest::qWaitForWindowExposed(&panel) && QTest::qWaitForWindowActive(&panel);
    }
};

} // namespace

// Qt Test runs the slots in the order they are declared, and each test builds its own card. What
// carries over between them is the state of the X server, such as the current desktop.
class TestCardPanelX11 final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    // First, before a desktop switch puts the window manager's popup on screen.
    void shapedWithoutACompositor();
    void statesAreSetOnEveryShow();
    void takesTheKeyboard();
    void takesTheKeyboardForAUserAction_data();
    void takesTheKeyboardForAUserAction();
    void aLaunchStandsForItsOwnTime();
    void staysAboveOtherWindows();
    void dragMovesTheCardAndEndsCleanly();
};

// A skip in this slot skips every test of the class, so the helpers above are not reached without
// an X connection.
void TestCardPanelX11::initTestCase() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server");
    QCOMPARE(chooseWindowSystem(QGuiApplication::platformName()), WindowSystemKind::X11);
    // The temporary that createWindowSystem() returns lives until the end of the full expression,
    // long enough for the cast to look at it.
    QVERIFY(dynamic_cast<X11WindowSystem*>(createWindowSystem().get()));
}

// Runs twice on one window because a window manager drops _NET_WM_STATE when a window is
// withdrawn: states set just once would be gone in the second round.
void TestCardPanelX11::statesAreSetOnEveryShow() {
    Card c;
    for (int round = 0; round < 2; ++round) {
        QVERIFY(c.presentAndWait());
        const WId id = c.panel.winId();
        // The window manager answers in its own time, so wait for one state first and then read
        // the whole list once for the checks below.
        QTRY_VERIFY(X11Window::netWmState(id).contains("_NET_WM_STATE_ABOVE"));
        const QList<QByteArray> states = X11Window::netWmState(id);
        // Window managers keep only the states they know (openbox has no sticky
        // state; it shows a window on every desktop by _NET_WM_DESKTOP alone).
        if (wmSupports("_NET_WM_STATE_STICKY"))
            QVERIFY(states.contains("_NET_WM_STATE_STICKY"));
        QVERIFY2(states.contains("_NET_WM_STATE_SKIP_TASKBAR"), states.join(' '));
        QVERIFY(states.contains("_NET_WM_STATE_SKIP_PAGER"));
        QVERIFY(states.contains("_NET_WM_STATE_ABOVE"));
        // This value of _NET_WM_DESKTOP means all desktops.
        QCOMPARE(X11Window::netWmDesktop(id), std::optional<quint32>(0xFFFFFFFF));
        // WM_CLASS is two strings, each with its closing null: 2 * (8 + 1) = 18 bytes. Without the
        // length the literal would end at the first null.
        QCOMPARE(X11Window::wmClass(id), QByteArray("cardwick\0cardwick\0", 18));
        // On every workspace: switching desktops leaves it showing.
        QVERIFY(xdotool({QStringLiteral("set_desktop"), num(1 - round)}));
        // Round 0 goes to desktop 1 and round 1 back to desktop 0, so each round makes a real
        // switch. The pause gives the window manager time to unmap whatever does not belong on the
        // new desktop.
        QTest::qWait(200);
        QVERIFY(isViewable(id));
        c.panel.hide();
        QTRY_VERIFY(!c.panel.isVisible());
        // Lets the window manager deal with the withdrawal before the next round maps the window
        // again.
        QTest::qWait(100);
    }
}

void TestCardPanelX11::takesTheKeyboard() {
    Card c;
    QVERIFY(c.presentAndWait());
    QVERIFY(c.panel.isActive());
    QTRY_VERIFY(c.face->textView()->hasFocus());
    // The keys go to whatever holds the focus on the server, so the text arrives only if the card
    // really has the keyboard and not just Qt's idea of it.
    QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                     QStringLiteral("hello")}));
    QTRY_COMPARE(c.face->textView()->string(), QStringLiteral("hello"));
    c.panel.hide();
    // Checked without waiting: a hidden card must stop counting as active at once, not when the
    // server reports the focus change.
    QVERIFY(!c.panel.isActive());
}

// In the first row the present() with the action is also what maps the window; in the second the
// window is already mapped and only the activation is left to do.
void TestCardPanelX11::takesTheKeyboardForAUserAction_data() {
    QTest::addColumn<bool>("showing");
    QTest::newRow("hidden, shown for it") << false;
    QTest::newRow("showing without the keyboard") << true;
}

void TestCardPanelX11::takesTheKeyboardForAUserAction() {
    QFETCH(bool, showing);
    Card c;
    // Mapped without the focus, so that only the activation can give it.
    c.panel.setAttribute(Qt::WA_ShowWithoutActivating);
    if (showing) {
        c.panel.present();
        QVERIFY(QTest::qWaitForWindowExposed(&c.panel));
    }
    ForeignWindow other;
    QVERIFY(other.takeKeyboard());
    // The server's view comes first, then Qt's on the next line. Without both, the card could look
    // activated below simply because it had never lost the keyboard.
    QTRY_COMPARE(other.focus(), other.window());
    QTRY_VERIFY(!c.panel.isActive());

    // A time the server gave after the other program took the keyboard, as
    // a key press's would be.
    const quint32 time = X11Session::serverTime();
    // Zero stands for no time at all, as aLaunchStandsForItsOwnTime() shows, and would make the
    // rest of the test meaningless.
    QVERIFY(time != 0);
    // The window manager can compare this time with the last user activity it knows of, so it has
    // to be later than the other window's activation.
    c.panel.present(UserAction::atX11Time(time));
    QTRY_VERIFY(c.panel.isActive());
    QTRY_COMPARE(other.focus(), xcb_window_t(c.panel.winId()));
    // The window's user time is the action's, where the window manager reads it.
    const auto card = xcb_window_t(c.panel.winId());
    // A client may keep its user time on a separate window named by this property, so follow it if
    // it is there and otherwise read the card itself.
    const std::optional<quint32> timeWindow =
        value32(card, "_NET_WM_USER_TIME_WINDOW", XCB_ATOM_WINDOW);
    const std::optional<quint32> userTime =
        value32(timeWindow ? *timeWindow : card, "_NET_WM_USER_TIME", XCB_ATOM_CARDINAL);
    QVERIFY(userTime);
    // X times are 32 bits of milliseconds and wrap around. The signed difference survives that:
    // from 0xFFFFFFF0 to 0x10 it is 32, where a plain comparison would say earlier.
    QVERIFY(qint32(*userTime - time) >= 0);
    c.face->textView()->setFocus();
    QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                     QStringLiteral("mine")}));
    QTRY_COMPARE(c.face->textView()->string(), QStringLiteral("mine"));
}

void TestCardPanelX11::aLaunchStandsForItsOwnTime() {
    X11WindowSystem windowSystem;
    const UserAction carried{1234, "token"};
    // An action that has a time comes back unchanged, both the time and the token.
    QCOMPARE(windowSystem.launchAction(carried), carried);
    // Without a time of its own, the launch's arrival stands for it.
    const quint32 before = X11Session::serverTime();
    const UserAction arrived = windowSystem.launchAction(UserAction{0, "token"});
    QVERIFY(before != 0);
    // The arrival must lie between two readings of the server's clock, one taken before the call
    // and one after. Signed differences again allow for the wrap.
    QVERIFY(qint32(arrived.x11Time - before) >= 0);
    QVERIFY(qint32(X11Session::serverTime() - arrived.x11Time) >= 0);
    QCOMPARE(arrived.activationToken, QByteArray("token"));
}

void TestCardPanelX11::shapedWithoutACompositor() {
    Card c;
    c.face->textView()->replaceText(QStringLiteral("Shaped to the card: no black corners."));
    c.face->setPinVisible(true);
    QVERIFY(c.presentAndWait());
    QVERIFY(!c.windowSystem.isComposited(c.panel.windowHandle()));
    QVERIFY(!c.panel.isComposited());
    QVERIFY(!c.panel.mask().isEmpty());
    // The shape is the card's: its centre is in, the shadow margin and the
    // very corner are out.
    const QRect card(CardPanel::shadowMargin, CardPanel::shadowMargin, 460, 280);
    // The mask is in window coordinates, so the 460 by 280 card starts at the shadow margin and
    // not at 0, 0.
    QVERIFY(c.panel.mask().contains(card.center()));
    QVERIFY(!c.panel.mask().contains(QPoint(2, 2)));
    QVERIFY(!c.panel.mask().contains(card.topLeft()));

    // On screen, what lies behind shows in the corners, not black.
    QWidget behind;
    behind.setAutoFillBackground(true);
    QPalette pal = behind.palette();
    pal.setColor(QPalette::Window, QColor(0x4a, 0x90, 0xd9));
    behind.setPalette(pal);
    // Reaches 60 pixels past the card on each side, so this blue lies behind all four corners.
    behind.setGeometry(c.panel.cardGeometry().adjusted(-60, -60, 60, 60));
    behind.show();
    QVERIFY(QTest::qWaitForWindowExposed(&behind));
    // Showing the blue window may have covered the card or taken the keyboard, so bring the card
    // to the front again before the picture is taken.
    c.panel.present();
    QVERIFY(QTest::qWaitForWindowActive(&c.panel));
    QTest::qWait(300);
    const QRect onScreen = c.panel.cardGeometry();
    // Grabs the root window with 20 pixels around the card, so the card's corner is pixel (20, 20)
    // and its last pixel is (20 + 459, 20 + 279).
    const QImage shot = QGuiApplication::primaryScreen()
                            ->grabWindow(0, onScreen.x() - 20, onScreen.y() - 20,
                                         onScreen.width() + 40, onScreen.height() + 40)
                            .toImage();
    shot.save(QStringLiteral(CARDWICK_RENDER_DIR "/x11-shaped.png"));
    QCOMPARE(shot.pixelColor(20, 20), QColor(0x4a, 0x90, 0xd9));
    QCOMPARE(shot.pixelColor(20 + 459, 20 + 279), QColor(0x4a, 0x90, 0xd9));
    // Half-way across and ten pixels above the lower edge there is bare paper, which proves that
    // the card itself is in the picture and not just the blue.
    QCOMPARE(shot.pixelColor(20 + 230, 20 + 270).rgb(), CardColors::cardCream().resolved().rgb());
    behind.hide();
    c.panel.hide();

    // A compositor appears: the next show draws the shadow instead.
    const xcb_window_t owner = xcb_generate_id(xcb());
    // An input-only window draws nothing and is never mapped; it exists to own the selection.
    xcb_create_window(xcb(), XCB_COPY_FROM_PARENT, owner, rootWindow(), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const QByteArray selection = X11Window::compositorSelection(c.panel.winId());
    // Owning this selection is how a compositor makes itself known, so no real one has to run.
    xcb_set_selection_owner(xcb(), owner, atom(selection.constData()), XCB_CURRENT_TIME);
    // Requests wait in a buffer; the ownership has to reach the server before the next line asks
    // about it.
    xcb_flush(xcb());
    QVERIFY(c.windowSystem.isComposited(c.panel.windowHandle()));
    // The card was hidden above, so this is a fresh show, the moment at which the panel picks
    // between mask and shadow.
    QVERIFY(c.presentAndWait());
    QVERIFY(c.panel.isComposited());
    QVERIFY(c.panel.mask().isEmpty());
    // The shadow margin lets clicks through: pointer input only on the card,
    // also for a card made while the compositor runs.
    Card later;
    // The second card is never shown: winId() alone creates its window, and the input shape must
    // already be right then.
    for (CardPanel* panel : {&c.panel, &later.panel}) {
        auto* rects = xcb_shape_get_rectangles_reply(
            xcb(),
            xcb_shape_get_rectangles(xcb(), xcb_window_t(panel->winId()), XCB_SHAPE_SK_INPUT),
            nullptr);
        QVERIFY(rects);
        QCOMPARE(xcb_shape_get_rectangles_rectangles_length(rects), 1);
        // A copy, because the rectangle lies inside the reply that is freed on the next line.
        const xcb_rectangle_t r = *xcb_shape_get_rectangles_rectangles(rects);
        std::free(rects);
        QCOMPARE(QRect(r.x, r.y, r.width, r.height), card);
    }
    c.panel.hide();
    xcb_destroy_window(xcb(), owner);
    xcb_flush(xcb());
    // Destroying the owner gives the selection up, and the window system has to notice that
    // without a new show.
    QTRY_VERIFY(!c.windowSystem.isComposited(c.panel.windowHandle()));
}

void TestCardPanelX11::staysAboveOtherWindows() {
    Card c;
    c.panel.setCardOrigin(QPointF(300, 300));
    QVERIFY(c.presentAndWait());
    QWidget other;
    other.setWindowTitle(QStringLiteral("Other"));
    // Covers the card completely: the card spans 300 to 760 by 300 to 580, this window 250 to 850
    // by 250 to 650.
    other.setGeometry(250, 250, 600, 400);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    other.raise();
    QTest::qWait(200);
    const QList<xcb_window_t> order = stacking();
    const auto card = xcb_window_t(c.panel.winId()), normal = xcb_window_t(other.winId());
    // indexOf() gives -1 for a missing window, so without this check the comparison below could
    // pass with the other window not listed at all.
    QVERIFY(order.contains(card) && order.contains(normal));
    // The list runs from bottom to top, so the higher index is the window in front.
    QVERIFY(order.indexOf(card) > order.indexOf(normal));
}

void TestCardPanelX11::dragMovesTheCardAndEndsCleanly() {
    Card c;
    QVERIFY(c.presentAndWait());
    c.panel.setCardOrigin(QPointF(400, 300));
    QTRY_COMPARE(c.panel.cardOrigin(), QPointF(400, 300));
    // Press on the card's background, in the margin left of the text.
    const QPoint start(400 + 8, 300 + 140);
    QVERIFY(xdotool({QStringLiteral("mousemove"), num(start.x()), num(start.y())}));
    QTest::qWait(100);
    QVERIFY(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
    // Ten steps of (12, 5) add up to (120, 50), which takes the card from (400, 300) to (520,
    // 350). The pauses let the moves arrive as a drag and not as a single jump.
    for (int step = 1; step <= 10; ++step) {
        QVERIFY(xdotool(
            {QStringLiteral("mousemove"), num(start.x() + 12 * step), num(start.y() + 5 * step)}));
        QTest::qWait(20);
    }
    QVERIFY(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
    QTRY_COMPARE(c.panel.cardOrigin(), QPointF(520, 350));
    // The place must also have been saved, so that a later card can start from it.
    QTRY_COMPARE(CardPanel::loadSavedOrigin(c.defaults), std::optional<QPointF>(QPointF(520, 350)));
    QTRY_COMPARE(QApplication::mouseButtons(), Qt::NoButton);
    // Not glued to the pointer: moving on without a button leaves the card.
    QVERIFY(xdotool({QStringLiteral("mousemove"), num(start.x() + 200), num(start.y() + 80)}));
    // A fixed wait, because the point is that nothing happens: a retrying check would pass at
    // once, before a wrong move could show.
    QTest::qWait(200);
    QCOMPARE(c.panel.cardOrigin(), QPointF(520, 350));
    // And a click in the text lands there as usual.
    c.face->textView()->replaceText(QStringLiteral("abc def"));
    // Puts the caret at the start, so the position checked below can only come from the click.
    c.face->textView()->setSelectedRange({0, 0});
    const QPoint text = c.face->textView()->viewport()->mapToGlobal(QPoint(200, 8));
    QVERIFY(xdotool({QStringLiteral("mousemove"), num(text.x()), num(text.y())}));
    QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
    // The click lands on the first line well to the right of the text, so the caret goes behind
    // the seventh and last character, with nothing selected.
    QTRY_COMPARE(c.face->textView()->selectedRange(), (TextRange{7, 0}));
}

// The variant with a full QApplication, which widgets need.
QTEST_MAIN(TestCardPanelX11)
#include "tst_cardpanel_x11.moc"
