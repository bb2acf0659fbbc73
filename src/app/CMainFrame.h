#pragma once

#include "records/Recorder.h"
#include "session/Station.h"

#include <QHash>
#include <QMainWindow>
#include <QString>

class CFileProcessView;
class DownloadSession;
class CLogWnd;
class CTessellwrightDoc;
class CTessellwrightView;
class CUserGuidePane;
class CWorkInfoView;
class ElidedLabel;
class FindUnitDialog;
class LineControl;
class EngineLibrary;
class Recorder;
class QAction;
class QLabel;
class QMenu;
class QMessageBox;
class QSplitter;
class QToolBar;
class RecordsHealthWatch;
class ScanReader;
class ScanStrip;
class SlotTileView;
class QStackedWidget;
class TeachSlotsDialog;
class ToolBarSet;
class YieldPane;

// The main window: it owns the Station (the instance-parameter library and its block, the
// paths, the language test, the records), lays out the three views and the two panes, and wires
// each view to the Station and to the views its events go to when it builds them. Its designed
// operations stay, as forwards to the Station and to the views it keeps.
// Owned by CTessellwrightApp (or by a test).
class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;

    // Builds the window: client area, look, menus, toolbar, status bar, panes, then loads the
    // instance-parameter library, allocates the block, opens the log and sets the title.
    bool Create();
    // Runs every view's initial update, as at start-up and after New or Open.
    void InitialUpdateAllViews();
    // The document the File commands act on; set before Create, or the frame makes its own.
    void SetDocument(CTessellwrightDoc* document) { m_pDocument = document; }
    CTessellwrightDoc* GetDocument() const { return m_pDocument; }
    // The standard and the user toolbars.
    ToolBarSet* GetToolBarSet() const { return m_pToolBarSet; }

    Station& GetStation() { return m_station; }
    DownloadSession& GetSession() { return *m_pSession; }
    // Null when the library or its MallocInstanceParams export was missing.
    void* GetInstanceParams() const { return m_station.block(); }
    // Null when the library did not load; callers look exports up in it themselves.
    EngineLibrary* GetParamsLibrary() { return m_station.paramsLibrary(); }
    CTessellwrightView* GetDeviceView() const { return m_pDeviceView; }
    CWorkInfoView* GetWorkInfoView() const { return m_pWorkInfoView; }
    CFileProcessView* GetPackageForm() const { return m_pPackageForm; }
    CLogWnd* GetOutputPane() const { return m_pOutputPane; }
    CUserGuidePane* GetUserGuidePane() const { return m_pUserGuidePane; }
    YieldPane* GetYieldPane() const { return m_pYieldPane; }
    LineControl* GetLineControl() const { return m_pLineControl; }
    // Above the device list, shown while [Unit_Setting] Scan_Mode is not 0.
    ScanStrip* GetScanStrip() const { return m_pScanStrip; }
    ScanReader* GetScanReader() const { return m_pScanReader; }
    // Null until File > "Find Unit..." first opens it.
    FindUnitDialog* GetFindUnitDialog() const { return m_pFindUnit; }
    QSplitter* GetOuterSplitter() const { return m_pOuterSplitter; }
    // The station view: the device list as tiles, in the list's place while View > "Slots" is on.
    SlotTileView* GetSlotTileView() const { return m_pSlotTiles; }
    bool IsStationView() const;
    // Shows the tiles or the list, and remembers the choice for the operator's next start.
    void SetStationView(bool tiles);
    // Tools > "Teach Slots...": refused outside a run and under a locked map.
    void OnTeachSlots();
    // Null unless the Teach Slots window is open.
    TeachSlotsDialog* GetTeachSlotsDialog() const;
    QSplitter* GetInnerSplitter() const { return m_pInnerSplitter; }

    // Recomputed at every call: nothing caches the paths.
    QString GetAppFolder() const { return m_station.appFolder(); }
    QString GetSettingsPath() const { return m_station.settingsPath(); }
    // Nothing ever fills the user name, so this is always empty.
    QString GetCurrentUser() const { return m_station.currentUser(); }
    // Asked of the system at every call.
    bool IsChineseSystem() const { return m_station.isChinese(); }
    // The unit records: open from Create to the end of the shutdown order.
    Recorder& GetRecorder() { return m_station.recorder(); }

    static QString ModeTitle(bool chinese);
    // Shows, once per program run, that an engine library this process loaded is our simulator:
    // banner over the device list, title suffix and a log entry. Called when a library loads;
    // null or a library that is not ours changes nothing.
    void NoteEngineLibrary(const EngineLibrary* library);
    // True once the window warns of a simulated engine. Unit records read
    // EngineLibrary::simulatedEngineLoaded(), which needs no window.
    bool IsSimulatedEngine() const { return m_bSimulatedShown; }
    // "SIMULATED ENGINE — no device is written"
    static QString SimulatedEngineText();
    static QString SimulatedTitleSuffix();
    // Shown when New or Open comes while a download runs or starts.
    static QString DocumentCommandRefusedMessage();

    // The ideal splitter sizes for a client area of width by height.
    struct SplitterSizes {
        int leftWidth;
        int rightWidth;
        int topHeight;
        int bottomHeight;
    };
    static SplitterSizes IdealSizes(int width, int height);

    // The frame's context menu: the toolbars and panes, then "Customize...".
    QMenu* createPopupMenu() override;

    // The current look, a command number 210 to 218 (or whatever the profile held).
    int GetAppLook() const { return m_nAppLook; }
    void OnApplicationLook(int id);

    // The registry profile of the framework's own state (look, layout, recent files).
    static QString ProfileOrganization() { return QStringLiteral("Quarnby"); }
    static QString ProfileApplication() { return QStringLiteral("Tessellwright 1.7.1.0"); }

signals:
    // Every view has run its initial update (at start-up, after New and after Open).
    void initialUpdateDone();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void OnCreateClient();
    void CreateMenus();
    void CreateToolBar();
    void CreateAccelerators();
    void FillPaneMenu(QMenu* menu);
    void UpdateLookMarks();
    void OnCustomize();
    void OnNextPane(int step);
    void OnFileOpen();
    // File > "Forget Port Numbers...": after a trial, the next devices are numbered afresh.
    void OnForgetPortNumbers();
    // True, after telling the operator, while a run forbids reloading the views.
    bool RefuseDocumentCommand();
    void CreateStatusBar();
    void CreateDockingWindows();
    void LoadParamsLibrary();
    void OpenLog();
    void ApplyLayout();
    void SaveWorkspace();
    void RestoreWorkspace();
    // The window is being destroyed: runs the shutdown order once.
    void OnDestroy();
    void OpenRecords();
    // Starts the servers [Line_Control] asks for, with their indicator in the status bar.
    void StartLineControl();
    // A Start a line controller asked for was refused: a notice nobody has to close, the status
    // bar and the log.
    void ShowRemoteRefusal(const QString& text);
    void OnExportRecords();
    void CreateYieldPane();
    // View > Yield: shows the pane where it belongs and brings it forward.
    void ShowYieldPane();
    void OnExportYieldReport();
    // File > "Find Unit...": every attempt of one unit, read beside the run.
    void OnFindUnit();

    // First, so it is freed last: the block outlives every view that hands it to the engine.
    Station m_station;
    // The station's download runs, which the package form and the device list show. Goes
    // before the station; the views never touch it once the shutdown order has run.
    std::unique_ptr<DownloadSession> m_pSession;
    QToolBar* m_pToolBar = nullptr;
    QLabel* m_pStatusMessage = nullptr;
    // On the left, in red: shown only when the statistics file cannot be written.
    ElidedLabel* m_pStatisticsProblem = nullptr;
    CLogWnd* m_pOutputPane = nullptr;
    CUserGuidePane* m_pUserGuidePane = nullptr;
    YieldPane* m_pYieldPane = nullptr;
    QSplitter* m_pOuterSplitter = nullptr;
    QSplitter* m_pInnerSplitter = nullptr;
    bool m_bSplitterReady = false;
    CFileProcessView* m_pPackageForm = nullptr;
    CWorkInfoView* m_pWorkInfoView = nullptr;
    CTessellwrightView* m_pDeviceView = nullptr;
    ScanStrip* m_pScanStrip = nullptr;
    ScanReader* m_pScanReader = nullptr;
    QLabel* m_pRecordsStatus = nullptr;
    LineControl* m_pLineControl = nullptr;
    QLabel* m_pLineControlStatus = nullptr;
    QMessageBox* m_pLineNotice = nullptr;
    // On the left, where the operator looks: shown only while the records are not written.
    QLabel* m_pRecordsHealth = nullptr;
    RecordsHealthWatch* m_pRecordsWatch = nullptr;
    // What the status bar last said about the line database, so a change is logged once.
    Recorder::LineStatus m_lastLineStatus;
    int m_nAppLook = 214;
    CTessellwrightDoc* m_pDocument = nullptr;
    ToolBarSet* m_pToolBarSet = nullptr;
    bool m_bDestroyed = false;
    QLabel* m_pSimulatedBanner = nullptr;
    // The Yield pane has been shown in this program run.
    bool m_bYieldShown = false;
    bool m_bSimulatedShown = false;
    // The commands the frame wires or lists again later, by command number.
    QHash<int, QAction*> m_commands;
    QMenu* m_pFileMenu = nullptr;
    FindUnitDialog* m_pFindUnit = nullptr;
    QMenu* m_pViewMenu = nullptr;
    QMenu* m_pToolsMenu = nullptr;
    QStackedWidget* m_pDeviceStack = nullptr;
    SlotTileView* m_pSlotTiles = nullptr;
    QAction* m_pSlotsAction = nullptr;
    QMenu* m_pHelpMenu = nullptr;
};
