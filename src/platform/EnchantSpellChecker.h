#pragma once

#include "SpellChecker.h"

#include <QLocale>
#include <QStringList>

struct str_enchant_broker;
struct str_enchant_dict;

// Enchant 2 (Hunspell and friends). Takes the first language of `languages`
// that has a dictionary; unavailable when none has. The dictionary, several
// megabytes, is loaded when it is first needed, not while the program waits
// in the background.
class EnchantSpellChecker final : public SpellChecker {
public:
    explicit EnchantSpellChecker(const QStringList& languages);
    ~EnchantSpellChecker() override;
    EnchantSpellChecker(const EnchantSpellChecker&) = delete;
    EnchantSpellChecker& operator=(const EnchantSpellChecker&) = delete;

    bool isAvailable() const override { return load() != nullptr; }
    bool isMisspelled(const QString& word) const override;
    QStringList suggestions(const QString& word) const override;
    void acceptWords(const QStringList& words) override;
    QString language() const {
        load();
        return m_language;
    }

    // The locale's languages in the order to try. US English comes last only
    // for a locale that names no language (C, POSIX): a user who writes in
    // another language and has no dictionary for it sees no underlines rather
    // than every word flagged as bad English.
    static QStringList preferredLanguages(const QLocale& locale);

private:
    str_enchant_dict* load() const;

    QStringList m_languages;
    QStringList m_acceptedWords; // until the dictionary is loaded
    mutable bool m_loaded = false;
    mutable str_enchant_broker* m_broker = nullptr;
    mutable str_enchant_dict* m_dict = nullptr;
    mutable QString m_language;
};
