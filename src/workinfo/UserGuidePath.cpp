/*
 * Builds the guide's path from a setting, and picks the first guide installed for a first start.
 */
#include "workinfo/UserGuidePath.h"

#include <QFileInfo>

QString UserGuidePath::resolve(const QString& setting, const QString& appFolder)
{
    if (setting.isEmpty())
        return QString();
    // "D:\x" has its first colon at index 1 and stays as it is; "http:" has it at 4.
    if (setting.startsWith(QLatin1Char('/')) || setting.indexOf(QLatin1Char(':')) == 1)
        return setting;
    return appFolder + QLatin1Char('/') + setting;
}

QString UserGuidePath::firstStartSetting(const QString& programFolder, bool chinese)
{
    QStringList candidates;
    if (chinese)
        candidates.append(chineseGuide());
    candidates.append(englishGuide());
    for (const QString& candidate : candidates) {
        if (QFileInfo(programFolder + QLatin1Char('/') + candidate).isFile())
            return candidate;
    }
    return QString();
}
