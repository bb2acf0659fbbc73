#pragma once

#include "core/AppPaths.h"
#include "gui/MessageService.h"

#include <QDir>
#include <QFile>
#include <QLatin1String>
#include <QTemporaryDir>

// A station folder of the benchmark's own, made the application folder and the working directory,
// so settings, log and statistics land there and not beside the build; the engine libraries are
// linked into it. Every message box is answered at once while it lives: a benchmark never waits
// on a dialog. Create one before the main frame and keep it until the frame is gone.
class BenchFolder {
public:
    BenchFolder()
    {
        for (const char* library : {"libTallowgate.so", "libFerrowind.so"})
            QFile::link(QStringLiteral(TW_BIN_DIR "/") + QLatin1String(library),
                        m_folder.filePath(QLatin1String(library)));
        AppPaths::setApplicationFolderForTesting(m_folder.path());
        QDir::setCurrent(m_folder.path());
        MessageService::install(&m_messages);
    }
    ~BenchFolder() { MessageService::install(nullptr); }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;

    QString path() const { return m_folder.path(); }
    QString filePath(const QString& name) const { return m_folder.filePath(name); }

private:
    class SilentMessages : public MessageService {
    public:
        MessageAnswer show(const MessageRequest&) override { return MessageAnswer::Ok; }
    };

    QTemporaryDir m_folder;
    SilentMessages m_messages;
};
