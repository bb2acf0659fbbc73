#pragma once

#include "records/UnitRecord.h"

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

    bool open(const QString& path);
    void close();
    QString lastError() const { return m_strError; }
    QSqlDatabase& database() { return m_db; }
    QString stationId() const { return m_strStationId; }
    // Whether runs and units are queued for the line database (table pending): only when the
    // settings name one.
    void setQueueing(bool queueing) { m_bQueueing = queueing; }

    // Closes every program session other than the current one that never closed (the program
    // died): its open runs end "lost" at the time of their last record, its open units become
    // "lost", and the statistics line that session never wrote is appended to statisticsPath.
    Recovery recover(const QString& statisticsPath);

    // The ids the next run and unit take.
    qint64 nextRunId();
    qint64 nextUnitId();

    qint64 beginSession(const QDateTime& launched);
    void closeSession(const QDateTime& closed);

    // Each write below is one statement or a few; the writer wraps a batch in one transaction.
    bool transaction();
    bool commit();
    bool insertRun(const RunInfo& run, const QString& sha256);
    bool endRun(qint64 runId, RunEnd end, const QDateTime& stopped);
    bool insertUnit(const UnitRecord& unit);
    bool finishUnit(const UnitRecord& unit);

private:
    bool exec(class QSqlQuery& query);
    bool queue(const QString& kind, qint64 rowId);
    void appendStatistics(const QString& path, qint64 sessionId, const QDateTime& launched, const QDateTime& last,
                          Recovery& recovery);

    QString m_strConnection;
    QSqlDatabase m_db;
    QString m_strError;
    QString m_strStationId;
    qint64 m_nSessionId = 0;
    bool m_bQueueing = true;
    RunInfo m_run;
    QString m_strRunSha;
};
