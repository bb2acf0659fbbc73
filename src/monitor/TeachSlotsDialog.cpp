/*
 * Runs a teaching session in a modeless window: device reports from the board go to a SlotTeacher,
 * whose message and count are then shown again. Redo, Skip and a changed slot count act on the
 * same teacher, and each ends in ShowMessage so that labels and buttons match its state. Nothing
 * reaches the board's settings until Finish; Cancel closes the dialog and drops what was taught.
 */
#include "monitor/TeachSlotsDialog.h"

#include "engine/DeviceReportRules.h"
#include "session/DeviceBoard.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {
constexpr int kMostSlots = 256;
} // namespace

TeachSlotsDialog::TeachSlotsDialog(DeviceBoard& board, int slotCount, QWidget* parent) : QDialog(parent), m_board(board)
{
    setObjectName(QStringLiteral("teachSlotsDialog"));
    setWindowTitle(QStringLiteral("Teach Slots"));
    setModal(false);
    // Finish and Cancel both end the dialog through QDialog, which then deletes it, so no pointer
    // to it may be used after that.
    setAttribute(Qt::WA_DeleteOnClose);

    m_pCount = new QSpinBox(this);
    m_pCount->setObjectName(QStringLiteral("slotCountSpinBox"));
    m_pCount->setRange(1, kMostSlots);
    // The count is forced into the box's range: 0 becomes 1 and 300 becomes 256.
    m_pCount->setValue(std::clamp(slotCount, 1, kMostSlots));
    m_pMessage = new QLabel(this);
    m_pMessage->setObjectName(QStringLiteral("teachMessageLabel"));
    m_pMessage->setWordWrap(true);
    m_pMessage->setMinimumWidth(480);
    QFont large = m_pMessage->font();
    large.setPixelSize(28);
    large.setBold(true);
    m_pMessage->setFont(large);
    m_pProgress = new QLabel(this);
    m_pProgress->setObjectName(QStringLiteral("teachProgressLabel"));

    auto* buttons = new QDialogButtonBox(this);
    m_pRedo = buttons->addButton(QStringLiteral("Redo"), QDialogButtonBox::ActionRole);
    m_pRedo->setObjectName(QStringLiteral("teachRedoButton"));
    m_pSkip = buttons->addButton(QStringLiteral("Skip"), QDialogButtonBox::ActionRole);
    m_pSkip->setObjectName(QStringLiteral("teachSkipButton"));
    m_pFinish = buttons->addButton(QStringLiteral("Finish"), QDialogButtonBox::AcceptRole);
    m_pFinish->setObjectName(QStringLiteral("teachFinishButton"));
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName(QStringLiteral("teachCancelButton"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Slots:"), m_pCount);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_pMessage);
    layout->addWidget(m_pProgress);
    layout->addWidget(buttons);

    // Connected after setValue, so the starting value does not trigger a Restart of its own.
    connect(m_pCount, &QSpinBox::valueChanged, this, &TeachSlotsDialog::Restart);
    connect(m_pRedo, &QPushButton::clicked, this, [this] {
        m_pTeacher->redo();
        ShowMessage();
    });
    connect(m_pSkip, &QPushButton::clicked, this, [this] {
        m_pTeacher->skip();
        ShowMessage();
    });
    connect(m_pFinish, &QPushButton::clicked, this, &TeachSlotsDialog::Finish);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(&m_board, &DeviceBoard::deviceReported, this, &TeachSlotsDialog::OnReported);
    // Creates the first teacher, which the slots above dereference unchecked. It comes last
    // because ShowMessage needs the labels and buttons.
    Restart(m_pCount->value());
}

TeachSlotsDialog::~TeachSlotsDialog() = default;

void TeachSlotsDialog::Restart(int slotCount)
{
    // A new count replaces the teacher, so slots taught so far are lost.
    m_pTeacher = std::make_unique<SlotTeacher>(slotCount);
    ShowMessage();
}

void TeachSlotsDialog::OnReported(int, const DeviceStatusRecord& record)
{
    if (DeviceReportRules::stepFor(record.state) != DeviceReportRules::Step::Connection)
        return;
    // An ignored report leaves the text as it stands.
    if (m_pTeacher->onConnection(record.stage, DeviceReportRules::addressText(record)) != SlotTeacher::Outcome::Ignored)
        ShowMessage();
}

void TeachSlotsDialog::ShowMessage()
{
    m_pMessage->setText(m_pTeacher->message());
    m_pProgress->setText(
        QStringLiteral("Taught: %1 of %2").arg(m_pTeacher->taughtCount()).arg(m_pTeacher->slotCount()));
    m_pSkip->setEnabled(!m_pTeacher->done());
    // Finish stays enabled before the teacher is done, so a partial map can be written; once done,
    // it becomes the button that Enter presses.
    m_pFinish->setDefault(m_pTeacher->done());
}

void TeachSlotsDialog::Finish()
{
    m_pTeacher->writePortLists(m_board.settings());
    // The rows follow the new map at once: each slot's row waits under its number, and the
    // devices on the hub find theirs with their next report.
    m_board.clear();
    m_board.applyPortLists();
    accept();
}
