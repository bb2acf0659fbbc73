#include "monitor/CTessellwrightView.h"

#include "gui/MessageService.h"
#include "logging/CLog.h"
#include "monitor/CListProgress.h"
#include "monitor/DeviceClock.h"
#include "monitor/DeviceReportEvent.h"
#include "monitor/DeviceReportRules.h"
#include "monitor/FlashErrorBox.h"
#include "core/SettingsStore.h"
#include "core/Station.h"
#include "records/Recorder.h"
#include "workinfo/WorkInfoEvents.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QMenu>
#include <QScrollBar>
#include <QWindow>

using namespace DeviceReportRules;

namespace {

const QString kColumnSection = QStringLiteral("ColumnWith_Settings");
// The stall watchdog's time: a download silent this many seconds is shown as stalled. 0 or less
// turns the watchdog off.
const QString kMonitorSection = QStringLiteral("DeviceMonitor_Settings");
const QString kStallSecondsKey = QStringLiteral("Stall_Seconds");
constexpr int kDefaultStallSeconds = 120;
constexpr int kStallCheckMs = 1000;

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
// Posted to the list when reports wait in its queue: takes them.
const QEvent::Type kDrainReportsEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// The list handles queued reports for at most this long before the event loop gets its turn
// (input, painting, signals), and takes them this many at a time.
constexpr qint64 kDrainSliceMs = 30;
constexpr std::size_t kTakeBatch = 128;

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

CTessellwrightView::CTessellwrightView(Station& station, QObject* totalsTarget, QWidget* parent)
    : QTableWidget(parent), m_station(station), m_pTotalsTarget(totalsTarget),
      // Runs on an engine thread: posting is all it does with the list.
      m_queue([this] { QCoreApplication::postEvent(this, new QEvent(kDrainReportsEvent)); }), m_monotonic([] {
          static const QElapsedTimer steady = [] {
              QElapsedTimer started;
              started.start();
              return started;
          }();
          return steady.elapsed();
      }),
      m_clock(deviceClockNow), m_log(CLog::Log)
{
    setObjectName(QStringLiteral("deviceListView"));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    verticalHeader()->setMinimumSectionSize(kRowHeight);
    setIconSize(QSize(36, 36));
    m_background.load(QStringLiteral(":/res/336.svg"));
}

CTessellwrightView::~CTessellwrightView()
{
    // The bars are children of the viewport and go with it; only the statistics file needs
    // closing if the shutdown order never ran.
    m_queue.setClosed(true);
    if (!m_bDestroyed)
        m_statistics.close(QDateTime::currentDateTime());
    // The live cells read the row states, which go before the table does.
    setRowCount(0);
}

void CTessellwrightView::SetSettingsStore(std::unique_ptr<SettingsStore> store)
{
    m_settings = std::move(store);
}

SettingsStore& CTessellwrightView::Settings()
{
    if (!m_settings) {
        Station* station = &m_station;
        m_settings = std::make_unique<ProfileSettingsStore>([station] { return station->settingsPath(); });
    }
    return *m_settings;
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
    const bool chinese = m_station.isChinese();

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
        const int stored = Settings().readNumber(kColumnSection, ColumnWidthKey(column), 0);
        setColumnWidth(column, stored == 0 ? DefaultColumnWidth(column) : stored);
    }

    if (m_idleIcon.isNull()) {
        m_idleIcon = QIcon(QStringLiteral(":/res/333.svg"));
        m_connectedIcon = QIcon(QStringLiteral(":/res/332.svg"));
    }

    // A repeated initial update (New, Open) finds its addresses already numbered and adds only
    // what the settings gained meanwhile.
    ApplyPortList(StageBootRom);
    ApplyPortList(StageBootLoader);
    UpdateRows();

    m_statistics.open(QDateTime::currentDateTime());

    m_nStallSeconds = Settings().readNumber(kMonitorSection, kStallSecondsKey, kDefaultStallSeconds);
    if (m_nStallSeconds > 0)
        m_stallTimer.start(kStallCheckMs, this);
    else
        m_stallTimer.stop();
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
}

void CTessellwrightView::ApplyPortList(int stage)
{
    int portCount = 0;
    const QStringList addresses = DeviceNumbering::readPortList(Settings(), stage, &portCount);
    (stage == StageBootRom ? m_nBootRomPortNum : m_nBootLoaderPortNum) = portCount;
    for (const QString& address : addresses) {
        const int number = m_numbering.addFromPortList(stage, address);
        if (number == 0)
            continue;
        CListProgress* bar = m_bars.value(number);
        if (bar == nullptr) {
            CreateRow(number, address, false);
            continue;
        }
        bar->SetBgColor(kWhite);
        const int row = bar->GetRowIndex();
        ClearTimeAndStatus(row);
        if (stage == StageBootLoader)
            SetAddress(row, address);
    }
}

void CTessellwrightView::CreateRow(int deviceNumber, const QString& address, bool connected)
{
    const int row = rowCount();
    RowState state;
    state.connectedIcon = connected;
    state.iconShown = connected;
    state.address = address;
    state.addressShown = address;
    state.status = stateName(StateIdle);
    state.statusShown = state.status;
    m_rowStates.append(state);
    insertRow(row);
    const bool chinese = m_station.isChinese();
    for (int column = 0; column < ColumnCount; ++column) {
        QTableWidgetItem* cell = nullptr;
        if (column == ColPort)
            cell = new QTableWidgetItem(portName(row, chinese));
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
    m_bars.insert(deviceNumber, bar);
    m_rowStates[row].bar = bar;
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
    if (event->type() == kDrainReportsEvent) {
        DrainReports(kDrainSliceMs);
        return;
    }
    QTableWidget::customEvent(event);
}

bool CTessellwrightView::submitReport(int32_t engineValue, const DeviceStatusRecord& record)
{
    return m_queue.push(engineValue, record);
}

void CTessellwrightView::DrainReports(qint64 budgetMs, qint64 maxReports)
{
    QElapsedTimer spent;
    spent.start();
    qint64 left = maxReports >= 0 ? maxReports : static_cast<qint64>(m_queue.size());
    while (left > 0) {
        const std::size_t taken =
            m_queue.take(m_taken, std::min<std::size_t>(kTakeBatch, static_cast<std::size_t>(left)));
        if (taken == 0)
            return;
        left -= static_cast<qint64>(taken);
        for (const ReportQueue::Entry& entry : m_taken)
            OnDeviceReport(entry.record);
        if (budgetMs >= 0 && spent.elapsed() >= budgetMs)
            break;
    }
    // The queue still holds reports and no push will wake the list for them.
    if (m_queue.size() > 0 && budgetMs >= 0)
        QCoreApplication::postEvent(this, new QEvent(kDrainReportsEvent));
}

void CTessellwrightView::OnEngineStopping()
{
    m_queue.setReleased(true);
}

void CTessellwrightView::OnEngineStopped()
{
    // Whatever the engine sent before it stopped comes first: it may have ended a download.
    DrainReports(-1);
    m_queue.setReleased(false);
    for (int row = 0; row < m_rowStates.size(); ++row) {
        RowState& state = m_rowStates[row];
        if (!state.connectedIcon)
            continue;
        uint8_t changes = RowState::Icon | RowState::Status;
        state.connectedIcon = false;
        state.status = interruptedText();
        state.stalled = false;
        if (state.downloading) {
            state.downloading = false;
            state.interrupted = true;
            changes |= RowState::Bar;
        }
        MarkChanged(row, changes);
    }
}

void CTessellwrightView::CheckStalls()
{
    if (m_nStallSeconds <= 0)
        return;
    const qint64 now = m_monotonic();
    for (int row = 0; row < m_rowStates.size(); ++row) {
        RowState& state = m_rowStates[row];
        if (state.reported || !state.downloading || !state.connectedIcon) {
            state.reported = false;
            state.silentSinceMs = now;
            continue;
        }
        const qint64 silent = (now - state.silentSinceMs) / 1000;
        if (silent < m_nStallSeconds)
            continue;
        uint8_t changes = RowState::Status;
        state.status = stalledText(silent);
        if (!state.stalled) {
            state.stalled = true;
            changes |= RowState::Bar;
            RecordStall(row, state.status);
        }
        MarkChanged(row, changes);
    }
}

void CTessellwrightView::RecordStall(int row, const QString& text)
{
    if (!m_station.recorder().running())
        return;
    // Rare enough (once per stall) to look the row's device up among the bars.
    for (auto it = m_bars.cbegin(); it != m_bars.cend(); ++it) {
        if (it.value() != nullptr && it.value()->GetRowIndex() == row) {
            m_station.recorder().onStalled(it.key(), text);
            return;
        }
    }
}

void CTessellwrightView::OnDeviceReport(const DeviceStatusRecord& record)
{
    if (m_bDestroyed)
        return;
    ++m_nReportsHandled;
    const QStringView address = addressView(record);
    int row = -1;
    bool rowFound = false;
    // Recorded before the step: a burning-flash box lets later reports of the device run first.
    // With no run on, the records want nothing: the list does not look the device up for them.
    Recorder* recorder = m_station.recorder().running() ? &m_station.recorder() : nullptr;
    if (recorder != nullptr && record.state != StateConnectionEstablishing)
        recorder->onReport(m_numbering.find(record.stage, address), record);
    switch (stepFor(record.state)) {
    case Step::Connection:
        OnConnection(record, address);
        if (recorder != nullptr)
            recorder->onReport(m_numbering.find(record.stage, address), record);
        break;
    case Step::Progress:
        row = OnProgress(record, address);
        rowFound = true;
        break;
    case Step::DebugLine:
        OnDebugLine(record, address);
        break;
    case Step::BurningFlashError:
        OnBurningFlashError(record, address);
        break;
    case Step::None:
        break;
    }
    // A burning-flash box may have run a clear view or the shutdown meanwhile, so the device is
    // looked up afresh.
    if (m_bDestroyed)
        return;
    if (!rowFound)
        row = FindRow(record.stage, address);
    UpdateIconAndStatus(row, record, address);
    GuardPainting();
}

int CTessellwrightView::FindRow(int stage, QStringView address) const
{
    const int number = m_numbering.find(stage, address);
    if (number == 0)
        return -1;
    const CListProgress* bar = m_bars.value(number);
    return bar != nullptr ? bar->GetRowIndex() : -1;
}

void CTessellwrightView::OnConnection(const DeviceStatusRecord& record, QStringView address)
{
    const QString kept = address.toString();
    const DeviceNumbering::Assignment assigned = m_numbering.connect(record.stage, kept);
    if (assigned.deviceNumber == 0)
        return;
    CListProgress* bar = m_bars.value(assigned.deviceNumber);
    if (bar == nullptr) {
        if (assigned.isNew)
            CreateRow(assigned.deviceNumber, kept, true);
        return;
    }
    // The bar keeps its colour, text and position until the next progress report.
    const int whiteStage = assigned.isNew ? StageBootRom : StageBootLoader;
    if (record.stage == whiteStage)
        bar->SetBgColor(kWhite);
    ClearTimeAndStatus(bar->GetRowIndex());
}

int CTessellwrightView::OnProgress(const DeviceStatusRecord& record, QStringView address)
{
    const int row = FindRow(record.stage, address);
    if (row < 0)
        return -1;
    SetAddress(row, address);
    RowState& state = m_rowStates[row];
    state.barState = record.state;
    state.barValue = record.value;
    uint8_t changes = RowState::Bar;
    switch (barOutcomeFor(record.state)) {
    case BarOutcome::Passed: {
        // A clock stepped back must not take seconds away from the statistics.
        const int64_t elapsed = std::max<int64_t>(0, elapsedSeconds(m_clock(), record.startTime));
        state.time = elapsedText(elapsed);
        changes |= RowState::Time;
        m_statistics.addSuccess(elapsed);
        PostTotals();
        break;
    }
    case BarOutcome::Aborted:
        state.time = elapsedText(elapsedSeconds(m_clock(), record.startTime));
        changes |= RowState::Time;
        m_statistics.addAbort();
        PostTotals();
        break;
    case BarOutcome::Running:
        break;
    }
    MarkChanged(row, changes);
    return row;
}

void CTessellwrightView::OnDebugLine(const DeviceStatusRecord& record, QStringView address)
{
    Log(m_numbering.find(record.stage, address), debugLogText(messageText(record)));
}

void CTessellwrightView::OnBurningFlashError(const DeviceStatusRecord& record, QStringView address)
{
    const QString message = messageText(record);
    const int number = m_numbering.find(record.stage, address);
    // One box, not modal, collects the errors: the operator must be able to stop the run while
    // it is open, and the report is handled in full at once, in its turn.
    if (m_pErrorBox == nullptr)
        m_pErrorBox = new FlashErrorBox(window());
    m_pErrorBox->AddError(burningFlashText(number, address.toString(), message, record.value));
    Log(number, debugLogText(message));
}

void CTessellwrightView::UpdateIconAndStatus(int row, const DeviceStatusRecord& record, QStringView address)
{
    if (row < 0)
        return;
    SetAddress(row, address);
    RowState& state = m_rowStates[row];
    uint8_t changes = 0;
    state.reported = true;
    if (ReportQueue::isProgress(record.state))
        state.downloading = true;
    else if (showsIdleIcon(record.state) || record.state == StateConnectionEstablishing)
        state.downloading = false;
    // The device speaks again: its row goes on from its last report.
    if (state.stalled || state.interrupted) {
        state.stalled = false;
        state.interrupted = false;
        changes |= RowState::Bar;
    }
    const bool connected = !showsIdleIcon(record.state);
    if (state.connectedIcon != connected) {
        state.connectedIcon = connected;
        changes |= RowState::Icon;
    }
    // Engines repeat their messages: an equal one is neither copied nor repainted.
    const QStringView message = messageView(record);
    if (!isStatusText(state.status, message)) {
        state.status = statusText(message);
        changes |= RowState::Status;
    }
    MarkChanged(row, changes);
}

void CTessellwrightView::ClearTimeAndStatus(int row)
{
    RowState& state = m_rowStates[row];
    state.status.clear();
    state.time.clear();
    MarkChanged(row, RowState::Status | RowState::Time);
}

void CTessellwrightView::SetAddress(int row, QStringView address)
{
    RowState& state = m_rowStates[row];
    if (state.address == address)
        return;
    state.address = address.toString();
    MarkChanged(row, RowState::Address);
}

void CTessellwrightView::PostTotals()
{
    if (m_pTotalsTarget != nullptr)
        QCoreApplication::postEvent(m_pTotalsTarget,
                                    new TotalsEvent(m_statistics.downloadCount(), m_statistics.successCount()));
}

void CTessellwrightView::Log(int deviceNumber, const QString& text)
{
    if (m_log)
        m_log(deviceNumber, text);
}

// ---- showing the rows ----

void CTessellwrightView::MarkChanged(int row, uint8_t changes)
{
    if (changes == 0)
        return;
    RowState& state = m_rowStates[row];
    if (state.changes == 0)
        m_changedRows.append(row);
    state.changes |= changes;
    if (!m_bUpdatePosted) {
        m_bUpdatePosted = true;
        ScheduleUpdateRows();
    }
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
    if (event->timerId() == m_stallTimer.timerId()) {
        CheckStalls();
        return;
    }
    QTableWidget::timerEvent(event);
}

void CTessellwrightView::UpdateRows()
{
    m_bUpdatePosted = false;
    m_showRowsTimer.stop();
    m_sinceRowsShown.restart();
    for (int row : std::as_const(m_changedRows))
        ShowRow(row, m_rowStates[row]);
    m_changedRows.clear();
}

void CTessellwrightView::ShowRow(int row, RowState& state)
{
    const uint8_t changes = std::exchange(state.changes, uint8_t{0});
    if ((changes & RowState::Icon) != 0 && state.iconShown != state.connectedIcon) {
        state.iconShown = state.connectedIcon;
        RepaintCell(row, ColConnect);
    }
    if ((changes & RowState::Address) != 0) {
        state.addressShown = state.address;
        RepaintCell(row, ColAddress);
    }
    if ((changes & RowState::Time) != 0) {
        state.timeShown = state.time;
        RepaintCell(row, ColTime);
    }
    if ((changes & RowState::Status) != 0) {
        state.statusShown = state.status;
        RepaintCell(row, ColStatus);
    }
    if ((changes & RowState::Bar) != 0)
        UpdateBar(state);
}

void CTessellwrightView::UpdateBar(RowState& state)
{
    CListProgress* bar = state.bar;
    bar->ShowText(true);
    switch (barOutcomeFor(state.barState)) {
    case BarOutcome::Passed:
        bar->SetBarColor(kPassedColour);
        bar->SetText(QStringLiteral("成 功"));
        bar->SetPos(100);
        break;
    case BarOutcome::Aborted:
        bar->SetBarColor(kAbortedColour);
        bar->SetText(QStringLiteral("失 败"));
        bar->SetPos(100);
        break;
    case BarOutcome::Running:
        bar->SetBarColor(kRunningColour);
        if (state.progressTextState != state.barState || state.progressTextValue != state.barValue) {
            state.progressText = progressText(state.barValue, state.barState);
            state.progressTextState = state.barState;
            state.progressTextValue = state.barValue;
        }
        bar->SetText(state.progressText);
        bar->SetPos(state.barValue);
        break;
    }
    if (state.stalled)
        bar->SetBarColor(kStalledColour);
    else if (state.interrupted)
        bar->SetBarColor(kInterruptedColour);
    // Colour and text changed too: the whole bar is repainted.
    bar->update();
}

QVariant CTessellwrightView::CellData(int row, int column, int role) const
{
    if (row < 0 || row >= m_rowStates.size())
        return {};
    const RowState& state = m_rowStates.at(row);
    if (column == ColConnect)
        return role == Qt::DecorationRole ? QVariant(state.iconShown ? m_connectedIcon : m_idleIcon) : QVariant();
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    switch (column) {
    case ColAddress:
        return state.addressShown;
    case ColTime:
        return state.timeShown;
    case ColStatus:
        return state.statusShown;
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
    // Reading the clock costs more than a report's own work; a few reports more or less do not
    // matter to the gap.
    if (++m_nReportsSinceGuard < kReportsPerGuard)
        return;
    m_nReportsSinceGuard = 0;
    if (!m_sinceLastPaint.isValid() || m_sinceLastPaint.elapsed() < kLongestPaintGapMs || !isVisible())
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
    return QTableWidget::viewportEvent(event);
}

// ---- queries ----

bool CTessellwrightView::RowShowsConnectedIcon(int row) const
{
    return row >= 0 && row < m_rowStates.size() && m_rowStates.at(row).connectedIcon;
}

CListProgress* CTessellwrightView::GetBar(int deviceNumber) const
{
    return m_bars.value(deviceNumber);
}

bool CTessellwrightView::CanClearView() const
{
    if (rowCount() == 0)
        return false;
    for (const RowState& state : m_rowStates) {
        if (state.connectedIcon)
            return false;
    }
    return true;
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
    setRowCount(0);
    for (const RowState& state : std::as_const(m_rowStates))
        delete state.bar;
    m_bars.clear();
    m_rowStates.clear();
    m_changedRows.clear();
    m_nShownFirst = 0;
    m_nShownLast = -1;
    m_numbering.clear();
}

void CTessellwrightView::OnDestroy()
{
    if (m_bDestroyed)
        return;
    // Reports still queued may end downloads: they count before the statistics line is written.
    DrainReports(-1);
    m_queue.setClosed(true);
    m_stallTimer.stop();
    SavePortLists();
    SaveColumnWidths();
    OnClearView();
    m_statistics.close(QDateTime::currentDateTime());
    m_bDestroyed = true;
}

void CTessellwrightView::SavePortLists()
{
    m_numbering.writePortList(Settings(), StageBootRom);
    m_numbering.writePortList(Settings(), StageBootLoader);
}

void CTessellwrightView::SaveColumnWidths()
{
    if (!m_bColumnsReady)
        return;
    for (int column = 0; column < ColumnCount; ++column)
        Settings().writeText(kColumnSection, ColumnWidthKey(column), QString::number(columnWidth(column)));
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
    const int count = m_rowStates.size();
    int first = count;
    int last = -1;
    if (count > 0) {
        first = std::max(rowAt(0), 0);
        last = rowAt(viewport()->height() - 1);
        if (last < 0)
            last = count - 1;
    }
    for (int row = m_nShownFirst; row <= m_nShownLast && row < count; ++row) {
        CListProgress* bar = m_rowStates.at(row).bar;
        if ((row < first || row > last) && bar != nullptr)
            bar->hide();
    }
    for (int row = first; row <= last && row < count; ++row) {
        CListProgress* bar = m_rowStates.at(row).bar;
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
