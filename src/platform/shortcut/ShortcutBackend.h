#pragma once

#include "KeyCombination.h"

#include <QObject>

#include <functional>

enum class ShortcutResult {
    Ok,
    Conflict,    // another program holds the combination
    Unavailable, // no backend works in this session
    Unsupported, // the key is unknown here or no key of the keyboard makes it
};

// One system-wide key combination, grabbed or not. A backend holds at most one.
class ShortcutBackend : public QObject {
    Q_OBJECT
public:
    ~ShortcutBackend() override = default;

    virtual bool isAvailable() const = 0;

    // Replaces what is held by `combination`. On a failure the previous
    // combination stays held and the result says why.
    virtual ShortcutResult grab(const KeyCombination& combination) = 0;
    virtual void ungrab() = 0;

    // Each key-down of the held combination, with the window system's time of
    // the event; called on the main thread from the event loop, never from
    // inside grab() or ungrab().
    std::function<void(quint32 timestamp)> onPressed;

protected:
    ShortcutBackend() = default;

private:
    Q_DISABLE_COPY_MOVE(ShortcutBackend)
};
