#include "CardController.h"
#include "CardPanel.h"
#include "Dictation.h"
#include "EngineDictation.h"
#include "GlobalShortcut.h"
#include "NoteStore.h"
#include "ShortcutSettings.h"
#include "ShortcutStateLine.h"
#include "SingleInstance.h"
#include "UserDefaults.h"
#include "WindowActivation.h"
#include "X11Session.h"

#include <QApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM (logout, a service manager) and SIGINT end the event loop like
// Ctrl+Q does, so that what was typed in the last moments is written.
void quitOnTerminationSignals(QObject* context) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [] { qApp->quit(); });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

// Opening the program again while it runs brings the card forward: a fresh
// card when it is hidden, the keyboard when it is showing. Kept apart so that
// a preferences window can take its place.
void reopen(CardController& controller, const ReopenRequest& request) {
    // On Wayland the toolkit activates with the token it finds here.
    if (!request.activationToken.isEmpty() && QGuiApplication::platformName() == u"wayland")
        qputenv("XDG_ACTIVATION_TOKEN", request.activationToken);
    // The launch is the user's action; without the launcher's time, its
    // arrival stands for it.
    quint32 time = request.x11Timestamp();
    if (time == 0)
        time = currentX11ServerTime();
    completeX11Startup(request.startupId);
    CardPanel* panel = controller.panel();
    if (!panel->isVisible() || controller.isDismissing()) {
        controller.toggleSummon(time);
        return;
    }
    // Showing: only the keyboard moves to it. (A summon would keep the card
    // and hide it if the toolkit still took it for focused, which it does
    // for a moment after the focus has left.) The text view keeps its
    // focus within the window, so typing goes on where it stopped.
    panel->activate(time);
}

// "cardwick --summon", forwarded or at start: what the summon shortcut does,
// for a key bound to the command in the desktop's own keyboard settings.
void summon(CardController& controller, const ReopenRequest& request) {
    handOverActivationToken(request.activationToken);
    quint32 time = request.x11Timestamp();
    if (time == 0)
        time = currentX11ServerTime();
    completeX11Startup(request.startupId);
    controller.toggleSummon(time);
}

// On a Wayland session the card runs through XWayland where there is one:
// Wayland lets no client place its own window or keep it above the others.
// A platform the user chose is left as it is.
void preferXWayland() {
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    if (qEnvironmentVariable("XDG_SESSION_TYPE") == u"wayland" ||
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

int reportNoAnswer() {
    std::fprintf(stderr, "cardwick: another instance is running but does not answer\n");
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    // Read before the toolkit starts, which takes the startup id for itself.
    ReopenRequest forwarded = ReopenRequest::fromEnvironment();
    forwarded.summon =
        std::find(argv + 1, argv + argc, std::string_view("--summon")) != argv + argc;
    QString noGuard;
    const QString socketPath = SingleInstance::socketPath(&noGuard);
    // A running instance is asked first, so that a second launch is quick,
    // never connects to the display and never reads the notes.
    if (!socketPath.isEmpty()) {
        switch (SingleInstance::sendReopen(socketPath, forwarded)) {
        case SingleInstance::Reach::Delivered:
            return 0;
        case SingleInstance::Reach::NoAnswer:
            return reportNoAnswer();
        case SingleInstance::Reach::NoInstance:
            break;
        }
    }

    preferXWayland();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Cardwick"));
    QApplication::setDesktopFileName(QStringLiteral("cardwick"));
    // The card is the only window and it is hidden most of the time.
    QApplication::setQuitOnLastWindowClosed(false);
    quitOnTerminationSignals(&app);

    // Declared before the store so that it stops listening only after the
    // last save: a launch that comes then loads what this one wrote.
    SingleInstance instance(socketPath);
    if (!socketPath.isEmpty()) {
        // Another launch may have started at the same moment.
        switch (instance.claim(forwarded)) {
        case SingleInstance::Claim::Primary:
            break;
        case SingleInstance::Claim::Secondary:
            return 0;
        case SingleInstance::Claim::NoAnswer:
            return reportNoAnswer();
        case SingleInstance::Claim::Failed:
            noGuard = instance.error();
            break;
        }
    }
    if (!noGuard.isEmpty())
        std::fprintf(stderr, "cardwick: a second launch will not find this one: %s\n",
                     qPrintable(noGuard));

    NoteStore store(StoreEnvironment::fromSystem());
    UserDefaults defaults;
    const std::unique_ptr<QSettings> shortcutSettings = makeShortcutSettings(defaults);
    CardController controller(store, defaults,
                              std::make_unique<EngineDictation>(std::make_unique<Dictation>()),
                              GlobalShortcut::create(*shortcutSettings, nullptr));
    controller.onQuitRequested = [] { qApp->quit(); };
    instance.onReopen = [&controller](const ReopenRequest& request) {
        if (request.summon)
            summon(controller, request);
        else
            reopen(controller, request);
    };
    sayShortcutStates(controller.summonShortcut());

    if (store.pendingWelcomeID())
        controller.showFreshCard();
    else if (forwarded.summon)
        summon(controller, forwarded);

    const int status = app.exec();
    // The controller goes before the guard does.
    instance.onReopen = nullptr;
    // Whatever was typed in the last 0.4 s is written now, not lost.
    store.save();
    return status;
}
