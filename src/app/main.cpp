#include "CardController.h"
#include "Dictation.h"
#include "EngineDictation.h"
#include "GlobalShortcut.h"
#include "NoteStore.h"
#include "ShortcutSettings.h"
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

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Cardwick"));
    QApplication::setDesktopFileName(QStringLiteral("cardwick"));
    // The card is the only window and it is hidden most of the time.
    QApplication::setQuitOnLastWindowClosed(false);
    quitOnTerminationSignals(&app);

    NoteStore store(StoreEnvironment::fromSystem());
    UserDefaults defaults;
    const std::unique_ptr<QSettings> shortcutSettings = makeShortcutSettings(defaults);
    QString unavailable;
    std::unique_ptr<GlobalShortcut> summon =
        GlobalShortcut::create(*shortcutSettings, &unavailable);
    CardController controller(store, defaults,
                              std::make_unique<EngineDictation>(std::make_unique<Dictation>()),
                              std::move(summon));
    controller.onQuitRequested = [] { qApp->quit(); };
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

    if (store.pendingWelcomeID())
        controller.showFreshCard();

    const int status = app.exec();
    // Whatever was typed in the last 0.4 s is written now, not lost.
    store.save();
    return status;
}
