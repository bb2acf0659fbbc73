#include "support/TestSupport.h"

#include "core/AppPaths.h"

#include <QFile>
#include <QTest>

RecordingMessageService::RecordingMessageService()
{
    MessageService::install(this);
}

RecordingMessageService::~RecordingMessageService()
{
    MessageService::install(nullptr);
}

MessageAnswer RecordingMessageService::show(const MessageRequest& request)
{
    requests.append(request);
    if (whileOpen)
        whileOpen(request);
    if (request.buttons == MessageButtons::Ok)
        return answers.isEmpty() ? MessageAnswer::Ok : answers.dequeue();
    if (answers.isEmpty()) {
        ++unscripted;
        return MessageAnswer::Cancel;
    }
    return answers.dequeue();
}

QStringList RecordingMessageService::texts() const
{
    QStringList result;
    for (const MessageRequest& request : requests)
        result.append(request.text);
    return result;
}

RecordingFileDialogService::RecordingFileDialogService()
{
    FileDialogService::install(this);
}

RecordingFileDialogService::~RecordingFileDialogService()
{
    FileDialogService::install(nullptr);
}

QString RecordingFileDialogService::openFile(const FileDialogRequest& request)
{
    return next(request);
}

QString RecordingFileDialogService::saveFile(const FileDialogRequest& request)
{
    return next(request);
}

QString RecordingFileDialogService::next(const FileDialogRequest& request)
{
    requests.append(request);
    if (answers.isEmpty()) {
        ++unscripted;
        return QString();
    }
    return answers.dequeue();
}

TestAppFolder::TestAppFolder()
{
    AppPaths::setApplicationFolderForTesting(m_dir.path());
}

TestAppFolder::~TestAppFolder()
{
    AppPaths::setApplicationFolderForTesting(QString());
}

void TestAppFolder::link(const QString& source, const QString& name) const
{
    QFile::link(source, m_dir.filePath(name));
}

void TestAppFolder::linkEngine() const
{
    link(QStringLiteral(TW_BIN_DIR "/libTallowgate.so"), QStringLiteral("libTallowgate.so"));
    link(QStringLiteral(TW_BIN_DIR "/libFerrowind.so"), QStringLiteral("libFerrowind.so"));
}

void TestAppFolder::linkSevenZip() const
{
    link(QStringLiteral(TW_BIN_DIR "/7z"), QStringLiteral("7z"));
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}
