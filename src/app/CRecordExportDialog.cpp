/*
 * Asks the operator for the time span of a record export. Callers go through choose(), which
 * passes the question to the function given to setAnswerForTesting if there is one, and otherwise
 * runs the dialog modally. The edits start out at the beginning of today and the present moment.
 */
#include "app/CRecordExportDialog.h"

#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFormLayout>

namespace {
CRecordExportDialog::Answer& testAnswer()
{
    static CRecordExportDialog::Answer answer;
    return answer;
}
} // namespace

CRecordExportDialog::CRecordExportDialog(QWidget* parent)
    : QDialog(parent), m_pFrom(new QDateTimeEdit(QDate::currentDate().startOfDay(), this)),
      m_pTo(new QDateTimeEdit(QDateTime::currentDateTime(), this))
{
    setObjectName(QStringLiteral("recordExportDialog"));
    setWindowTitle(QStringLiteral("Export Records"));
    m_pFrom->setObjectName(QStringLiteral("fromDateTimeEdit"));
    m_pTo->setObjectName(QStringLiteral("toDateTimeEdit"));
    for (QDateTimeEdit* edit : {m_pFrom, m_pTo}) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("exportButtonBox"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QFormLayout(this);
    layout->addRow(QStringLiteral("From:"), m_pFrom);
    layout->addRow(QStringLiteral("To:"), m_pTo);
    layout->addRow(buttons);
}

QDateTime CRecordExportDialog::from() const
{
    return m_pFrom->dateTime();
}

QDateTime CRecordExportDialog::to() const
{
    return m_pTo->dateTime();
}

// Returns false on Cancel and leaves both outputs as they were; they are written only after OK, so
// both pointers must be valid.
bool CRecordExportDialog::choose(QWidget* parent, QDateTime* from, QDateTime* to)
{
    if (testAnswer())
        return testAnswer()(from, to);
    CRecordExportDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *from = dialog.from();
    *to = dialog.to();
    return true;
}

void CRecordExportDialog::setAnswerForTesting(Answer answer)
{
    // The answer lives in a function-local static and so stays in force for later calls of
    // choose() until it is replaced.
    testAnswer() = std::move(answer);
}
