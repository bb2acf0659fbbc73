#pragma once

#include <QString>
#include <QStringList>

// Lists every file below an unpacked package folder, reading the names as the file system holds
// them (Qt's directory listing silently drops names that are not valid UTF-8). A tree that holds
// anything a package has no business holding is refused instead of being listed in part.
class PackageTree {
public:
    enum class Status {
        Ok,
        // The folder itself cannot be listed.
        CannotList,
        // A link, a device, a pipe or a socket: only plain files and folders are accepted.
        NotPlainFile,
        // An entry whose real path is not below the folder.
        OutsideFolder,
        // A name that is not valid UTF-8.
        BadName,
    };

    struct Listing {
        Status status = Status::Ok;
        // Full paths of the files, depth first: a sub-folder is listed completely where it is met.
        QStringList files;
        // The entry that refused the tree; invalid bytes of a bad name show as U+FFFD.
        QString offender;
    };

    // Each folder's entries are taken in the byte order of their names, so the same package
    // always gives the same list whatever order the file system keeps. A sub-folder that cannot
    // be listed is passed over.
    static Listing list(const QString& folder);

    // What the operator is told when a listing refuses the package; empty for Ok and CannotList.
    static QString refusalMessage(const Listing& listing);
};
