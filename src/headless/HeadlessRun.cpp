#include "headless/HeadlessRun.h"

#include "core/OperatorMessages.h"
#include "core/ProfileFile.h"
#include "core/SettingsStore.h"
#include "core/SignalHandler.h"
#include "core/StationLock.h"
#include "engine/DeviceClock.h"
#include "engine/DeviceReportEvent.h"
#include "engine/DeviceReportRules.h"
#include "engine/EngineLibrary.h"
#include "logging/CLog.h"
#include "package/FolderRemoval.h"
#include "package/RunControl.h"
#include "records/RecordSettings.h"
#include "records/Recorder.h"
#include "records/RecordsHealthWatch.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <unistd.h>

using namespace DeviceReportRules;
using HeadlessReport::End;

namespace {

// As often as the device list looks for silent downloads.
constexpr int kStallCheckMs = 1000;

// The station lock is taken here and only here, before anything beside the executable is read
// or written, so that a second copy of the program ends at once. Null when this copy holds the
// station; otherwise the status to end with and, in text, the message the window would show. The
// lock is held until the process ends.
const StationLock* takeStationLock(const QString& applicationFolder, int* status, QString* text)
{
    static StationLock lock;
    if (const QString problem = StationLock::folderProblem(applicationFolder); !problem.isEmpty()) {
        *status = HeadlessOptions::StationUnusable;
        *text = problem;
        return nullptr;
    }
    switch (lock.acquire(applicationFolder)) {
    case StationLock::Result::Acquired:
        return &lock;
    case StationLock::Result::Busy:
        // The status a second copy of the window ends with.
        *status = HeadlessOptions::UnitFailed;
        *text = StationLock::alreadyRunningMessage(lock.holder(), lock.since());
        return nullptr;
    case StationLock::Result::Unavailable:
        break;
    }
    *status = HeadlessOptions::StationUnusable;
    *text = lock.unavailableMessage();
    return nullptr;
}

} // namespace

HeadlessRun::HeadlessRun(HeadlessOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_clock(deviceClockNow)
{
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        if (m_bStarting) {
            // The time-out covers preparing the package: 7-Zip or the hash is ended, nothing
            // starts.
            m_bTimedOutStarting = true;
            m_pRun->shutdown();
            return;
        }
        finish(End::Timeout);
    });
}

HeadlessRun::~HeadlessRun()
{
    delete m_pSignals;
    delete m_pRun;
}

int HeadlessRun::exec(std::FILE* out, std::FILE* err)
{
    m_out = out;
    m_err = err;
    m_bErrIsTerminal = ::isatty(::fileno(err)) != 0;
    m_strAppFolder = m_station.appFolder();
    m_strSettingsPath = m_station.settingsPath();

    // First, so a signal during the unpack waits in the pipe instead of killing the run midway.
    m_pSignals = new SignalHandler;
    connect(m_pSignals, &SignalHandler::terminationRequested, this, [this] {
        const int number = m_pSignals->lastSignal() == SIGINT ? SIGINT : SIGTERM;
        if (m_bStarting) {
            // 7-Zip may be running in the Start's own event loop: it is ended, nothing starts.
            m_nPendingSignal = number;
            m_pRun->shutdown();
            return;
        }
        finish(End::Signal, number);
    });

    int lockStatus = 0;
    QString lockText;
    const StationLock* lock = takeStationLock(m_strAppFolder, &lockStatus, &lockText);
    if (lock == nullptr) {
        writeErr(lockText);
        return lockStatus;
    }
    m_station.setStationLock(lock);

    // As the main frame's start-up: the library and its block, then the log.
    if (m_station.loadParams() != InstanceParams::Outcome::Loaded) {
        writeErr(m_station.params().failureMessage());
        // The engineer reads a maker's library that would not load in the log as well.
        if (m_station.params().loadedLibrary().foundButBroken()) {
            try {
                CLog::GetInstance(nullptr);
                CLog::Log(0, m_station.params().failureMessage().simplified());
            } catch (const CTessellwrightexception&) {
            }
        }
        return HeadlessOptions::EngineFailed;
    }
    try {
        CLog::GetInstance(nullptr);
    } catch (const CTessellwrightexception&) {
        writeErr(OperatorMessages::text(MessageId::LogFileFailed));
    }

    // As the device list's initial update: the statistics file, then the stored port lists, so
    // a unit gets the device number the window would give it.
    // The records first, as the main frame opens them: a line recovered from a program that died
    // is appended before this run's statistics line.
    m_station.openRecords();
    m_pRecordsWatch = new RecordsHealthWatch(m_station.recorder(), this);
    connect(m_pRecordsWatch, &RecordsHealthWatch::changed, this, [this](const QString& line) { writeErr(line); });
    connect(&m_lineWatch, &QTimer::timeout, this, [this] {
        const Recorder::LineStatus status = m_station.recorder().lineStatus();
        const QString change = RecordSettings::lineFaultLogText(m_lastLineStatus, status);
        m_lastLineStatus = status;
        if (change.isEmpty())
            return;
        CLog::Log(0, change);
        writeErr(change);
    });
    m_lineWatch.start(1000);
    DeviceBoard::Dependencies board = DeviceBoard::Dependencies::of(m_station);
    board.deviceClock = [this] { return m_clock(); };
    m_pBoard = new DeviceBoard(std::move(board), this);
    connect(m_pBoard, &DeviceBoard::deviceReported, this, &HeadlessRun::onDeviceReported);
    connect(m_pBoard, &DeviceBoard::downloadEnded, this, &HeadlessRun::onDownloadEnded);
    // The box's text, with nobody to close it: the run goes on.
    connect(m_pBoard, &DeviceBoard::flashError, this, [this](const QString& text) { writeErr(text); });
    connect(m_pBoard, &DeviceBoard::deviceStalled, this, [this](int deviceNumber, const QString& text) {
        writeErr(QStringLiteral("Device %1: %2").arg(deviceNumber).arg(text));
    });
    m_pBoard->openStatistics();
    m_pBoard->applyPortLists();
    // The same watchdog as the window's, so a record's stall lines do not depend on the mode.
    if (m_pBoard->readStallSeconds() > 0) {
        m_stallTimer.setInterval(kStallCheckMs);
        connect(&m_stallTimer, &QTimer::timeout, m_pBoard, &DeviceBoard::checkStalls);
    }

    m_pRun = new RunControl;
    m_pRun->setPackagePath(QFileInfo(m_options.packagePath).absoluteFilePath());
    const int storedType = ProfileFile::readNumber(m_strSettingsPath, QStringLiteral("Package_Setting"),
                                                   QStringLiteral("DownloadPackage_Type"), 0);
    m_pRun->setPackageType(m_options.packageType.value_or(RunControl::isBlfPackage(storedType) ? 0 : 1));
    m_pRun->setPackageChosen(true);

    RunControl::Environment environment;
    environment.applicationFolder = m_strAppFolder;
    environment.paramsLibrary = m_station.paramsLibrary();
    environment.block = m_station.block();
    environment.context = static_cast<void*>(static_cast<QObject*>(this));
    RunControl::readStationRules(environment, m_strSettingsPath);
    environment.stationLockProblem = m_station.stationLockProblem();
    environment.log = [](const QString& text) { CLog::Log(0, text); };

    if (m_options.timeoutMs) {
        m_timeout.start(int(*m_options.timeoutMs));
        m_deadline.setRemainingTime(*m_options.timeoutMs);
    }
    m_bStarting = true;
    const PackageMessage refused = m_pRun->start(environment);
    m_bStarting = false;
    const int pendingSignal = m_nPendingSignal;

    if (pendingSignal != 0 || m_bTimedOutStarting || !m_pRun->running()) {
        HeadlessReport::Summary summary;
        summary.units = m_options.units.value_or(0);
        summary.simulatedEngine = EngineLibrary::simulatedEngineLoaded();
        if (pendingSignal != 0) {
            summary.end = End::Signal;
            summary.signalNumber = pendingSignal;
            summary.exitStatus = 128 + pendingSignal;
            m_pRun->stop();
        } else if (m_bTimedOutStarting) {
            summary.end = End::Timeout;
            summary.exitStatus = HeadlessOptions::TimedOut;
            m_pRun->stop();
            writeErr(QStringLiteral("The time-out came while the package was being prepared: nothing was started."));
        } else {
            summary.end = End::Refused;
            QString text = refused.text;
            if (text.isEmpty()) {
                text = m_pRun->packageChosen()
                           ? OperatorMessages::text(MessageId::DownloadNotStarted)
                           : OperatorMessages::text(MessageId::PackageNotUnpacked,
                                                    {QDir::toNativeSeparators(m_pRun->packagePath())});
            }
            writeErr(text);
            summary.exitStatus = HeadlessReport::refusalStatus(refused);
        }
        closeStation();
        noteRecords(summary);
        writeOut(m_options.json ? HeadlessReport::summaryJson(summary) : HeadlessReport::summaryLine(summary));
        return summary.exitStatus;
    }

    m_station.beginRecordedRun(m_pRun->packagePath(), m_pRun->packageType(), m_pRun->packageSha256());
    // Said where the window says it: a line controller must not take a simulated pass for a unit.
    m_bSimulated = EngineLibrary::simulatedEngineLoaded();
    if (m_bSimulated) {
        const QString simulated = OperatorMessages::text(MessageId::SimulatedEngineRunning);
        writeErr(simulated);
        CLog::Log(0, simulated);
    }
    if (m_pBoard->stallSeconds() > 0)
        m_stallTimer.start();

    const int status = m_loop.exec();
    // The engine is stopped; what it posted meanwhile goes with this object, unread.
    return status;
}

void HeadlessRun::customEvent(QEvent* event)
{
    if (event->type() == DeviceReportEvent::kType) {
        // The record lives in the event; Qt frees both once this returns.
        if (m_bEnded)
            return;
        // Under a storm the posted reports come before the timer's turn: the time-out is
        // looked at here too, so it holds however many reports wait.
        if (m_options.timeoutMs && m_deadline.hasExpired()) {
            finish(End::Timeout);
            return;
        }
        m_pBoard->handleReport(static_cast<DeviceReportEvent*>(event)->record());
        return;
    }
    QObject::customEvent(event);
}

void HeadlessRun::onDeviceReported(int deviceNumber, const DeviceStatusRecord& record)
{
    const QString address = addressText(record);
    Device& device = m_devices[deviceNumber];
    if (record.stage == StageBootRom)
        device.bootRomAddress = address;
    else if (record.stage == StageBootLoader)
        device.bootLoaderAddress = address;
    if (device.lastState != record.state) {
        device.lastState = record.state;
        writeProgress(
            HeadlessReport::progressLine(deviceNumber, address, record.state, record.value, messageText(record)));
    }
}

void HeadlessRun::onDownloadEnded(const DeviceBoard::Ended& ended)
{
    const Device& device = m_devices[ended.deviceNumber];
    HeadlessReport::Unit unit;
    unit.deviceNumber = ended.deviceNumber;
    unit.bootRomAddress = device.bootRomAddress;
    unit.bootLoaderAddress = device.bootLoaderAddress;
    unit.passed = ended.passed;
    unit.elapsedSeconds = ended.elapsedSeconds;
    unit.failure = ended.message;
    unit.simulatedEngine = m_bSimulated;
    if (!unit.passed)
        ++m_nFailed;
    ++m_nFinished;
    writeOut(m_options.json ? HeadlessReport::unitJson(unit) : HeadlessReport::unitLine(unit));
    if (m_options.units && m_nFinished >= *m_options.units)
        finish(End::Units);
}

void HeadlessRun::finish(End end, int signalNumber)
{
    if (m_bEnded)
        return;
    m_bEnded = true;
    m_timeout.stop();
    m_stallTimer.stop();

    const PackageMessage stopped = m_pRun->stop();
    if (!stopped.isEmpty())
        writeErr(stopped.text);
    m_station.endRecordedRun(end == End::Signal ? RunEnd::Closed : RunEnd::Stopped);
    closeStation();

    HeadlessReport::Summary summary;
    summary.finished = m_nFinished;
    summary.passed = m_nFinished - m_nFailed;
    summary.units = m_options.units.value_or(0);
    summary.successSeconds = m_pBoard->statistics().successSeconds();
    summary.end = end;
    summary.signalNumber = signalNumber;
    summary.simulatedEngine = m_bSimulated;
    summary.exitStatus =
        HeadlessReport::exitStatus(end, signalNumber, !stopped.isEmpty(), m_nFailed, summary.units, m_nFinished);
    noteRecords(summary);
    writeOut(m_options.json ? HeadlessReport::summaryJson(summary) : HeadlessReport::summaryLine(summary));
    m_nStatus = summary.exitStatus;
    m_loop.exit(m_nStatus);
}

void HeadlessRun::closeStation()
{
    // As closing the window: the package folder, the frame's "temp" folder, the port lists and
    // the statistics line.
    if (const PackageMessage message = m_pRun->shutdown(); !message.isEmpty())
        writeErr(message.text);
    const QString temp = QDir(m_strAppFolder).filePath(QStringLiteral("temp"));
    if (QFileInfo::exists(temp))
        removeFolderTree(temp);
    m_pBoard->savePortLists();
    m_pBoard->closeStatistics();
    m_station.recorder().close();
    m_pRecordsWatch->closed();
    if (m_bProgressShown) {
        std::fputs("\r\033[K", m_err);
        m_bProgressShown = false;
    }
}

void HeadlessRun::noteRecords(HeadlessReport::Summary& summary)
{
    const Recorder::Health health = m_station.recorder().health();
    summary.recordsUnwritten = m_station.recorder().unitsLeftAtClose();
    summary.recordsProblem = health.writing ? QString() : health.reason;
}

void HeadlessRun::writeOut(const QString& line)
{
    // Both streams may be the same terminal: the unit's line must not land behind the progress.
    if (m_bProgressShown) {
        std::fputs("\r\033[K", m_err);
        std::fflush(m_err);
        m_bProgressShown = false;
    }
    if (m_bOutputClosed)
        return;
    const bool written = std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), m_out) >= 0;
    if (std::fflush(m_out) == 0 && written)
        return;
    // Whoever read the lines has gone (a pipe to "head -1"): the run ends as a Stop would, and
    // the station's files are closed as ever.
    m_bOutputClosed = true;
    if (!m_bEnded && m_pRun != nullptr && m_pRun->running())
        finish(End::OutputClosed);
}

void HeadlessRun::writeErr(const QString& line)
{
    if (m_bProgressShown) {
        std::fputs("\r\033[K", m_err);
        m_bProgressShown = false;
    }
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), m_err);
    std::fflush(m_err);
}

void HeadlessRun::writeProgress(const QString& line)
{
    if (!m_bErrIsTerminal) {
        writeErr(line);
        return;
    }
    const QString shown = QStringLiteral("%1 finished, %2 failed | ").arg(m_nFinished).arg(m_nFailed) + line;
    std::fputs(("\r\033[K" + shown.left(160)).toUtf8().constData(), m_err);
    std::fflush(m_err);
    m_bProgressShown = true;
}
