#include "AppDelegate.h"
#include "CardController.h"
#include "CardFonts.h"
#include "Dictation.h"
#include "DocumentLock.h"
#include "EngineDictation.h"
#include "GlobalShortcut.h"
#include "NoteStore.h"
#include "SessionEnd.h"
#include "Settings.h"
#include "ShortcutSettings.h"
#include "ShortcutStateLine.h"
#include "SingleInstance.h"
#include "StartupTrace.h"
#include "StoreLocation.h"
#include "Updater.h"
#include "UserDefaults.h"
#include "window/WindowSystem.h"

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace {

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
    StartupTrace::begin();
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

    StartupTrace::mark("no running instance");
    // While the toolkit connects to the display.
    CardFonts::loadConfigurationInBackground();
    preferXWayland();
    QApplication app(argc, argv);
    StartupTrace::mark("application");
    // While the instance is claimed and the notes are read.
    CardFonts::prepareInBackground();
    // Every way out of main waits for it, before the application goes.
    const std::unique_ptr<void, void (*)(void*)> fontWork(
        &app, [](void*) { CardFonts::finishBackgroundWork(); });
    QApplication::setApplicationName(QStringLiteral("Cardwick"));
    QApplication::setDesktopFileName(QStringLiteral("cardwick"));
    // The card is the only window and it is hidden most of the time.
    QApplication::setQuitOnLastWindowClosed(false);
    SessionEnd::quitOnTerminationSignals(&app);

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

    StartupTrace::mark("instance socket listening");
    const std::unique_ptr<WindowSystem> windowSystem = createWindowSystem();
    // One process owns the notes even where no launch can find another
    // through the socket (no safe folder for it, or other runtime folders).
    const StoreEnvironment environment = StoreEnvironment::fromSystem();
    DocumentLock documentLock(StoreLocation::localFolder(environment.dataHome));
    switch (documentLock.acquire(DocumentLock::defaultWaitMs)) {
    case DocumentLock::Result::Held:
        break;
    case DocumentLock::Result::HeldElsewhere:
        std::fprintf(stderr,
                     "cardwick: another instance has these notes open (%s) but cannot be "
                     "reached; it keeps them\n",
                     qPrintable(documentLock.path()));
        return 1;
    case DocumentLock::Result::Failed:
        // A file system without locks, say: the socket still guards, if
        // it could be had; with neither guard the notes are not opened.
        std::fprintf(stderr, "cardwick: cannot lock the notes against a second instance: %s\n",
                     qPrintable(documentLock.error()));
        if (!noGuard.isEmpty())
            return 1;
        break;
    }

    StartupTrace::mark("notes locked");
    NoteStore store(environment);
    StartupTrace::mark("notes loaded");
    UserDefaults defaults;
    Settings settings(defaults);
    const std::unique_ptr<QSettings> shortcutSettings = makeShortcutSettings(defaults);
    StartupTrace::mark("settings read");
    CardController controller(store, defaults, *windowSystem,
                              std::make_unique<EngineDictation>(std::make_unique<Dictation>()),
                              GlobalShortcut::create(*shortcutSettings, nullptr));
    StartupTrace::mark("card built, shortcut registered");
    controller.onQuitRequested = [] { qApp->quit(); };
    AppDelegate delegate(store, settings, controller, *windowSystem);
    // The one updater is made at the first check, not at start.
    delegate.onCheckForUpdates = [&delegate] {
        Updater::instance().checkForUpdates(delegate.preferencesWindow());
    };
    instance.onReopen = [&delegate](const ReopenRequest& request) {
        if (request.summon)
            delegate.summon(request);
        else
            delegate.reopen(request);
    };
    sayShortcutStates(controller.summonShortcut());

    StartupTrace::mark("delegate made");
    delegate.launch(forwarded.summon ? &forwarded : nullptr);
    StartupTrace::mark("launched");
    if (StartupTrace::enabled()) {
        QTimer::singleShot(0, &app, [] { StartupTrace::mark("event loop running"); });
        if (GlobalShortcut* shortcut = controller.summonShortcut()) {
            shortcut->onActivated = [summon = shortcut->onActivated](const UserAction& action) {
                StartupTrace::mark("summon pressed");
                summon(action);
            };
        }
    }

    // Logging out may take the display away before any signal comes.
    SessionEnd::saveWhenDisplayIsLost([&store] { store.save(); });
    const int status = app.exec();
    SessionEnd::saveWhenDisplayIsLost(nullptr);
    // The delegate goes before the guard does.
    instance.onReopen = nullptr;
    // Whatever was typed in the last 0.4 s is written now, not lost.
    store.save();
    return status;
}
