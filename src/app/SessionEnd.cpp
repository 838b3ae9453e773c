/*
 * Gives the program a chance to save when the session ends under it. A termination signal travels
 * as one byte through a socket pair to a notifier in the event loop, which quits the application.
 * A lost display connection is recognised by its warning text in the Qt message handler, where the
 * stored function runs before the message is passed on.
 */
#include "SessionEnd.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QString>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

// Very little besides write() is allowed in a signal handler, so calling Qt is left to the
// notifier at the other end.
void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

std::function<void()> saveOnDisplayLoss;
QtMessageHandler previousHandler = nullptr;
bool saving = false;

void watchMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (saveOnDisplayLoss && !saving && type != QtDebugMsg && type != QtInfoMsg &&
        SessionEnd::isDisplayLossMessage(qUtf8Printable(message))) {
        // Once, and not again for what the save itself may log.
        saving = true;
        // Emptied before the call, so a second warning finds nothing to run.
        const std::function<void()> save = std::exchange(saveOnDisplayLoss, nullptr);
        save();
        saving = false;
    }
    if (previousHandler)
        previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qUtf8Printable(qFormatLogMessage(type, context, message)));
}

} // namespace

namespace SessionEnd {

void quitOnTerminationSignals(QObject* context) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context,
                     [] { QCoreApplication::quit(); });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGHUP, SIGINT})
        ::sigaction(signal, &action, nullptr);
}

void saveWhenDisplayIsLost(std::function<void()> save) {
    saveOnDisplayLoss = std::move(save);
    // Installed once, however often the function is replaced: a second install would return
    // watchMessages itself as the previous handler, and it would then call itself without end.
    static const bool installed = [] {
        previousHandler = qInstallMessageHandler(watchMessages);
        return true;
    }();
    Q_UNUSED(installed);
}

bool isDisplayLossMessage(const char* message) {
    return std::strncmp(message, "The X11 connection broke", 24) == 0 ||
           std::strncmp(message, "The Wayland connection broke", 28) == 0 ||
           std::strncmp(message, "The Wayland connection experienced a fatal error", 48) == 0;
}

} // namespace SessionEnd
