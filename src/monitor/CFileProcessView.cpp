#include "monitor/CFileProcessView.h"

#include "core/AppPaths.h"
#include "core/ArchiveFormats.h"
#include "core/ProfileFile.h"
#include "gui/FileDialogService.h"
#include "gui/MessageService.h"
#include "gui/WaitCursor.h"
#include "logging/CLog.h"
#include "monitor/CTessellwrightView.h"
#include "session/Station.h"
#include "workinfo/WorkInfoEvents.h"

#include <QApplication>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>

#include <algorithm>
#include <chrono>

namespace {

const QString kSection = QStringLiteral("Package_Setting");
const QString kPackageFileKey = QStringLiteral("Package_File");
const QString kPackageTypeKey = QStringLiteral("DownloadPackage_Type");
const QString kLockedSha256Key = QStringLiteral("Locked_Sha256");

// Input made this close to either end of a Start counts as made during it: the display server's
// clock ticks coarser than ours.
constexpr qint64 kInputSlackMs = 20;

qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const QColor kFormColour(245, 254, 243);

// The form was laid out in dialog units of an 8-point sans-serif font.
QRect dialogRect(int x, int y, int width, int height)
{
    auto horizontal = [](int units) { return units * 3 / 2; };
    auto vertical = [](int units) { return units * 13 / 8; };
    return QRect(horizontal(x), vertical(y), horizontal(width), vertical(height));
}

} // namespace

CFileProcessView::CFileProcessView(Station& station, CTessellwrightView* devices, QObject* platformInfoTarget,
                                   QWidget* parent)
    : QWidget(parent), m_station(station), m_pDevices(devices), m_pPlatformInfoTarget(platformInfoTarget)
{
    setObjectName(QStringLiteral("packageForm"));
    CreateControls();
    ApplyColours();
}

CFileProcessView::~CFileProcessView() = default;

QString CFileProcessView::PackageFilter()
{
    return ArchiveFormats::packageFilter(true);
}

void CFileProcessView::CreateControls()
{
    m_pTypeGroup = new QGroupBox(QStringLiteral("Package Type"), this);
    m_pTypeGroup->setObjectName(QStringLiteral("packageTypeGroupBox"));
    m_pTypeGroup->setGeometry(dialogRect(8, 0, 79, 39));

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
    m_pPathEdit->setReadOnly(true);
    m_pPathEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_pPathEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_pPathEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    connect(m_pStartButton, &QPushButton::clicked, this, &CFileProcessView::OnStartStop);
    connect(m_pBrowseButton, &QPushButton::clicked, this, &CFileProcessView::OnBrowse);
    connect(m_pBlfRadio, &QRadioButton::clicked, this, &CFileProcessView::OnBlfPackage);
    connect(m_pFbfRadio, &QRadioButton::clicked, this, &CFileProcessView::OnFbfPackage);

    // Wherever the focus is in the main window, F5 presses the toggle.
    m_pStartShortcut = new QShortcut(QKeySequence(Qt::Key_F5), this);
    m_pStartShortcut->setObjectName(QStringLiteral("startShortcut"));
    m_pStartShortcut->setContext(Qt::WindowShortcut);
    connect(m_pStartShortcut, &QShortcut::activated, this, &CFileProcessView::OnStartShortcut);
    // Sees the presses that were queued while Start ran and arrive only after it.
    qApp->installEventFilter(this);
}

bool CFileProcessView::MadeDuringStart(quint64 inputTimestamp) const
{
    if (m_startFinishedMs == m_startBeganMs)
        return false;
    // The display server, the compositors and the kernel's input layer stamp input with the
    // monotonic clock; X keeps only 32 bits of it, so the span is compared modulo 2^32.
    const auto from = quint32(m_startBeganMs - kInputSlackMs);
    const auto span = quint32(m_startFinishedMs - m_startBeganMs + 2 * kInputSlackMs);
    return quint32(quint32(inputTimestamp) - from) <= span;
}

bool CFileProcessView::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        // A second click of a double click on GO waited in the queue while Start unpacked: it
        // must not stop the run it started.
        if (watched == m_pStartButton && MadeDuringStart(static_cast<QInputEvent*>(event)->timestamp()))
            return true;
        break;
    case QEvent::ShortcutOverride: {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_F5 && key->modifiers() == Qt::NoModifier)
            m_bStaleShortcut = MadeDuringStart(key->timestamp());
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void CFileProcessView::OnStartShortcut()
{
    if (m_bStaleShortcut) {
        m_bStaleShortcut = false;
        return;
    }
    m_pStartButton->click();
}

void CFileProcessView::ReadLock()
{
    m_strLockedSha256 = ProfileFile::readText(m_station.settingsPath(), kSection, kLockedSha256Key, QString(), 1024);
}

void CFileProcessView::ApplyColours()
{
    QPalette form = palette();
    form.setColor(QPalette::Window, kFormColour);
    form.setColor(QPalette::Base, kFormColour);
    form.setColor(QPalette::WindowText, Qt::black);
    form.setColor(QPalette::Text, Qt::black);
    setPalette(form);
    setAutoFillBackground(true);
    // The push buttons keep the framework's own colours.
    for (QPushButton* button : {m_pStartButton, m_pBrowseButton}) {
        QPalette own = QApplication::palette(button);
        own.setColor(QPalette::Window, QColor(179, 179, 255));
        button->setPalette(own);
    }
}

void CFileProcessView::OnInitialUpdate()
{
    m_pStartButton->setIcon(QIcon(QStringLiteral(":/res/313.svg")));
    m_pBrowseButton->setIcon(QIcon(QStringLiteral(":/res/317.svg")));

    const QString settings = m_station.settingsPath();
    m_run.setPackagePath(ProfileFile::readText(settings, kSection, kPackageFileKey, QString(), 1024));
    if (!m_run.packagePath().isEmpty())
        m_run.setPackageChosen(true);
    // Any stored value but 0 shows the FBF radio button, so it is an FBF package from here on,
    // and that is what the form saves.
    m_run.setPackageType(RunControl::isBlfPackage(ProfileFile::readNumber(settings, kSection, kPackageTypeKey, 0)) ? 0
                                                                                                                   : 1);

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
    if (m_bDestroyed)
        return;
    m_bDestroyed = true;
    // The device list lets the engine's threads finish while TerminateBL waits for them.
    CTessellwrightView* devices = m_pDevices;
    if (devices != nullptr)
        devices->OnEngineStopping();
    const PackageMessage message = m_run.shutdown();
    if (devices != nullptr)
        devices->OnEngineStopped();
    Show(message);
    m_station.endRecordedRun(RunEnd::Closed);
    const QString settings = m_station.settingsPath();
    ProfileFile::writeText(settings, kSection, kPackageFileKey, m_run.packagePath());
    ProfileFile::writeText(settings, kSection, kPackageTypeKey, QString::number(m_run.packageType()));
}

void CFileProcessView::OnStartStop()
{
    // A press that arrives while a Start is still unpacking (or after the form closed) is not one.
    if (m_bDestroyed || m_run.starting())
        return;
    if (m_run.running())
        Stop();
    else
        Start();
}

void CFileProcessView::Start()
{
    RunControl::Environment environment;
    environment.applicationFolder = m_station.appFolder();
    environment.paramsLibrary = m_station.paramsLibrary();
    environment.block = m_station.block();
    environment.context = static_cast<QObject*>(m_pDevices.data());
    environment.platformInfo = [this](const QString& path) {
        PlatformInfoEvent event(path);
        if (m_pPlatformInfoTarget != nullptr)
            QCoreApplication::sendEvent(m_pPlatformInfoTarget, &event);
    };
    // Read at every press, so a pin set while the program runs holds from the next Start.
    RunControl::readStationRules(environment, m_station.settingsPath());
    environment.stationLockProblem = m_station.stationLockProblem();
    m_strLockedSha256 = environment.lockedSha256;
    environment.log = [](const QString& text) { CLog::Log(0, text); };

    PackageMessage message;
    m_startBeganMs = monotonicMs();
    {
        WaitCursor cursor;
        message = m_run.start(environment);
    }
    m_startFinishedMs = std::max(monotonicMs(), m_startBeganMs + 1);
    if (m_bDestroyed)
        return;
    emit packageFingerprintChanged(m_run.running() ? m_run.packageSha256() : QString());
    emit engineLibraryLoaded(&m_run.engineLibrary());
    if (m_run.running())
        m_station.beginRecordedRun(m_run.packagePath(), m_run.packageType(), m_run.packageSha256());
    RefreshControls();
    Show(message);
}

void CFileProcessView::Stop()
{
    CTessellwrightView* devices = m_pDevices;
    if (devices != nullptr)
        devices->OnEngineStopping();
    const PackageMessage message = m_run.stop();
    if (devices != nullptr)
        devices->OnEngineStopped();
    if (!m_run.running())
        m_station.endRecordedRun(RunEnd::Stopped);
    RefreshControls();
    Show(message);
}

void CFileProcessView::OnBrowse()
{
    if (IsPackageLocked())
        return;
    FileDialogRequest request;
    request.owner = this;
    request.initialPath = m_run.packagePath();
    const bool rar =
        ArchiveFormats::readsRar(AppPaths::programFolderFor(m_station.appFolder()) + QStringLiteral("/7z"));
    request.filter = ArchiveFormats::packageFilter(rar);
    request.mustExist = true;
    const QString chosen = FileDialogService::instance().openFile(request);
    if (!chosen.isEmpty() && !rar && ArchiveFormats::isRarPath(chosen)) {
        MessageService::tell(this, {MessageId::NoRarSupport, ArchiveFormats::noRarMessage()});
    } else if (!chosen.isEmpty()) {
        m_run.setPackagePath(chosen);
        m_run.setPackageChosen(true);
    }
    UpdateControlsFromMembers();
    RefreshControls();
}

void CFileProcessView::OnBlfPackage()
{
    m_run.setPackageType(0);
}

void CFileProcessView::OnFbfPackage()
{
    m_run.setPackageType(1);
}

void CFileProcessView::RefreshControls()
{
    m_pStartButton->setEnabled(m_run.packageChosen());
    m_pStartButton->setIcon(QIcon(m_run.running() ? QStringLiteral(":/res/316.svg") : QStringLiteral(":/res/313.svg")));
    if (IsPackageLocked())
        m_pBrowseButton->setEnabled(false);
    else if (m_run.packageChosen())
        m_pBrowseButton->setEnabled(!m_run.running());
    if (RunControl::isBlfPackage(m_run.packageType()))
        m_pBlfRadio->setChecked(true);
    else
        m_pFbfRadio->setChecked(true);
    UpdateMembersFromControls();
    update();
}

void CFileProcessView::UpdateControlsFromMembers()
{
    if (m_pPathEdit->toPlainText() != m_run.packagePath())
        m_pPathEdit->setPlainText(m_run.packagePath());
}

void CFileProcessView::UpdateMembersFromControls()
{
    m_run.setPackagePath(m_pPathEdit->toPlainText());
}

void CFileProcessView::Show(const PackageMessage& message)
{
    if (message.isEmpty())
        return;
    MessageService::tell(this, message.operatorMessage());
}
