#include "workinfo/UserGuidePath.h"

QString UserGuidePath::resolve(const QString& setting, const QString& appFolder)
{
    if (setting.isEmpty())
        return QString();
    if (setting.startsWith(QLatin1Char('/')) || setting.indexOf(QLatin1Char(':')) == 1)
        return setting;
    return appFolder + QLatin1Char('/') + setting;
}
