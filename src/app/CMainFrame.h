#pragma once

#include <QMainWindow>
#include <QString>

#include <memory>

class CFileProcessView;
class CLogWnd;
class CTessellwrightDoc;
class CTessellwrightView;
class CUserGuidePane;
class CWorkInfoView;
class EngineLibrary;
class Recorder;
class QAction;
class QLabel;
class QMenu;
class QSplitter;
class QToolBar;
class ToolBarSet;
class YieldPane;

// The main window and the hub of the program: it owns the instance-parameter library and its
// block, lays out the three views and the two panes, and answers the questions every other
// window asks (where the settings live, which language, which view gets which event).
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

    // Null when the library or its MallocInstanceParams export was missing.
    void* GetInstanceParams() const { return m_pInstanceParams; }
    // Null when the library did not load; callers look exports up in it themselves.
    EngineLibrary* GetParamsLibrary() const;
    CTessellwrightView* GetDeviceView() const { return m_pDeviceView; }
    CWorkInfoView* GetWorkInfoView() const { return m_pWorkInfoView; }
    CFileProcessView* GetPackageForm() const { return m_pPackageForm; }
    CLogWnd* GetOutputPane() const { return m_pOutputPane; }
    CUserGuidePane* GetUserGuidePane() const { return m_pUserGuidePane; }
    YieldPane* GetYieldPane() const { return m_pYieldPane; }
    QSplitter* GetOuterSplitter() const { return m_pOuterSplitter; }
    QSplitter* GetInnerSplitter() const { return m_pInnerSplitter; }

    // Recomputed at every call: nothing caches the paths.
    QString GetAppFolder();
    QString GetSettingsPath();
    // Nothing ever fills the user name, so this is always empty.
    QString GetCurrentUser() const { return m_strUserName; }
    // Asked of the system at every call.
    bool IsChineseSystem() const;
    // The unit records: open from Create to the end of the shutdown order.
    Recorder& GetRecorder() { return *m_pRecorder; }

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
    void ReleaseParamsLibrary();
    void OpenRecords();
    void OnExportRecords();
    void CreateYieldPane();
    void OnExportYieldReport();

    QToolBar* m_pToolBar = nullptr;
    QLabel* m_pStatusMessage = nullptr;
    CLogWnd* m_pOutputPane = nullptr;
    CUserGuidePane* m_pUserGuidePane = nullptr;
    YieldPane* m_pYieldPane = nullptr;
    QSplitter* m_pOuterSplitter = nullptr;
    QSplitter* m_pInnerSplitter = nullptr;
    bool m_bSplitterReady = false;
    CFileProcessView* m_pPackageForm = nullptr;
    CWorkInfoView* m_pWorkInfoView = nullptr;
    CTessellwrightView* m_pDeviceView = nullptr;
    void* m_pInstanceParams = nullptr;
    std::unique_ptr<EngineLibrary> m_paramsLibrary;
    std::unique_ptr<Recorder> m_pRecorder;
    QLabel* m_pRecordsStatus = nullptr;
    QString m_strAppFolder;
    QString m_strSettingsPath;
    QString m_strUserName;
    int m_nAppLook = 214;
    CTessellwrightDoc* m_pDocument = nullptr;
    ToolBarSet* m_pToolBarSet = nullptr;
    bool m_bDestroyed = false;
    QLabel* m_pSimulatedBanner = nullptr;
    bool m_bSimulatedShown = false;
};
