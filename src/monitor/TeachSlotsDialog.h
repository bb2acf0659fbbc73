#pragma once

#include "session/SlotTeacher.h"

#include <QDialog>

#include <memory>

class DeviceBoard;
class QLabel;
class QPushButton;
class QSpinBox;
struct DeviceStatusRecord;

// Tools > "Teach Slots...": walks the engineer through the slots during a run, one device at a
// time, with the teacher's words in large type, and writes the taught map as the port lists on
// Finish. Not modal: the run goes on beside it. Owned by the main frame, which opens it only
// during a run and under a map that is not locked.
class TeachSlotsDialog : public QDialog {
    Q_OBJECT
public:
    TeachSlotsDialog(DeviceBoard& board, int slotCount, QWidget* parent = nullptr);
    ~TeachSlotsDialog() override;

    const SlotTeacher& Teacher() const { return *m_pTeacher; }
    // Writes what was taught as the port lists and numbers the board by them.
    void Finish();

private:
    void Restart(int slotCount);
    void OnReported(int deviceNumber, const DeviceStatusRecord& record);
    void ShowMessage();

    DeviceBoard& m_board;
    std::unique_ptr<SlotTeacher> m_pTeacher;
    QSpinBox* m_pCount = nullptr;
    QLabel* m_pMessage = nullptr;
    QLabel* m_pProgress = nullptr;
    QPushButton* m_pRedo = nullptr;
    QPushButton* m_pSkip = nullptr;
    QPushButton* m_pFinish = nullptr;
};
