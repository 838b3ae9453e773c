#include "AppDelegate.h"
#include "CardController.h"
#include "Dictation.h"
#include "EngineDictation.h"
#include "GlobalShortcut.h"
#include "NoteStore.h"
#include "Settings.h"
#include "ShortcutSettings.h"
#include "SingleInstance.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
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

int reportNoAnswer() {
    std::fprintf(stderr, "cardwick: another instance is running but does not answer\n");
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    // Read before the toolkit starts, which takes the startup id for itself.
    const ReopenRequest forwarded = ReopenRequest::fromEnvironment();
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
    Settings settings(defaults);
    const std::unique_ptr<QSettings> shortcutSettings = makeShortcutSettings(defaults);
    QString unavailable;
    std::unique_ptr<GlobalShortcut> summon =
        GlobalShortcut::create(*shortcutSettings, &unavailable);
    CardController controller(store, defaults,
                              std::make_unique<EngineDictation>(std::make_unique<Dictation>()),
                              std::move(summon));
    controller.onQuitRequested = [] { qApp->quit(); };
    AppDelegate delegate(store, settings, controller);
    instance.onReopen = [&delegate](const ReopenRequest& request) { delegate.reopen(request); };
    // Said once, so that someone who starts the program from a terminal
    // knows why the shortcut does nothing.
    if (!unavailable.isEmpty()) {
        if (!unavailable.startsWith(u"cardwick:"))
            unavailable.prepend(u"cardwick: ");
        std::fprintf(stderr, "%s\n", qPrintable(unavailable));
    } else if (!controller.isSummonRegistered()) {
        const QString keys =
            controller.summonShortcut()->keySequence().toString(QKeySequence::NativeText);
        std::fprintf(stderr,
                     "cardwick: the summon shortcut %s is taken by another program; "
                     "the card cannot be summoned with it\n",
                     qPrintable(keys));
    }

    delegate.launch();

    const int status = app.exec();
    // The delegate goes before the guard does.
    instance.onReopen = nullptr;
    // Whatever was typed in the last 0.4 s is written now, not lost.
    store.save();
    return status;
}
