#pragma once

#include <QObject>
#include <QString>

class QWidget;

// The document: it holds no data. New and Open only make the views run their initial update
// again; Save writes a document file without content. Owned by the application (or by the
// frame when nobody gives it one).
class CTessellwrightDoc : public QObject {
    Q_OBJECT
public:
    explicit CTessellwrightDoc(QObject* parent = nullptr) : QObject(parent) {}

    // The file the document was last opened from or saved to; empty for a new document.
    QString GetPathName() const { return m_strPathName; }

    void OnNewDocument();
    // False, after telling the operator, when the file cannot be read.
    bool OnOpenDocument(const QString& path, QWidget* owner);
    // Save asks for a name only when the document has none; Save As always asks. False when
    // the operator cancels or the file cannot be written (the operator is told).
    bool DoFileSave(QWidget* owner);
    bool DoSaveAs(QWidget* owner);

private:
    bool DoSave(const QString& path, QWidget* owner);

    QString m_strPathName;
};
