#pragma once

#include <functional>

class QObject;

// How the program ends with the session without losing the last keystrokes
// (the store saves 0.4 s after the last change).
namespace SessionEnd {

// SIGTERM (logout, a service manager), SIGHUP (the terminal or the session
// going away) and SIGINT end the event loop as Ctrl+Q does, so that the
// save after it runs.
void quitOnTerminationSignals(QObject* context);

// When the display connection breaks (logout, a display server that dies),
// Qt's platform plugin ends the process from inside the event loop, which
// never returns: Qt 6.4's xcb plugin warns "The X11 connection broke (error
// N). Did the X11 server die?" and calls exit(1); the Wayland plugin ends it
// likewise right after "The Wayland connection broke" or "... experienced a
// fatal error". `save` runs when that warning is issued, before the end; an
// empty function stops watching (before what `save` uses goes away).
void saveWhenDisplayIsLost(std::function<void()> save);

// Whether `message` is the toolkit's last word before it ends the process
// for a lost display connection.
bool isDisplayLossMessage(const char* message);

} // namespace SessionEnd
