#pragma once

// Shared by every test: recorders that stand in for message boxes and file dialogs (no test
// ever waits on a modal dialog), and a temporary application folder.

#include "gui/FileDialogService.h"
#include "gui/MessageService.h"

#include <QList>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

// Answers OK-only boxes with OK at once; a box with a choice takes the next scripted answer, or,
// when nobody scripted one, is recorded as unscripted and answered with Cancel.
// A box is expected when it took a scripted answer or the test has read it since (requests(),
// texts()); any other box fails the running test when the recorder goes, so a box that nobody
// looked for cannot pass unnoticed.
class RecordingMessageService : public MessageService {
public:
    RecordingMessageService();
    ~RecordingMessageService() override;

    MessageAnswer show(const MessageRequest& request) override;

    // Every box so far, in order; reading them marks them expected.
    const QList<MessageRequest>& requests();
    QStringList texts();
    // Forgets the boxes so far as expected ones.
    void clearRequests();

    QQueue<MessageAnswer> answers;
    int unscripted = 0;
    // Runs while a box is "open", as a modal box's own event loop would.
    std::function<void(const MessageRequest&)> whileOpen;

private:
    QList<MessageRequest> m_requests;
    // Per box: it took a scripted answer.
    QList<bool> m_scripted;
    qsizetype m_nSeen = 0;
};

// Takes scripted answers in order; an unscripted dialog is recorded and cancelled. As with the
// boxes, a dialog that took no scripted answer and that the test never read (requests()) fails
// the running test when the recorder goes.
class RecordingFileDialogService : public FileDialogService {
public:
    RecordingFileDialogService();
    ~RecordingFileDialogService() override;

    QString openFile(const FileDialogRequest& request) override;
    QString saveFile(const FileDialogRequest& request) override;

    // Every dialog so far, in order; reading them marks them expected.
    const QList<FileDialogRequest>& requests();

    QQueue<QString> answers;
    int unscripted = 0;

private:
    QString next(const FileDialogRequest& request);

    QList<FileDialogRequest> m_requests;
    // Per dialog: it took a scripted answer.
    QList<bool> m_scripted;
    qsizetype m_nSeen = 0;
};

// A fresh application folder for one test; the program looks for its settings, log, engine
// libraries and 7-Zip here while the object lives.
class TestAppFolder {
public:
    TestAppFolder();
    ~TestAppFolder();

    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }
    // Links the built engine libraries and the 7z link into the folder.
    void linkEngine() const;
    void linkSevenZip() const;
    void link(const QString& source, const QString& name) const;

private:
    QTemporaryDir m_dir;
};

// Reads a whole file, empty when it is missing.
QByteArray readAll(const QString& path);
// Writes the bytes as the whole file; a failure fails the calling test.
void writeFile(const QString& path, const QByteArray& bytes);
