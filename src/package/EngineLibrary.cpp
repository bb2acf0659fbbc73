#include "package/EngineLibrary.h"

#include <QDir>
#include <QFileInfo>

EngineLibrary::EngineLibrary(QString fileName) : m_fileName(std::move(fileName)) {}

EngineLibrary::~EngineLibrary()
{
    unload();
}

bool EngineLibrary::load(const QString& applicationFolder)
{
    if (m_library.isLoaded())
        return true;
    // QLibrary given a bare name ignores the executable's run path, so the folder is asked
    // explicitly before the system's search.
    const QString besideUs = QDir(applicationFolder).filePath(m_fileName);
    if (QFileInfo::exists(besideUs)) {
        m_library.setFileName(besideUs);
        if (m_library.load())
            return true;
    }
    m_library.setFileName(m_fileName);
    return m_library.load();
}

void EngineLibrary::unload()
{
    if (m_library.isLoaded())
        m_library.unload();
}

QString EngineLibrary::loadFailedMessage() const
{
    return QStringLiteral("LoadLibrary for %1 failed").arg(m_fileName);
}

QString EngineLibrary::missingExportMessage(const char* exportName)
{
    return QStringLiteral("GetProcAddress for %1 failed").arg(QLatin1String(exportName));
}
