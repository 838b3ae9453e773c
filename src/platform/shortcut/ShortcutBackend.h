#pragma once

#include "KeyCombination.h"
#include "window/WindowSystem.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

enum class ShortcutResult {
    Ok,
    Conflict,    // another program holds the combination
    Unavailable, // no backend works in this session
    Unsupported, // the key is unknown here or no key of the keyboard makes it
};

// Where the desktop, not this program, decides which key a shortcut gets (the
// desktop portal): what it made of the last grab().
struct DesktopAssignment {
    enum class Status {
        Waiting, // asked, no answer yet
        Bound,   // `trigger` is the key the desktop assigned; empty when it assigned none
        Refused, // the desktop said no
        Missing, // the desktop offers no such service (or it went away)
    };
    Status status = Status::Waiting;
    QString trigger; // the desktop's own description, such as "Ctrl+Shift+Space"
    QString reason;  // Refused or Missing: why, for the log

    friend bool operator==(const DesktopAssignment&, const DesktopAssignment&) = default;
};

// One system-wide key combination, grabbed or not. A backend holds at most one.
class ShortcutBackend : public QObject {
    Q_OBJECT
public:
    ~ShortcutBackend() override = default;

    virtual bool isAvailable() const = 0;

    // Replaces what is held by `combination`. On a failure the previous
    // combination stays held and the result says why. A backend whose desktop
    // decides answers Ok for "asked" and tells the answer by assignment().
    virtual ShortcutResult grab(const KeyCombination& combination) = 0;
    virtual void ungrab() = 0;

    // Nothing where grab()'s result says it all (X11).
    virtual std::optional<DesktopAssignment> assignment() const { return std::nullopt; }

    // Each key-down of the held combination, with what lets a window shown in
    // answer take the keyboard (the press's X time, an XDG activation token);
    // called on the main thread from the event loop, never from inside grab()
    // or ungrab().
    std::function<void(const UserAction&)> onPressed;
    // Each change of assignment() (or of isAvailable()), from the event loop.
    std::function<void()> onAssignmentChanged;

protected:
    ShortcutBackend() = default;

private:
    Q_DISABLE_COPY_MOVE(ShortcutBackend)
};
