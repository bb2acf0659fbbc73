#include "core/SettingsStore.h"

#include "core/ProfileFile.h"
#include "core/StationPolicy.h"

// Reads go through the station's policy, so a key it sets is the policy's wherever the program
// reads it; writes go to the shared file alone.
QString ProfileSettingsStore::readText(const QString& section, const QString& key, int capacity)
{
    return StationPolicy::readText(m_path(), section, key, QString(), capacity);
}

int ProfileSettingsStore::readNumber(const QString& section, const QString& key, int defaultValue)
{
    return StationPolicy::readNumber(m_path(), section, key, defaultValue);
}

QList<QPair<QString, QString>> ProfileSettingsStore::readSection(const QString& section)
{
    return ProfileFile::readSection(m_path(), section);
}

void ProfileSettingsStore::writeText(const QString& section, const QString& key, const QString& value)
{
    ProfileFile::writeText(m_path(), section, key, value);
}

void ProfileSettingsStore::writeTexts(const QString& section, const QList<QPair<QString, QString>>& keysAndValues)
{
    ProfileFile::writeTexts(m_path(), section, keysAndValues);
}
