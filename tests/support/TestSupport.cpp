/*
 * Answers the program's message boxes and file dialogs from a script and points the program at a
 * temporary folder, so tests run without a user. Each recorder installs itself when built and
 * uninstalls when destroyed; in between, requests are logged beside a flag telling whether an
 * answer was waiting. Its destructor reports entries that had no answer and were not read, so it
 * has to run while the test function is still active to fail that test.
 */
#include "support/TestSupport.h"

#include "core/AppPaths.h"

#include <QFile>
#include <QTest>

RecordingMessageService::RecordingMessageService()
{
    MessageService::install(this);
}

namespace {

// Fails the running test with what nobody scripted or read; outside a test function there is
// nothing to fail, and a test that failed already says why.
void failUnexpected(const char* what, const QStringList& unexpected)
{
    if (unexpected.isEmpty())
        return;
    const QByteArray text =
        QByteArray(what) + " nobody scripted or expected:\n  " + unexpected.join(QStringLiteral("\n  ")).toUtf8();
    if (QTest::currentTestFunction() != nullptr && !QTest::currentTestFailed())
        QTest::qFail(text.constData(), __FILE__, __LINE__);
    else if (QTest::currentTestFunction() == nullptr)
        qCritical("%s", text.constData());
}

} // namespace

RecordingMessageService::~RecordingMessageService()
{
    MessageService::install(nullptr);
    QStringList unexpected;
    // Entries below m_nSeen were read by the test: with three boxes and m_nSeen at 2, only the
    // third is examined.
    for (qsizetype i = m_nSeen; i < m_requests.size(); ++i) {
        if (!m_scripted.at(i))
            unexpected.append(m_requests.at(i).caption + QStringLiteral(": ") + m_requests.at(i).text);
    }
    failUnexpected("message boxes", unexpected);
}

MessageAnswer RecordingMessageService::show(const MessageRequest& request)
{
    m_requests.append(request);
    // Noted before whileOpen runs: an answer queued from inside the callback is still used below,
    // but this box stays marked as unscripted.
    m_scripted.append(!answers.isEmpty());
    if (whileOpen)
        whileOpen(request);
    // A waiting answer goes to an OK box too, so a script has to count such boxes in its order.
    if (request.buttons == MessageButtons::Ok)
        return answers.isEmpty() ? MessageAnswer::Ok : answers.dequeue();
    if (answers.isEmpty()) {
        ++unscripted;
        return MessageAnswer::Cancel;
    }
    return answers.dequeue();
}

const QList<MessageRequest>& RecordingMessageService::requests()
{
    // The returned list is live; a box added after this call stays unread until the next call.
    m_nSeen = m_requests.size();
    return m_requests;
}

QStringList RecordingMessageService::texts()
{
    QStringList result;
    for (const MessageRequest& request : requests())
        result.append(request.text);
    return result;
}

void RecordingMessageService::clearRequests()
{
    // Both lists share their indexes and m_nSeen counts into them, so the three are reset
    // together.
    m_requests.clear();
    m_scripted.clear();
    m_nSeen = 0;
}

RecordingFileDialogService::RecordingFileDialogService()
{
    FileDialogService::install(this);
}

RecordingFileDialogService::~RecordingFileDialogService()
{
    FileDialogService::install(nullptr);
    QStringList unexpected;
    for (qsizetype i = m_nSeen; i < m_requests.size(); ++i) {
        if (!m_scripted.at(i))
            unexpected.append(m_requests.at(i).title);
    }
    failUnexpected("file dialogs", unexpected);
}

const QList<FileDialogRequest>& RecordingFileDialogService::requests()
{
    m_nSeen = m_requests.size();
    return m_requests;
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
    m_requests.append(request);
    m_scripted.append(!answers.isEmpty());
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
    // Runs before m_dir is destroyed, so the setting changes before the folder is deleted.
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
    // A failed check returns from this function only; the caller carries on, with the test already
    // marked as failed.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}
