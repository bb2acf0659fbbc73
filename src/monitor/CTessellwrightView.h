#pragma once

#include "engine/DeviceReportEvent.h"
#include "session/DeviceBoard.h"
#include "session/DownloadSession.h"

#include <QBasicTimer>
#include <QElapsedTimer>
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
struct DeviceStatusRecord;

// The device list: shows the download session's board, one row per device with a progress bar
// over each row's Progress cell. What a report means (numbers, rows, counts, log, statistics) is
// the board's, and the session hands it the engine's reports; the list decides only what to
// paint and when. Owned by the main frame's inner splitter; the totals go to the target it is
// given (event 1026).
class CTessellwrightView : public QTableWidget {
    Q_OBJECT
public:
    enum Column { ColConnect, ColPort, ColAddress, ColProgress, ColTime, ColStatus, ColumnCount };
    static constexpr int kRowHeight = 36;
    static constexpr int kClearViewCommand = 32777;

    CTessellwrightView(DownloadSession& session, QObject* totalsTarget, QWidget* parent = nullptr);
    ~CTessellwrightView() override;

    // Readies the session's board (port lists, statistics file, stall watchdog) and shows it.
    void OnInitialUpdate();
    // The window is going away: runs once, in the main frame's shutdown order, after the
    // session's close order (which it runs itself if nobody did). Reports that arrive afterwards
    // are dropped, as they would be for a destroyed window.
    void OnDestroy();

    // Deletes every row and bar and forgets the numbering; the counts go on.
    void OnClearView();
    // "clear view" may be chosen only while there are rows and none shows the connected icon.
    bool CanClearView() const;
    // The context menu as it would pop up now; the caller owns it.
    QMenu* CreateContextMenu();

    // Handles one report in full, as the session does with each report it takes.
    void OnDeviceReport(const DeviceStatusRecord& record);

    DownloadSession& Session() { return m_session; }
    // The session's queue and its counts, for tests and benchmarks.
    bool submitReport(int32_t engineValue, const DeviceStatusRecord& record)
    {
        return m_session.submitReport(engineValue, record);
    }
    void DrainReports(qint64 budgetMs, qint64 maxReports = -1) { m_session.drainReports(budgetMs, maxReports); }
    const ReportQueue& Queue() const { return m_session.queue(); }
    qint64 ReportsHandled() const { return m_session.reportsHandled(); }

    // Marks the rows whose download has not reported for the stall time; runs once a second.
    void CheckStalls() { m_board.checkStalls(); }
    int StallSeconds() const { return m_board.stallSeconds(); }
    // The box of burning-flash errors, or null before the first one.
    FlashErrorBox* ErrorBox() const { return m_pErrorBox; }

    // Shows what the reports since the last call changed. Runs by itself after each batch of
    // reports and before every paint; public so a caller can read the cells at once.
    void UpdateRows();

    // What the list shows.
    DeviceBoard& Board() { return m_board; }
    const DeviceBoard& Board() const { return m_board; }
    // The bar of a device number, or null.
    CListProgress* GetBar(int deviceNumber) const;
    const DeviceNumbering& Numbering() const { return m_board.numbering(); }
    const ResultStatistics& Statistics() const { return m_board.statistics(); }
    bool RowShowsConnectedIcon(int row) const;

    // Seams: where the settings are read and written, the device clock, and the log.
    void SetSettingsStore(std::unique_ptr<SettingsStore> store);
    void SetClock(std::function<int64_t()> clock) { m_board.setDeviceClock(std::move(clock)); }
    void SetLogSink(std::function<void(int, const QString&)> sink) { m_board.setLogSink(std::move(sink)); }
    // Milliseconds of a steady clock, for the stall watchdog.
    void SetMonotonicClock(std::function<qint64()> clock) { m_board.setMonotonicClock(std::move(clock)); }

    static QString ColumnWidthKey(int column);
    static int DefaultColumnWidth(int column);
    // The width the operator gave a column (or the settings file did); the column shows it
    // whenever the list is wide enough for all of them.
    int PreferredColumnWidth(int column) const { return m_preferredWidths.value(column); }
    // The least width of a column: its heading (and the Connect icon) whole.
    int ColumnFloor(int column) const;
    // Wide enough for every column at its floor, so no column is ever scrolled out of sight.
    QSize minimumSizeHint() const override;

protected:
    void customEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void timerEvent(QTimerEvent* event) override;
    void updateEditorGeometries() override;
    bool viewportEvent(QEvent* event) override;

private:
    // What a row's cells show: the board's row as the last UpdateRows left it. The Connect,
    // Address, Time and Status cells read it whenever they are asked (LiveCell), so a report never
    // touches the table.
    struct ShownRow {
        CListProgress* bar = nullptr;
        bool icon = false;
        QString address;
        QString time;
        QString status;
    };
    class LiveCell;

    void SetUpColumns();
    void SaveColumnWidths();
    // Narrower than the columns' preferred widths, the list takes from each column in proportion
    // to what it has above its floor, so every column stays in sight and a long status text ends
    // in "…" within its cell instead of being cut at the list's edge.
    void FitColumns();
    // The board's signals.
    void OnRowAdded(int row);
    void OnRowsChanged();
    void OnBoardCleared();
    void OnFlashError(const QString& text);
    void PostTotals(int downloads, int successes);

    // Asks for UpdateRows after this batch of reports, but not sooner than a frame after the last.
    void ScheduleUpdateRows();
    void ShowRow(int row, const DeviceBoard::Row& state, uint8_t changes);
    void UpdateBar(int row, CListProgress* bar);
    // What a live cell shows, or an invalid variant for what the cell keeps itself.
    QVariant CellData(int row, int column, int role) const;
    void RepaintCell(int row, int column);

    // Paints what is pending when the list has not painted for too long.
    void GuardPainting();

    // Keeps the bars of the rows in sight on their cells and hides the others, so a long list
    // costs nothing for the rows nobody can see.
    void PlaceBars();
    QRect BarRect(int row) const;

    DownloadSession& m_session;
    DeviceBoard& m_board;
    QPointer<QObject> m_pTotalsTarget;
    FlashErrorBox* m_pErrorBox = nullptr;
    QIcon m_idleIcon;
    QIcon m_connectedIcon;
    // Per row index, what it shows.
    QList<ShownRow> m_shownRows;
    int m_nShownFirst = 0;
    int m_nShownLast = -1;
    QPixmap m_background;
    QPixmap m_scaledBackground;
    // Whether the event or timer that shows the board's changes is on its way.
    bool m_bUpdatePosted = false;
    QElapsedTimer m_sinceRowsShown;
    QBasicTimer m_showRowsTimer;
    QElapsedTimer m_sinceLastPaint;
    int m_nReportsSinceGuard = 0;
    bool m_bColumnsReady = false;
    bool m_bDestroyed = false;
    QList<int> m_preferredWidths;
    // The widths FitColumns sets are not the operator's.
    bool m_bFittingColumns = false;
};
