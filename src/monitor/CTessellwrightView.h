#pragma once

#include "monitor/DeviceNumbering.h"
#include "monitor/DeviceReportEvent.h"
#include "monitor/ReportQueue.h"
#include "monitor/ResultStatistics.h"

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QTableWidget>

#include <cstdint>
#include <functional>
#include <memory>

class CListProgress;
class FlashErrorBox;
class QMenu;
class SettingsStore;
class Station;
struct DeviceStatusRecord;

// The device list: one row per device, fed by the engine's reports (event 1025), with a
// progress bar over each row's Progress cell. It numbers the devices, counts finished downloads
// for the work-information view and the statistics file, and logs what the targets say.
// The engine's threads hand their reports to a bounded queue that the list drains in slices, so a
// storm of reports costs bounded memory and leaves the operator's input its turn.
// Owned by the main frame's inner splitter; the totals go to the target it is given (event 1026).
class CTessellwrightView : public QTableWidget, public DeviceReportSink {
    Q_OBJECT
public:
    enum Column { ColConnect, ColPort, ColAddress, ColProgress, ColTime, ColStatus, ColumnCount };
    static constexpr int kRowHeight = 36;
    static constexpr int kClearViewCommand = 32777;

    CTessellwrightView(Station& station, QObject* totalsTarget, QWidget* parent = nullptr);
    ~CTessellwrightView() override;

    void OnInitialUpdate();
    // The window is going away: runs once, in the main frame's shutdown order. Reports that
    // arrive afterwards are dropped, as they would be for a destroyed window.
    void OnDestroy();

    // Deletes every row and bar and forgets the numbering; the counts go on.
    void OnClearView();
    // "clear view" may be chosen only while there are rows and none shows the connected icon.
    bool CanClearView() const;
    // The context menu as it would pop up now; the caller owns it.
    QMenu* CreateContextMenu();

    // Handles one report in full; what event 1025 does.
    void OnDeviceReport(const DeviceStatusRecord& record);

    // Runs on an engine thread: queues the report for the GUI thread; touches no QObject but to
    // post the wake-up when the queue was empty.
    bool submitReport(int32_t engineValue, const DeviceStatusRecord& record) override;
    // Handles the queued reports, at most maxReports of them (negative: those queued now), and for
    // at most budgetMs (negative: no limit). Asks for another turn when reports are left.
    void DrainReports(qint64 budgetMs, qint64 maxReports = -1);
    const ReportQueue& Queue() const { return m_queue; }
    qint64 ReportsHandled() const { return m_nReportsHandled; }

    // The run control is about to stop the engine: the engine's threads must not wait for the
    // list while the GUI thread waits for them.
    void OnEngineStopping();
    // The engine has stopped: every report it sent is shown, and the devices it was serving are
    // shown as interrupted.
    void OnEngineStopped();

    // Marks the rows whose download has not reported for the stall time; runs once a second.
    void CheckStalls();
    // Keeps a stall in the record of the row's download, when records are kept.
    void RecordStall(int row, const QString& text);
    int StallSeconds() const { return m_nStallSeconds; }
    // The box of burning-flash errors, or null before the first one.
    FlashErrorBox* ErrorBox() const { return m_pErrorBox; }

    // Shows what the reports since the last call changed. Runs by itself after each batch of
    // reports and before every paint; public so a caller can read the cells at once.
    void UpdateRows();

    // The bar of a device number, or null.
    CListProgress* GetBar(int deviceNumber) const;
    const DeviceNumbering& Numbering() const { return m_numbering; }
    const ResultStatistics& Statistics() const { return m_statistics; }
    bool RowShowsConnectedIcon(int row) const;

    // Seams: where the settings are read and written, the device clock, and the log.
    void SetSettingsStore(std::unique_ptr<SettingsStore> store);
    void SetClock(std::function<int64_t()> clock) { m_clock = std::move(clock); }
    void SetLogSink(std::function<void(int, const QString&)> sink) { m_log = std::move(sink); }
    // Milliseconds of a steady clock, for the stall watchdog.
    void SetMonotonicClock(std::function<qint64()> clock) { m_monotonic = std::move(clock); }

    static QString ColumnWidthKey(int column);
    static int DefaultColumnWidth(int column);

protected:
    void customEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void timerEvent(QTimerEvent* event) override;
    void updateEditorGeometries() override;
    bool viewportEvent(QEvent* event) override;

private:
    // A row as the reports left it, and what its cells show. Reports change the first part at
    // once; UpdateRows, once per batch of reports, copies it into the second, repaints the cells
    // in sight and moves the bar, since a busy device reports many times a frame and only its last
    // state can be seen. The Connect, Address, Time and Status cells read the second part
    // whenever they are asked (LiveCell), so a report never touches the table.
    struct RowState {
        enum Change : uint8_t { Icon = 1, Address = 2, Time = 4, Status = 8, Bar = 16 };
        CListProgress* bar = nullptr;
        bool connectedIcon = false;
        uint8_t changes = 0;
        QString address;
        QString time;
        // "proc message:" and the engine's message, or nothing when emptied.
        QString status;
        bool iconShown = false;
        QString addressShown;
        QString timeShown;
        QString statusShown;
        int32_t barState = 0;
        int32_t barValue = 0;
        // The progress text of barState and barValue, made when the bar first shows them.
        QString progressText;
        int32_t progressTextState = -1;
        int32_t progressTextValue = 0;
        // A download under way: a progress report came and nothing has ended it since.
        bool downloading = false;
        // A report came since the watchdog last looked, which was at silentSinceMs.
        bool reported = false;
        qint64 silentSinceMs = 0;
        // Shown on the bar over the colour of barState.
        bool stalled = false;
        bool interrupted = false;
    };
    class LiveCell;

    void SetUpColumns();
    void ApplyPortList(int stage);
    void SavePortLists();
    void SaveColumnWidths();
    void CreateRow(int deviceNumber, const QString& address, bool connected);

    // A report's address is a view into its record, which goes when the report is handled: what
    // is kept is copied.
    void OnConnection(const DeviceStatusRecord& record, QStringView address);
    // Returns the device's row, or -1.
    int OnProgress(const DeviceStatusRecord& record, QStringView address);
    void OnDebugLine(const DeviceStatusRecord& record, QStringView address);
    void OnBurningFlashError(const DeviceStatusRecord& record, QStringView address);
    // The icon and status updates every report ends with, for the report's row (or -1).
    void UpdateIconAndStatus(int row, const DeviceStatusRecord& record, QStringView address);

    // The row of the device a report comes from: -1 when its stage does not know the address or
    // the device has no bar.
    int FindRow(int stage, QStringView address) const;
    void ClearTimeAndStatus(int row);
    void SetAddress(int row, QStringView address);
    void MarkChanged(int row, uint8_t changes);
    // Asks for UpdateRows after this batch of reports, but not sooner than a frame after the last.
    void ScheduleUpdateRows();
    void ShowRow(int row, RowState& state);
    void UpdateBar(RowState& state);
    // What a live cell shows, or an invalid variant for what the cell keeps itself.
    QVariant CellData(int row, int column, int role) const;
    void RepaintCell(int row, int column);
    void PostTotals();
    void Log(int deviceNumber, const QString& text);
    SettingsStore& Settings();

    // Paints what is pending when the list has not painted for too long.
    void GuardPainting();

    // Keeps the bars of the rows in sight on their cells and hides the others, so a long list
    // costs nothing for the rows nobody can see.
    void PlaceBars();
    QRect BarRect(int row) const;

    Station& m_station;
    QPointer<QObject> m_pTotalsTarget;
    ReportQueue m_queue;
    // Reports taken from the queue, handled outside its lock; kept to reuse its memory.
    std::vector<ReportQueue::Entry> m_taken;
    qint64 m_nReportsHandled = 0;
    FlashErrorBox* m_pErrorBox = nullptr;
    int m_nStallSeconds = 120;
    QBasicTimer m_stallTimer;
    std::function<qint64()> m_monotonic;
    QIcon m_idleIcon;
    QIcon m_connectedIcon;
    DeviceNumbering m_numbering;
    int m_nBootRomPortNum = 0;
    int m_nBootLoaderPortNum = 0;
    // The bar map: device number to the bar of its row. Only bars whose window exists are kept.
    QHash<int, CListProgress*> m_bars;
    // Per row index: its bar and the icon it shows.
    QList<RowState> m_rowStates;
    int m_nShownFirst = 0;
    int m_nShownLast = -1;
    QPixmap m_background;
    QPixmap m_scaledBackground;
    ResultStatistics m_statistics;
    std::unique_ptr<SettingsStore> m_settings;
    std::function<int64_t()> m_clock;
    std::function<void(int, const QString&)> m_log;
    // Rows with changes not shown yet, and whether the event or timer that shows them is on its
    // way.
    QList<int> m_changedRows;
    bool m_bUpdatePosted = false;
    QElapsedTimer m_sinceRowsShown;
    QBasicTimer m_showRowsTimer;
    QElapsedTimer m_sinceLastPaint;
    int m_nReportsSinceGuard = 0;
    bool m_bColumnsReady = false;
    bool m_bDestroyed = false;
};
