#pragma once

#include <QDialog>

class QListWidget;

// The one box that lists the burning-flash errors as they arrive, newest last. It is not modal
// and sits beside the main window rather than over the device list, so Stop (button and F5)
// stays in reach while a run destroys units; closing it empties it. Owned by the device list
// view, a tool window of the main window.
class FlashErrorBox : public QDialog {
    Q_OBJECT
public:
    // The box keeps the newest errors only; the log has them all.
    static constexpr int kMaxErrors = 1000;

    explicit FlashErrorBox(QWidget* owner);

    // Appends one error's text and shows the box without taking the focus from the main window.
    void AddError(const QString& text);
    QStringList Errors() const;

    // OK or the close button: the errors are read, the next one opens an empty box.
    void done(int result) override;

private:
    void PlaceBesideOwner();

    QListWidget* m_pList;
};
