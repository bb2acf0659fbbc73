#include "monitor/CTessellwrightView.h"

#include "core/SettingsStore.h"
#include "engine/DeviceReportEvent.h"
#include "gui/MessageService.h"
#include "monitor/CListProgress.h"
#include "monitor/FlashErrorBox.h"
#include "session/Station.h"
#include "workinfo/WorkInfoEvents.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QHeaderView>
#include <QMenu>
#include <QPalette>
#include <QScrollBar>
#include <QStyle>
#include <QWindow>

namespace {

const QString kColumnSection = QStringLiteral("ColumnWith_Settings");

struct ColumnInfo {
    const char* key;
    const char* english;
    const char16_t* chinese;
    int defaultWidth;
};

constexpr ColumnInfo kColumns[CTessellwrightView::ColumnCount] = {
    {"DeviceState_ColumnWith", "Connect", u"设备连接", 70},
    {"DeviceIndex_ColumnWith", "Port", u"设备端口", 70},
    {"DeviceAddress_ColumnWith", "Address", u"设备地址", 140},
    {"DownloadProgress_ColumnWith", "Progress", u"下载进度", 400},
    {"ElapsedTime_ColumnWith", "Time", u"时间统计", 80},
    {"StatusMsg_ColumnWith", "Status", u"状态显示", 300},
};

// Qt hands the list every report queued so far in one go, and paints only between such batches.
// Under a storm of reports a batch can outlast many frames; the list then paints what is pending
// itself, at least this often, so the operator keeps seeing the devices move.
constexpr qint64 kLongestPaintGapMs = 50;
// The gap is measured every this many reports.
constexpr int kReportsPerGuard = 16;

// About one frame of the screen: the rows are repainted at most this often. Under a storm of
// reports a batch lasts only a few milliseconds, and painting after every one would spend most of
// the list's time on pictures nobody sees.
constexpr qint64 kFrameMs = 16;

// Posted to the list itself after the first change of a batch of reports: shows the changes.
const QEvent::Type kUpdateRowsEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

const QColor kWhite(255, 255, 255);
const QColor kPassedColour(0, 206, 0);
const QColor kAbortedColour(255, 0, 0);
const QColor kRunningColour(50, 199, 248);
const QColor kStalledColour(255, 191, 0);
const QColor kInterruptedColour(160, 160, 160);

} // namespace

// A cell that shows its row's state as the reports left it: asked at every paint, it needs no
// text of its own, so a report costs the table nothing until the cell is painted.
class CTessellwrightView::LiveCell : public QTableWidgetItem {
public:
    LiveCell(const CTessellwrightView* owner, int row, int column) : m_view(owner), m_nRow(row), m_nColumn(column) {}

    QVariant data(int role) const override
    {
        QVariant live = m_view->CellData(m_nRow, m_nColumn, role);
        return live.isValid() ? live : QTableWidgetItem::data(role);
    }

private:
    const CTessellwrightView* m_view;
    // Rows are only ever appended, and all go together, so a cell keeps its place.
    const int m_nRow;
    const int m_nColumn;
};

CTessellwrightView::CTessellwrightView(DownloadSession& session, QObject* totalsTarget, QWidget* parent)
    : QTableWidget(parent), m_session(session), m_board(session.board()), m_pTotalsTarget(totalsTarget)
{
    setObjectName(QStringLiteral("deviceListView"));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    verticalHeader()->setMinimumSectionSize(kRowHeight);
    setIconSize(QSize(36, 36));
    m_background.load(QStringLiteral(":/res/336.svg"));

    connect(&m_board, &DeviceBoard::rowAdded, this, &CTessellwrightView::OnRowAdded);
    connect(&m_board, &DeviceBoard::rowsChanged, this, &CTessellwrightView::OnRowsChanged);
    connect(&m_board, &DeviceBoard::cleared, this, &CTessellwrightView::OnBoardCleared);
    connect(&m_board, &DeviceBoard::flashError, this, &CTessellwrightView::OnFlashError);
    connect(&m_board, &DeviceBoard::totalsChanged, this, &CTessellwrightView::PostTotals);
    connect(&m_session, &DownloadSession::reportsTaken, this, &CTessellwrightView::GuardPainting);
}

CTessellwrightView::~CTessellwrightView()
{
    // The bars are children of the viewport and go with it. The live cells read the shown rows,
    // which go before the table does.
    setRowCount(0);
}

void CTessellwrightView::SetSettingsStore(std::unique_ptr<SettingsStore> store)
{
    m_board.setSettingsStore(std::move(store));
}

QString CTessellwrightView::ColumnWidthKey(int column)
{
    return QString::fromLatin1(kColumns[column].key);
}

int CTessellwrightView::DefaultColumnWidth(int column)
{
    return kColumns[column].defaultWidth;
}

// ---- start-up ----

void CTessellwrightView::OnInitialUpdate()
{
    m_bDestroyed = false;
    const bool chinese = m_board.chinese();

    QFont font;
    // The design's font; systems without it fall back to a CJK font with the same glyphs.
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("WenQuanYi Micro Hei")});
    font.setPixelSize(14);
    font.setWeight(QFont::Normal);
    setFont(font);

    SetUpColumns();
    for (int column = 0; column < ColumnCount; ++column) {
        horizontalHeaderItem(column)->setText(chinese ? QString::fromUtf16(kColumns[column].chinese)
                                                      : QString::fromLatin1(kColumns[column].english));
        const int stored = m_board.settings().readNumber(kColumnSection, ColumnWidthKey(column), 0);
        m_preferredWidths[column] = stored == 0 ? DefaultColumnWidth(column) : stored;
        setColumnWidth(column, m_preferredWidths[column]);
    }
    // The headings and the font decide the floors: the list's least width follows them.
    updateGeometry();
    FitColumns();

    if (m_idleIcon.isNull()) {
        m_idleIcon = QIcon(QStringLiteral(":/res/333.svg"));
        m_connectedIcon = QIcon(QStringLiteral(":/res/332.svg"));
    }

    // A repeated initial update (New, Open) finds its addresses already numbered and adds only
    // what the settings gained meanwhile.
    m_session.open();
    UpdateRows();
}

void CTessellwrightView::SetUpColumns()
{
    if (m_bColumnsReady)
        return;
    m_bColumnsReady = true;
    setColumnCount(ColumnCount);
    for (int column = 0; column < ColumnCount; ++column) {
        auto* heading = new QTableWidgetItem;
        heading->setTextAlignment(Qt::AlignCenter);
        setHorizontalHeaderItem(column, heading);
    }
    horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    horizontalHeader()->setStretchLastSection(false);
    m_preferredWidths.fill(0, ColumnCount);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int width) {
        if (!m_bFittingColumns && column >= 0 && column < ColumnCount)
            m_preferredWidths[column] = width;
    });
}

int CTessellwrightView::ColumnFloor(int column) const
{
    int floor = horizontalHeader()->sectionSizeHint(column);
    if (column == ColConnect)
        floor = std::max(floor, iconSize().width() + 8);
    return floor;
}

QSize CTessellwrightView::minimumSizeHint() const
{
    QSize least = QTableWidget::minimumSizeHint();
    if (!m_bColumnsReady)
        return least;
    int columns = 0;
    for (int column = 0; column < ColumnCount; ++column)
        columns += ColumnFloor(column);
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    least.setWidth(std::max(least.width(), columns + 2 * frameWidth() + scrollBar));
    return least;
}

void CTessellwrightView::FitColumns()
{
    const int room = viewport()->width();
    if (!m_bColumnsReady || room <= 0 || !isVisible())
        return;
    QList<int> widths = m_preferredWidths;
    int total = 0;
    int slack = 0;
    QList<int> floors(ColumnCount);
    for (int column = 0; column < ColumnCount; ++column) {
        floors[column] = std::min(ColumnFloor(column), widths[column]);
        total += widths[column];
        slack += widths[column] - floors[column];
    }
    const int excess = total - room;
    if (excess > 0 && slack > 0) {
        const int taken = std::min(excess, slack);
        int given = 0;
        for (int column = 0; column < ColumnCount; ++column) {
            const int share = int(qint64(widths[column] - floors[column]) * taken / slack);
            widths[column] -= share;
            given += share;
        }
        // What the rounding left goes from the widest column that still has some to give.
        for (int left = taken - given; left > 0; --left) {
            int widest = -1;
            for (int column = 0; column < ColumnCount; ++column) {
                if (widths[column] > floors[column] && (widest < 0 || widths[column] > widths[widest]))
                    widest = column;
            }
            if (widest < 0)
                break;
            --widths[widest];
        }
    }
    m_bFittingColumns = true;
    for (int column = 0; column < ColumnCount; ++column) {
        if (columnWidth(column) != widths[column])
            setColumnWidth(column, widths[column]);
    }
    m_bFittingColumns = false;
}

void CTessellwrightView::OnRowAdded(int row)
{
    const DeviceBoard::Row& state = m_board.row(row);
    ShownRow shown;
    shown.icon = state.connectedIcon;
    shown.address = state.address;
    shown.status = state.shownStatus();
    m_shownRows.append(shown);
    insertRow(row);
    for (int column = 0; column < ColumnCount; ++column) {
        QTableWidgetItem* cell = nullptr;
        if (column == ColPort)
            cell = new QTableWidgetItem(m_board.portName(row));
        else if (column == ColProgress)
            cell = new QTableWidgetItem;
        else
            cell = new LiveCell(this, row, column);
        cell->setTextAlignment(Qt::AlignCenter);
        setItem(row, column, cell);
    }

    auto* bar = new CListProgress(row);
    if (!bar->Create(BarRect(row), viewport())) {
        delete bar;
        return;
    }
    bar->ShowText(true);
    bar->SetRange(0, 100);
    bar->SetPos(0);
    m_shownRows[row].bar = bar;
    // Shown by PlaceBars when the row is in sight.
    bar->hide();
    PlaceBars();
}

// ---- reports ----

void CTessellwrightView::customEvent(QEvent* event)
{
    if (event->type() == DeviceReportEvent::kType) {
        // The record lives in the event; Qt frees both once this returns.
        OnDeviceReport(static_cast<DeviceReportEvent*>(event)->record());
        return;
    }
    if (event->type() == kUpdateRowsEvent) {
        UpdateRows();
        return;
    }
    QTableWidget::customEvent(event);
}

void CTessellwrightView::OnDeviceReport(const DeviceStatusRecord& record)
{
    if (m_bDestroyed)
        return;
    m_session.handleReport(record);
    // Whoever showed a burning-flash error may have run the shutdown meanwhile.
    if (m_bDestroyed)
        return;
    if (++m_nReportsSinceGuard >= kReportsPerGuard) {
        m_nReportsSinceGuard = 0;
        GuardPainting();
    }
}

void CTessellwrightView::OnFlashError(const QString& text)
{
    // One box, not modal, collects the errors: the operator must be able to stop the run while
    // it is open, and the report is handled in full at once, in its turn.
    if (m_pErrorBox == nullptr)
        m_pErrorBox = new FlashErrorBox(window());
    m_pErrorBox->AddError(text);
}

void CTessellwrightView::PostTotals(int downloads, int successes)
{
    if (m_pTotalsTarget != nullptr)
        QCoreApplication::postEvent(m_pTotalsTarget, new TotalsEvent(downloads, successes));
}

// ---- showing the rows ----

void CTessellwrightView::OnRowsChanged()
{
    if (m_bUpdatePosted)
        return;
    m_bUpdatePosted = true;
    ScheduleUpdateRows();
}

void CTessellwrightView::ScheduleUpdateRows()
{
    const qint64 since = m_sinceRowsShown.isValid() ? m_sinceRowsShown.elapsed() : kFrameMs;
    if (since >= kFrameMs)
        QCoreApplication::postEvent(this, new QEvent(kUpdateRowsEvent));
    else
        m_showRowsTimer.start(static_cast<int>(kFrameMs - since), this);
}

void CTessellwrightView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_showRowsTimer.timerId()) {
        UpdateRows();
        return;
    }
    QTableWidget::timerEvent(event);
}

void CTessellwrightView::UpdateRows()
{
    m_bUpdatePosted = false;
    m_showRowsTimer.stop();
    m_sinceRowsShown.restart();
    m_board.takeChanges(
        [this](int row, const DeviceBoard::Row& state, uint8_t changes) { ShowRow(row, state, changes); });
}

void CTessellwrightView::ShowRow(int row, const DeviceBoard::Row& state, uint8_t changes)
{
    using Row = DeviceBoard::Row;
    ShownRow& shown = m_shownRows[row];
    if ((changes & Row::Icon) != 0 && shown.icon != state.connectedIcon) {
        shown.icon = state.connectedIcon;
        RepaintCell(row, ColConnect);
    }
    if ((changes & Row::Address) != 0) {
        shown.address = state.address;
        RepaintCell(row, ColAddress);
    }
    if ((changes & Row::Time) != 0) {
        shown.time = state.time;
        RepaintCell(row, ColTime);
    }
    if ((changes & Row::Status) != 0) {
        shown.status = state.shownStatus();
        RepaintCell(row, ColStatus);
    }
    if (shown.bar == nullptr)
        return;
    // Set only: the ground shows with the bar's next repaint.
    if ((changes & Row::Ground) != 0 && state.whiteGround)
        shown.bar->SetBgColor(kWhite);
    if ((changes & Row::Bar) != 0)
        UpdateBar(row, shown.bar);
}

void CTessellwrightView::UpdateBar(int row, CListProgress* bar)
{
    bar->ShowText(true);
    switch (m_board.barLook(row)) {
    case DeviceBoard::BarLook::Running:
        bar->SetBarColor(kRunningColour);
        break;
    case DeviceBoard::BarLook::Passed:
        bar->SetBarColor(kPassedColour);
        break;
    case DeviceBoard::BarLook::Aborted:
        bar->SetBarColor(kAbortedColour);
        break;
    case DeviceBoard::BarLook::Stalled:
        bar->SetBarColor(kStalledColour);
        break;
    case DeviceBoard::BarLook::Interrupted:
        bar->SetBarColor(kInterruptedColour);
        break;
    }
    // A download cut short is grey whole, whatever it had reached: at 0 % the ground is all
    // that shows.
    if (m_board.barLook(row) == DeviceBoard::BarLook::Interrupted)
        bar->SetBgColor(kInterruptedColour);
    else if (bar->GetBgColor() == kInterruptedColour)
        bar->SetBgColor(m_board.row(row).whiteGround ? kWhite : QPalette().color(QPalette::Active, QPalette::Base));
    bar->SetText(m_board.barText(row));
    bar->SetPos(m_board.barPosition(row));
    // Colour and text changed too: the whole bar is repainted.
    bar->update();
}

QVariant CTessellwrightView::CellData(int row, int column, int role) const
{
    if (row < 0 || row >= m_shownRows.size())
        return {};
    const ShownRow& state = m_shownRows.at(row);
    if (column == ColConnect)
        return role == Qt::DecorationRole ? QVariant(state.icon ? m_connectedIcon : m_idleIcon) : QVariant();
    // A text cut to its cell ends in "…"; the whole of it is the cell's tooltip.
    if (role == Qt::ToolTipRole && (column == ColAddress || column == ColStatus)) {
        const QString& text = column == ColAddress ? state.address : state.status;
        return text.isEmpty() ? QVariant() : QVariant(text);
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    switch (column) {
    case ColAddress:
        return state.address;
    case ColTime:
        return state.time;
    case ColStatus:
        return state.status;
    default:
        return {};
    }
}

void CTessellwrightView::RepaintCell(int row, int column)
{
    // A row out of sight is painted from its state when it comes into sight.
    if (row < m_nShownFirst || row > m_nShownLast)
        return;
    viewport()->update(
        QRect(columnViewportPosition(column), rowViewportPosition(row), columnWidth(column), rowHeight(row)));
}

void CTessellwrightView::GuardPainting()
{
    if (m_bDestroyed || !m_sinceLastPaint.isValid() || m_sinceLastPaint.elapsed() < kLongestPaintGapMs || !isVisible())
        return;
    QWindow* window = this->window()->windowHandle();
    if (window == nullptr)
        return;
    m_sinceLastPaint.restart();
    UpdateRows();
    // What the event loop would deliver once the batch is over: paints the dirty parts of the
    // window, nothing else.
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(window, &request);
}

bool CTessellwrightView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Paint)
        m_sinceLastPaint.restart();
    // The viewport also narrows when the vertical scroll bar comes.
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
        FitColumns();
    return QTableWidget::viewportEvent(event);
}

// ---- queries ----

bool CTessellwrightView::RowShowsConnectedIcon(int row) const
{
    return row >= 0 && row < m_board.rowCount() && m_board.row(row).connectedIcon;
}

CListProgress* CTessellwrightView::GetBar(int deviceNumber) const
{
    const int row = m_board.rowOf(deviceNumber);
    return row >= 0 && row < m_shownRows.size() ? m_shownRows.at(row).bar : nullptr;
}

bool CTessellwrightView::CanClearView() const
{
    return rowCount() != 0 && m_board.canClear();
}

// ---- clear view, shutdown ----

QMenu* CTessellwrightView::CreateContextMenu()
{
    auto* menu = new QMenu(QStringLiteral("ProcMenu"), this);
    menu->setObjectName(QStringLiteral("procMenu"));
    QAction* clear = menu->addAction(QStringLiteral("clear view"), this, &CTessellwrightView::OnClearView);
    clear->setObjectName(QStringLiteral("clearViewAction"));
    clear->setData(kClearViewCommand);
    clear->setEnabled(CanClearView());
    return menu;
}

void CTessellwrightView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = CreateContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

void CTessellwrightView::OnClearView()
{
    m_board.clear();
}

void CTessellwrightView::OnBoardCleared()
{
    setRowCount(0);
    for (const ShownRow& shown : std::as_const(m_shownRows))
        delete shown.bar;
    m_shownRows.clear();
    m_bUpdatePosted = false;
    m_nShownFirst = 0;
    m_nShownLast = -1;
}

void CTessellwrightView::OnDestroy()
{
    if (m_bDestroyed)
        return;
    m_session.shutdown();
    SaveColumnWidths();
    OnClearView();
    m_bDestroyed = true;
}

void CTessellwrightView::SaveColumnWidths()
{
    if (!m_bColumnsReady)
        return;
    // The operator's widths, not what a narrow window made of them.
    for (int column = 0; column < ColumnCount; ++column)
        m_board.settings().writeText(kColumnSection, ColumnWidthKey(column),
                                     QString::number(m_preferredWidths.value(column, columnWidth(column))));
}

// ---- bars on their cells ----

QRect CTessellwrightView::BarRect(int row) const
{
    const QRect cell(columnViewportPosition(ColProgress), rowViewportPosition(row), columnWidth(ColProgress),
                     rowHeight(row));
    return cell.adjusted(1, 1, -1, -1);
}

void CTessellwrightView::PlaceBars()
{
    const int count = m_shownRows.size();
    int first = count;
    int last = -1;
    if (count > 0) {
        first = std::max(rowAt(0), 0);
        last = rowAt(viewport()->height() - 1);
        if (last < 0)
            last = count - 1;
    }
    for (int row = m_nShownFirst; row <= m_nShownLast && row < count; ++row) {
        CListProgress* bar = m_shownRows.at(row).bar;
        if ((row < first || row > last) && bar != nullptr)
            bar->hide();
    }
    for (int row = first; row <= last && row < count; ++row) {
        CListProgress* bar = m_shownRows.at(row).bar;
        if (bar == nullptr)
            continue;
        bar->setGeometry(BarRect(row));
        if (bar->isHidden())
            bar->show();
    }
    m_nShownFirst = first;
    m_nShownLast = last;
}

void CTessellwrightView::resizeEvent(QResizeEvent* event)
{
    QTableWidget::resizeEvent(event);
    if (!m_background.isNull() && !viewport()->size().isEmpty()) {
        // The picture is stretched over the whole list once per size, then painted as the
        // list's ground.
        m_scaledBackground = m_background.scaled(viewport()->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QPalette ground = viewport()->palette();
        ground.setBrush(QPalette::Base, QBrush(m_scaledBackground));
        viewport()->setPalette(ground);
    }
    PlaceBars();
}

void CTessellwrightView::scrollContentsBy(int dx, int dy)
{
    QTableWidget::scrollContentsBy(dx, dy);
    PlaceBars();
}

void CTessellwrightView::updateEditorGeometries()
{
    QTableWidget::updateEditorGeometries();
    PlaceBars();
}
