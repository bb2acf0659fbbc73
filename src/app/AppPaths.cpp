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

QString AppPaths::applicationFolder()
{
    if (!overrideFolder().isEmpty())
        return overrideFolder();
    return QFileInfo(QCoreApplication::applicationFilePath()).absolutePath();
}

void AppPaths::setApplicationFolderForTesting(const QString& folder)
{
    QString cleaned = folder.isEmpty() ? QString() : QDir::cleanPath(folder);
    overrideFolder() = cleaned;
}
