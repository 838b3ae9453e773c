#pragma once

#include "ShortcutBackend.h"

// For sessions where no backend works: holds nothing and says so.
class NullShortcutBackend final : public ShortcutBackend {
    Q_OBJECT
public:
    NullShortcutBackend() = default;

    bool isAvailable() const override { return false; }
    ShortcutResult grab(const KeyCombination&) override { return ShortcutResult::Unavailable; }
    void ungrab() override {}

private:
    Q_DISABLE_COPY_MOVE(NullShortcutBackend)
};
