#pragma once

#include "SpellChecker.h"

#include <QLocale>
#include <QStringList>

struct str_enchant_broker;
struct str_enchant_dict;

// Enchant 2 (Hunspell and friends). Takes the first language of `languages`
// that has a dictionary; unavailable when none has.
class EnchantSpellChecker final : public SpellChecker {
public:
    explicit EnchantSpellChecker(const QStringList& languages);
    ~EnchantSpellChecker() override;
    EnchantSpellChecker(const EnchantSpellChecker&) = delete;
    EnchantSpellChecker& operator=(const EnchantSpellChecker&) = delete;

    bool isAvailable() const override { return m_dict != nullptr; }
    bool isMisspelled(const QString& word) const override;
    QStringList suggestions(const QString& word) const override;
    void acceptWords(const QStringList& words) override;
    QString language() const { return m_language; }

    // The locale's languages in the order to try. US English comes last only
    // for a locale that names no language (C, POSIX): a user who writes in
    // another language and has no dictionary for it sees no underlines rather
    // than every word flagged as bad English.
    static QStringList preferredLanguages(const QLocale& locale);

private:
    str_enchant_broker* m_broker = nullptr;
    str_enchant_dict* m_dict = nullptr;
    QString m_language;
};
