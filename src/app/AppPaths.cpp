/*
 * Finds the folder the program keeps its files in: the executable's own folder, or the resolved
 * target of a station link inside it when that is a directory.
 */
#include "app/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {
QString& overrideFolder()
{
    static QString folder;
    return folder;
}
} // namespace

QString AppPaths::programFolder()
{
    if (!overrideFolder().isEmpty())
        return overrideFolder();
    return QFileInfo(QCoreApplication::applicationFilePath()).absolutePath();
}

QString AppPaths::applicationFolder()
{
    const QString program = programFolder();
    const QFileInfo station(QDir(program).filePath(stationLinkName()));
    if (!station.isDir())
        return program;
    // Resolved, so the folder the program reports and compares is the one it writes into.
    const QString target = station.canonicalFilePath();
    // Empty when the folder vanished after the check above.
    return target.isEmpty() ? program : target;
}

// The way back: the resolved folder gives the program's folder again, any other comes back
// unchanged.
QString AppPaths::programFolderFor(const QString& applicationFolder)
{
    if (QDir::cleanPath(applicationFolder) == AppPaths::applicationFolder())
        return programFolder();
    return applicationFolder;
}

void AppPaths::setApplicationFolderForTesting(const QString& folder)
{
    // This replaces the executable's folder, so a station link inside it is still followed.
    QString cleaned = folder.isEmpty() ? QString() : QDir::cleanPath(folder);
    overrideFolder() = cleaned;
}
