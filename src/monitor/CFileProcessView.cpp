/*
 * Connects the package form's widgets to a DownloadSession. Presses go to the session, and its
 * signals come back to refresh the form. The package path, type and chosen flag live in the
 * session's run; the widgets only mirror them. UpdateControlsFromMembers copies the path into the
 * box and RefreshControls copies it back, so after a path change the first must run before the
 * second, or the old text overwrites the new path. OnInitialUpdate has to run after construction,
 * as it loads the stored choice and the lock.
 */
#include "monitor/CFileProcessView.h"

#include "core/AppPaths.h"
#include "core/ArchiveFormats.h"
#include "core/StationPolicy.h"
#include "gui/FileDialogService.h"
#include "gui/MessageService.h"
#include "gui/WorkOrderPrompt.h"
#include "records/WorkOrder.h"
#include "session/Station.h"
#include "workinfo/WorkInfoEvents.h"

#include <QApplication>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QShortcut>

namespace {

const QString kSection = QStringLiteral("Package_Setting");
const QString kLockedSha256Key = QStringLiteral("Locked_Sha256");

const QColor kFormColour(245, 254, 243);

// The form was laid out in dialog units of an 8-point sans-serif font.
QRect dialogRect(int x, int y, int width, int height)
{
    // Integer division drops fractions: dialogRect(8, 0, 79, 39) gives x 12, y 0, width 118 and
    // height 63 pixels.
    auto horizontal = [](int units) { return units * 3 / 2; };
    auto vertical = [](int units) { return units * 13 / 8; };
    return QRect(horizontal(x), vertical(y), horizontal(width), vertical(height));
}

} // namespace

CFileProcessView::CFileProcessView(DownloadSession& session, QObject* platformInfoTarget, QWidget* parent)
    : QWidget(parent), m_session(session), m_station(session.station()), m_pPlatformInfoTarget(platformInfoTarget)
{
    setObjectName(QStringLiteral("packageForm"));
    CreateControls();
    ApplyColours();
    connect(&m_session, &DownloadSession::startEnded, this, &CFileProcessView::OnStartEnded);
    connect(&m_session, &DownloadSession::stateChanged, this, &CFileProcessView::ShowStep);
    // The new path must reach the box first, because RefreshControls ends by writing the box's
    // text into the run.
    connect(&m_session, &DownloadSession::packageChoiceChanged, this, [this] {
        UpdateControlsFromMembers();
        RefreshControls();
    });
    connect(&m_session, &DownloadSession::stepProgress, this, &CFileProcessView::ShowStep);
    connect(&m_session, &DownloadSession::platformInfoFound, this, [this](const QString& path) {
        // sendEvent delivers before it returns, so the event can live on the stack.
        PlatformInfoEvent event(path);
        // The target is held by a QPointer, which turns null when the target is destroyed, so a
        // late signal is dropped here.
        if (m_pPlatformInfoTarget != nullptr)
            QCoreApplication::sendEvent(m_pPlatformInfoTarget, &event);
    });
}

CFileProcessView::~CFileProcessView() = default;

QString CFileProcessView::PackageFilter()
{
    // Passing true leaves RAR in whatever this station can read; OnBrowse builds its own filter
    // from what the 7z folder supports.
    return ArchiveFormats::packageFilter(true);
}

void CFileProcessView::CreateControls()
{
    m_pTypeGroup = new QGroupBox(QStringLiteral("Package Type"), this);
    m_pTypeGroup->setObjectName(QStringLiteral("packageTypeGroupBox"));
    m_pTypeGroup->setGeometry(dialogRect(8, 0, 79, 39));

    // The group box is the parent of both radio buttons: their positions count from its corner,
    // and checking one unchecks the other.
    m_pBlfRadio = new QRadioButton(QStringLiteral("BlfPackage"), m_pTypeGroup);
    m_pBlfRadio->setObjectName(QStringLiteral("blfRadioButton"));
    m_pBlfRadio->setGeometry(dialogRect(6, 11, 71, 10));
    m_pFbfRadio = new QRadioButton(QStringLiteral("FBFPackage"), m_pTypeGroup);
    m_pFbfRadio->setObjectName(QStringLiteral("fbfRadioButton"));
    m_pFbfRadio->setGeometry(dialogRect(6, 27, 71, 10));

    m_pStartButton = new QPushButton(this);
    m_pStartButton->setObjectName(QStringLiteral("startButton"));
    m_pStartButton->setGeometry(dialogRect(91, 2, 39, 34));
    m_pStartButton->setIconSize(QSize(48, 48));

    m_pBrowseButton = new QPushButton(this);
    m_pBrowseButton->setObjectName(QStringLiteral("browseButton"));
    m_pBrowseButton->setGeometry(dialogRect(138, 8, 29, 23));
    m_pBrowseButton->setIconSize(QSize(32, 32));

    m_pPathEdit = new QPlainTextEdit(this);
    m_pPathEdit->setObjectName(QStringLiteral("packagePathEdit"));
    m_pPathEdit->setGeometry(dialogRect(172, 9, 456, 26));
    // The operator cannot type a path, so the box holds only what UpdateControlsFromMembers put
    // there.
    m_pPathEdit->setReadOnly(true);
    m_pPathEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_pPathEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_pPathEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    connect(m_pStartButton, &QPushButton::clicked, this, &CFileProcessView::OnStartStop);
    connect(m_pBrowseButton, &QPushButton::clicked, this, &CFileProcessView::OnBrowse);
    // clicked comes from a press and not from setChecked, so RefreshControls can set the radio
    // buttons without calling these handlers again.
    connect(m_pBlfRadio, &QRadioButton::clicked, this, &CFileProcessView::OnBlfPackage);
    connect(m_pFbfRadio, &QRadioButton::clicked, this, &CFileProcessView::OnFbfPackage);

    // Shown only while a Start is under way: which step runs and how far it is.
    m_pStepLabel = new QLabel(this);
    m_pStepLabel->setObjectName(QStringLiteral("startStepLabel"));
    m_pStepLabel->setGeometry(dialogRect(172, 37, 180, 10));
    m_pStepLabel->hide();
    m_pStepBar = new QProgressBar(this);
    m_pStepBar->setObjectName(QStringLiteral("startStepProgressBar"));
    m_pStepBar->setGeometry(dialogRect(354, 37, 274, 10));
    m_pStepBar->setRange(0, 100);
    m_pStepBar->hide();

    // Wherever the focus is in the main window, F5 presses the toggle.
    m_pStartShortcut = new QShortcut(QKeySequence(Qt::Key_F5), this);
    m_pStartShortcut->setObjectName(QStringLiteral("startShortcut"));
    m_pStartShortcut->setContext(Qt::WindowShortcut);
    // click() does nothing on a disabled button, so F5 obeys the same conditions as the mouse.
    connect(m_pStartShortcut, &QShortcut::activated, m_pStartButton, &QPushButton::click);
}

// Caches the pin that IsPackageLocked tests. A change in the settings shows only after the next
// call, which OnInitialUpdate and Start make. A missing key gives an empty text, which means no
// pin.
void CFileProcessView::ReadLock()
{
    m_strLockedSha256 = StationPolicy::readText(m_station.settingsPath(), kSection, kLockedSha256Key, QString(), 1024);
    // The operator sees why the pin does not go away when the shared file's does.
    m_pBrowseButton->setToolTip(StationPolicy::isLocked(kSection, kLockedSha256Key)
                                    ? QStringLiteral("Locked by the station policy (%1)").arg(StationPolicy::path())
                                    : QString());
}

void CFileProcessView::ApplyColours()
{
    QPalette form = palette();
    form.setColor(QPalette::Window, kFormColour);
    // Base is the ground of the path box, which inherits this palette and so blends into the form.
    form.setColor(QPalette::Base, kFormColour);
    form.setColor(QPalette::WindowText, Qt::black);
    form.setColor(QPalette::Text, Qt::black);
    setPalette(form);
    // A child widget does not fill its own ground by default; without this the Window colour would
    // not show.
    setAutoFillBackground(true);
    // The push buttons keep the framework's own colours.
    for (QPushButton* button : {m_pStartButton, m_pBrowseButton}) {
        // Starts from the application's palette for buttons rather than the one inherited from the
        // form, which would bring the form's colours along.
        QPalette own = QApplication::palette(button);
        own.setColor(QPalette::Window, QColor(179, 179, 255));
        button->setPalette(own);
    }
}

// Completes the form once it is built. The package choice and the lock are read before the
// controls are set, since both decide what the controls show and which are enabled.
void CFileProcessView::OnInitialUpdate()
{
    m_pStartButton->setIcon(QIcon(QStringLiteral(":/res/313.svg")));
    m_pBrowseButton->setIcon(QIcon(QStringLiteral(":/res/317.svg")));

    m_session.readPackageChoice();
    ReadLock();

    UpdateControlsFromMembers();
    RefreshControls();
    if (m_station.isChinese()) {
        m_pBlfRadio->setText(QStringLiteral("BLF文件压缩包"));
        m_pFbfRadio->setText(QStringLiteral("FBF文件压缩包"));
        m_pTypeGroup->setTitle(QStringLiteral("压缩包类型"));
    }
    // A station pinned to one package never picks another.
    m_pBrowseButton->setEnabled(!IsPackageLocked());
}

void CFileProcessView::OnDestroy()
{
    // The message needs this widget as its owner, so call this while the view still exists.
    Show(m_session.shutdown());
}

void CFileProcessView::OnStartStop()
{
    // A press while a Start is under way stops it, as it stops a run.
    if (m_session.busy())
        Stop();
    else
        Start();
}

// Reads the lock, asks for the work order where one is required, then hands over to the session.
// Cancelling the prompt leaves the session untouched.
void CFileProcessView::Start()
{
    // Read at every press, so a pin set while the program runs holds from the next Start.
    ReadLock();
    // A pattern that does not compile is the engineer's to mend: the Start refuses it with its
    // box rather than a dialog nobody can satisfy.
    const WorkOrder::Settings workOrder = WorkOrder::Settings::read(m_station.settingsPath());
    // With a required work order and the pattern "[", isValid() is false, so the prompt is skipped
    // and the session is asked to start directly.
    if (workOrder.required && QRegularExpression(workOrder.pattern).isValid() && !AskWorkOrder())
        return;
    // A refusal arrives through startEnded in OnStartEnded; the refresh here only brings the
    // toggle in line with the session.
    m_session.start();
    RefreshControls();
}

bool CFileProcessView::AskWorkOrder()
{
    if (m_session.starting())
        return false;
    // Read again here because this method is public and can be called without Start.
    const WorkOrder::Settings settings = WorkOrder::Settings::read(m_station.settingsPath());
    WorkOrderRequest request;
    request.owner = this;
    request.workOrder = m_station.workOrder();
    request.batch = m_station.batch();
    // The lambda keeps its own copy of the settings, so every check during one prompt applies the
    // same rules even if the file changes meanwhile.
    request.check = [settings](const QString& workOrder, const QString& batch) {
        // Where none is needed, an empty work order is how the operator clears it.
        return (settings.required ? WorkOrder::checkForStart(settings, workOrder, batch)
                                  : WorkOrder::checkValues(settings, workOrder, batch))
            .text;
    };
    const std::optional<WorkOrderAnswer> answer = WorkOrderPrompt::instance().ask(request);
    if (!answer)
        return false;
    // Both values are stored before the signal goes out, so listeners that ask the station get the
    // new ones.
    m_station.setWorkOrder(answer->workOrder, answer->batch);
    emit workOrderChanged();
    return true;
}

void CFileProcessView::OnStartEnded(const PackageMessage& refused)
{
    // Refreshing comes first so that the toggle is already right when a message appears.
    RefreshControls();
    // A Start a line controller asked for is answered to it; nobody may stand at the window to
    // close a box, so the frame shows a notice instead.
    if (m_session.startedBy().isEmpty())
        Show(refused);
}

// Serves a run and a Start under way alike; the session tells them apart. The controls are
// refreshed before the message is shown, as in OnStartEnded.
void CFileProcessView::Stop()
{
    const PackageMessage message = m_session.stop();
    RefreshControls();
    Show(message);
}

// Runs on each state change and each progress report. Once no Start is under way it only hides the
// label and bar, leaving their last contents in place unseen.
void CFileProcessView::ShowStep()
{
    const bool starting = m_session.starting();
    if (starting) {
        m_pStepLabel->setText(DownloadSession::stepText(m_session.state(), m_station.isChinese()));
        m_pStepBar->setValue(m_session.stepPercent());
    }
    m_pStepLabel->setVisible(starting);
    m_pStepBar->setVisible(starting);
}

void CFileProcessView::OnBrowse()
{
    // The button is disabled under a lock, but this method is public and has to hold the rule
    // itself.
    if (IsPackageLocked())
        return;
    FileDialogRequest request;
    request.owner = this;
    request.initialPath = m_session.run().packagePath();
    // Asked at every browse, so the filter and the check below follow what the 7z folder can read
    // now.
    const bool rar =
        ArchiveFormats::readsRar(AppPaths::programFolderFor(m_station.appFolder()) + QStringLiteral("/7z"));
    request.filter = ArchiveFormats::packageFilter(rar);
    request.mustExist = true;
    const QString chosen = FileDialogService::instance().openFile(request);
    // A filter does not stop a RAR path from coming back, so the result is checked as well. A
    // refused file, like a cancelled dialog, leaves the earlier path and chosen flag as they were.
    if (!chosen.isEmpty() && !rar && ArchiveFormats::isRarPath(chosen)) {
        MessageService::tell(this, {MessageId::NoRarSupport, ArchiveFormats::noRarMessage()});
    } else if (!chosen.isEmpty()) {
        m_session.run().setPackagePath(chosen);
        // This flag is what lets RefreshControls enable the start button while the session is
        // idle.
        m_session.run().setPackageChosen(true);
    }
    UpdateControlsFromMembers();
    RefreshControls();
}

void CFileProcessView::OnBlfPackage()
{
    // A Start under way goes on with the type it began with.
    if (!m_session.starting())
        m_session.run().setPackageType(0);
    // The press has already moved the mark; if the type was not taken, this puts the mark back on
    // the run's type.
    RefreshControls();
}

void CFileProcessView::OnFbfPackage()
{
    if (!m_session.starting())
        m_session.run().setPackageType(1);
    RefreshControls();
}

// Sets the controls from the session's state and then writes the path box back to the run. It can
// be called at any time, provided the box already holds the current path.
void CFileProcessView::RefreshControls()
{
    const bool busy = m_session.busy();
    // While busy the toggle means Stop and must stay enabled, even if no package is marked as
    // chosen.
    m_pStartButton->setEnabled(busy || m_session.run().packageChosen());
    m_pStartButton->setIcon(QIcon(busy ? QStringLiteral(":/res/316.svg") : QStringLiteral(":/res/313.svg")));
    m_pBrowseButton->setEnabled(!IsPackageLocked() && !busy);
    if (RunControl::isBlfPackage(m_session.run().packageType()))
        m_pBlfRadio->setChecked(true);
    else
        m_pFbfRadio->setChecked(true);
    UpdateMembersFromControls();
    update();
}

void CFileProcessView::UpdateControlsFromMembers()
{
    // Setting the text resets the cursor and scroll position, so an unchanged path is left alone.
    if (m_pPathEdit->toPlainText() != m_session.run().packagePath())
        m_pPathEdit->setPlainText(m_session.run().packagePath());
}

void CFileProcessView::UpdateMembersFromControls()
{
    // The choice stays as it is while a Start reads it.
    if (!m_session.busy())
        m_session.run().setPackagePath(m_pPathEdit->toPlainText());
}

// An empty message means there is nothing to tell, so callers pass on results without testing them
// first.
void CFileProcessView::Show(const PackageMessage& message)
{
    if (message.isEmpty())
        return;
    MessageService::tell(this, message.operatorMessage());
}
