#pragma once

#include "monitor/DeviceNumbering.h"
#include "monitor/ResultStatistics.h"

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QIcon>
#include <QPixmap>
#include <QTableWidget>

#include <cstdint>
#include <functional>
#include <memory>

class CListProgress;
class CMainFrame;
class QMenu;
class SettingsStore;
struct DeviceStatusRecord;

// The device list: one row per device, fed by the engine's reports (event 1025), with a
// progress bar over each row's Progress cell. It numbers the devices, counts finished downloads
// for the work-information view and the statistics file, and logs what the targets say.
// Owned by the main frame's inner splitter.
class CTessellwrightView : public QTableWidget {
    Q_OBJECT
public:
    enum Column { ColConnect, ColPort, ColAddress, ColProgress, ColTime, ColStatus, ColumnCount };
    static constexpr int kRowHeight = 36;
    static constexpr int kClearViewCommand = 32777;

    explicit CTessellwrightView(CMainFrame* frame, QWidget* parent = nullptr);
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

    CMainFrame* m_pFrame;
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
