#include "headless/HeadlessRun.h"

#include "headless/StationStartup.h"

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

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <unistd.h>

using namespace DeviceReportRules;
using HeadlessReport::End;

HeadlessRun::HeadlessRun(HeadlessOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_clock(deviceClockNow)
{
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        if (m_pSession->starting()) {
            // The time-out covers preparing the package: 7-Zip or the hash is ended, nothing
            // starts.
            m_bTimedOutStarting = true;
            m_pSession->stop();
            return;
        }
        finish(End::Timeout);
    });
}

HeadlessRun::~HeadlessRun()
{
    delete m_pSignals;
    delete m_pSession;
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
        if (m_pSession == nullptr)
            return;
        if (!m_pSession->running()) {
            // A Start under way is ended, one not yet begun never begins: nothing starts.
            m_nPendingSignal = number;
            m_pSession->stop();
            return;
        }
        finish(End::Signal, number);
    });

    int startupStatus = 0;
    OperatorMessage startupRefusal;
    if (!StationStartup::open(m_station, &startupStatus, &startupRefusal,
                              [this](const QString& line) { writeErr(line); }))
        return refuseEarly(startupStatus, startupRefusal);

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
    m_pSession = new DownloadSession(m_station);
    // Every state change is a line of its own, with the percent it began at.
    m_pSession->setCoalescing(false);
    DeviceBoard& board = m_pSession->board();
    board.setDeviceClock([this] { return m_clock(); });
    connect(&board, &DeviceBoard::deviceReported, this, &HeadlessRun::onDeviceReported);
    connect(&board, &DeviceBoard::downloadEnded, this, &HeadlessRun::onDownloadEnded);
    // The box's text, with nobody to close it: the run goes on.
    connect(&board, &DeviceBoard::flashError, this, [this](const QString& text) { writeErr(text); });
    connect(&board, &DeviceBoard::deviceStalled, this, [this](int deviceNumber, const QString& text) {
        writeErr(QStringLiteral("Device %1: %2").arg(deviceNumber).arg(text));
    });
    connect(m_pSession, &DownloadSession::startEnded, this, &HeadlessRun::onStartEnded);
    // A statistics line that cannot be written is no reason to stop: the person is told.
    connect(m_pSession, &DownloadSession::statisticsUnwritable, this, [this](const QString& text) { writeErr(text); });
    // The stored port lists, so a unit gets the device number the window would give it, the
    // statistics file and the same stall watchdog as the window's.
    m_pSession->open();
    // Checked against the station's settings by the Start, as the window's are.
    m_station.setWorkOrder(m_options.workOrder, m_options.batch);

    RunControl& run = m_pSession->run();
    run.setPackagePath(QFileInfo(m_options.packagePath).absoluteFilePath());
    const int storedType = ProfileFile::readNumber(m_strSettingsPath, QStringLiteral("Package_Setting"),
                                                   QStringLiteral("DownloadPackage_Type"), 0);
    run.setPackageType(m_options.packageType.value_or(RunControl::isBlfPackage(storedType) ? 0 : 1));
    run.setPackageChosen(true);

    if (m_options.timeoutMs)
        m_timeout.start(int(*m_options.timeoutMs));
    // Once the loop runs, so a Start refused at once ends the loop it runs in.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_nPendingSignal != 0)
                onStartEnded(PackageMessage());
            else
                m_pSession->start();
        },
        Qt::QueuedConnection);
    const int status = QCoreApplication::exec();
    // The engine is stopped; what it queued meanwhile goes with the session, unread.
    return status;
}

void HeadlessRun::onStartEnded(const PackageMessage& refused)
{
    const int pendingSignal = m_nPendingSignal;
    if (pendingSignal == 0 && !m_bTimedOutStarting && m_pSession->running()) {
        // Said where the window says it: a line controller must not take a simulated pass for a
        // unit.
        m_bSimulated = EngineLibrary::simulatedEngineLoaded();
        if (m_bSimulated) {
            const QString simulated = OperatorMessages::text(MessageId::SimulatedEngineRunning);
            writeErr(simulated);
            CLog::Log(0, simulated);
        }
        return;
    }
    m_bEnded = true;
    m_timeout.stop();
    HeadlessReport::Summary summary;
    summary.units = m_options.units.value_or(0);
    summary.simulatedEngine = EngineLibrary::simulatedEngineLoaded();
    const RunControl& run = m_pSession->run();
    if (pendingSignal != 0) {
        summary.end = End::Signal;
        summary.signalNumber = pendingSignal;
        summary.exitStatus = 128 + pendingSignal;
    } else if (m_bTimedOutStarting) {
        summary.end = End::Timeout;
        summary.exitStatus = HeadlessOptions::TimedOut;
        summary.message = OperatorMessages::message(MessageId::PreparingTimedOut);
        writeErr(summary.message.text);
    } else {
        summary.end = End::Refused;
        summary.message = refused.operatorMessage();
        if (summary.message.isEmpty()) {
            summary.message = run.packageChosen()
                                  ? OperatorMessages::message(MessageId::DownloadNotStarted)
                                  : OperatorMessages::message(MessageId::PackageNotUnpacked,
                                                              {QDir::toNativeSeparators(run.packagePath())});
        }
        writeErr(summary.message.text);
        summary.exitStatus = HeadlessReport::refusalStatus(refused);
    }
    closeStation(RunEnd::Closed);
    noteRecords(summary);
    writeOut(m_options.json ? HeadlessReport::summaryJson(summary) : HeadlessReport::summaryLine(summary));
    m_nStatus = summary.exitStatus;
    QCoreApplication::exit(m_nStatus);
}

int HeadlessRun::refuseEarly(int status, const OperatorMessage& refusal)
{
    writeErr(refusal.text);
    const HeadlessReport::Summary summary =
        HeadlessReport::refusedSummary(status, refusal, m_options.units.value_or(0));
    writeOut(m_options.json ? HeadlessReport::summaryJson(summary) : HeadlessReport::summaryLine(summary));
    return status;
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

namespace {

constexpr int kAttemptWaitMs = 1000;

} // namespace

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
    unit.deviceId = m_station.recorder().lastDeviceId(ended.deviceNumber);
    unit.serial = m_station.recorder().lastSerial(ended.deviceNumber);
    unit.attempt = m_station.recorder().lastAttempt(ended.deviceNumber);
    if (unit.attempt == 0 && !(unit.serial.isEmpty() && unit.deviceId.isEmpty())) {
        // A download that ends at once may end before the writer said which try it was: the
        // line waits for it a moment, as a line controller counts on the number.
        Recorder& recorder = m_station.recorder();
        if (recorder.waitWritten(kAttemptWaitMs) && recorder.hasNotes())
            m_pSession->board().takeNotes(recorder);
        unit.attempt = recorder.lastAttempt(ended.deviceNumber);
    }
    m_yield.add(unit);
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

    // What the engine sends after the run's end is not the run's: it is dropped unread.
    const PackageMessage stopped = closeStation(end == End::Signal ? RunEnd::Closed : RunEnd::Stopped);
    if (!stopped.isEmpty())
        writeErr(stopped.text);

    HeadlessReport::Summary summary;
    summary.finished = m_nFinished;
    summary.passed = m_nFinished - m_nFailed;
    summary.yield = m_yield;
    summary.units = m_options.units.value_or(0);
    summary.successSeconds = m_pSession->board().statistics().successSeconds();
    summary.end = end;
    summary.signalNumber = signalNumber;
    summary.simulatedEngine = m_bSimulated;
    summary.exitStatus =
        HeadlessReport::exitStatus(end, signalNumber, !stopped.isEmpty(), m_nFailed, summary.units, m_nFinished);
    summary.message = stopped.operatorMessage();
    noteRecords(summary);
    writeOut(m_options.json ? HeadlessReport::summaryJson(summary) : HeadlessReport::summaryLine(summary));
    m_nStatus = summary.exitStatus;
    QCoreApplication::exit(m_nStatus);
}

PackageMessage HeadlessRun::closeStation(RunEnd end)
{
    const PackageMessage message = m_pSession->shutdown(end, true);
    m_station.recorder().close();
    m_pRecordsWatch->closed();
    if (m_bProgressShown) {
        std::fputs("\r\033[K", m_err);
        m_bProgressShown = false;
    }
    return message;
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
    if (!m_bEnded && m_pSession != nullptr && m_pSession->running())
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
