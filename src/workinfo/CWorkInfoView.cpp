/*
 * Fills a two-column table with the user, station, product, run totals and platform information,
 * and places up to two labels under it. OnInitialUpdate creates the grid; before that and after
 * OnDestroy it is null, and the event handlers then leave the table alone. Counts and file paths
 * arrive as custom events, which customEvent hands to OnTotals and OnPlatformInfo. m_nNextRow
 * marks the end of the platform rows, so that a new file can clear what the previous one wrote.
 * LayOut shares the height between table and labels, and runs again whenever a label or the size
 * changes.
 */
#include "workinfo/CWorkInfoView.h"

#include "core/ProfileFile.h"
#include "core/WorkInfoRules.h"
#include "session/Station.h"
#include "workinfo/CGridCtrl.h"
#include "workinfo/PlatformInfoFile.h"
#include "workinfo/WorkInfoEvents.h"

#include <QFontMetrics>
#include <QLabel>
#include <QStyle>

#include <algorithm>

namespace {

// Also the colour of the area outside the cells, so unused space blends in with the table. The
// header colour is shared with the two labels below it.
const QColor kCellBackground(141, 130, 215);
const QColor kHeaderBackground(100, 233, 100);

QFont tableFont()
{
    QFont font;
    // The face the operators know; where it is missing a CJK face keeps the Chinese texts legible.
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("Noto Serif CJK SC"),
                      QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Micro Hei"),
                      QStringLiteral("WenQuanYi Zen Hei")});
    // Sized in pixels, the unit that the row heights and column widths here are given in.
    font.setPixelSize(14);
    return font;
}

} // namespace

// Both labels exist from here on, while the grid waits for OnInitialUpdate. SetWorkOrder and
// SetPackageFingerprint can therefore be called before the table is built.
CWorkInfoView::CWorkInfoView(Station& station, QWidget* parent)
    : QWidget(parent), m_station(station), m_nNextRow(WorkInfoRules::kFirstInfoRow)
{
    setObjectName(QStringLiteral("workInfoView"));
    // Below the table rather than a row of it: rows 0 to 6 keep their meanings and the
    // platform information keeps starting at row 7.
    m_pFingerprintLabel = new QLabel(this);
    m_pFingerprintLabel->setObjectName(QStringLiteral("packageFingerprintLabel"));
    m_pFingerprintLabel->setAlignment(Qt::AlignCenter);
    // Without this the label would not paint the Window colour that SetUpGrid puts in its palette.
    m_pFingerprintLabel->setAutoFillBackground(true);
    m_pFingerprintLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_pFingerprintLabel->hide();
    m_pWorkOrderLabel = new QLabel(this);
    m_pWorkOrderLabel->setObjectName(QStringLiteral("workOrderLabel"));
    m_pWorkOrderLabel->setAlignment(Qt::AlignCenter);
    m_pWorkOrderLabel->setAutoFillBackground(true);
    m_pWorkOrderLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_pWorkOrderLabel->hide();
}

// The visibility must be set before LayOut runs, because LayOut gives room and text only to labels
// that are not hidden. The tool tip keeps the whole text when the label shows it shortened.
void CWorkInfoView::SetWorkOrder(const QString& workOrder, const QString& batch)
{
    m_strWorkOrder = workOrder;
    m_strBatch = batch;
    const QString text = GetWorkOrderText();
    m_pWorkOrderLabel->setToolTip(text);
    m_pWorkOrderLabel->setVisible(!text.isEmpty());
    LayOut();
}

QString CWorkInfoView::GetWorkOrderText() const
{
    return WorkInfoRules::workOrderText(m_station.isChinese(), m_strWorkOrder, m_strBatch);
}

void CWorkInfoView::SetPackageFingerprint(const QString& sha256Hex)
{
    m_strFingerprint = sha256Hex;
    if (sha256Hex.isEmpty()) {
        m_pFingerprintLabel->clear();
        m_pFingerprintLabel->setToolTip(QString());
        m_pFingerprintLabel->hide();
    } else {
        m_pFingerprintLabel->setToolTip(sha256Hex);
        m_pFingerprintLabel->show();
    }
    LayOut();
}

// With a label column of 100 and a scroll bar of 16, for example, the least width is 100 + 16 + 60
// = 176. Until the grid exists there is no label column to measure, so the plain widget hint is
// used.
QSize CWorkInfoView::minimumSizeHint() const
{
    QSize least = QWidget::minimumSizeHint();
    if (m_pGrid == nullptr)
        return least;
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_pGrid);
    least.setWidth(std::max(least.width(), m_pGrid->GetColumnWidth(0) + scrollBar + kLeastDetailWidth));
    return least;
}

// Stacks the labels upwards from the bottom edge and gives the table the rest. With a row height
// of 30 and a view 600 high, both labels shown put the work order at 540, the fingerprint at 570,
// and leave the table 540. The tests use isHidden, which is true only for a label hidden
// explicitly, so the space is reserved even while the view itself is not yet on screen. Text is
// shortened only once the view is visible; until then the full text is set.
void CWorkInfoView::LayOut()
{
    QRect table = rect();
    // Below the table as the fingerprint is, so the rows keep their meanings.
    if (!m_pWorkOrderLabel->isHidden()) {
        const int labelHeight = WorkInfoRules::kRowHeight;
        // The work order moves up by one label height only when the fingerprint is there to take
        // the bottom place.
        const int below = m_pFingerprintLabel->isHidden() ? 0 : labelHeight;
        m_pWorkOrderLabel->setGeometry(0, std::max(0, height() - below - labelHeight), width(), labelHeight);
        table.setBottom(table.bottom() - labelHeight);
        const QString text = GetWorkOrderText();
        m_pWorkOrderLabel->setText(
            isVisible() ? m_pWorkOrderLabel->fontMetrics().elidedText(text, Qt::ElideRight, std::max(0, width() - 4))
                        : text);
    }
    if (!m_pFingerprintLabel->isHidden()) {
        const int labelHeight = WorkInfoRules::kRowHeight;
        m_pFingerprintLabel->setGeometry(0, std::max(0, height() - labelHeight), width(), labelHeight);
        table.setBottom(table.bottom() - labelHeight);
        // Cut at its end, never at both: the digits it keeps are the fingerprint's first ones,
        // and the whole value is the tooltip.
        const QString text = WorkInfoRules::fingerprintText(m_station.isChinese(), m_strFingerprint);
        m_pFingerprintLabel->setText(
            isVisible() ? m_pFingerprintLabel->fontMetrics().elidedText(text, Qt::ElideRight, std::max(0, width() - 4))
                        : text);
    }
    if (m_pGrid != nullptr)
        m_pGrid->setGeometry(table);
}

CWorkInfoView::~CWorkInfoView() = default;

void CWorkInfoView::OnInitialUpdate()
{
    // Must be read before SetUpGrid, which creates the grid and would make every call look like a
    // repeated one.
    const bool firstTime = m_pGrid == nullptr;
    SetUpGrid();
    FillLabels();
    // Only a new grid starts from zero, so a repeated update keeps the counts. The rate cell is
    // not written here; it gets its text from the first OnTotals.
    if (firstTime) {
        m_pGrid->SetItemText(WorkInfoRules::TotalRow, 1, QStringLiteral("0"));
        m_pGrid->SetItemText(WorkInfoRules::SuccessRow, 1, QStringLiteral("0"));
    }
    m_pGrid->SetItemText(WorkInfoRules::UserRow, 1, m_station.currentUser());

    const WorkInfoRules::SettingsKeys keys = WorkInfoRules::settingsKeys(m_station.isChinese());
    const QString settings = m_station.settingsPath();
    m_strStation = ProfileFile::readText(settings, keys.section, keys.stationKey);
    m_strProduct = ProfileFile::readText(settings, keys.section, keys.productKey);
    // From here on OnDestroy may write both values back.
    m_bSettingsRead = true;
    m_pGrid->SetItemText(WorkInfoRules::StationRow, 1, m_strStation);
    m_pGrid->SetItemText(WorkInfoRules::ProductRow, 1, m_strProduct);
}

// Can run again on an existing grid: creation is guarded, and the rest sets the same values once
// more. The row count is set before the format, because cells made later start with the grid's
// default format.
void CWorkInfoView::SetUpGrid()
{
    if (m_pGrid == nullptr) {
        m_pGrid = new CGridCtrl(this);
        m_pGrid->setObjectName(QStringLiteral("workInfoGrid"));
        m_pGrid->SetColumnCount(2);
    }
    LayOut();
    m_pGrid->SetTextColor(Qt::black);
    m_pGrid->SetTextBkColor(kCellBackground);
    m_pGrid->SetFixedTextColor(Qt::white);
    m_pGrid->SetFixedBkColor(kHeaderBackground);
    m_pGrid->SetGridBkColor(kCellBackground);
    m_pGrid->SetGridFont(tableFont());
    m_pGrid->SetAutoRowHeight(true);
    m_pGrid->EnableTitleTips(false);
    // A repeated initial update never drops rows that platform information may be using.
    m_pGrid->SetRowCount(std::max(m_pGrid->GetRowCount(), WorkInfoRules::rowCountForHeight(height())));
    m_pGrid->SetRowHeightAll(WorkInfoRules::kRowHeight);
    m_pGrid->SetFixedRowCount(1);
    m_pGrid->SetFixedColumnCount(1);
    m_pGrid->SetItemFormatAll(kCellFormat);
    m_pGrid->EnableSelection(false);
    m_pGrid->SetDoubleBuffering(true);
    QPalette label = m_pFingerprintLabel->palette();
    label.setColor(QPalette::Window, kHeaderBackground);
    label.setColor(QPalette::WindowText, Qt::white);
    m_pFingerprintLabel->setPalette(label);
    m_pFingerprintLabel->setFont(tableFont());
    m_pWorkOrderLabel->setPalette(label);
    m_pWorkOrderLabel->setFont(tableFont());
    m_pGrid->SetEditable(false);
    m_pGrid->SetFixedRowSelection(false);
    m_pGrid->SetFixedColumnSelection(false);
    // A child created after its parent is already on screen stays hidden until it is shown
    // explicitly.
    m_pGrid->show();
}

// Needs the grid's font to be set already, since the label widths are measured with it. A widest
// label of 88 pixels gives a column of 100.
void CWorkInfoView::FillLabels()
{
    const bool chinese = m_station.isChinese();
    const QStringList labels = WorkInfoRules::rowLabels(chinese);
    for (int row = 0; row < labels.size(); ++row)
        m_pGrid->SetItemText(row, 0, labels.at(row));
    m_pGrid->SetItemText(WorkInfoRules::HeaderRow, 1, WorkInfoRules::detailHeading(chinese));

    // Column 0 is as wide as its widest label, so the fixed texts sit on one line each.
    const QFontMetrics metrics(m_pGrid->font());
    int widest = 0;
    for (const QString& label : labels)
        widest = std::max(widest, metrics.horizontalAdvance(label));
    m_pGrid->SetColumnWidth(0, widest + 12);
    // The least width depends on column 0, so the surrounding layout must ask for minimumSizeHint
    // again.
    updateGeometry();
    // A column too narrow for anything keeps the grid's default width until the next resize.
    const int detail = DetailColumnWidth();
    if (detail >= 0)
        m_pGrid->SetColumnWidth(1, detail);
}

// Reads the current width of column 0, so that column must be sized first. The result can be
// negative, and both callers handle that.
int CWorkInfoView::DetailColumnWidth() const
{
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_pGrid);
    return WorkInfoRules::detailColumnWidth(width(), m_pGrid->GetColumnWidth(0), scrollBar);
}

// Writes back the values held since the last OnInitialUpdate, not the cell texts. Setting the
// pointer to null makes later events and resizes skip the table.
void CWorkInfoView::OnDestroy()
{
    if (m_bSettingsRead) {
        const WorkInfoRules::SettingsKeys keys = WorkInfoRules::settingsKeys(m_station.isChinese());
        const QString settings = m_station.settingsPath();
        ProfileFile::writeText(settings, keys.section, keys.stationKey, m_strStation);
        ProfileFile::writeText(settings, keys.section, keys.productKey, m_strProduct);
    }
    delete m_pGrid;
    m_pGrid = nullptr;
}

// Qt delivers types from QEvent::User (1000) upwards here. The casts rely on the type number
// alone, so no other event class may use 1026 or 1027.
void CWorkInfoView::customEvent(QEvent* event)
{
    if (event->type() == TotalsEvent::kType) {
        const auto* totals = static_cast<TotalsEvent*>(event);
        OnTotals(totals->downloadCount(), totals->successCount());
    } else if (event->type() == PlatformInfoEvent::kType) {
        OnPlatformInfo(static_cast<PlatformInfoEvent*>(event)->path());
    } else {
        QWidget::customEvent(event);
    }
}

void CWorkInfoView::OnTotals(int total, int successes)
{
    if (m_pGrid == nullptr)
        return;
    m_pGrid->SetItemText(WorkInfoRules::TotalRow, 1, QString::number(total));
    m_pGrid->SetItemText(WorkInfoRules::SuccessRow, 1, QString::number(successes));
    m_pGrid->SetItemText(WorkInfoRules::RateRow, 1, WorkInfoRules::rateText(total, successes));
    m_pGrid->Refresh();
}

// Replaces the previous file's rows. If three pairs filled rows 7 to 9, a file with one pair
// clears all three, writes row 7 and leaves m_nNextRow at 8. A file that gives no pairs just
// clears the old rows. The table grows when needed but is not shrunk.
void CWorkInfoView::OnPlatformInfo(const QString& path)
{
    if (m_pGrid == nullptr)
        return;
    for (int row = WorkInfoRules::kFirstInfoRow; row < m_nNextRow; ++row) {
        m_pGrid->SetItemText(row, 0, QString());
        m_pGrid->SetItemText(row, 1, QString());
    }
    m_nNextRow = WorkInfoRules::kFirstInfoRow;
    for (const PlatformInfoPair& pair : PlatformInfoFile::read(path)) {
        if (m_nNextRow >= m_pGrid->GetRowCount()) {
            m_pGrid->SetRowCount(m_pGrid->GetRowCount() + WorkInfoRules::kRowGrowth);
            // The rows just added have the default format, so the cell format is applied again.
            m_pGrid->SetItemFormatAll(kCellFormat);
        }
        m_pGrid->SetItemText(m_nNextRow, 0, pair.key);
        m_pGrid->SetItemText(m_nNextRow, 1, pair.value);
        ++m_nNextRow;
    }
    m_pGrid->Refresh();
}

void CWorkInfoView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    LayOut();
    if (m_pGrid == nullptr)
        return;
    // The window gets its real height only once the frame is laid out, after the initial
    // update; rows then fill the column as they would have at a sized initial update.
    const int rows = WorkInfoRules::rowCountForHeight(height());
    // Rows are only ever added here; a lower window keeps them, along with any platform
    // information they hold.
    if (rows > m_pGrid->GetRowCount()) {
        m_pGrid->SetRowCount(rows);
        m_pGrid->SetItemFormatAll(kCellFormat);
    }
    // The calculated width can be zero or negative in a very narrow view, so at least one pixel is
    // kept.
    m_pGrid->SetColumnWidth(1, std::max(1, DetailColumnWidth()));
}
