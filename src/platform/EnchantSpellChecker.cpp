/*
 * Wraps Enchant's C interface, with a broker that hands out the dictionary and a dictionary that
 * does the checking. Without a dictionary the methods do nothing or return empty results, so
 * callers need no check of their own. Words cross over as UTF-8 with lengths in bytes, not
 * characters.
 */
#include "EnchantSpellChecker.h"

#include "PlatformLog.h"

#include <QLocale>

#include <enchant.h>

EnchantSpellChecker::EnchantSpellChecker(const QStringList& languages) {
    m_broker = enchant_broker_init();
    if (!m_broker) {
        qCWarning(lcPlatform, "the spelling service did not start; misspellings are not marked");
        return;
    }
    for (const QString& language : languages) {
        const QByteArray tag = language.toUtf8();
        if (tag.isEmpty() || !enchant_broker_dict_exists(m_broker, tag.constData()))
            continue;
        m_dict = enchant_broker_request_dict(m_broker, tag.constData());
        if (m_dict) {
            m_language = language;
            break;
        }
    }
    if (!m_dict)
        qCWarning(lcPlatform,
                  "no spelling dictionary for %s is installed; misspellings are not "
                  "marked",
                  qPrintable(languages.join(QLatin1String(", "))));
}

// The dictionary belongs to the broker and has to be released while the broker still exists.
EnchantSpellChecker::~EnchantSpellChecker() {
    if (m_dict)
        enchant_broker_free_dict(m_broker, m_dict);
    if (m_broker)
        enchant_broker_free(m_broker);
}

bool EnchantSpellChecker::isMisspelled(const QString& word) const {
    if (!m_dict || word.isEmpty())
        return false;
    const QByteArray utf8 = word.toUtf8();
    // Enchant returns 0 for a known word, a positive number for an unknown one and a negative one
    // on error. Comparing with > 0 leaves a word unmarked when the check itself fails.
    return enchant_dict_check(m_dict, utf8.constData(), utf8.size()) > 0;
}

QStringList EnchantSpellChecker::suggestions(const QString& word) const {
    QStringList result;
    if (!m_dict || word.isEmpty())
        return result;
    const QByteArray utf8 = word.toUtf8();
    size_t count = 0;
    char** list = enchant_dict_suggest(m_dict, utf8.constData(), utf8.size(), &count);
    for (size_t i = 0; i < count; ++i)
        result.append(QString::fromUtf8(list[i]));
    // Enchant allocated the list, so it must free it; the strings have been copied into QStrings
    // by then.
    if (list)
        enchant_dict_free_string_list(m_dict, list);
    return result;
}

void EnchantSpellChecker::acceptWords(const QStringList& words) {
    if (!m_dict)
        return;
    for (const QString& word : words) {
        const QByteArray utf8 = word.toUtf8();
        enchant_dict_add_to_session(m_dict, utf8.constData(), utf8.size());
    }
}

QStringList EnchantSpellChecker::preferredLanguages(const QLocale& locale) {
    QStringList languages;
    if (locale.language() == QLocale::C)
        return {QStringLiteral("en_US")};
    // Dictionaries are named language_TERRITORY ("en_GB"), without the
    // script that uiLanguages() may carry ("en-Latn-GB").
    for (const QString& name : locale.uiLanguages()) {
        const QLocale ui(name);
        if (ui.language() == QLocale::C)
            continue;
        const QString base = QLocale::languageToCode(ui.language());
        const QString full = base + QLatin1Char('_') + QLocale::territoryToCode(ui.territory());
        // The regional tag goes before the bare language. "en-GB" and "en-Latn-GB" both give en_GB
        // and en, so the second adds nothing.
        for (const QString& tag : {full, base}) {
            if (!languages.contains(tag))
                languages.append(tag);
        }
    }
    return languages;
}

std::shared_ptr<SpellChecker> SpellChecker::system() {
    // The locale is read at the first call, so a later change of system language does not change
    // the checker.
    static const std::shared_ptr<SpellChecker> checker = std::make_shared<EnchantSpellChecker>(
        EnchantSpellChecker::preferredLanguages(QLocale::system()));
    return checker;
}
