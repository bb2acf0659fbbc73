#include "core/SettingsStore.h"

#include "core/ProfileFile.h"

QString ProfileSettingsStore::readText(const QString& section, const QString& key, int capacity)
{
    return ProfileFile::readText(m_path(), section, key, QString(), capacity);
}

int ProfileSettingsStore::readNumber(const QString& section, const QString& key, int defaultValue)
{
    return ProfileFile::readNumber(m_path(), section, key, defaultValue);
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
