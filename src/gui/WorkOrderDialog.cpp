/*
 * Asks for a work order and batch and lets the dialog close with OK only once the request's check
 * has nothing against them. The constructor fills the fields from the request and keeps a copy of
 * the check; OK leads to accept(), which runs that check on the trimmed values. After an accepted
 * exec the caller reads the same values through answer().
 */
#include "gui/WorkOrderDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

WorkOrderDialog::WorkOrderDialog(const WorkOrderRequest& request) : QDialog(request.owner), m_check(request.check)
{
    setObjectName(QStringLiteral("workOrderDialog"));
    setWindowTitle(QStringLiteral("Work Order"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_pWorkOrderEdit = new QLineEdit(request.workOrder, this);
    m_pWorkOrderEdit->setObjectName(QStringLiteral("workOrderEdit"));
    m_pBatchEdit = new QLineEdit(request.batch, this);
    m_pBatchEdit->setObjectName(QStringLiteral("batchEdit"));
    // No length limit on the fields: a scan that is too long is said, never cut short unseen.
    form->addRow(QStringLiteral("Work order:"), m_pWorkOrderEdit);
    form->addRow(QStringLiteral("Batch (optional):"), m_pBatchEdit);
    layout->addLayout(form);
    m_pProblemLabel = new QLabel(this);
    m_pProblemLabel->setObjectName(QStringLiteral("workOrderProblemLabel"));
    m_pProblemLabel->setWordWrap(true);
    m_pProblemLabel->setStyleSheet(QStringLiteral("color: #c00000;"));
    // Hidden until the first refusal; problem() reads this state as "nothing refused yet".
    m_pProblemLabel->hide();
    layout->addWidget(m_pProblemLabel);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("workOrderButtons"));
    connect(buttons, &QDialogButtonBox::accepted, this, &WorkOrderDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &WorkOrderDialog::reject);
    layout->addWidget(buttons);
    // The old value is selected, so typing or scanning replaces it instead of adding to it.
    m_pWorkOrderEdit->selectAll();
    m_pWorkOrderEdit->setFocus();
}

WorkOrderAnswer WorkOrderDialog::answer() const
{
    return {m_pWorkOrderEdit->text().trimmed(), m_pBatchEdit->text().trimmed()};
}

QString WorkOrderDialog::problem() const
{
    // isHidden tells whether the label itself was hidden, so the answer holds even while the
    // dialog is not on screen; isVisible would then be false in both cases.
    return m_pProblemLabel->isHidden() ? QString() : m_pProblemLabel->text();
}

void WorkOrderDialog::accept()
{
    const WorkOrderAnswer typed = answer();
    // Without a check whatever was typed is accepted.
    const QString refused = m_check ? m_check(typed.workOrder, typed.batch) : QString();
    if (refused.isEmpty()) {
        // The base class closes the dialog; an unqualified call would come back here without end.
        QDialog::accept();
        return;
    }
    m_pProblemLabel->setText(refused);
    m_pProblemLabel->show();
    m_pWorkOrderEdit->setFocus();
}
