#pragma once

#include <QString>
#include <QStringList>

#include <memory>

// Tells misspelled words. `system()` gives the desktop's checker for the
// user's language (Enchant with whatever dictionaries are installed); with no
// dictionary it is unavailable and calls nothing misspelled.
class SpellChecker {
public:
    virtual ~SpellChecker() = default;
    virtual bool isAvailable() const = 0;
    virtual bool isMisspelled(const QString& word) const = 0;
    // Likely intended spellings, best first; empty when unavailable.
    virtual QStringList suggestions(const QString& word) const = 0;
    // Words taken as correctly spelled for the rest of the run, without
    // touching the user's personal word list.
    virtual void acceptWords(const QStringList& words) = 0;

    // Built once and shared for the life of the process.
    static std::shared_ptr<SpellChecker> system();
};
