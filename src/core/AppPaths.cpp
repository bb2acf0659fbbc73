#include "core/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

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
    // Only the link the station setup makes counts: a folder that happens to bear the name is
    // part of the application folder, not a station of its own.
    if (!station.isSymLink() || !station.isDir())
        return program;
    // Resolved, so the folder the program reports and compares is the one it writes into.
    const QString target = station.canonicalFilePath();
    return target.isEmpty() ? program : target;
}

QString AppPaths::programFolderFor(const QString& applicationFolder)
{
    if (QDir::cleanPath(applicationFolder) == AppPaths::applicationFolder())
        return programFolder();
    return applicationFolder;
}

void AppPaths::setApplicationFolderForTesting(const QString& folder)
{
    QString cleaned = folder.isEmpty() ? QString() : QDir::cleanPath(folder);
    overrideFolder() = cleaned;
}

void AppPaths::shareWithGroup(const QString& folder)
{
    const auto share = [](const QString& path) {
        const QByteArray name = QFile::encodeName(path);
        struct stat status {};
        if (::lstat(name.constData(), &status) != 0 || S_ISLNK(status.st_mode) || status.st_uid != ::geteuid())
            return;
        // The group gets what the owner has: read, write, and search or execute.
        const mode_t owner = status.st_mode & S_IRWXU;
        ::chmod(name.constData(), (status.st_mode & 07777) | (owner >> 3));
    };
    share(folder);
    QDirIterator entries(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                         QDirIterator::Subdirectories);
    while (entries.hasNext())
        share(entries.next());
}
