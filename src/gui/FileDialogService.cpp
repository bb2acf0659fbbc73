/*
 * Answers file questions with a modal QFileDialog unless another service has been installed.
 * Callers reach the current service through instance(), and askSaveAs builds its request and takes
 * the same way, so an installed service answers it too.
 */
#include "gui/FileDialogService.h"

#include <QFileDialog>

namespace {

class QtFileDialogService : public FileDialogService {
public:
    QString openFile(const FileDialogRequest& request) override
    {
        QFileDialog dialog(request.owner, request.title, request.initialPath, request.filter);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(request.mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
        if (!request.initialPath.isEmpty())
            dialog.selectFile(request.initialPath);
        // An accepted dialog without a selection is reported like a cancelled one, so constFirst
        // below has an element to return.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return dialog.selectedFiles().constFirst();
    }

    QString saveFile(const FileDialogRequest& request) override
    {
        QFileDialog dialog(request.owner, request.title, request.initialPath, request.filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(request.defaultSuffix);
        // Qt asks before overwriting unless told not to, hence the negation.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return dialog.selectedFiles().constFirst();
    }
};

FileDialogService*& installed()
{
    // The one slot that install writes and instance reads. It does not own the service, which must
    // outlive its use here.
    static FileDialogService* service = nullptr;
    return service;
}

} // namespace

FileDialogService& FileDialogService::instance()
{
    static QtFileDialogService real;
    return installed() != nullptr ? *installed() : real;
}

void FileDialogService::install(FileDialogService* service)
{
    installed() = service;
}

QString FileDialogService::askSaveAs(QWidget* owner, const QString& title, const QString& filter, const QString& suffix)
{
    FileDialogRequest request;
    request.owner = owner;
    request.title = title;
    request.filter = filter;
    request.defaultSuffix = suffix;
    request.confirmOverwrite = true;
    return instance().saveFile(request);
}
