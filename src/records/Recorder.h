#pragma once

#include "records/LineConnection.h"
#include "records/RecordStore.h"
#include "records/UnitRecord.h"
#include "records/UnitTracker.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class LineSender;
class QThread;
struct DeviceStatusRecord;

// Keeps a record of every device download: the GUI thread follows the reports (UnitTracker) and
// hands each started and finished download, and each run's start and end, to a writer thread
// that stores them in the station's records file; when a line database is set, a sender thread
// copies them there. Owned by the main frame; every public function is for the GUI thread.
class Recorder {
public:
    struct Options {
        QString databasePath;
        // "ResultStatistic.csv" as the device list finds it: the working directory.
        QString statisticsPath;
        // postgresql://user@host:port/database, or empty for the station's file alone.
        QString lineUrl;
        // The station's libpq password file for the line database; empty: the operator's own.
        QString passwordFile = {};
    };

    // What the status bar shows about the line database.
    struct LineStatus {
        bool configured = false;
        qint64 waiting = 0;
        QDateTime since;
        // Why they wait, while they do.
        LineConnection::Fault fault = LineConnection::Fault::None;
        QString error;
    };

    Recorder();
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Opens the records file and closes what a dead program left open. Returns false (and
    // records nothing) when the file cannot be used.
    bool open(const Options& options);
    bool isOpen() const { return m_bOpen; }
    QString lastError() const { return m_strError; }
    RecordStore::Recovery recovery() const { return m_recovery; }
    QString stationId() const { return m_strStationId; }

    // The program closes: a run still on ends "closed", everything is written and the threads
    // end. The sender gets up to sendMs (2 s at most) to drain what waits; the rest waits in the
    // file for the next start.
    void close(int sendMs = 2000);

    void beginRun(RunInfo info);
    void endRun(RunEnd end);
    bool running() const { return m_tracker.running(); }
    qint64 currentRunId() const { return m_nRunId; }

    // A report the device list has numbered (0: it could not place it).
    void onReport(int deviceNumber, const DeviceStatusRecord& record);
    // A download the device list shows as stalled: kept as a line of its record.
    void onStalled(int deviceNumber, const QString& text);

    // Waits until everything handed over so far is in the records file.
    bool waitWritten(int timeoutMs);
    // Finished downloads committed to the records file so far; any thread may read it. Views
    // that follow the records poll it instead of being called from the writer.
    qint64 unitsWritten() const { return m_nUnitsWritten.load(std::memory_order_relaxed); }
    LineStatus lineStatus() const;
    const LineSender* sender() const { return m_sender.get(); }

    // Seams: the wall clock of the records and the device clock of the statistics seconds.
    void setClock(std::function<QDateTime()> clock);
    void setDeviceClock(std::function<int64_t()> clock) { m_deviceClock = std::move(clock); }

private:
    // Small, so a download's start or end costs the GUI thread little: times are milliseconds
    // since the epoch and become dates on the writer thread; a run's texts travel behind a pointer.
    struct Command {
        enum class Kind { RunStarted, RunEnded, UnitStarted, UnitFinished };
        explicit Command(Kind what) : kind(what) {}
        Kind kind;
        std::unique_ptr<RunInfo> run;
        qint64 runId = 0;
        RunEnd end = RunEnd::Open;
        qint64 timeMs = 0;
        UnitDraft unit;
    };

    void post(Command&& command);
    // Runs on the writer thread.
    void writerLoop();

    Options m_options;
    UnitTracker m_tracker;
    std::function<QDateTime()> m_clock;
    // The same clock as milliseconds since the epoch, as the reports read it.
    std::function<qint64()> m_clockMs;
    std::function<int64_t()> m_deviceClock;
    bool m_bOpen = false;
    QString m_strError;
    QString m_strStationId;
    RecordStore::Recovery m_recovery;
    qint64 m_nRunId = 0;
    qint64 m_nNextRunId = 1;

    std::unique_ptr<RecordStore> m_store;
    QThread* m_writer = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_written;
    std::deque<Command> m_queue;
    qint64 m_nPosted = 0;
    qint64 m_nDone = 0;
    bool m_bStop = false;
    std::atomic<qint64> m_nUnitsWritten{0};

    std::unique_ptr<LineSender> m_sender;
};
