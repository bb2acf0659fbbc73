/*
 * Maps the locale environment to a language id by exact match, with US English for everything
 * else, an unset locale included.
 */
#include "core/SystemLanguage.h"

#include <QByteArray>
#include <QtGlobal>

int SystemLanguage::defaultLanguageId()
{
    QByteArray locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = qgetenv(name);
        // The first non-empty variable decides alone: LC_ALL=C gives English even with
        // LANG=zh_CN.UTF-8.
        if (!locale.isEmpty())
            break;
    }
    // zh_CN.UTF-8, zh_CN@variant: only language and territory matter.
    for (qsizetype i = 0; i < locale.size(); ++i) {
        if (locale[i] == '.' || locale[i] == '@') {
            locale.truncate(i);
            break;
        }
    }
    if (locale == "zh_CN")
        return kChineseSimplified;
    if (locale == "zh_TW")
        return kChineseTaiwan;
    if (locale == "zh_HK")
        return kChineseHongKong;
    return kEnglishUs;
}
