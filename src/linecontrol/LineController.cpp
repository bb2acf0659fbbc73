/*
 * Stands between the station's session and the servers that speak for a remote line. Board and
 * session signals update verdict latches, counters and the fault on the controller's own thread,
 * and from these it builds an immutable snapshot that other threads read through a short lock.
 * Commands go the other way: a server's thread queues one with command() and waits, the
 * controller's thread runs it, publishes a new snapshot and then hands back a reply with an
 * HTTP-style code. Closing ends such a wait without the command's reply.
 */
#include "linecontrol/LineController.h"

#include "engine/DeviceReportRules.h"
#include "engine/EngineLibrary.h"
#include "engine/ReportQueue.h"
#include "logging/CLog.h"
#include "package/RunControl.h"
#include "records/Recorder.h"
#include "records/SerialQueue.h"
#include "session/DownloadSession.h"
#include "session/Station.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>

#include <sys/stat.h>

namespace {

constexpr int kNameMostBytes = 255;

// Accepts a bare archive name. The length is counted in UTF-8 bytes, so 100 Chinese characters of
// three bytes each, 300 bytes, are too long. The leading-dot rule also refuses "..". The suffix is
// matched without regard to case and at the very end: "A.ZIP" passes, "fw.tar.gz" does not.
bool isPackageName(const QString& name)
{
    if (name.isEmpty() || name.toUtf8().size() > kNameMostBytes || name.startsWith(QLatin1Char('.')))
        return false;
    for (const QChar c : name) {
        // A separator would reach outside the folder; a control character has no place in a file
        // name a person chose.
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return false;
    }
    for (const char* suffix : {".zip", ".rar", ".7z", ".tar"}) {
        if (name.endsWith(QLatin1String(suffix), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

// The latches are indexed by slot number from 1, hence one more than kMaxSlots. An empty snapshot
// is made at once so that snapshot() never returns null.
LineController::LineController(DownloadSession& session, LineControlSettings settings, QObject* parent)
    : QObject(parent), m_session(session), m_settings(std::move(settings)), m_latches(kMaxSlots + 1),
      m_pSnapshot(std::make_shared<Snapshot>())
{
    // Reports come in bursts: one snapshot for each burst, a few hundredths of a second later.
    m_publishTimer.setSingleShot(true);
    m_publishTimer.setInterval(20);
    connect(&m_publishTimer, &QTimer::timeout, this, &LineController::publish);
    // The records' health and the engine change without a signal.
    m_heartbeat.setInterval(500);
    connect(&m_heartbeat, &QTimer::timeout, this, &LineController::publish);
    m_heartbeat.start();
    DeviceBoard& board = m_session.board();
    connect(&board, &DeviceBoard::rowsChanged, this, &LineController::changed);
    connect(&board, &DeviceBoard::rowAdded, this, &LineController::changed);
    connect(&board, &DeviceBoard::cleared, this, &LineController::changed);
    connect(&m_session, &DownloadSession::packageChoiceChanged, this, &LineController::changed);
    connect(&board, &DeviceBoard::deviceReported, this, &LineController::onDeviceReported);
    // The totals count each ended download, even one whose device number has no latch; only the
    // latches need the range check. Exactly one of ok and ng is set, and it stays until it is
    // acknowledged or the slot's next download begins.
    connect(&board, &DeviceBoard::downloadEnded, this, [this](const DeviceBoard::Ended& ended) {
        if (ended.passed)
            ++m_nPassed;
        else
            ++m_nFailed;
        if (ended.deviceNumber < 1 || ended.deviceNumber > kMaxSlots)
            return;
        m_latches[ended.deviceNumber].ok = ended.passed;
        m_latches[ended.deviceNumber].ng = !ended.passed;
        changed();
    });
    connect(&m_session, &DownloadSession::stateChanged, this, [this](DownloadSession::State state) {
        // Any Start clears the fault of the last, whoever pressed it.
        if (m_session.starting() && state != DownloadSession::State::Idle) {
            m_bFault = false;
            m_lastRefusal = OperatorMessage();
        }
        // Published at once instead of through changed(), so a state change does not wait for the
        // burst timer.
        publish();
    });
    connect(&m_session, &DownloadSession::startEnded, this, [this](const PackageMessage& refused) {
        // Taken and cleared together, so a later Start made at the station is not mistaken for a
        // remote one.
        const bool remote = std::exchange(m_bRemoteStart, false);
        // After this handler, so the fault is in it.
        QMetaObject::invokeMethod(this, &LineController::publish, Qt::QueuedConnection);
        if (m_session.running())
            return;
        const OperatorMessage refusal = refused.operatorMessage();
        // A Start that was stopped was not refused.
        if (refusal.isEmpty())
            return;
        m_bFault = true;
        m_lastRefusal = refusal;
        // The refusal came while start() is still inside the session's start call. It is kept for
        // start() to return and announce; emitting here too would announce it twice.
        if (m_bInStart) {
            m_immediateRefusal = refusal;
            return;
        }
        if (remote)
            emit remoteStartRefused(refusal);
    });
}

LineController::~LineController() = default;

// The list holds a placeholder at index 0, so a slot's number is its index. A number outside the
// list gives a default slot that carries that number.
LineController::Slot LineController::Snapshot::slot(int number) const
{
    if (number >= 1 && number < slots_.size())
        return slots_.at(number);
    Slot none;
    none.number = number;
    return none;
}

void LineController::changed()
{
    // A running timer is not restarted. Restarting it on each report would put the snapshot off
    // for as long as reports keep coming less than 20 ms apart.
    if (!m_publishTimer.isActive())
        m_publishTimer.start();
}

// Builds the whole snapshot before taking the lock, which then covers just the pointer swap. A
// reader that holds the previous snapshot keeps it unchanged through its shared pointer.
void LineController::publish()
{
    m_publishTimer.stop();
    auto made = std::make_shared<Snapshot>();
    made->stateCode = stateCode();
    made->ready = ready();
    made->starting = starting();
    made->running = running();
    made->fault = m_bFault;
    made->simulatedEngine = simulatedEngine();
    made->refusal = m_lastRefusal;
    made->passed = m_nPassed;
    made->failed = m_nFailed;
    const RunControl& run = m_session.run();
    made->package = run.packageChosen() ? run.packagePath() : QString();
    made->blfPackage = RunControl::isBlfPackage(run.packageType());
    // The digest is given only while a run is on; otherwise it is empty, even with a package
    // chosen.
    made->packageSha256 = m_session.running() ? run.packageSha256() : QString();
    made->startedBy = m_session.startedBy();
    const Recorder::Health health = m_session.station().recorder().health();
    made->recordsWriting = health.writing;
    made->recordsReason = health.reason;
    made->recordsWaiting = health.waiting;
    made->slotCount = slotCount();
    made->slots_.reserve(made->slotCount + 1);
    // Starts at 0 to fill the placeholder: a slot count of 8 appends 9 entries, and slot 8 lies at
    // index 8.
    for (int number = 0; number <= made->slotCount; ++number)
        made->slots_.append(slot(number));
    const QMutexLocker locker(&m_snapshotLock);
    m_pSnapshot = std::move(made);
}

std::shared_ptr<const LineController::Snapshot> LineController::snapshot() const
{
    const QMutexLocker locker(&m_snapshotLock);
    return m_pSnapshot;
}

// For callers on another thread. On the controller's own thread the queued call could not run
// while this function waits for it.
LineController::Reply LineController::command(std::function<Reply(LineController&)> command)
{
    struct Pending {
        QSemaphore done;
        Reply reply;
    };
    const Reply closed{503, OperatorMessages::message(MessageId::LineTooManyConnections)};
    if (m_bClosing)
        return closed;
    // Shared with the queued call because the caller may give up first; the call would otherwise
    // write its reply into a frame that is gone.
    auto pending = std::make_shared<Pending>();
    QMetaObject::invokeMethod(
        this,
        [this, command = std::move(command), pending] {
            // A command queued before closing but reached after it is dropped. Its caller is not
            // released here but sees the closing flag at its next wake-up.
            if (m_bClosing)
                return;
            pending->reply = command(*this);
            // Before the release, so a caller that reads the snapshot right after its reply finds
            // the command's effect in it.
            publish();
            pending->done.release();
        },
        Qt::QueuedConnection);
    // Never an unbounded wait: the controller's thread may be closing the station.
    while (!pending->done.tryAcquire(1, 100)) {
        if (m_bClosing)
            return closed;
    }
    return pending->reply;
}

QString LineController::operatorName(const QHostAddress& peer)
{
    bool mapped = false;
    const QHostAddress plain(peer.toIPv4Address(&mapped));
    return QStringLiteral("line:") + (mapped ? plain : peer).toString();
}

// The commands call this before their checks, so a refused command also counts as the last one and
// is logged.
void LineController::note(const QString& what, const QHostAddress& peer)
{
    m_lastCommandAt = QDateTime::currentDateTime();
    m_lastCommandFrom = peer;
    CLog::Log(0, OperatorMessages::text(MessageId::LineCommandTaken, {what, operatorName(peer)}));
    emit commandTaken();
}

// Replies 409 when busy or without a package, 422 when the session refuses during the call, 200
// when it already runs and 202 when the outcome is still open. After a 202, a refusal arrives
// through startEnded and is announced by remoteStartRefused.
LineController::Reply LineController::start(const QHostAddress& peer)
{
    note(QStringLiteral("start"), peer);
    if (m_session.busy())
        return {409, OperatorMessages::message(MessageId::LineStartWhileBusy)};
    if (!m_session.run().packageChosen() || m_session.run().packagePath().isEmpty()) {
        // Refused as a Start is: the fault and its reason are what a PLC reads.
        m_bFault = true;
        m_lastRefusal = OperatorMessages::message(MessageId::LinePackageNotChosen);
        emit remoteStartRefused(m_lastRefusal);
        return {409, m_lastRefusal};
    }
    m_bRemoteStart = true;
    // Both flags must be set before the session is called, since startEnded may fire inside that
    // call and its handler reads them.
    m_bInStart = true;
    m_immediateRefusal = OperatorMessage();
    m_session.start(operatorName(peer));
    m_bInStart = false;
    if (!m_immediateRefusal.isEmpty()) {
        const OperatorMessage refusal = std::exchange(m_immediateRefusal, OperatorMessage());
        emit remoteStartRefused(refusal);
        return {422, refusal};
    }
    return {m_session.running() ? 200 : 202, {}};
}

LineController::Reply LineController::stop(const QHostAddress& peer)
{
    note(QStringLiteral("stop"), peer);
    // Nothing to stop counts as success, so a repeated stop does no harm.
    if (!m_session.busy())
        return {200, {}};
    const PackageMessage stopped = m_session.stop();
    if (!stopped.isEmpty()) {
        CLog::Log(0, stopped.text);
        return {500, stopped.operatorMessage()};
    }
    return {200, {}};
}

LineController::Reply LineController::choosePackage(const QString& name, std::optional<bool> blf,
                                                    const QHostAddress& peer)
{
    note(QStringLiteral("package"), peer);
    if (m_settings.packageFolder.isEmpty())
        return {409, OperatorMessages::message(MessageId::LinePackageFolderUnset)};
    // The name is cut before it is quoted, so an overlong one does not come back in full in the
    // reply.
    if (!isPackageName(name))
        return {400, OperatorMessages::message(MessageId::LinePackageName, {name.left(kNameMostBytes)})};
    if (m_session.busy())
        return {409, OperatorMessages::message(MessageId::LinePackageWhileBusy)};
    const QString path = QDir(m_settings.packageFolder).filePath(name);
    // The name itself, never a link (which could lead out of the folder) nor a FIFO or device
    // (which would hold up whoever opens it).
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return {404, OperatorMessages::message(MessageId::LinePackageMissing, {name})};
    // Type 0 stands for blf and 1 for not blf; when the request does not say, the type already set
    // on the run is kept.
    const int type = blf.has_value() ? (*blf ? 0 : 1) : m_session.run().packageType();
    // The session has the last word and may still refuse after the checks above; that is answered
    // like a busy station.
    if (!m_session.choosePackage(path, type))
        return {409, OperatorMessages::message(MessageId::LinePackageWhileBusy)};
    CLog::Log(0, OperatorMessages::text(MessageId::LinePackageChosen, {QDir::toNativeSeparators(path)}));
    return {200, {}};
}

LineController::Reply LineController::bindSerial(int slot, const QString& serial, const QHostAddress& peer)
{
    note(QStringLiteral("serial"), peer);
    if (slot < 1 || slot > kMaxSlots)
        return {404, OperatorMessages::message(MessageId::LineNoSuchSlot, {QString::number(slot)})};
    const SerialQueue::Outcome outcome = m_session.station().serials().bindToSlot(slot, serial);
    // The number was valid but the serial queue did not take the serial; its own reason goes into
    // the reply.
    if (!outcome.taken)
        return {422, {MessageId::LineSerialRefused, outcome.message}};
    return {200, {}};
}

// Clears the slot's verdict but leaves the passed and failed totals and the reported mark alone.
// It records the time and peer itself instead of calling note(), so an acknowledgement is not
// logged. False means that there is no such slot.
bool LineController::acknowledge(int slot, const QHostAddress& peer)
{
    if (slot < 1 || slot > kMaxSlots)
        return false;
    m_lastCommandAt = QDateTime::currentDateTime();
    m_lastCommandFrom = peer;
    m_latches[slot].ok = false;
    m_latches[slot].ng = false;
    emit commandTaken();
    return true;
}

bool LineController::ready() const
{
    return !m_session.busy() && !m_session.shutDown() && m_session.run().packageChosen() &&
           !m_session.run().packagePath().isEmpty();
}

bool LineController::starting() const
{
    return m_session.starting();
}

bool LineController::running() const
{
    return m_session.running();
}

int LineController::stateCode() const
{
    using State = DownloadSession::State;
    switch (m_session.state()) {
    case State::Idle:
        return 0;
    case State::Running:
        return 2;
    case State::Stopping:
        return 3;
    // Every state other than idle, running and stopping is reported as starting. The numbers must
    // stay in step with the names in stateName().
    default:
        return 1;
    }
}

QString LineController::stateName(int code)
{
    static const char* const names[] = {"idle", "starting", "running", "stopping"};
    // Codes out of range are clamped: -1 reads "idle" and 7 reads "stopping".
    return QLatin1String(names[qBound(0, code, 3)]);
}

bool LineController::simulatedEngine() const
{
    return m_session.running() && EngineLibrary::simulatedEngineLoaded();
}

bool LineController::recordsWriting() const
{
    return m_session.station().recorder().health().writing;
}

LineController::Slot LineController::slot(int number) const
{
    Slot shown;
    shown.number = number;
    if (number < 1 || number > kMaxSlots)
        return shown;
    // Copied before the row is looked up, so a verdict still shows after the board has lost the
    // slot's row; known then stays false.
    shown.ok = m_latches[number].ok;
    shown.ng = m_latches[number].ng;
    const DeviceBoard& board = m_session.board();
    const int row = board.rowOf(number);
    if (row < 0)
        return shown;
    const DeviceBoard::Row& line = board.row(row);
    shown.known = true;
    // A row the stored port lists made has had no report yet.
    shown.state = m_latches[number].reported ? line.barState : -1;
    shown.percent = qBound(0, int(line.barValue), 100);
    shown.busy = line.downloading;
    shown.address = line.address;
    shown.status = line.shownStatus();
    return shown;
}

// The highest device number, not the number of rows: rows for devices 2 and 5 give 5, and slots 1,
// 3 and 4 are then listed as unknown.
int LineController::slotCount() const
{
    const DeviceBoard& board = m_session.board();
    int highest = 0;
    for (int row = 0; row < board.rowCount(); ++row)
        highest = qMax(highest, board.row(row).deviceNumber);
    return qMin(highest, kMaxSlots);
}

void LineController::onDeviceReported(int deviceNumber, const DeviceStatusRecord& record)
{
    if (deviceNumber < 1 || deviceNumber > kMaxSlots)
        return;
    // Every report: the board tells its viewer of changes only until the viewer takes them, and
    // the service has no viewer.
    changed();
    m_latches[deviceNumber].reported = true;
    // Other reports, such as a final result, must not clear the verdict, so only progress goes on
    // from here.
    if (!ReportQueue::isProgress(record.state))
        return;
    // Called before the report takes effect: a progress report on a row that was not downloading
    // begins the slot's next download, which ends the last one's verdict.
    const DeviceBoard& board = m_session.board();
    const int row = board.rowOf(deviceNumber);
    // Say slot 3 ended with ok set. The next progress report finds its row not downloading and
    // clears ok; later ones find it downloading and change nothing. A slot without a row counts as
    // not downloading.
    if (row < 0 || !board.row(row).downloading) {
        m_latches[deviceNumber].ok = false;
        m_latches[deviceNumber].ng = false;
        changed();
    }
}
