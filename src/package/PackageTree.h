#pragma once

#include "core/OperatorMessages.h"

#include <QString>
#include <QStringList>

#include <functional>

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
        // A folder that changed into another one between being met and being listed.
        OutsideFolder,
        // A name that is not valid UTF-8.
        BadName,
        // The keep-going check answered false: the walk was given up.
        Cancelled,
    };

    struct Listing {
        Status status = Status::Ok;
        // Full paths of the files, depth first: a sub-folder is listed completely where it is met.
        QStringList files;
        // The entry that refused the tree; invalid bytes of a bad name show as U+FFFD.
        QString offender;
    };

    // Asked now and then during a walk; false gives the walk up.
    using KeepGoing = std::function<bool()>;

    // Each folder's entries are taken in the byte order of their names, so the same package
    // always gives the same list whatever order the file system keeps. A sub-folder that cannot
    // be listed is passed over. The work is linear in the entries: no path is resolved again
    // entry by entry, so a package nested a thousand folders deep lists as fast as a flat one.
    static Listing list(const QString& folder, const KeepGoing& keepGoing = {});

    // What the operator is told when a listing refuses the package; empty for Ok, CannotList and
    // Cancelled.
    static OperatorMessage refusal(const Listing& listing);
    static QString refusalMessage(const Listing& listing);
};
