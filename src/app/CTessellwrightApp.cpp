#include "app/CTessellwrightApp.h"

#include "app/CAboutDlg.h"
#include "app/CMainFrame.h"
#include "app/CTessellwrightDoc.h"
#include "core/AppPaths.h"
#include "core/SignalHandler.h"
#include "gui/MessageService.h"

#include <QAction>
#include <QIcon>

CTessellwrightApp::CTessellwrightApp(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QString::fromLatin1(kApplicationTitle));
    setOrganizationName(QStringLiteral("Quarnby"));
    setQuitOnLastWindowClosed(true);
    setWindowIcon(QIcon(QStringLiteral(":/res/tessellwright.svg")));
}

CTessellwrightApp::~CTessellwrightApp()
{
    // The frame's teardown frees the block through the library; it must go before the
    // application object does.
    m_pMainFrame.reset();
}

bool CTessellwrightApp::InitInstance()
{
    // First, so a termination request that comes during start-up waits in the pipe until the
    // event loop runs and then closes the window like any other.
    m_pSignalHandler = std::make_unique<SignalHandler>();
    connect(m_pSignalHandler.get(), &SignalHandler::terminationRequested, this, [this] {
        if (m_pMainFrame)
            m_pMainFrame->close();
        else
            quit();
    });

    // Before anything beside the program is touched: a second copy on this station would share
    // its log, its "TempPackage" and the engine's ports with the first and ruin its run.
    const QString folder = AppPaths::applicationFolder();
    if (const QString problem = StationLock::folderProblem(folder); !problem.isEmpty()) {
        MessageService::tell(nullptr, {MessageId::StationFolderNotWritable, problem});
        return false;
    }
    switch (m_stationLock.acquire(folder)) {
    case StationLock::Result::Acquired:
        break;
    case StationLock::Result::Busy:
        MessageService::tell(nullptr, {MessageId::StationInUse, StationLock::alreadyRunningMessage(
                                                                    m_stationLock.holder(), m_stationLock.since())});
        return false;
    case StationLock::Result::Unavailable:
        MessageService::tell(nullptr, {MessageId::StationLockUnavailable, m_stationLock.unavailableMessage()});
        return false;
    }

    m_pDocument = std::make_unique<CTessellwrightDoc>();
    m_pMainFrame = std::make_unique<CMainFrame>();
    m_pMainFrame->GetStation().setStationLock(&m_stationLock);
    m_pMainFrame->SetDocument(m_pDocument.get());
    if (!m_pMainFrame->Create()) {
        MessageService::tell(nullptr, OperatorMessages::message(MessageId::EmptyDocumentFailed));
        return false;
    }
    m_pMainFrame->InitialUpdateAllViews();
    if (auto* about = m_pMainFrame->findChild<QAction*>(QStringLiteral("command57664Action")))
        connect(about, &QAction::triggered, this, &CTessellwrightApp::OnAppAbout);

    m_pMainFrame->show();
    return true;
}

void CTessellwrightApp::OnAppAbout()
{
    CAboutDlg dialog(m_pMainFrame.get());
    dialog.exec();
}
