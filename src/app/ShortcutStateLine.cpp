/*
 * Writes the shortcut's state message to standard error, first for the current state and then as
 * it changes, skipping ordinary states and repeats.
 */
#include "ShortcutStateLine.h"

#include "GlobalShortcut.h"

#include <QObject>

#include <cstdio>
#include <memory>

void sayShortcutStates(GlobalShortcut* shortcut) {
    if (!shortcut)
        return;
    // Shared because connect keeps its own copy of the lambda: the direct call below and later
    // signals must compare with the same last message.
    auto said = std::make_shared<QString>();
    const auto say = [shortcut, said] {
        using State = GlobalShortcut::State;
        const State state = shortcut->state();
        // Nothing to say yet, or nothing beyond what the user chose.
        if (state == State::Waiting || state == State::Held || state == State::Removed)
            return;
        const QString message = shortcut->stateMessage();
        if (message == *said)
            return;
        *said = message;
        std::fprintf(stderr, "cardwick: %s\n", qPrintable(message));
    };
    QObject::connect(shortcut, &GlobalShortcut::stateChanged, shortcut, say);
    say();
}
