#pragma once

#include <QString>

// Where the program lives. Everything the program keeps beside itself (settings, log, engine
// libraries, 7-Zip, temporary folders) is found from here.
class AppPaths {
public:
    // The executable's folder, without a trailing separator.
    static QString applicationFolder();
    // Test seam: points the application folder somewhere else; an empty path restores the real one.
    static void setApplicationFolderForTesting(const QString& folder);
};
