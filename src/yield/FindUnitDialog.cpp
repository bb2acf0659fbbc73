/*
 * Looks up a unit by serial or device ID and shows its attempts in a table, with the lines of the
 * selected attempt in a list below. find passes the request to the reader, whose found signal
 * brings the result to onFound. That stores the attempts, fills the table and selects the last
 * row, and the selection change makes showLines fill the list. m_attempts and the table rows share
 * one index, so both must be replaced together and the table must not be reordered on its own.
 */
#include "yield/FindUnitDialog.h"

#include "core/OperatorMessages.h"
#include "yield/UnitTraceReader.h"
#include "yield/YieldTexts.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The order must match the texts rowTexts returns, and onFound refers to the package column by its
// index, 9.
const QStringList kColumns{QStringLiteral("Attempt"),
                           QStringLiteral("Station"),
                           QStringLiteral("Slot"),
                           QStringLiteral("Boot-ROM address"),
                           QStringLiteral("Boot-loader address"),
                           QStringLiteral("Started"),
                           QStringLiteral("Finished"),
                           QStringLiteral("Result"),
                           QStringLiteral("Cause"),
                           QStringLiteral("Package SHA-256"),
                           QStringLiteral("Operator"),
                           QStringLiteral("Work order")};

} // namespace

FindUnitDialog::FindUnitDialog(YieldSourceOptions source, std::function<bool()> chinese, QWidget* parent)
    : QDialog(parent), m_chinese(std::move(chinese))
{
    setObjectName(QStringLiteral("findUnitDialog"));
    setWindowTitle(QStringLiteral("Find Unit"));
    // Non-modal, so the rest of the program stays usable while the dialog is open.
    setModal(false);
    resize(900, 480);
    // Connected before any request can be made, so no result is missed. The dialog is the reader's
    // parent and deletes it.
    m_pReader = new UnitTraceReader(std::move(source), this);
    connect(m_pReader, &UnitTraceReader::found, this, &FindUnitDialog::onFound);

    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Serial or device ID:"), this));
    m_pIdentityEdit = new QLineEdit(this);
    m_pIdentityEdit->setObjectName(QStringLiteral("findUnitEdit"));
    row->addWidget(m_pIdentityEdit, 1);
    m_pFindButton = new QPushButton(QStringLiteral("Find"), this);
    m_pFindButton->setObjectName(QStringLiteral("findUnitButton"));
    m_pFindButton->setDefault(true);
    row->addWidget(m_pFindButton);
    layout->addLayout(row);
    m_pStatusLabel = new QLabel(this);
    m_pStatusLabel->setObjectName(QStringLiteral("findUnitStatusLabel"));
    m_pStatusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_pStatusLabel->setWordWrap(true);
    layout->addWidget(m_pStatusLabel);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    m_pAttempts = new QTableWidget(0, int(kColumns.size()), splitter);
    m_pAttempts->setObjectName(QStringLiteral("findUnitAttemptsTable"));
    m_pAttempts->setHorizontalHeaderLabels(kColumns);
    m_pAttempts->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pAttempts->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pAttempts->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pAttempts->verticalHeader()->hide();
    m_pLines = new QListWidget(splitter);
    m_pLines->setObjectName(QStringLiteral("findUnitLinesList"));
    splitter->addWidget(m_pAttempts);
    splitter->addWidget(m_pLines);
    layout->addWidget(splitter, 1);

    connect(m_pFindButton, &QPushButton::clicked, this, [this] { find(m_pIdentityEdit->text()); });
    connect(m_pIdentityEdit, &QLineEdit::returnPressed, m_pFindButton, &QPushButton::click);
    // Covers selection by the operator as well as the selectRow call in onFound, so the list needs
    // no separate filling there.
    connect(m_pAttempts, &QTableWidget::itemSelectionChanged, this, &FindUnitDialog::showLines);
}

FindUnitDialog::~FindUnitDialog() = default;

// Serves both the button and callers that pass an identity themselves, which is why the text is
// copied into the edit when it differs. Blank input ends here, leaving the status and the previous
// result as they were. The reader gets the trimmed text, while the edit keeps it as given.
void FindUnitDialog::find(const QString& identity)
{
    const QString wanted = identity.trimmed();
    if (m_pIdentityEdit->text() != identity)
        m_pIdentityEdit->setText(identity);
    if (wanted.isEmpty())
        return;
    m_pStatusLabel->setText(OperatorMessages::text(MessageId::UnitSearching, {wanted}, m_chinese()));
    m_pReader->request(wanted);
}

QString FindUnitDialog::statusText() const
{
    return m_pStatusLabel->text();
}

// Gives one text per entry of kColumns, in the same order. An attempt without a station name shows
// its station ID, and one without a result shows "open". The package hash is cut to its first 12
// characters; onFound puts the whole value in the tool tip.
QStringList FindUnitDialog::rowTexts(const UnitTrace::Attempt& attempt)
{
    return {QString::number(attempt.attempt),
            attempt.station.isEmpty() ? attempt.stationId : attempt.station,
            QString::number(attempt.slot),
            attempt.bootRomAddress,
            attempt.bootLoaderAddress,
            YieldTexts::timeText(attempt.started),
            YieldTexts::timeText(attempt.finished),
            attempt.result.isEmpty() ? QStringLiteral("open") : attempt.result,
            attempt.cause,
            attempt.packageSha256.left(12),
            attempt.operatorName,
            attempt.workOrder};
}

// A negative code means there is none to show and is left out. A code of 26 appears as " 0x1a"
// after the kind.
QString FindUnitDialog::lineText(const YieldUnitLine& line)
{
    QString entry = YieldTexts::timeText(line.at) + QStringLiteral("  ") + line.kind;
    if (line.code >= 0)
        entry += QStringLiteral(" 0x") + QString::number(line.code, 16);
    return entry + QStringLiteral("  ") + line.message;
}

// An error is tested first, because a failed lookup may also hold no attempts and must not be
// reported as a unit that was not found. In both of those cases the table and the list stay empty.
void FindUnitDialog::onFound(const UnitTrace::Lookup& lookup)
{
    const bool chinese = m_chinese();
    // Stored before the table is touched, since changing the selection calls showLines, which
    // reads m_attempts.
    m_attempts = lookup.attempts;
    m_pLines->clear();
    m_pAttempts->setRowCount(0);
    if (!lookup.error.isEmpty()) {
        m_pStatusLabel->setText(OperatorMessages::text(MessageId::UnitRecordUnread, {lookup.error}, chinese));
    } else if (m_attempts.isEmpty()) {
        m_pStatusLabel->setText(OperatorMessages::text(MessageId::UnitNotFound, {lookup.identity}, chinese));
    } else {
        m_pStatusLabel->setText(OperatorMessages::text(MessageId::UnitAttemptsFound,
                                                       {lookup.identity, QString::number(m_attempts.size())}, chinese));
        m_pAttempts->setRowCount(int(m_attempts.size()));
        for (int row = 0; row < m_attempts.size(); ++row) {
            const UnitTrace::Attempt& attempt = m_attempts.at(row).attempt;
            const QStringList texts = rowTexts(attempt);
            for (int column = 0; column < texts.size(); ++column) {
                auto* item = new QTableWidgetItem(texts.at(column));
                if (column == 9)
                    item->setToolTip(attempt.packageSha256);
                m_pAttempts->setItem(row, column, item);
            }
        }
        m_pAttempts->resizeColumnsToContents();
        // The newest attempt is the one the operator asks about most.
        m_pAttempts->selectRow(int(m_attempts.size()) - 1);
    }
    // Emitted for all three outcomes, after the status, table and list are complete.
    emit shown();
}

// Clears first, so losing the selection also empties the list. With whole rows selected, the first
// selected item is enough to give the row.
void FindUnitDialog::showLines()
{
    m_pLines->clear();
    const QList<QTableWidgetItem*> selected = m_pAttempts->selectedItems();
    if (selected.isEmpty())
        return;
    const int row = selected.constFirst()->row();
    // The row is used as an index into m_attempts, so it is checked against that list rather than
    // against the table.
    if (row < 0 || row >= m_attempts.size())
        return;
    for (const YieldUnitLine& line : m_attempts.at(row).lines)
        m_pLines->addItem(lineText(line));
}
