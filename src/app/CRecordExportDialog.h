#pragma once

#include <QDateTime>
#include <QDialog>

#include <functional>

class QDateTimeEdit;

// Asks for the time range of File > "Export Records...": from the start of today to now unless
// changed. Created and owned by the main frame's export command for the time it asks.
class CRecordExportDialog : public QDialog {
    Q_OBJECT
public:
    explicit CRecordExportDialog(QWidget* parent = nullptr);

    QDateTime from() const;
    QDateTime to() const;

    // Asks; false when the operator cancelled. Tests answer through the seam instead of a
    // modal loop.
    static bool choose(QWidget* parent, QDateTime* from, QDateTime* to);
    using Answer = std::function<bool(QDateTime*, QDateTime*)>;
    static void setAnswerForTesting(Answer answer);

private:
    QDateTimeEdit* m_pFrom;
    QDateTimeEdit* m_pTo;
};
