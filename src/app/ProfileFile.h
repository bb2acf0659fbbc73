#pragma once

#include <QString>

// The settings file ("Tessellwright.ini" beside the executable): a private-profile text file.
// Every call goes to the file itself; nothing is cached, so a read sees the file as it is now
// and a write is on disk when the call returns. Section and key names compare without case.
class ProfileFile {
public:
    // A value of at most capacity - 1 characters, or defaultValue when the file, the section or
    // the key is missing.
    static QString readText(const QString& path, const QString& section, const QString& key,
                            const QString& defaultValue = QString(), int capacity = 1024);
    // The decimal number at the start of the value; 0 for text that does not start with one.
    static int readNumber(const QString& path, const QString& section, const QString& key, int defaultValue);
    // Creates the file, appends a missing section or key, or replaces the value in place; every
    // other line stays as it was. Returns false when the file cannot be written (callers in
    // this program ignore that, as they must).
    static bool writeText(const QString& path, const QString& section, const QString& key, const QString& value);
};
