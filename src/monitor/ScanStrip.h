#pragma once

#include <QFrame>
#include <QString>

class ElidedLabel;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class SerialQueue;

// The strip above the device list while scanning is on: the serials waiting in order (scan, then
// plug) or the slots they are bound to and the slot chosen (scan slot, then unit), the answer to
// the last scan, and a field for a serial typed from a damaged label. One line high, and no wider
// than a few characters at least, so the device list keeps its width. Esc clears it.
// Shows the station's serial queue; owned by the main frame's device panel. GUI thread.
class ScanStrip : public QFrame {
    Q_OBJECT
public:
    explicit ScanStrip(SerialQueue& serials, QWidget* parent = nullptr);

    // A scan or a typed serial: the queue's answer shows, and a refusal sounds. True when taken.
    bool submit(const QString& text);
    // Forgets every serial waiting, the chosen slot and the last answer.
    void clearAll();

    // The queue as the strip shows it, whole (the label may end in "…").
    QString waitingText() const;
    QString messageText() const;

signals:
    // A serial or label was refused with this message; nothing was bound.
    void refused(const QString& message);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();
    void submitTyped();
    void showMessage(const QString& text, bool refusal);

    SerialQueue& m_serials;
    QLabel* m_pTitle = nullptr;
    ElidedLabel* m_pWaiting = nullptr;
    ElidedLabel* m_pMessage = nullptr;
    QLineEdit* m_pEntry = nullptr;
    QPushButton* m_pAddButton = nullptr;
};
