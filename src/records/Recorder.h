#pragma once

#include "records/LineConnection.h"
#include "records/LineSender.h"
#include "records/RecordStore.h"
#include "records/UnitRecord.h"
#include "records/UnitTracker.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>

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
        // Records per second sent at most after an outage; 0: as fast as the server takes them.
        int drainRate = LineSender::kDefaultDrainRate;
        // Days of units the station's file keeps (older ones are removed at the start and once a
        // day by the writer); 0 keeps them all.
        int keepDays = 0;
    };

    // Whether what the station hands over reaches the records file. Not writing: a batch failed
    // (or the file could not be opened) and waits, with everything behind it, for the next try.
    struct Health {
        bool writing = true;
        // Why not, in the operator's words; empty while writing.
        QString reason;
        // Finished downloads handed over and not committed yet.
        qint64 waiting = 0;

        bool operator==(const Health& other) const { return writing == other.writing && reason == other.reason; }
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

    // Opens the records file and closes what a dead program left open, on the writer thread;
    // waits for that at most kOpenWaitMs, so a locked or broken file never holds the caller. A
    // file that cannot be used yet is tried again in the background while the records wait in
    // memory (health() says why). Returns false, and records nothing, only for a file this
    // program must not write (a newer schema).
    bool open(const Options& options);
    bool isOpen() const { return m_bOpen; }
    QString lastError() const;
    RecordStore::Recovery recovery() const;
    QString stationId() const;

    // The program closes: a run still on ends "closed", and the writer gets up to writeMs to put
    // everything in the file; what it cannot write by then is logged as left behind. The sender
    // gets up to sendMs to drain what waits; the rest waits for the next start.
    void close(int sendMs = 2000, int writeMs = kCloseWaitMs);

    void beginRun(RunInfo info);
    void endRun(RunEnd end);
    bool running() const { return m_tracker.running(); }
    // The device ID of the download that ended last on a device number; empty for none.
    QString lastDeviceId(int deviceNumber) const { return m_tracker.lastDeviceId(deviceNumber); }
    QString lastSerial(int deviceNumber) const { return m_tracker.lastSerial(deviceNumber); }
    int lastAttempt(int deviceNumber) const { return m_tracker.lastAttempt(deviceNumber); }
    qint64 currentRunId() const { return m_nRunId + m_nRunShift.load(); }

    // A report the device list has numbered (0: it could not place it).
    void onReport(int deviceNumber, const DeviceStatusRecord& record);
    // A download the device list shows as stalled: kept as a line of its record.
    void onStalled(int deviceNumber, const QString& text);
    // What the station noticed about the open download of a device number: kept as a note line
    // of its record.
    void onNote(int deviceNumber, const QString& text);
    // The slot a device number's record is kept under (0 for a port the station's locked slot
    // map does not name); none: the number itself. Asked on this thread.
    void setSlotSource(std::function<int(int)> source) { m_slotSource = std::move(source); }
    // Where a download that begins finds its unit's serial (by device number); none: no serials.
    void setSerialSource(std::function<QString(int)> source) { m_serialSource = std::move(source); }
    // What the station noticed about units ("duplicate unit …", "already programmed at …"),
    // each kept as a line of its record, for the rows and the log.
    bool hasNotes() const
    {
        return m_tracker.hasNotes() || m_bWriterNotes.load(std::memory_order_relaxed) ||
               (m_sender != nullptr && m_sender->hasFound());
    }
    QList<UnitTracker::Note> takeNotes();

    // Waits until everything handed over so far is in the records file.
    bool waitWritten(int timeoutMs);
    // Finished downloads committed to the records file so far; any thread may read it. Views
    // that follow the records poll it instead of being called from the writer.
    qint64 unitsWritten() const { return m_nUnitsWritten.load(std::memory_order_relaxed); }
    LineStatus lineStatus() const;
    const LineSender* sender() const { return m_sender.get(); }

    // Any thread. A closed recorder that left units unwritten keeps saying so.
    Health health() const;
    // Each change of writing and reason since the last call, oldest first, for the log. GUI
    // thread: it also starts the line sender once a file that opened late is ready.
    QList<Health> takeHealthChanges();
    // "Records are not being written: <reason> — N units waiting"; empty while writing.
    static QString healthText(const Health& health);
    // Downloads not kept because too many waited; any thread.
    qint64 unitsDropped() const;
    // Finished units the last close() could not write.
    qint64 unitsLeftAtClose() const { return m_nLeftAtClose; }

    static constexpr int kOpenWaitMs = 1000;
    static constexpr int kCloseWaitMs = 2000;
    // Finished downloads kept in memory while the file cannot be written; beyond it new
    // downloads are not kept (and the log says how many).
    static constexpr qint64 kMaxWaitingUnits = 20000;

    // Seams: the wall clock of the records and the device clock of the statistics seconds.
    void setClock(std::function<QDateTime()> clock);
    void setDeviceClock(std::function<int64_t()> clock) { m_deviceClock = std::move(clock); }

private:
    // Small, so a download's start or end costs the GUI thread little: times are milliseconds
    // since the epoch and become dates on the writer thread; a run's texts travel behind a pointer.
    struct Command {
        enum class Kind { RunStarted, RunEnded, UnitStarted, UnitAddressed, UnitIdentified, UnitFinished, LateLine };
        explicit Command(Kind what) : kind(what) {}
        Kind kind;
        std::unique_ptr<RunInfo> run;
        qint64 runId = 0;
        RunEnd end = RunEnd::Open;
        qint64 timeMs = 0;
        UnitDraft unit;
        std::unique_ptr<UnitLine> line;
    };

    void post(Command&& command);
    void postUnit(Command::Kind kind, UnitDraft&& unit);
    // Starts the line sender once the writer knows the station id.
    void settle();
    // Run on the writer thread.
    void writerThread(QDateTime launched);
    bool openStore(QString* reason, bool* permanent);
    bool writeBatch(std::deque<Command>& batch, QString* reason);
    // Removes what the file keeps no longer, when a day has passed since it last did.
    void pruneWhenDue();
    void setHealth(bool writing, const QString& reason);
    // Waits up to ms, or less when the recorder stops; false once it must give up.
    bool backOff(int ms);

    Options m_options;
    UnitTracker m_tracker;
    std::function<QDateTime()> m_clock;
    // The same clock as milliseconds since the epoch, as the reports read it.
    std::function<qint64()> m_clockMs;
    std::function<int64_t()> m_deviceClock;
    std::function<QString(int)> m_serialSource;
    std::function<int(int)> m_slotSource;
    // The package of the run under way, as the Start hashed it; empty when it did not.
    QString m_strRunSha256;
    bool m_bOpen = false;
    qint64 m_nRunId = 0;
    qint64 m_nNextRunId = 1;

    // Written by the writer, read by anyone, under m_stateMutex.
    mutable std::mutex m_stateMutex;
    std::condition_variable m_ready;
    bool m_bFirstTryDone = false;
    bool m_bStoreReady = false;
    // The caller stopped waiting for the file: the ids it hands over start at 1 and the writer
    // moves them past the file's own once it opens it.
    bool m_bGaveUp = false;
    bool m_bPermanent = false;
    QString m_strError;
    QString m_strStationId;
    RecordStore::Recovery m_recovery;
    qint64 m_nFileNextRun = 1;
    qint64 m_nFileNextUnit = 1;
    Health m_health;
    QList<Health> m_healthChanges;
    std::atomic<qint64> m_nRunShift{0};
    std::atomic<qint64> m_nUnitShift{0};

    std::unique_ptr<RecordStore> m_store;
    QThread* m_writer = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_written;
    std::deque<Command> m_queue;
    qint64 m_nPosted = 0;
    qint64 m_nDone = 0;
    bool m_bStop = false;
    // close() gave up on what is left.
    bool m_bAbandon = false;
    std::atomic<qint64> m_nUnitsWritten{0};
    // Finished downloads handed to the writer (GUI thread writes, anyone reads).
    std::atomic<qint64> m_nUnitsPosted{0};
    qint64 m_nUnitsDropped = 0;
    qint64 m_nLeftAtClose = 0;
    // The first unit id of each run this session wrote (writer thread).
    QHash<qint64, qint64> m_firstUnits;
    // Notes the writer found, for the GUI thread, under m_stateMutex.
    QList<UnitTracker::Note> m_writerNotes;
    std::atomic<bool> m_bWriterNotes{false};
    // Downloads not kept because too many waited (GUI thread).
    std::unordered_set<qint64> m_dropped;

    // What waits for the line database: counted by the writer when it opens the file, kept by
    // the writer and the sender after.
    std::shared_ptr<LineOutbox> m_outbox;
    std::unique_ptr<LineSender> m_sender;
    // Writer thread: when the file was last pruned (ms since the epoch; 0: not this session).
    qint64 m_nPrunedMs = 0;
};
