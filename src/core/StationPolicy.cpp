/*
 * Decides for each key whether the policy file or the shared settings file answers. A key takes
 * the policy's value only when it is in kGoverned and present in the policy; both readers and
 * isLocked apply this same pair of tests, so what is shown as locked matches what is read. Nothing
 * is cached between calls, and problem separately tells whether the policy file is readable text.
 */
#include "core/StationPolicy.h"

#include "core/AppPaths.h"
#include "core/ProfileFile.h"

#include <QDir>
#include <QFileInfo>

namespace {

struct Governed {
    const char* section;
    // Null: every key of the section.
    const char* key;
};

// A key missing from this table is always read from the shared file, even if the policy contains
// it.
constexpr Governed kGoverned[] = {
    {"Package_Setting", "Locked_Sha256"},
    {"Package_Setting", "Allow_Simulated_Engine"},
    {"DeviceMonitor_Settings", "Stall_Seconds"},
    {"Records_Setting", nullptr},
    {"Unit_Setting", nullptr},
    {"Line_Control", nullptr},
    {"Slot_Setting", "Locked"},
};

bool sameName(const QString& name, const char* governed)
{
    // Trims and ignores case, so " locked " matches "Locked" and a variant spelling cannot slip
    // past the table.
    return name.trimmed().compare(QLatin1String(governed), Qt::CaseInsensitive) == 0;
}

// Whether the policy holds the key, however empty its value.
bool policyHolds(const QString& policy, const QString& section, const QString& key)
{
    for (const auto& [name, value] : ProfileFile::readSection(policy, section)) {
        // Only the name counts: a key with an empty value still overrides the shared file.
        Q_UNUSED(value);
        if (name.compare(key.trimmed(), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

QString StationPolicy::path()
{
    return QDir(AppPaths::programFolder()).filePath(fileName());
}

bool StationPolicy::governs(const QString& section, const QString& key)
{
    for (const Governed& entry : kGoverned) {
        if (sameName(section, entry.section) && (entry.key == nullptr || sameName(key, entry.key)))
            return true;
    }
    return false;
}

bool StationPolicy::isLocked(const QString& section, const QString& key)
{
    return governs(section, key) && policyHolds(path(), section, key);
}

QString StationPolicy::readText(const QString& settingsPath, const QString& section, const QString& key,
                                const QString& defaultValue, int capacity)
{
    const QString policy = path();
    if (governs(section, key) && policyHolds(policy, section, key))
        return ProfileFile::readText(policy, section, key, defaultValue, capacity);
    return ProfileFile::readText(settingsPath, section, key, defaultValue, capacity);
}

int StationPolicy::readNumber(const QString& settingsPath, const QString& section, const QString& key, int defaultValue)
{
    const QString policy = path();
    // Once the policy holds the key, the shared file is not consulted, even if the policy's value
    // is no number.
    if (governs(section, key) && policyHolds(policy, section, key))
        return ProfileFile::readNumber(policy, section, key, defaultValue);
    return ProfileFile::readNumber(settingsPath, section, key, defaultValue);
}

QString StationPolicy::problem()
{
    const QString policy = path();
    const QFileInfo info(policy);
    // No file (or a link to none) is no policy: the shared file decides every key.
    if (!info.exists())
        return QString();
    const std::optional<ProfileFile::Decoded> decoded = ProfileFile::readDecoded(policy);
    // The file exists but gave no content; isFile separates an unreadable plain file from a folder
    // or device.
    if (!decoded)
        return info.isFile() ? QStringLiteral("it cannot be read") : QStringLiteral("it is not a plain file");
    if (!decoded->wellFormed || decoded->hasNul)
        return QStringLiteral("it is not text");
    return QString();
}
