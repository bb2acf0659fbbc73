#include "session/DownloadSession.h"

#include "records/SerialQueue.h"

#include "core/ProfileFile.h"
#include "core/SettingsStore.h"
#include "core/StationPolicy.h"
#include "logging/CLog.h"
#include "package/FolderRemoval.h"
#include "package/PackageFingerprint.h"
#include "package/UnpackFolder.h"
#include "package/Unpacker.h"
#include "records/RecordSettings.h"
#include "records/WorkOrder.h"
#include "session/Station.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QTimerEvent>

#include <cerrno>

namespace {

const QString kSection = QStringLiteral("Package_Setting");
const QString kPackageFileKey = QStringLiteral("Package_File");
const QString kPackageTypeKey = QStringLiteral("DownloadPackage_Type");

// Posted to the session when reports wait in its queue: takes them.
const QEvent::Type kDrainReportsEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// The session handles queued reports for at most this long before the event loop gets its turn
// (input, painting, signals), and takes them this many at a time.
constexpr qint64 kDrainSliceMs = 30;
constexpr std::size_t kTakeBatch = 128;
// As often as the stall watchdog looks for silent downloads.
constexpr int kStallCheckMs = 1000;
// As often as a Start's progress is looked at.
constexpr int kProgressMs = 100;

} // namespace

DownloadSession::DownloadSession(Station& station, QObject* parent)
    : QObject(parent), m_station(station), m_board(DeviceBoard::Dependencies::of(station)),
      // Runs on an engine thread: posting is all it does with the session.
      m_queue([this] { QCoreApplication::postEvent(this, new QEvent(kDrainReportsEvent)); })
{
    m_progressTimer.setInterval(kProgressMs);
    connect(&m_progressTimer, &QTimer::timeout, this, [this] {
        const int percent = stepPercent();
        if (percent == m_nLastPercent)
            return;
        m_nLastPercent = percent;
        emit stepProgress(percent);
    });
}

DownloadSession::~DownloadSession()
{
    // Whoever drove the session ran the close order; if not, nothing may outlive it.
    cancelStartWork();
    m_queue.setClosed(true);
    if (!m_bShutDown) {
        m_run.shutdown();
        if (!m_board.closeStatistics())
            tellStatisticsProblem();
    }
}

void DownloadSession::readPackageChoice()
{
    m_bKeepsPackageChoice = true;
    const QString settings = m_station.settingsPath();
    m_run.setPackagePath(ProfileFile::readText(settings, kSection, kPackageFileKey, QString(), 1024));
    if (!m_run.packagePath().isEmpty())
        m_run.setPackageChosen(true);
    // Any stored value but 0 shows the FBF radio button, so it is an FBF package from here on,
    // and that is what is saved.
    m_run.setPackageType(RunControl::isBlfPackage(ProfileFile::readNumber(settings, kSection, kPackageTypeKey, 0)) ? 0
                                                                                                                   : 1);
}

void DownloadSession::writePackageChoice()
{
    const QString settings = m_station.settingsPath();
    ProfileFile::writeText(settings, kSection, kPackageFileKey, m_run.packagePath());
    ProfileFile::writeText(settings, kSection, kPackageTypeKey, QString::number(m_run.packageType()));
}

void DownloadSession::open()
{
    // A repeated call (New, Open) finds its addresses already numbered and adds only what the
    // settings gained meanwhile.
    m_board.applyPortLists();
    m_board.openStatistics();
    if (!m_board.statistics().problem().isEmpty())
        tellStatisticsProblem();
    m_station.readScanSettings();
    // Also when stalls are not watched: what the records noticed about a quiet device is shown.
    m_board.readStallSeconds();
    m_stallTimer.start(kStallCheckMs, this);
}

void DownloadSession::tellStatisticsProblem()
{
    const ResultStatistics& statistics = m_board.statistics();
    const QString text = OperatorMessages::text(MessageId::StatisticsNotWritten,
                                                {QDir::toNativeSeparators(statistics.path()), statistics.problem()});
    CLog::Log(0, text);
    emit statisticsUnwritable(text);
}

DownloadSession::Forget DownloadSession::forgetPortNumbers()
{
    if (busy() || m_bShutDown)
        return Forget::Busy;
    // The taught map is the engineer's once it is locked.
    if (m_board.readMapLocked())
        return Forget::Locked;
    m_board.clear();
    // Removed rather than emptied: a section with an address left in it is what brought the
    // phantom rows back.
    const QString settings = m_station.settingsPath();
    bool removed = true;
    for (const int stage : {int(StageBootRom), int(StageBootLoader)})
        removed = ProfileFile::removeSection(settings, DeviceNumbering::sectionName(stage)) && removed;
    return removed ? Forget::Forgotten : Forget::NotWritten;
}

QString DownloadSession::stepText(State state, bool chinese)
{
    switch (state) {
    case State::Hashing:
        return chinese ? QStringLiteral("正在校验下载包…") : QStringLiteral("Hashing the package…");
    case State::Unpacking:
        return chinese ? QStringLiteral("正在解压并校验下载包…") : QStringLiteral("Unpacking and hashing the package…");
    case State::Checking:
        return chinese ? QStringLiteral("正在检查下载包…") : QStringLiteral("Checking the package…");
    case State::StartingEngine:
        return chinese ? QStringLiteral("正在启动下载…") : QStringLiteral("Starting the download engine…");
    case State::Idle:
    case State::Running:
    case State::Stopping:
        break;
    }
    return QString();
}

int DownloadSession::stepPercent() const
{
    auto hashed = [this] {
        if (m_bHashed || m_pFingerprint == nullptr)
            return 100;
        const qint64 size = m_pFingerprint->size();
        return size <= 0 ? 0 : int(std::min<qint64>(100, m_pFingerprint->bytesDone() * 100 / size));
    };
    switch (m_state) {
    case State::Hashing:
        return hashed();
    case State::Unpacking: {
        const int unpacked = m_bUnpacked || m_pUnpacker == nullptr ? 100 : m_pUnpacker->percent();
        // Both run at once; the step is as far as their mean.
        return (hashed() + unpacked) / 2;
    }
    case State::Checking:
    case State::StartingEngine:
    case State::Running:
        return 100;
    case State::Idle:
    case State::Stopping:
        break;
    }
    return 0;
}

void DownloadSession::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    if (starting()) {
        if (!m_progressTimer.isActive())
            m_progressTimer.start();
    } else {
        m_progressTimer.stop();
    }
    emit stateChanged(state);
    const int percent = stepPercent();
    if (starting() && percent != m_nLastPercent) {
        m_nLastPercent = percent;
        emit stepProgress(percent);
    }
}

RunControl::Environment DownloadSession::environment()
{
    RunControl::Environment environment;
    environment.applicationFolder = m_station.appFolder();
    environment.paramsLibrary = m_station.paramsLibrary();
    environment.block = m_station.block();
    environment.context = static_cast<QObject*>(this);
    environment.platformInfo = [this](const QString& path) { emit platformInfoFound(path); };
    // Read at every press, so a pin set while the program runs holds from the next Start.
    RunControl::readStationRules(environment, m_station.settingsPath());
    environment.stationLockProblem = m_station.stationLockProblem();
    environment.policyProblem = StationPolicy::problem();
    environment.deviceIdPattern = RecordSettings::deviceIdPattern(m_station.settingsPath());
    environment.serialPatternProblem = m_station.readScanSettings();
    environment.workOrderProblem = WorkOrder::checkForStart(WorkOrder::Settings::read(m_station.settingsPath()),
                                                            m_station.workOrder(), m_station.batch());
    environment.log = [](const QString& text) { CLog::Log(0, text); };
    return environment;
}

// ---- Start ----

bool DownloadSession::choosePackage(const QString& path, int packageType)
{
    if (m_bShutDown || m_state != State::Idle)
        return false;
    m_run.setPackagePath(path);
    m_run.setPackageType(packageType);
    m_run.setPackageChosen(true);
    emit packageChoiceChanged();
    return true;
}

void DownloadSession::start(const QString& startedBy)
{
    if (m_bShutDown || m_state != State::Idle)
        return;
    m_strStartedBy = startedBy;
    m_environment = environment();
    m_bHashed = false;
    m_bUnpacked = false;
    m_bUnpackedOk = false;
    m_checkMessage = PackageMessage();
    m_unpackMessage = PackageMessage();
    m_nLastPercent = -1;

    if (const PackageMessage refused = m_run.checkBeforeStart(m_environment); !refused.isEmpty()) {
        finishStart(refused);
        return;
    }

    const bool blf = RunControl::isBlfPackage(m_run.packageType());
    const QString applicationFolder = m_environment.applicationFolder;
    // An FBF package is read by the engine while it runs: it is copied while it is hashed, so
    // the engine reads the bytes that were hashed.
    if (!blf && !m_run.packagePath().isEmpty()) {
        m_pCopyFolder = std::make_unique<UnpackFolder>(applicationFolder);
        if (const int error = m_pCopyFolder->create(); error != 0) {
            m_pCopyFolder.reset();
            const MessageId id =
                error == ENOSPC || error == EDQUOT ? MessageId::NoFreeSpace : MessageId::FolderNotWritable;
            finishStart(
                PackageMessage::of(OperatorMessages::message(id, {QDir::toNativeSeparators(applicationFolder)})));
            return;
        }
    }

    m_pFingerprint = new PackageFingerprint(this);
    connect(m_pFingerprint, &PackageFingerprint::taken, this, &DownloadSession::onFingerprintTaken);
    const PackageFingerprint::Status opened = m_pFingerprint->open(m_run.packagePath());
    if (opened != PackageFingerprint::Status::Ok) {
        // Refused before a byte is read; a pinned station names the digest it could not take.
        finishStart(m_run.acceptFingerprint(m_environment, PackageFingerprint::Result{opened, {}, {}}));
        return;
    }

    if (!blf) {
        setState(State::Hashing);
        m_pFingerprint->start(m_pCopyFolder->path());
        return;
    }
    // A BLF package is hashed while 7-Zip unpacks the very file that is hashed.
    setState(State::Unpacking);
    m_pFingerprint->start();
    m_pUnpacker = new Unpacker(applicationFolder, this);
    connect(m_pUnpacker, &Unpacker::unpacked, this, &DownloadSession::onUnpacked);
    connect(m_pUnpacker, &Unpacker::inspected, this, &DownloadSession::onInspected);
    Unpacker::Result refused;
    if (!m_pUnpacker->startUnpack(m_run.packagePath(), m_pFingerprint->openedPath(), &refused))
        onUnpacked(refused);
}

void DownloadSession::onFingerprintTaken(const PackageFingerprint::Result& taken)
{
    m_bHashed = true;
    // The hash decides first: a pinned station refuses another package whatever 7-Zip says.
    if (const PackageMessage refused = m_run.acceptFingerprint(m_environment, taken); !refused.isEmpty()) {
        finishStart(refused);
        return;
    }
    if (RunControl::isBlfPackage(m_run.packageType())) {
        afterHashAndUnpack();
        return;
    }
    if (!m_pFingerprint->unchangedSinceOpen()) {
        finishStart(m_run.packageChanged());
        return;
    }
    m_run.keepPackageCopy(std::move(m_pCopyFolder), taken.copyPath);
    m_run.removeTempFolder();
    UnpackFolder::removeStale(m_environment.applicationFolder);
    // A BLF package chosen as an FBF package is named before the library gets it.
    setState(State::Checking);
    m_pUnpacker = new Unpacker(m_environment.applicationFolder, this);
    connect(m_pUnpacker, &Unpacker::inspected, this, &DownloadSession::onInspected);
    m_pUnpacker->startInspect(m_run.packageSource());
}

void DownloadSession::onUnpacked(const Unpacker::Result& result)
{
    m_bUnpacked = true;
    m_bUnpackedOk = result.code == 1;
    m_unpackMessage = m_run.acceptUnpack(result);
    if (m_state == State::Unpacking && !m_bHashed)
        setState(State::Hashing);
    afterHashAndUnpack();
}

void DownloadSession::afterHashAndUnpack()
{
    if (!m_bHashed || !m_bUnpacked)
        return;
    if (!m_bUnpackedOk) {
        finishStart(m_unpackMessage);
        return;
    }
    if (!m_pFingerprint->unchangedSinceOpen()) {
        finishStart(m_run.packageChanged());
        return;
    }
    startChecks();
}

void DownloadSession::startChecks()
{
    setState(State::Checking);
    // A deep tree takes a while to search: it is searched beside the event loop.
    const QString folder = m_run.tempFolder();
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto searched = std::make_shared<PackageChecker::Result>();
    m_pSearchCancelled = cancelled;
    m_pSearch = QThread::create([folder, cancelled, searched] {
        *searched = PackageChecker::search(folder, [cancelled] { return !cancelled->load(); });
    });
    m_pSearch->setObjectName(QStringLiteral("package-search"));
    connect(m_pSearch, &QThread::finished, this, [this, searched] {
        QThread* search = std::exchange(m_pSearch, nullptr);
        if (search == nullptr)
            return;
        search->wait();
        search->deleteLater();
        onChecked(*searched);
    });
    m_pSearch->start();
}

void DownloadSession::onChecked(const PackageChecker::Result& searched)
{
    const PackageMessage message = m_run.acceptChecks(m_environment, searched);
    if (message.isEmpty()) {
        startEngine();
        return;
    }
    // No BLF at all: an FBF package started as a BLF package is named as such.
    if (searched.folderRemoved) {
        m_checkMessage = message;
        m_pUnpacker->startInspect(m_pFingerprint->openedPath());
        return;
    }
    finishStart(message);
}

void DownloadSession::onInspected(const Unpacker::Contents& contents)
{
    if (RunControl::isBlfPackage(m_run.packageType())) {
        if (contents.looksLikeFbf())
            finishStart(PackageMessage::of({MessageId::FbfNotBlf, Unpacker::fbfNotBlfMessage(m_run.packagePath())}));
        else
            finishStart(m_checkMessage);
        return;
    }
    if (const PackageMessage refused = m_run.loadFbfPackage(m_environment, contents); !refused.isEmpty()) {
        finishStart(refused);
        return;
    }
    startEngine();
}

void DownloadSession::startEngine()
{
    setState(State::StartingEngine);
    finishStart(m_run.startEngine(m_environment));
}

void DownloadSession::finishStart(const PackageMessage& message)
{
    cancelStartWork();
    const bool started = m_run.engineStarted();
    // 7-Zip is done with a BLF package; an FBF package is read by the engine while it runs.
    if (!started || RunControl::isBlfPackage(m_run.packageType()))
        m_run.releasePackageCopy();
    setState(started ? State::Running : State::Idle);
    emit packageFingerprintChanged(started ? m_run.packageSha256() : QString());
    emit engineLibraryLoaded(&m_run.engineLibrary());
    if (started)
        m_station.beginRecordedRun(m_run.packagePath(), m_run.packageType(), m_run.packageSha256(), m_strStartedBy);
    emit startEnded(message);
}

void DownloadSession::cancelStartWork()
{
    if (m_pSearch != nullptr) {
        QThread* search = std::exchange(m_pSearch, nullptr);
        search->disconnect(this);
        *m_pSearchCancelled = true;
        search->wait();
        search->deleteLater();
    }
    if (m_pUnpacker != nullptr) {
        m_pUnpacker->disconnect(this);
        m_pUnpacker->cancel();
        m_pUnpacker->deleteLater();
        m_pUnpacker = nullptr;
    }
    if (m_pFingerprint != nullptr) {
        m_pFingerprint->disconnect(this);
        m_pFingerprint->cancel();
        // Later, with its descriptor: this may run inside its own signal.
        m_pFingerprint->deleteLater();
        m_pFingerprint = nullptr;
    }
    m_pCopyFolder.reset();
}

PackageMessage DownloadSession::stop()
{
    if (m_bShutDown)
        return PackageMessage();
    if (starting()) {
        // Nothing has reached the engine: the Start's work ends, what it left goes, and the rows
        // stay as they are.
        cancelStartWork();
        m_run.abandonStart();
        setState(State::Idle);
        emit packageFingerprintChanged(QString());
        emit engineLibraryLoaded(&m_run.engineLibrary());
        emit startEnded(PackageMessage());
        return PackageMessage();
    }
    if (m_state != State::Running)
        return PackageMessage();
    setState(State::Stopping);
    engineStopping();
    const PackageMessage message = m_run.stop();
    engineStopped();
    m_station.endRecordedRun(RunEnd::Stopped);
    setState(State::Idle);
    return message;
}

void DownloadSession::engineStopping()
{
    // The engine's threads must not wait for the queue while this thread waits for them.
    m_queue.setReleased(true);
}

void DownloadSession::engineStopped(bool handleLastReports)
{
    // Whatever the engine sent before it stopped comes first: it may have ended a download.
    if (handleLastReports)
        drainReports(-1);
    m_queue.setReleased(false);
    m_board.engineStopped();
}

PackageMessage DownloadSession::shutdown(RunEnd end, bool dropLastReports)
{
    if (m_bShutDown)
        return PackageMessage();
    m_bShutDown = true;
    if (starting()) {
        cancelStartWork();
        m_run.abandonStart();
    }
    setState(State::Stopping);
    engineStopping();
    // The temporary package folder goes before the engine is stopped.
    const PackageMessage message = m_run.shutdown();
    engineStopped(!dropLastReports);
    m_station.endRecordedRun(end);
    // Reports that come after this are dropped, as they would be for a closed window.
    m_queue.setClosed(true);
    m_bClosed = true;
    m_stallTimer.stop();
    const QString temp = QDir(m_station.appFolder()).filePath(QStringLiteral("temp"));
    if (QFileInfo::exists(temp))
        removeFolderTree(temp);
    if (m_bKeepsPackageChoice)
        writePackageChoice();
    m_board.savePortLists();
    if (!m_board.closeStatistics())
        tellStatisticsProblem();
    setState(State::Idle);
    return message;
}

// ---- reports ----

void DownloadSession::customEvent(QEvent* event)
{
    if (event->type() == kDrainReportsEvent) {
        drainReports(kDrainSliceMs);
        return;
    }
    QObject::customEvent(event);
}

void DownloadSession::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_stallTimer.timerId()) {
        m_board.checkStalls();
        return;
    }
    QObject::timerEvent(event);
}

bool DownloadSession::submitReport(int32_t engineValue, const DeviceStatusRecord& record)
{
    return m_queue.push(engineValue, record);
}

void DownloadSession::handleReport(const DeviceStatusRecord& record)
{
    ++m_nReportsHandled;
    m_board.handleReport(record);
}

void DownloadSession::drainReports(qint64 budgetMs, qint64 maxReports)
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
        for (const ReportQueue::Entry& entry : m_taken) {
            // A report's consequences may have closed the session (a headless run's last unit):
            // what was taken with it is not handled any more.
            if (m_bClosed)
                return;
            handleReport(entry.record);
        }
        emit reportsTaken();
        if (budgetMs >= 0 && spent.elapsed() >= budgetMs)
            break;
    }
    // The queue still holds reports and no push will wake the session for them.
    if (m_queue.size() > 0 && budgetMs >= 0)
        QCoreApplication::postEvent(this, new QEvent(kDrainReportsEvent));
}
