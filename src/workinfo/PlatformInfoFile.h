#pragma once

#include <QList>
#include <QString>

// One "key = value" line of a package's "PlatformInfo.ini".
struct PlatformInfoPair {
    QString key;
    QString value;
    bool operator==(const PlatformInfoPair&) const = default;
};

// Reads the key-value lines of a package's "PlatformInfo.ini" for the work-information column.
// The file is decoded as UTF-8, the system's default encoding here.
class PlatformInfoFile {
public:
    // A line of this many characters or more ends the reading: it and every line after it are
    // ignored, as a fixed line buffer would have it.
    static constexpr int kLineLimit = 260;

    // Splits each line at its first "=" and trims both sides; lines without "=" are skipped.
    // A file that cannot be opened gives no pairs.
    static QList<PlatformInfoPair> read(const QString& path);
};
