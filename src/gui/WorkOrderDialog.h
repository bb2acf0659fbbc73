#pragma once

#include "gui/WorkOrderRequest.h"

#include <QDialog>

class QLabel;
class QLineEdit;

// The small dialog that asks for the work order and its optional batch. OK keeps the dialog open
// with the reason shown while the request's check refuses what was typed, so nothing typed is
// lost. Made and run by the work-order prompt.
class WorkOrderDialog : public QDialog {
    Q_OBJECT
public:
    explicit WorkOrderDialog(const WorkOrderRequest& request);

    // The values as typed, trimmed.
    WorkOrderAnswer answer() const;
    // What the dialog says about the values last refused; empty while none was.
    QString problem() const;

    void accept() override;

private:
    std::function<QString(const QString&, const QString&)> m_check;
    QLineEdit* m_pWorkOrderEdit = nullptr;
    QLineEdit* m_pBatchEdit = nullptr;
    QLabel* m_pProblemLabel = nullptr;
};
