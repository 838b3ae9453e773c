#include "EnchantSpellChecker.h"

#include <QLocale>

#include <enchant.h>

EnchantSpellChecker::EnchantSpellChecker(const QStringList& languages) {
    m_broker = enchant_broker_init();
    if (!m_broker)
        return;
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
}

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
    if (list)
        enchant_dict_free_string_list(m_dict, list);
    return result;
}

QStringList EnchantSpellChecker::preferredLanguages() {
    QStringList languages;
    for (QString name : QLocale::system().uiLanguages()) {
        name.replace(QLatin1Char('-'), QLatin1Char('_'));
        if (!languages.contains(name))
            languages.append(name);
        const QString base = name.section(QLatin1Char('_'), 0, 0);
        if (!languages.contains(base))
            languages.append(base);
    }
    if (!languages.contains(QStringLiteral("en_US")))
        languages.append(QStringLiteral("en_US"));
    return languages;
}

std::shared_ptr<SpellChecker> SpellChecker::system() {
    static const std::shared_ptr<SpellChecker> checker =
        std::make_shared<EnchantSpellChecker>(EnchantSpellChecker::preferredLanguages());
    return checker;
}
