#pragma once

#include <QString>

class QWidget;

struct FileDialogRequest {
    QWidget* owner = nullptr;
    QString title;
    QString initialPath;
    // Qt's filter form: "Download package (*.zip);;Download package(*.rar)".
    QString filter;
    QString defaultSuffix;
    bool mustExist = false;
    bool confirmOverwrite = false;
};

// Every file dialog of the program goes through here, so tests can answer without a modal loop.
// An empty answer means the operator cancelled.
class FileDialogService {
public:
    virtual ~FileDialogService() = default;
    virtual QString openFile(const FileDialogRequest& request) = 0;
    virtual QString saveFile(const FileDialogRequest& request) = 0;

    static FileDialogService& instance();
    // A new file to write one kind of file to ("CSV file (*.csv)", "csv"), asking before an
    // existing one is replaced.
    static QString askSaveAs(QWidget* owner, const QString& title, const QString& filter, const QString& suffix);
    // nullptr puts the real dialogs back.
    static void install(FileDialogService* service);
};
