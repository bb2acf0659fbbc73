#include "app/ProfileFile.h"

// Placeholder until the settings file lands: every read gives its default, nothing is written.

QString ProfileFile::readText(const QString&, const QString&, const QString&, const QString& defaultValue, int)
{
    return defaultValue;
}

int ProfileFile::readNumber(const QString&, const QString&, const QString&, int defaultValue)
{
    return defaultValue;
}

bool ProfileFile::writeText(const QString&, const QString&, const QString&, const QString&)
{
    return false;
}
