#include "records/Recorder.h"

#include "monitor/DeviceClock.h"
#include "monitor/DeviceReportRules.h"
#include "package/PackageFingerprint.h"
#include "records/LineSender.h"

#include <QThread>
#include <QTimeZone>

#include <chrono>

Recorder::Recorder()
    : m_tracker(UnitTracker::Sink{[this](const UnitDraft& unit) {
                                      Command command{Command::Kind::UnitStarted};
                                      command.unit.id = unit.id;
                                      command.unit.deviceNumber = unit.deviceNumber;
                                      command.unit.startedMs = unit.startedMs;
                                      post(std::move(command));
                                  },
                                  [this](UnitDraft&& unit) {
                                      Command command{Command::Kind::UnitFinished};
                                      command.unit = std::move(unit);
                                      post(std::move(command));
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
    m_nPosted = 0;
    m_nDone = 0;

    std::mutex ready;
    std::condition_variable opened;
    bool done = false;
    bool ok = false;
    qint64 nextUnit = 1;
    const QDateTime launched = m_clock();
    m_writer = QThread::create([&, this] {
        // Connections are named per recorder: a test may hold several at once.
        static std::atomic<int> recorders{0};
        m_store = std::make_unique<RecordStore>(
            QStringLiteral("tessellwright-records-writer-%1").arg(recorders.fetch_add(1)));
        bool good = m_store->open(m_options.databasePath);
        m_store->setQueueing(!m_options.lineUrl.isEmpty());
        if (good) {
            m_recovery = m_store->recover(m_options.statisticsPath);
            good = m_store->beginSession(launched) != 0;
        }
        {
            std::lock_guard lock(ready);
            ok = good;
            m_strError = m_store->lastError();
            m_strStationId = m_store->stationId();
            if (good) {
                m_nNextRunId = m_store->nextRunId();
                nextUnit = m_store->nextUnitId();
            }
            done = true;
        }
        opened.notify_all();
        if (good)
            writerLoop();
        m_store.reset();
    });
    m_writer->setObjectName(QStringLiteral("records-writer"));
    m_writer->start();
    {
        std::unique_lock lock(ready);
        opened.wait(lock, [&] { return done; });
    }
    if (!ok) {
        m_writer->wait();
        delete m_writer;
        m_writer = nullptr;
        return false;
    }
    m_tracker.setNextId(nextUnit);
    m_bOpen = true;
    if (!options.lineUrl.isEmpty()) {
        m_sender =
            std::make_unique<LineSender>(options.databasePath, options.lineUrl, m_strStationId, options.passwordFile);
        m_sender->start();
    }
    return true;
}

void Recorder::close(int sendMs)
{
    if (!m_bOpen)
        return;
    if (m_tracker.running())
        endRun(RunEnd::Closed);
    {
        std::lock_guard lock(m_mutex);
        m_bStop = true;
    }
    m_wake.notify_all();
    m_writer->wait();
    delete m_writer;
    m_writer = nullptr;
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
    if (m_tracker.running())
        endRun(RunEnd::Stopped);
    info.id = m_nNextRunId++;
    if (!info.started.isValid())
        info.started = m_clock();
    m_nRunId = info.id;
    m_tracker.beginRun();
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

void Recorder::onStalled(int deviceNumber, const QString& text)
{
    if (m_tracker.running())
        m_tracker.onStalled(deviceNumber, text, m_clockMs());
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

// Runs on the writer thread: owns the store; takes what the GUI thread queued, in order, and
// writes each batch in one transaction, so a storm of finished downloads costs one sync.
void Recorder::writerLoop()
{
    for (;;) {
        std::deque<Command> batch;
        bool stop = false;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_bStop || !m_queue.empty(); });
            batch.swap(m_queue);
            stop = m_bStop;
        }
        // Hashed before the transaction, so the file is not held while a package is read.
        QList<QString> hashes;
        for (const Command& command : batch) {
            if (command.kind == Command::Kind::RunStarted)
                hashes.append(command.run->sha256.isEmpty() ? PackageFingerprint::sha256Hex(command.run->packagePath)
                                                            : command.run->sha256);
        }
        if (!batch.empty()) {
            m_store->transaction();
            qsizetype hash = 0;
            qint64 finished = 0;
            for (Command& command : batch) {
                switch (command.kind) {
                case Command::Kind::RunStarted:
                    m_store->insertRun(*command.run, hashes.value(hash++));
                    break;
                case Command::Kind::RunEnded:
                    m_store->endRun(command.runId, command.end,
                                    QDateTime::fromMSecsSinceEpoch(command.timeMs, QTimeZone::utc()));
                    break;
                case Command::Kind::UnitStarted:
                    m_store->insertUnit(std::move(command.unit).toRecord());
                    break;
                case Command::Kind::UnitFinished:
                    m_store->finishUnit(std::move(command.unit).toRecord());
                    ++finished;
                    break;
                }
            }
            m_store->commit();
            m_nUnitsWritten.fetch_add(finished, std::memory_order_relaxed);
        }
        {
            std::lock_guard lock(m_mutex);
            m_nDone += static_cast<qint64>(batch.size());
            if (stop && m_queue.empty()) {
                m_store->closeSession(m_clock());
                m_written.notify_all();
                return;
            }
        }
        m_written.notify_all();
    }
}
