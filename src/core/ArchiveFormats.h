#pragma once

#include <QString>

// Which download packages this station can unpack. The zip, 7z and tar formats every 7-Zip
// reads; RAR only a 7-Zip built with the RAR codec (Debian's free one has none), which
// "7z i" lists. Asked once per 7-Zip path and program run. Used by the package form.
class ArchiveFormats {
public:
    // True when the 7-Zip at that path lists a RAR codec or format.
    static bool readsRar(const QString& sevenZipPath);
    // The file dialog's filter: the four designed entries with a 7-Zip that reads RAR, else
    // the same without the RAR entry.
    static QString packageFilter(bool rar);
    // True for a path the operator chose that names a RAR archive.
    static bool isRarPath(const QString& path);
    // Shown when a .rar package is chosen on a station whose 7-Zip cannot read it.
    static QString noRarMessage();
    // Parses the output of "7z i": a line of the formats or codecs table naming Rar.
    static bool listsRar(const QByteArray& infoOutput);
};
