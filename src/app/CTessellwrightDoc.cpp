#include "app/CTessellwrightDoc.h"

#include "gui/FileDialogService.h"
#include "gui/MessageService.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

void CTessellwrightDoc::OnNewDocument()
{
    m_strPathName.clear();
}

bool CTessellwrightDoc::OnOpenDocument(const QString& path, QWidget* owner)
{
    // Nothing is read, but a file that cannot be opened is still no document.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        MessageService::tell(owner, OperatorMessages::message(MessageId::OpenDocumentFailed));
        return false;
    }
    m_strPathName = QFileInfo(path).absoluteFilePath();
    return true;
}

bool CTessellwrightDoc::DoFileSave(QWidget* owner)
{
    return m_strPathName.isEmpty() ? DoSaveAs(owner) : DoSave(m_strPathName, owner);
}

bool CTessellwrightDoc::DoSaveAs(QWidget* owner)
{
    FileDialogRequest request;
    request.owner = owner;
    request.title = QStringLiteral("Save As");
    request.initialPath = m_strPathName.isEmpty() ? QStringLiteral("Tessellwright") : m_strPathName;
    request.confirmOverwrite = true;
    const QString path = FileDialogService::instance().saveFile(request);
    if (path.isEmpty())
        return false;
    return DoSave(path, owner);
}

bool CTessellwrightDoc::DoSave(const QString& path, QWidget* owner)
{
    // The document has no content: saving leaves an empty file, written whole or not at all.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.commit()) {
        MessageService::tell(owner, OperatorMessages::message(MessageId::SaveDocumentFailed));
        return false;
    }
    m_strPathName = QFileInfo(path).absoluteFilePath();
    return true;
}
