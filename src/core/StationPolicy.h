#pragma once

#include <QString>

// The station's policy: a settings file only the engineer can write, whose keys override the
// shared settings file for the few keys that keep the station safe (the pinned package, the
// simulated engine, the stall time, the records and line keys, [Unit_Setting], [Line_Control]
// and the locked slot map). Every reader of those keys goes through readText or readNumber with
// the shared file's path: where the policy sets the key, its value wins and the shared file's is
// ignored (and left as it is). No state; the file is read at every call, as the settings file is.
//
// The policy is "station-policy.ini" in the program folder, which belongs to root on an installed
// station; there it is a link to /etc/tessellwright/station.ini, which the package makes.
class StationPolicy {
public:
    static QString fileName() { return QStringLiteral("station-policy.ini"); }
    // The policy file of this program (AppPaths::programFolder() decides).
    static QString path();

    // Whether the policy may set this key: the keys listed above, names compared without case.
    static bool governs(const QString& section, const QString& key);
    // Whether the policy sets this key now (a governed key present in the policy, even empty):
    // the window shows such a key as locked.
    static bool isLocked(const QString& section, const QString& key);

    // The key's value: the policy's where it sets the key, else the shared settings file's, read
    // with ProfileFile's rules (capacity, default, numbers).
    static QString readText(const QString& settingsPath, const QString& section, const QString& key,
                            const QString& defaultValue = QString(), int capacity = 1024);
    static int readNumber(const QString& settingsPath, const QString& section, const QString& key, int defaultValue);

    // Why the policy cannot be trusted, empty when it can: the file is there but cannot be read,
    // is no plain file, or is no text. A station with such a policy starts no download, since
    // nobody could tell which of its keys hold.
    static QString problem();
};
