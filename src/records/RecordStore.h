#pragma once

#include "records/UnitRecord.h"

#include <QHash>
#include <QSqlDatabase>
#include <QString>

// The station's own records file: opens it (creating it group-writable, in WAL mode), brings its
// schema up to date, recovers what a dead program left open, and writes runs and units. Used by
// one thread at a time: the record writer's.
class RecordStore {
public:
    static constexpr char kFileName[] = "Tessellwright.db";

    struct Recovery {
        int runs = 0;
        int units = 0;
        int statisticsLines = 0;
    };

    explicit RecordStore(QString connectionName);
    ~RecordStore();
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;

    // May be called again (after close()) when the file was removed or replaced: the runs of
    // this session are written into the new file with the next batch.
    bool open(const QString& path);
    void close();
    QString lastError() const { return m_strError; }
    // Why the last failure happened, in the operator's words ("the records file is locked by
    // another program"), or the database's own text when there are none for it.
    QString lastReason() const;
    // The last failure will not go away by trying again (a schema newer than this program).
    bool lastErrorPermanent() const { return m_bPermanent; }
    // The path still names the file this store opened: it was neither removed nor replaced.
    bool stillThere() const;

    QSqlDatabase& database() { return m_db; }
    QString stationId() const { return m_strStationId; }
    // Whether runs and units are queued for the line database (table pending): only when the
    // settings name one.
    void setQueueing(bool queueing) { m_bQueueing = queueing; }
    // Records queued for the line database by the last transaction (or recovery), net of those
    // that were waiting already: what its commit adds to the outbox.
    qint64 queuedRecords() const { return m_nQueued; }
    // The outbox as the file has it: records waiting and the queue time of the oldest.
    bool countPending(qint64* waiting, QDateTime* since);

    // Closes every program session other than the current one that never closed (the program
    // died): its open runs end "lost" at the time of their last record, its open units become
    // "lost", and the statistics line that session never wrote is appended to statisticsPath.
    // Any download of a past session left without a result is lost too. False (nothing
    // changed in the file) when it cannot all be done; it is tried again then.
    bool recover(const QString& statisticsPath, Recovery* recovery);

    // The ids the next run and unit take.
    qint64 nextRunId();
    qint64 nextUnitId();

    qint64 beginSession(const QDateTime& launched);
    bool closeSession(const QDateTime& closed);

    // Each write below is one statement or a few; the writer wraps a batch in one transaction
    // and rolls the whole batch back when any of them fails.
    bool transaction();
    bool commit();
    void rollback();
    bool insertRun(const RunInfo& run, const QString& sha256);
    bool endRun(qint64 runId, RunEnd end, const QDateTime& stopped);
    // runId 0: the run inserted last.
    bool insertUnit(const UnitRecord& unit, qint64 runId = 0);
    // The addresses an open download has reported from so far.
    bool setAddresses(qint64 unitId, const QString& bootRomAddress, const QString& bootLoaderAddress);
    bool finishUnit(const UnitRecord& unit, qint64 runId = 0);
    // A line the device sent after its verdict: it belongs to the download that just ended.
    bool appendLine(qint64 unitId, const UnitLine& line);
    // What the file knows of a unit a download just identified: which try this is, and where and
    // when an earlier download of it passed with the package of its run ("already programmed at
    // <station>, <local time>"; empty when none did). False when the file cannot be read.
    bool lookUpUnit(const QString& identity, qint64 unitId, qint64 runId, int* attempt, QString* programmed);
    // The run's counts as its units in the file say; firstUnitId bounds the search (the run's
    // units all have ids from it on).
    bool deriveCounts(qint64 runId, qint64 firstUnitId);

    // Removes the units whose download started before the hour of before, with their lines and
    // their counts, and the ended runs left without a unit; a unit still waiting for the line
    // database, and its run, stay. removed: the units removed.
    bool prune(const QDateTime& before, qint64* removed);

    // The statistics line of a dead session, as the device list would have written it; false
    // when the file cannot be written. A line already in the file is not written again, so a
    // recovery cut short before it could mark the session closed never doubles it.
    static bool appendStatisticsLine(const QString& path, const QString& line, bool* written);

private:
    bool exec(class QSqlQuery& query);
    bool fail(const class QSqlError& error);
    bool queue(const QString& kind, qint64 rowId);
    bool restoreRuns();
    bool writeRun(const RunInfo& run, const QString& sha256, bool restoring);
    bool appendStatistics(const QString& path, qint64 sessionId, const QDateTime& launched, const QDateTime& last,
                          Recovery& recovery);

    struct Run {
        RunInfo info;
        QString sha256;
    };

    QString m_strConnection;
    QString m_strPath;
    QSqlDatabase m_db;
    QString m_strError;
    int m_nErrorCode = 0;
    bool m_bPermanent = false;
    QString m_strStationId;
    qint64 m_nSessionId = 0;
    // The runs of this session, so a unit finds its run's texts and a replaced file gets them.
    QHash<qint64, Run> m_runs;
    qint64 m_nLastRun = 0;
    bool m_bRestoreRuns = false;
    // The file as opened, to notice it removed or replaced.
    quint64 m_nDevice = 0;
    quint64 m_nInode = 0;
    bool m_bQueueing = true;
    qint64 m_nQueued = 0;
};
