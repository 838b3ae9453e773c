/*
 * Puts the activation token into the environment, where Qt reads it, then requests activation.
 */
#include "NullWindowSystem.h"

#include <QWindow>

void NullWindowSystem::activate(QWindow* window, const UserAction& action) {
    if (!window)
        return;
    if (!action.activationToken.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", action.activationToken);
    window->requestActivate();
}
