#include "app/CMainFrame.h"

#include "app/CRecordExportDialog.h"
#include "app/ToolBarSet.h"
#include "engine/EngineLibrary.h"
#include "gui/ElidedLabel.h"
#include "gui/FileDialogService.h"
#include "gui/MessageService.h"
#include "linecontrol/LineControl.h"
#include "linecontrol/LineController.h"
#include "logging/CLog.h"
#include "logging/CLogWnd.h"
#include "monitor/CFileProcessView.h"
#include "monitor/CTessellwrightView.h"
#include "monitor/ScanReader.h"
#include "monitor/ScanStrip.h"
#include "monitor/SlotTileView.h"
#include "records/RecordExport.h"
#include "records/RecordSettings.h"
#include "records/Recorder.h"
#include "records/RecordsHealthWatch.h"
#include "session/DownloadSession.h"
#include "workinfo/CUserGuidePane.h"
#include "workinfo/CWorkInfoView.h"
#include "yield/YieldPane.h"

#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int kMinimumColumnWidth = 50;
const QString kYieldPanePlacedKey = QStringLiteral("Workspace/YieldPanePlaced");
constexpr int kMinimumRowHeight = 80;
} // namespace

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("mainFrame"));
    // The document template's title until the mode title replaces it.
    setWindowTitle(QStringLiteral("Tessellwright"));
    QSettings profile(ProfileOrganization(), ProfileApplication());
    bool ok = false;
    const int look = profile.value(QStringLiteral("Workspace/ApplicationLook"), 214).toInt(&ok);
    m_nAppLook = ok ? look : 214;
}

CMainFrame::~CMainFrame()
{
    // The children outlive the Station's serial queue, which the reader asks at every key.
    delete m_pScanReader;
    // The Station, the first member, frees the block and unloads the library after this.
    if (!m_bDestroyed)
        OnDestroy();
}

bool CMainFrame::Create()
{
    OnCreateClient();
    OnApplicationLook(m_nAppLook);
    CreateMenus();
    CreateToolBar();
    CreateStatusBar();
    CreateDockingWindows();
    CreateYieldPane();
    resize(1280, 800);
    RestoreWorkspace();

    LoadParamsLibrary();
    // Before the device list opens the statistics file: a line recovered from a dead run goes first.
    OpenRecords();
    StartLineControl();
    return true;
}

void CMainFrame::StartLineControl()
{
    m_pLineControl = new LineControl(*m_pSession, this);
    // Problems are in the log: a server that cannot listen must not keep the window from opening.
    m_pLineControl->start();
    if (!m_pLineControl->active())
        return;
    m_pLineControlStatus = new QLabel(this);
    m_pLineControlStatus->setObjectName(QStringLiteral("lineControlLabel"));
    statusBar()->addPermanentWidget(m_pLineControlStatus);
    const auto showIndicator = [this] {
        const QString text = m_pLineControl->indicatorText(IsChineseSystem());
        m_pLineControlStatus->setText(text);
        m_pLineControlStatus->setVisible(!text.isEmpty());
    };
    connect(m_pLineControl, &LineControl::changed, this, showIndicator);
    showIndicator();
    if (LineController* controller = m_pLineControl->controller()) {
        connect(controller, &LineController::remoteStartRefused, this,
                [this, controller](const OperatorMessage& refusal) {
                    ShowRemoteRefusal(OperatorMessages::text(
                        MessageId::LineStartRefused,
                        {LineController::operatorName(controller->lastCommandFrom()), refusal.text}));
                });
    }
}

void CMainFrame::ShowRemoteRefusal(const QString& text)
{
    CLog::Log(0, text);
    m_pStatusMessage->setText(text);
    // One notice at a time, the latest refusal in it; it never holds up the window or the line.
    if (m_pLineNotice == nullptr) {
        m_pLineNotice = new QMessageBox(QMessageBox::Warning, QStringLiteral("Tessellwright 1.7.1.0"), QString(),
                                        QMessageBox::Ok, this);
        m_pLineNotice->setObjectName(QStringLiteral("lineControlNotice"));
        m_pLineNotice->setWindowModality(Qt::NonModal);
    }
    m_pLineNotice->setText(text);
    m_pLineNotice->show();
}

void CMainFrame::LoadParamsLibrary()
{
    // A library that gave no block is no start-up failure: Start says so when it needs one.
    const InstanceParams::Outcome outcome = m_station.loadParams();
    if (outcome == InstanceParams::Outcome::NoLibrary || outcome == InstanceParams::Outcome::NoExport) {
        MessageService::tell(this, m_station.params().failure());
        // A maker's library that is there and does not load is kept in the log as well: the
        // engineer reads it there after the operator has closed the box.
        if (m_station.params().loadedLibrary().foundButBroken()) {
            OpenLog();
            CLog::Log(0, m_station.params().failureMessage().simplified());
        }
        return;
    }
    OpenLog();
    setWindowTitle(ModeTitle(IsChineseSystem()));
    NoteEngineLibrary(m_station.paramsLibrary());
}

void CMainFrame::NoteEngineLibrary(const EngineLibrary* library)
{
    if (m_bSimulatedShown || library == nullptr || !library->isSimulator())
        return;
    m_bSimulatedShown = true;
    // In the language of the system as it is now, as every text of the window.
    m_pSimulatedBanner->setText(SimulatedEngineText());
    m_pSimulatedBanner->show();
    // Only a title the frame has set gets the suffix: without the library it stays bare.
    if (windowTitle() != QStringLiteral("Tessellwright"))
        setWindowTitle(windowTitle() + SimulatedTitleSuffix());
    // Queued: at start-up the output pane is not shown yet, and a log entry then is dropped.
    QMetaObject::invokeMethod(
        this, [] { CLog::Log(0, SimulatedEngineText()); }, Qt::QueuedConnection);
}

QString CMainFrame::SimulatedEngineText()
{
    return OperatorMessages::text(MessageId::SimulatedEngineRunning);
}

QString CMainFrame::SimulatedTitleSuffix()
{
    return QStringLiteral("   [") + SimulatedEngineText() + QLatin1Char(']');
}

void CMainFrame::OpenLog()
{
    try {
        CLog::GetInstance(m_pOutputPane);
    } catch (const CTessellwrightexception&) {
        MessageService::tell(this, OperatorMessages::message(MessageId::LogFileFailed));
    }
}

QString CMainFrame::ModeTitle(bool chinese)
{
    const QString name = QStringLiteral("Tessellwright") + QString(17, QLatin1Char(' '));
    return name + (chinese ? QStringLiteral("正常升级模式.") : QStringLiteral("This is upgrade mode."));
}

CMainFrame::SplitterSizes CMainFrame::IdealSizes(int width, int height)
{
    return {width / 5, (width / 5) * 4, height / 8, (height / 8) * 7};
}

void CMainFrame::OnCreateClient()
{
    // Each view gets the Station and the targets of its events here, once. The device list is
    // built before the package form, which hands it to the engine as the block's context; both
    // go into the splitter in the designed order.
    m_pOuterSplitter = new QSplitter(Qt::Horizontal, this);
    m_pOuterSplitter->setObjectName(QStringLiteral("outerSplitter"));
    m_pOuterSplitter->setChildrenCollapsible(false);
    m_pWorkInfoView = new CWorkInfoView(m_station, m_pOuterSplitter);
    m_pWorkInfoView->setMinimumWidth(kMinimumColumnWidth);
    m_pOuterSplitter->addWidget(m_pWorkInfoView);

    m_pInnerSplitter = new QSplitter(Qt::Vertical, m_pOuterSplitter);
    m_pInnerSplitter->setObjectName(QStringLiteral("innerSplitter"));
    m_pInnerSplitter->setChildrenCollapsible(false);
    m_pInnerSplitter->setMinimumWidth(kMinimumColumnWidth);
    m_pOuterSplitter->addWidget(m_pInnerSplitter);

    // The device list shares its cell with the banner that warns of a simulated engine and with
    // the strip of scanned serials.
    auto* devicePanel = new QWidget;
    devicePanel->setObjectName(QStringLiteral("devicePanelWidget"));
    auto* deviceLayout = new QVBoxLayout(devicePanel);
    deviceLayout->setContentsMargins(0, 0, 0, 0);
    deviceLayout->setSpacing(0);
    m_pSimulatedBanner = new QLabel(SimulatedEngineText(), devicePanel);
    m_pSimulatedBanner->setObjectName(QStringLiteral("simulatedEngineBannerLabel"));
    m_pSimulatedBanner->setAlignment(Qt::AlignCenter);
    m_pSimulatedBanner->setStyleSheet(QStringLiteral(
        "QLabel { background: #c00000; color: white; font-weight: bold; font-size: 16pt; padding: 6px; }"));
    m_pSimulatedBanner->hide();
    deviceLayout->addWidget(m_pSimulatedBanner);
    m_pSession = std::make_unique<DownloadSession>(m_station);
    // A scan is recognised whichever widget has the focus; the strip stays hidden, and no key is
    // held back, while the station does not scan.
    m_pScanStrip = new ScanStrip(m_station.serials(), devicePanel);
    deviceLayout->addWidget(m_pScanStrip);
    m_pScanReader = new ScanReader(this, m_station.serials(), this);
    connect(m_pScanReader, &ScanReader::scanned, m_pScanStrip, &ScanStrip::submit);
    connect(m_pScanReader, &ScanReader::clearRequested, m_pScanStrip, &ScanStrip::clearAll);
    // The list and the station view's tiles take turns in one place.
    m_pDeviceStack = new QStackedWidget(devicePanel);
    m_pDeviceStack->setObjectName(QStringLiteral("deviceStackWidget"));
    m_pDeviceView = new CTessellwrightView(*m_pSession, m_pWorkInfoView, m_pDeviceStack);
    m_pDeviceStack->addWidget(m_pDeviceView);
    m_pSlotTiles = new SlotTileView(m_pSession->board(), m_pDeviceStack);
    m_pDeviceStack->addWidget(m_pSlotTiles);
    deviceLayout->addWidget(m_pDeviceStack, 1);
    devicePanel->setMinimumHeight(kMinimumRowHeight);

    m_pPackageForm = new CFileProcessView(*m_pSession, m_pWorkInfoView, m_pInnerSplitter);
    m_pPackageForm->setMinimumHeight(kMinimumRowHeight);
    connect(m_pSession.get(), &DownloadSession::packageFingerprintChanged, m_pWorkInfoView,
            &CWorkInfoView::SetPackageFingerprint);
    connect(m_pSession.get(), &DownloadSession::engineLibraryLoaded, this, &CMainFrame::NoteEngineLibrary);
    connect(m_pPackageForm, &CFileProcessView::workOrderChanged, this,
            [this] { m_pWorkInfoView->SetWorkOrder(m_station.workOrder(), m_station.batch()); });
    m_pInnerSplitter->addWidget(m_pPackageForm);
    m_pInnerSplitter->addWidget(devicePanel);

    setCentralWidget(m_pOuterSplitter);
    m_bSplitterReady = true;
}

void CMainFrame::CreateStatusBar()
{
    m_pStatusMessage = new QLabel(QStringLiteral("Ready"), this);
    m_pStatusMessage->setObjectName(QStringLiteral("statusMessageLabel"));
    statusBar()->setObjectName(QStringLiteral("statusBar"));
    m_pStatisticsProblem = new ElidedLabel(this);
    m_pStatisticsProblem->setObjectName(QStringLiteral("statisticsProblemLabel"));
    m_pStatisticsProblem->setStyleSheet(
        QStringLiteral("QLabel { color: white; background: #c00000; padding: 0 6px; }"));
    m_pStatisticsProblem->hide();
    statusBar()->addWidget(m_pStatisticsProblem, 2);
    connect(m_pSession.get(), &DownloadSession::statisticsUnwritable, this, [this](const QString& text) {
        m_pStatisticsProblem->setFullText(text);
        m_pStatisticsProblem->show();
    });
    statusBar()->addWidget(m_pStatusMessage, 1);
    for (const char* indicator : {"CAP", "NUM", "SCRL"}) {
        auto* label = new QLabel(QString::fromLatin1(indicator), this);
        label->setObjectName(QString::fromLatin1(indicator).toLower() + QStringLiteral("IndicatorLabel"));
        label->setFrameShape(QFrame::Panel);
        label->setFrameShadow(QFrame::Sunken);
        statusBar()->addPermanentWidget(label);
    }
}

void CMainFrame::CreateDockingWindows()
{
    m_pOutputPane = new CLogWnd(QStringLiteral("Output"), this);
    m_pUserGuidePane = new CUserGuidePane(m_station, QStringLiteral("UserGuide"), this);
    for (QDockWidget* pane : {static_cast<QDockWidget*>(m_pOutputPane), static_cast<QDockWidget*>(m_pUserGuidePane)}) {
        pane->setAllowedAreas(Qt::AllDockWidgetAreas);
        pane->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                          QDockWidget::DockWidgetFloatable);
        pane->resize(100, 100);
    }
    addDockWidget(Qt::BottomDockWidgetArea, m_pOutputPane);
    addDockWidget(Qt::BottomDockWidgetArea, m_pUserGuidePane);
    splitDockWidget(m_pOutputPane, m_pUserGuidePane, Qt::Horizontal);
}

void CMainFrame::InitialUpdateAllViews()
{
    m_pWorkInfoView->OnInitialUpdate();
    m_pPackageForm->OnInitialUpdate();
    m_pDeviceView->OnInitialUpdate();
    m_pUserGuidePane->view()->OnInitialUpdate();
    emit initialUpdateDone();
}

void CMainFrame::ApplyLayout()
{
    if (!m_bSplitterReady || isMinimized())
        return;
    const QSize client = m_pOuterSplitter->size();
    const SplitterSizes ideal = IdealSizes(client.width(), client.height());
    m_pOuterSplitter->setSizes({ideal.leftWidth, ideal.rightWidth});
    m_pInnerSplitter->setSizes({ideal.topHeight, ideal.bottomHeight});
}

void CMainFrame::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    ApplyLayout();
}

void CMainFrame::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // A restored window gets its proportions back; a minimised one is left alone.
    if (event->type() == QEvent::WindowStateChange)
        ApplyLayout();
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    SaveWorkspace();
    OnDestroy();
    event->accept();
}

void CMainFrame::SaveWorkspace()
{
    QSettings profile(ProfileOrganization(), ProfileApplication());
    profile.setValue(QStringLiteral("Workspace/WindowGeometry"), saveGeometry());
    profile.setValue(QStringLiteral("Workspace/WindowState"), saveState());
    profile.setValue(QStringLiteral("Workspace/StatusBar"), !statusBar()->isHidden());
    // Once shown, the Yield pane keeps the place the window state gives it.
    if (m_bYieldShown)
        profile.setValue(kYieldPanePlacedKey, true);
    profile.beginGroup(QStringLiteral("Workspace"));
    m_pToolBarSet->save(profile);
    profile.endGroup();
}

void CMainFrame::RestoreWorkspace()
{
    QSettings profile(ProfileOrganization(), ProfileApplication());
    // The user toolbars must exist before the saved state places them.
    profile.beginGroup(QStringLiteral("Workspace"));
    m_pToolBarSet->restore(profile);
    profile.endGroup();
    statusBar()->setVisible(profile.value(QStringLiteral("Workspace/StatusBar"), true).toBool());
    // Junk in the profile is ignored by both calls: the window keeps its built layout.
    restoreGeometry(profile.value(QStringLiteral("Workspace/WindowGeometry")).toByteArray());
    restoreState(profile.value(QStringLiteral("Workspace/WindowState")).toByteArray());
}

void CMainFrame::OnDestroy()
{
    if (m_bDestroyed)
        return;
    m_bDestroyed = true;
    // A frame destroyed before Create has no views yet.
    if (m_pPackageForm == nullptr)
        return;
    // No controller may start anything while the station closes.
    if (m_pLineControl != nullptr)
        m_pLineControl->close();
    // The yield reader lets go of the line database while the rest closes.
    if (m_pYieldPane != nullptr)
        m_pYieldPane->abandonReads();
    // The session's close order (through the package form, which shows what stopping the
    // engine said), then what the views keep of their own.
    m_pPackageForm->OnDestroy();
    m_pDeviceView->OnDestroy();
    m_pWorkInfoView->OnDestroy();
    m_station.recorder().close();
    if (m_pRecordsWatch != nullptr)
        m_pRecordsWatch->closed();
}

void CMainFrame::OpenRecords()
{
    // Without a records file the program works as before; the records are simply not kept.
    m_station.openRecords();
    m_pRecordsStatus = new QLabel(this);
    m_pRecordsStatus->setObjectName(QStringLiteral("recordsStatusLabel"));
    statusBar()->addPermanentWidget(m_pRecordsStatus);
    m_pRecordsHealth = new QLabel(this);
    m_pRecordsHealth->setObjectName(QStringLiteral("recordsHealthLabel"));
    m_pRecordsHealth->setStyleSheet(QStringLiteral("QLabel { color: white; background: #c00000; padding: 0 6px; }"));
    m_pRecordsHealth->hide();
    statusBar()->insertWidget(0, m_pRecordsHealth);
    m_pRecordsWatch = new RecordsHealthWatch(m_station.recorder(), this);
    const auto showHealth = [this] {
        const QString text = m_pRecordsWatch->statusText();
        m_pRecordsHealth->setText(text);
        m_pRecordsHealth->setVisible(!text.isEmpty());
    };
    connect(m_pRecordsWatch, &RecordsHealthWatch::changed, this, showHealth);
    // What the writer knows already (a file that would not open) shows from the first paint;
    // the log gets it from the watch's first look, once the output pane is up.
    showHealth();
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this, showHealth] {
        const Recorder::LineStatus status = m_station.recorder().lineStatus();
        m_pRecordsStatus->setText(RecordSettings::lineStatusText(status, QDateTime::currentDateTime()));
        const QString change = RecordSettings::lineFaultLogText(m_lastLineStatus, status);
        if (!change.isEmpty())
            CLog::Log(0, change);
        m_lastLineStatus = status;
        // The count of units waiting moves between changes.
        showHealth();
    });
    timer->start(1000);
}

void CMainFrame::OnExportRecords()
{
    QDateTime from;
    QDateTime to;
    if (!CRecordExportDialog::choose(this, &from, &to))
        return;
    const QString path = FileDialogService::askSaveAs(this, QStringLiteral("Export Records"),
                                                      QStringLiteral("CSV file (*.csv)"), QStringLiteral("csv"));
    if (path.isEmpty())
        return;
    QString error;
    const QString database = RecordSettings::options(GetAppFolder(), GetSettingsPath()).databasePath;
    const int written = RecordExport::exportCsv(database, from, to, path, &error);
    MessageService::tell(
        this, written < 0 ? OperatorMessages::message(MessageId::ExportRecordsFailed, {error})
                          : OperatorMessages::message(MessageId::RecordsExported, {QString::number(written), path}));
}

void CMainFrame::CreateYieldPane()
{
    // Hidden until asked for: reading the records costs nothing while nobody looks.
    const Recorder::Options records = RecordSettings::options(GetAppFolder(), GetSettingsPath());
    YieldPane::Live live;
    live.stationId = [this] { return m_station.recorder().stationId(); };
    live.currentRunId = [this] { return m_station.recorder().running() ? m_station.recorder().currentRunId() : 0; };
    live.unitsWritten = [this] { return m_station.recorder().unitsWritten(); };
    m_pYieldPane = new YieldPane({records.databasePath, records.lineUrl, records.passwordFile}, std::move(live), this);
    // Beside the device list it took the width the list's columns and banner need: it docks only
    // below, as a tab of the Output and UserGuide panes, or floats as a window of its own.
    m_pYieldPane->setAllowedAreas(Qt::BottomDockWidgetArea);
    m_pYieldPane->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                              QDockWidget::DockWidgetFloatable);
    addDockWidget(Qt::BottomDockWidgetArea, m_pYieldPane);
    tabifyDockWidget(m_pOutputPane, m_pYieldPane);
    // The saved layout may show it again.
    m_pYieldPane->hide();
}

void CMainFrame::ShowYieldPane()
{
    // The first time on this station it opens as a window of its own over the right of the main
    // window, as large as the screen allows; from then on where the operator left it.
    QSettings profile(ProfileOrganization(), ProfileApplication());
    if (!m_bYieldShown && !profile.contains(kYieldPanePlacedKey)) {
        m_pYieldPane->setFloating(true);
        const QRect screen = this->screen() != nullptr ? this->screen()->availableGeometry() : geometry();
        const QSize least = m_pYieldPane->minimumSizeHint();
        const QSize size(std::min(screen.width(), std::max(least.width(), std::min(1000, screen.width() * 3 / 4))),
                         std::min(screen.height(), std::max(least.height(), screen.height() * 4 / 5)));
        const QRect frame = frameGeometry();
        QPoint at(frame.right() - size.width(), frame.top() + 40);
        at.setX(std::clamp(at.x(), screen.left(), screen.right() - size.width() + 1));
        at.setY(std::clamp(at.y(), screen.top(), screen.bottom() - size.height() + 1));
        m_pYieldPane->setGeometry(QRect(at, size));
    }
    m_bYieldShown = true;
    m_pYieldPane->show();
    m_pYieldPane->raise();
    if (m_pYieldPane->isFloating())
        m_pYieldPane->activateWindow();
}

void CMainFrame::OnExportYieldReport()
{
    const QString path = FileDialogService::askSaveAs(this, QStringLiteral("Export Yield Report"),
                                                      QStringLiteral("PDF file (*.pdf)"), QStringLiteral("pdf"));
    if (path.isEmpty())
        return;
    QString error =
        RecordExport::refusedTarget(path, RecordSettings::options(GetAppFolder(), GetSettingsPath()).databasePath);
    if (!error.isEmpty() || !m_pYieldPane->exportReport(path, &error)) {
        MessageService::tell(this, OperatorMessages::message(MessageId::ExportYieldReportFailed, {error}));
        return;
    }
    MessageService::tell(this, OperatorMessages::message(MessageId::YieldReportWritten, {path}));
}
