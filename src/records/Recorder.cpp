#include "records/Recorder.h"

#include "core/OperatorMessages.h"
#include "engine/DeviceClock.h"
#include "engine/DeviceReportRules.h"
#include "package/PackageFingerprint.h"
#include "records/LineSender.h"

#include <QThread>
#include <QTimeZone>

#include <chrono>
#include <limits>

Recorder::Recorder()
    : m_tracker(UnitTracker::Sink{
          [this](const UnitDraft& unit) { postUnit(Command::Kind::UnitStarted, unit.withoutLines()); },
          [this](UnitDraft&& unit) { postUnit(Command::Kind::UnitFinished, std::move(unit)); },
          [this](const UnitDraft& unit) { postUnit(Command::Kind::UnitAddressed, unit.withoutLines()); },
          [this](qint64 unitId, UnitLine&& line) {
              Command command{Command::Kind::LateLine};
              command.unit.id = unitId;
              command.line = std::make_unique<UnitLine>(std::move(line));
              post(std::move(command));
          },
          [this](int deviceNumber) { return m_serialSource ? m_serialSource(deviceNumber) : QString(); },
          [this](const UnitDraft& unit) {
              // Other stations' passes are the line's to tell; the writer looks in this file.
              if (m_sender != nullptr && !m_strRunSha256.isEmpty())
                  m_sender->lookUp({unit.deviceNumber, unit.id, unit.serial.isEmpty() ? unit.deviceId : unit.serial,
                                    m_strRunSha256});
              postUnit(Command::Kind::UnitIdentified, unit.withoutLines());
          }}),
      m_clock([] { return QDateTime::currentDateTimeUtc(); }),
      m_clockMs([] { return QDateTime::currentMSecsSinceEpoch(); }), m_deviceClock(deviceClockNow)
{}

void Recorder::setClock(std::function<QDateTime()> clock)
{
    m_clock = std::move(clock);
    // Read through m_clock, so a clock that keeps state is read as one clock.
    m_clockMs = [this] { return m_clock().toMSecsSinceEpoch(); };
}

Recorder::~Recorder()
{
    close(0);
}

bool Recorder::open(const Options& options)
{
    if (m_bOpen)
        return true;
    m_options = options;
    m_bStop = false;
    m_bAbandon = false;
    m_nPosted = 0;
    m_nDone = 0;
    m_nLeftAtClose = 0;
    {
        std::lock_guard lock(m_stateMutex);
        m_bFirstTryDone = false;
        m_bStoreReady = false;
        m_bGaveUp = false;
        m_bPermanent = false;
        m_health = Health();
        m_healthChanges.clear();
    }
    m_nRunShift = 0;
    m_nUnitShift = 0;
    m_outbox = std::make_shared<LineOutbox>();
    m_nPrunedMs = 0;

    const QDateTime launched = m_clock();
    m_writer = QThread::create([this, launched] { writerThread(launched); });
    m_writer->setObjectName(QStringLiteral("records-writer"));
    m_writer->start();

    bool permanent = false;
    {
        std::unique_lock lock(m_stateMutex);
        m_ready.wait_for(lock, std::chrono::milliseconds(kOpenWaitMs), [&] { return m_bFirstTryDone; });
        permanent = m_bPermanent;
        if (m_bStoreReady) {
            m_nNextRunId = m_nFileNextRun;
            m_tracker.setNextId(m_nFileNextUnit);
        } else {
            // The ids handed over from now on start at 1; the writer moves them past the file's
            // own once it has the file.
            m_bGaveUp = true;
            m_nNextRunId = 1;
            m_tracker.setNextId(1);
        }
    }
    if (permanent) {
        m_writer->wait();
        delete m_writer;
        m_writer = nullptr;
        return false;
    }
    m_bOpen = true;
    settle();
    return true;
}

void Recorder::settle()
{
    if (m_sender || m_options.lineUrl.isEmpty() || !m_bOpen)
        return;
    QString stationId;
    {
        std::lock_guard lock(m_stateMutex);
        if (!m_bStoreReady)
            return;
        stationId = m_strStationId;
    }
    m_sender = std::make_unique<LineSender>(m_options.databasePath, m_options.lineUrl, stationId,
                                            m_options.passwordFile, m_outbox);
    m_sender->setDrainRate(m_options.drainRate);
    m_sender->start();
}

QString Recorder::lastError() const
{
    std::lock_guard lock(m_stateMutex);
    return m_strError;
}

RecordStore::Recovery Recorder::recovery() const
{
    std::lock_guard lock(m_stateMutex);
    return m_recovery;
}

QString Recorder::stationId() const
{
    std::lock_guard lock(m_stateMutex);
    return m_strStationId;
}

void Recorder::close(int sendMs, int writeMs)
{
    if (!m_bOpen)
        return;
    if (m_tracker.running())
        endRun(RunEnd::Closed);
    {
        std::unique_lock lock(m_mutex);
        m_bStop = true;
        m_wake.notify_all();
        // The writer puts what is left in the file, or keeps trying until the time is up.
        const qint64 target = m_nPosted;
        m_written.wait_for(lock, std::chrono::milliseconds(writeMs), [&] { return m_nDone >= target; });
        // Done or not: a writer that still waits for the file gives up now.
        m_bAbandon = true;
    }
    m_wake.notify_all();
    // A try under way ends within the file's short busy time-out.
    m_writer->wait();
    delete m_writer;
    m_writer = nullptr;
    m_nLeftAtClose = std::max<qint64>(0, m_nUnitsPosted.load() - m_nUnitsWritten.load());
    if (m_sender) {
        // A sender still inside libpq's connect keeps itself until its time-out ends it.
        if (!m_sender->stop(sendMs))
            static_cast<void>(m_sender.release());
        m_sender.reset();
    }
    m_bOpen = false;
}

void Recorder::beginRun(RunInfo info)
{
    if (!m_bOpen)
        return;
    settle();
    if (m_tracker.running())
        endRun(RunEnd::Stopped);
    info.id = m_nNextRunId++;
    if (!info.started.isValid())
        info.started = m_clock();
    m_nRunId = info.id;
    m_strRunSha256 = info.sha256;
    m_tracker.beginRun(QRegularExpression(info.deviceIdPattern));
    Command command{Command::Kind::RunStarted};
    command.run = std::make_unique<RunInfo>(std::move(info));
    post(std::move(command));
}

void Recorder::endRun(RunEnd end)
{
    if (!m_bOpen || !m_tracker.running())
        return;
    const qint64 now = m_clockMs();
    m_tracker.endRun(now);
    Command command{Command::Kind::RunEnded};
    command.runId = m_nRunId;
    command.end = end;
    command.timeMs = now;
    post(std::move(command));
}

void Recorder::onReport(int deviceNumber, const DeviceStatusRecord& record)
{
    if (!m_tracker.running())
        return;
    qint64 deviceSeconds = 0;
    if (record.state == StatePassedSuccessfully)
        deviceSeconds = std::max<int64_t>(0, DeviceReportRules::elapsedSeconds(m_deviceClock(), record.startTime));
    m_tracker.onReport(deviceNumber, record, m_clockMs, deviceSeconds);
}

QList<UnitTracker::Note> Recorder::takeNotes()
{
    if (m_bWriterNotes.exchange(false)) {
        QList<UnitTracker::Note> found;
        {
            const std::lock_guard lock(m_stateMutex);
            found = std::exchange(m_writerNotes, {});
        }
        // The ids the writer knows are the file's; the tracker's are the ones handed to it.
        const qint64 shift = m_nUnitShift.load();
        for (const UnitTracker::Note& note : found) {
            m_tracker.setAttempt(note.unitId - shift, note.deviceNumber, note.attempt);
            if (!note.text.isEmpty())
                m_tracker.note(note.unitId - shift, note.deviceNumber, note.text, m_clockMs());
        }
    }
    if (m_sender != nullptr && m_sender->hasFound()) {
        for (const LineSender::Found& found : m_sender->takeFound())
            m_tracker.note(found.unitId, found.deviceNumber, found.text, m_clockMs());
    }
    return m_tracker.takeNotes();
}

void Recorder::onStalled(int deviceNumber, const QString& text)
{
    if (m_tracker.running())
        m_tracker.onStalled(deviceNumber, text, m_clockMs());
}

void Recorder::onNote(int deviceNumber, const QString& text)
{
    if (m_tracker.running())
        m_tracker.onNote(deviceNumber, text, m_clockMs());
}

void Recorder::post(Command&& command)
{
    bool wasEmpty = false;
    {
        std::lock_guard lock(m_mutex);
        wasEmpty = m_queue.empty();
        m_queue.push_back(std::move(command));
        ++m_nPosted;
    }
    // A writer with work queued is awake already; waking it per report would cost the GUI
    // thread a switch each time under a storm.
    if (wasEmpty)
        m_wake.notify_one();
}

void Recorder::postUnit(Command::Kind kind, UnitDraft&& unit)
{
    if (kind == Command::Kind::UnitStarted && m_nUnitsPosted.load() - m_nUnitsWritten.load() >= kMaxWaitingUnits) {
        // Memory is not the place to keep a whole shift: while the file stays unwritable this
        // long, further downloads are not kept, and the log says how many.
        m_dropped.insert(unit.id);
        std::lock_guard lock(m_stateMutex);
        ++m_nUnitsDropped;
        return;
    }
    if (!m_dropped.empty() && m_dropped.count(unit.id) != 0) {
        if (kind == Command::Kind::UnitFinished)
            m_dropped.erase(unit.id);
        return;
    }
    if (kind == Command::Kind::UnitFinished)
        m_nUnitsPosted.fetch_add(1);
    // The record keeps the slot; the notes that come back keep the device number of the row.
    if (m_slotSource && kind != Command::Kind::UnitIdentified)
        unit.deviceNumber = m_slotSource(unit.deviceNumber);
    Command command{kind};
    command.runId = m_nRunId;
    command.unit = std::move(unit);
    post(std::move(command));
}

bool Recorder::waitWritten(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    const qint64 target = m_nPosted;
    return m_written.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_nDone >= target; });
}

Recorder::LineStatus Recorder::lineStatus() const
{
    LineStatus status;
    if (!m_sender)
        return status;
    status.configured = true;
    const LineSender::Backlog backlog = m_sender->backlog();
    status.waiting = backlog.waiting;
    status.since = backlog.since;
    status.fault = backlog.fault;
    status.error = backlog.error;
    return status;
}

Recorder::Health Recorder::health() const
{
    Health health;
    {
        std::lock_guard lock(m_stateMutex);
        health = m_health;
    }
    health.waiting = std::max<qint64>(0, m_nUnitsPosted.load() - m_nUnitsWritten.load());
    return health;
}

QList<Recorder::Health> Recorder::takeHealthChanges()
{
    settle();
    QList<Health> changes;
    {
        std::lock_guard lock(m_stateMutex);
        changes.swap(m_healthChanges);
    }
    const qint64 waiting = std::max<qint64>(0, m_nUnitsPosted.load() - m_nUnitsWritten.load());
    for (Health& change : changes) {
        if (change.waiting == 0)
            change.waiting = waiting;
    }
    return changes;
}

qint64 Recorder::unitsDropped() const
{
    std::lock_guard lock(m_stateMutex);
    return m_nUnitsDropped;
}

QString Recorder::healthText(const Health& health)
{
    if (health.writing)
        return QString();
    return OperatorMessages::text(MessageId::RecordsNotWritten, {health.reason, QString::number(health.waiting)});
}

// Runs on the writer thread.
void Recorder::setHealth(bool writing, const QString& reason)
{
    std::lock_guard lock(m_stateMutex);
    Health next;
    next.writing = writing;
    next.reason = writing ? QString() : reason;
    if (next == m_health)
        return;
    m_health = next;
    next.waiting = std::max<qint64>(0, m_nUnitsPosted.load() - m_nUnitsWritten.load());
    m_healthChanges.append(next);
    if (!writing)
        m_strError = reason;
}

// Runs on the writer thread.
bool Recorder::backOff(int ms)
{
    std::unique_lock lock(m_mutex);
    if (m_bAbandon)
        return false;
    // Stopping shortens the wait: the close has little time, and every try counts.
    m_wake.wait_for(lock, std::chrono::milliseconds(m_bStop ? std::min(ms, 100) : ms), [&] { return m_bAbandon; });
    return !m_bAbandon;
}

// Runs on the writer thread.
bool Recorder::openStore(QString* reason, bool* permanent)
{
    *permanent = false;
    m_store->close();
    if (!m_store->open(m_options.databasePath)) {
        *reason = m_store->lastReason();
        *permanent = m_store->lastErrorPermanent();
        m_store->close();
        return false;
    }
    const qint64 nextRun = m_store->nextRunId();
    const qint64 nextUnit = m_store->nextUnitId();
    if (!m_options.lineUrl.isEmpty()) {
        // The one count of the outbox: from here on the writer and the sender keep it.
        qint64 waiting = 0;
        QDateTime since;
        if (m_store->countPending(&waiting, &since))
            m_outbox->reset(waiting, since);
    }
    std::lock_guard lock(m_stateMutex);
    m_strStationId = m_store->stationId();
    m_nFileNextRun = nextRun;
    m_nFileNextUnit = nextUnit;
    // Once per session: a file made again after the first was removed keeps the ids the
    // session's records already have.
    if (m_bGaveUp && !m_bStoreReady) {
        m_nRunShift = nextRun - 1;
        m_nUnitShift = nextUnit - 1;
    }
    m_bStoreReady = true;
    return true;
}

// Runs on the writer thread: opens the file (or keeps trying), closes what a dead program left,
// begins this session, then writes what the GUI thread hands over, keeping a batch that failed
// (with everything behind it) until the file takes it.
void Recorder::writerThread(QDateTime launched)
{
    // Connections are named per recorder: a test may hold several at once.
    static std::atomic<int> recorders{0};
    m_store =
        std::make_unique<RecordStore>(QStringLiteral("tessellwright-records-writer-%1").arg(recorders.fetch_add(1)));
    // Without a line database nothing waits to be sent.
    m_store->setQueueing(!m_options.lineUrl.isEmpty());
    const auto firstTryDone = [this] {
        std::lock_guard lock(m_stateMutex);
        if (!m_bFirstTryDone) {
            m_bFirstTryDone = true;
            m_ready.notify_all();
        }
    };

    int delay = 0;
    const auto nextDelay = [&delay] {
        delay = delay == 0 ? 100 : std::min(delay * 2, 5000);
        return delay;
    };
    bool opened = false;
    bool sessionBegun = false;
    std::deque<Command> held;
    for (;;) {
        QString reason;
        if (!opened) {
            bool permanent = false;
            opened = openStore(&reason, &permanent);
            if (!opened) {
                setHealth(false, reason);
                if (permanent) {
                    std::lock_guard lock(m_stateMutex);
                    m_bPermanent = true;
                }
                firstTryDone();
                if (permanent || !backOff(nextDelay()))
                    break;
                continue;
            }
        }
        if (!sessionBegun) {
            RecordStore::Recovery recovery;
            bool ok = m_store->recover(m_options.statisticsPath, &recovery);
            if (ok) {
                m_outbox->added(m_store->queuedRecords(), QDateTime::currentDateTimeUtc());
                ok = m_store->beginSession(launched) != 0;
            }
            if (!ok) {
                setHealth(false, m_store->lastReason());
                firstTryDone();
                if (!backOff(nextDelay()))
                    break;
                continue;
            }
            {
                std::lock_guard lock(m_stateMutex);
                m_recovery = recovery;
            }
            sessionBegun = true;
            firstTryDone();
            pruneWhenDue();
            // Nothing waits: the file takes records again. What waits says so once written.
            if (held.empty())
                setHealth(true, QString());
        }

        bool stop = false;
        {
            std::unique_lock lock(m_mutex);
            if (held.empty())
                m_wake.wait(lock, [&] { return m_bStop || !m_queue.empty(); });
            for (Command& command : m_queue)
                held.push_back(std::move(command));
            m_queue.clear();
            stop = m_bStop;
        }
        if (!held.empty() && !m_store->stillThere()) {
            // Written now, the batch would go into a file nobody can find any more: a new file
            // is made and gets it, with this session's runs.
            setHealth(false, QStringLiteral("the records file was removed or replaced"));
            opened = false;
            sessionBegun = false;
            m_store->close();
            continue;
        }
        if (!held.empty()) {
            if (!writeBatch(held, &reason)) {
                setHealth(false, reason);
                if (!backOff(nextDelay()))
                    break;
                continue;
            }
            const qint64 count = static_cast<qint64>(held.size());
            held.clear();
            pruneWhenDue();
            delay = 0;
            setHealth(true, QString());
            {
                std::lock_guard lock(m_mutex);
                m_nDone += count;
            }
            m_written.notify_all();
        }
        if (stop) {
            std::lock_guard lock(m_mutex);
            if (m_queue.empty()) {
                if (!m_store->closeSession(m_clock()))
                    setHealth(false, m_store->lastReason());
                break;
            }
        }
    }
    m_written.notify_all();
    firstTryDone();
    m_store.reset();
}

// Runs on the writer thread, between batches: the window never waits for it.
void Recorder::pruneWhenDue()
{
    constexpr qint64 kDayMs = 24 * 3600 * 1000;
    // The clock is read only when the file keeps a limited number of days.
    if (m_options.keepDays <= 0)
        return;
    const qint64 now = m_clockMs();
    if (m_nPrunedMs != 0 && now - m_nPrunedMs < kDayMs)
        return;
    qint64 removed = 0;
    // A file that cannot be pruned now is tried again a day later; its records are safe.
    m_store->prune(QDateTime::fromMSecsSinceEpoch(now - m_options.keepDays * kDayMs, QTimeZone::utc()), &removed);
    m_nPrunedMs = now;
}

// Runs on the writer thread: the whole batch in one transaction, so a storm of finished
// downloads costs one sync, and a batch that fails anywhere leaves nothing half written; it is
// kept whole and tried again.
bool Recorder::writeBatch(std::deque<Command>& batch, QString* reason)
{
    const qint64 runShift = m_nRunShift.load();
    const qint64 unitShift = m_nUnitShift.load();
    // Hashed before the transaction, so the file is not held while a package is read; kept in
    // the command, so a batch tried again is not hashed again.
    for (Command& command : batch) {
        if (command.kind == Command::Kind::RunStarted && command.run->sha256.isEmpty())
            command.run->sha256 = PackageFingerprint::sha256Hex(command.run->packagePath);
    }
    if (!m_store->transaction()) {
        *reason = m_store->lastReason();
        m_store->rollback();
        return false;
    }
    bool ok = true;
    qint64 finished = 0;
    QList<qint64> touched;
    QList<UnitTracker::Note> notes;
    for (Command& command : batch) {
        const qint64 runId = command.runId + runShift;
        switch (command.kind) {
        case Command::Kind::RunStarted: {
            RunInfo run = *command.run;
            run.id += runShift;
            ok = m_store->insertRun(run, run.sha256);
            break;
        }
        case Command::Kind::RunEnded:
            ok = m_store->endRun(runId, command.end, QDateTime::fromMSecsSinceEpoch(command.timeMs, QTimeZone::utc()));
            if (!touched.contains(runId))
                touched.append(runId);
            break;
        case Command::Kind::UnitStarted: {
            UnitRecord unit = UnitDraft(command.unit).toRecord();
            unit.id += unitShift;
            ok = m_store->insertUnit(unit, runId);
            if (!m_firstUnits.contains(runId))
                m_firstUnits.insert(runId, unit.id);
            break;
        }
        case Command::Kind::UnitAddressed:
            ok = m_store->setAddresses(command.unit.id + unitShift, command.unit.bootRomAddress,
                                       command.unit.bootLoaderAddress);
            break;
        case Command::Kind::LateLine:
            ok = m_store->appendLine(command.unit.id + unitShift, *command.line);
            break;
        case Command::Kind::UnitIdentified: {
            const qint64 unitId = command.unit.id + unitShift;
            QString programmed;
            int attempt = 0;
            ok = m_store->lookUpUnit(command.unit.serial.isEmpty() ? command.unit.deviceId : command.unit.serial,
                                     unitId, runId, &attempt, &programmed);
            if (ok)
                notes.append({command.unit.deviceNumber, unitId, programmed, attempt});
            break;
        }
        case Command::Kind::UnitFinished: {
            UnitRecord unit = UnitDraft(command.unit).toRecord();
            unit.id += unitShift;
            ok = m_store->finishUnit(unit, runId);
            if (!touched.contains(runId))
                touched.append(runId);
            ++finished;
            break;
        }
        }
        if (!ok)
            break;
    }
    for (qint64 runId : touched) {
        if (!ok)
            break;
        ok = m_store->deriveCounts(runId, m_firstUnits.value(runId, std::numeric_limits<qint64>::max()));
    }
    if (!ok || !m_store->commit()) {
        *reason = m_store->lastReason();
        m_store->rollback();
        return false;
    }
    m_outbox->added(m_store->queuedRecords(), QDateTime::currentDateTimeUtc());
    m_nUnitsWritten.fetch_add(finished, std::memory_order_relaxed);
    if (!notes.isEmpty()) {
        const std::lock_guard lock(m_stateMutex);
        m_writerNotes.append(notes);
        m_bWriterNotes = true;
    }
    return true;
}
