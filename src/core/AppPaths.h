#pragma once

#include <QString>

// Where the program lives. Two folders, one answer each:
//
// - the program folder holds what the package installed: the executable, the engine libraries
//   (the device maker's beside the executable, our simulator in "sim/" below it), the 7z link
//   and the guide. On a station it belongs to root and no operator can change it.
// - the application folder holds what the program writes "beside itself": settings, log,
//   records, the station lock, "TempPackage" and "temp". It is the program folder itself,
//   unless the program folder holds a link or folder named "station": then it is that folder.
//   An installed station links /opt/tessellwright/station to /var/opt/tessellwright, which the
//   operators' group may write; a build tree (build/bin) has no such link and keeps everything
//   in one folder.
class AppPaths {
public:
    // The folder the program keeps its own files in, without a trailing separator.
    static QString applicationFolder();
    // The executable's folder (or the test seam's), without a trailing separator.
    static QString programFolder();
    // The program folder that goes with an application folder: the program folder when the
    // folder is this program's application folder, else the folder itself (a caller that
    // names a folder of its own keeps everything there).
    static QString programFolderFor(const QString& applicationFolder);
    // Test seam: the program folder is taken to be this folder (the application folder follows
    // from it as above); an empty path restores the real one.
    static void setApplicationFolderForTesting(const QString& folder);
    // Gives the operators' group the rights the owner has over a tree this process made: 7-Zip
    // restores the modes stored in an archive (0755 folders, 0644 files), which umask 002 does
    // not widen, and another operator could not remove such a tree after a crash. Links and
    // entries of other owners are left alone.
    static void shareWithGroup(const QString& folder);
    // The name of the link or folder beside the executable that moves the application folder.
    static QString stationLinkName() { return QStringLiteral("station"); }
};
