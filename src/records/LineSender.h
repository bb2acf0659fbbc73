#pragma once

#include "records/LineConnection.h"
#include "records/LineOutbox.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

class QSqlDatabase;
class QSqlQuery;
class QThread;

// Copies the station's records to the line database, oldest first, on a thread of its own: the
// station never waits on the server. What the server has not acknowledged stays queued in the
// station's file (table pending) across restarts. Records leave in batches, each one server
// transaction of a few statements (one per table) that commits whole or not at all; a unit goes
// once it has its verdict, with its lines. While the server is away the sender sleeps, trying
// again less and less often, and the count of what waits is kept, never recounted. A record's key on the server is the
// station id, the identity of the file it was made in and its local id; the server takes a record again only from the
// file that made it (same uid), so a record sent twice (the program died between the server's commit and the local
// delete) is stored once, and a restored or copied file, whose ids repeat, never overwrites what another file sent: its
// clashing records move to a new file identity instead. Owned by the Recorder.
class LineSender {
public:
    struct Backlog {
        qint64 waiting = 0;
        QDateTime since;
        // Why the records wait, while they do; None once the server takes them again.
        LineConnection::Fault fault = LineConnection::Fault::None;
        QString error;
    };

    using Target = LineConnection::Target;
    static bool parseUrl(const QString& url, Target* target, QString* error)
    {
        return LineConnection::parseUrl(url, target, error);
    }

    // The longest stop() waits for the thread in all.
    static constexpr int kLongestStopMs = 2000;
    // Records (runs and units, each with its lines) sent in one server transaction.
    static constexpr int kBatchRecords = 1000;
    // Records per second a station sends at most: twenty stations back from an outage at once
    // leave the server room for everyone else.
    static constexpr int kDefaultDrainRate = 2000;
    // How long to wait before asking a server that failed again, at most.
    static constexpr int kLongestRetryMs = 5000;

    // outbox: the count the records writer keeps; none: the sender counts the file once itself.
    LineSender(QString localPath, QString url, QString stationId, QString passwordFile = QString(),
               std::shared_ptr<LineOutbox> outbox = nullptr);
    ~LineSender();
    LineSender(const LineSender&) = delete;
    LineSender& operator=(const LineSender&) = delete;

    // Before start(): records per batch, and records per second at most (0: as fast as the
    // server takes them).
    void setBatchRecords(int records) { m_nBatchRecords = std::max(1, records); }
    void setDrainRate(int recordsPerSecond) { m_nDrainRate = std::max(0, recordsPerSecond); }

    void start();
    // Keeps sending for up to drainMs while records wait, then cuts what waits on the server;
    // waits kLongestStopMs at most in all. False when the thread was still connecting then: it
    // ends on its own within the connect time-out, and the caller must leave this object alive.
    bool stop(int drainMs);

    Backlog backlog() const;
    qint64 sentRecords() const { return m_nSent.load(); }
    // Batches the server committed, and the statements (round trips) it took in all.
    qint64 sentBatches() const { return m_nBatches.load(); }
    qint64 roundTrips() const { return m_nRoundTrips.load(); }
    // Connection attempts so far, failed ones included.
    qint64 connectAttempts() const { return m_nConnects.load(); }
    // Records moved to a new file identity because the server holds others under their key.
    qint64 rekeyedRecords() const { return m_nRekeyed.load(); }
    // Waits until nothing written so far waits for the server; for tests and benchmarks.
    bool waitDrained(int timeoutMs) const;

    // Asks the line whether a unit passed at another station with this package; any thread.
    // Answered when the server can be asked (never waited for): takeFound() hands what it said.
    struct Lookup {
        int deviceNumber = 0;
        qint64 unitId = 0;
        QString identity;
        QString sha256;
    };
    void lookUp(Lookup lookup);
    struct Found {
        int deviceNumber = 0;
        qint64 unitId = 0;
        // "already programmed at <station>, <local time>"
        QString text;
    };
    bool hasFound() const { return m_bFound.load(std::memory_order_relaxed); }
    QList<Found> takeFound();

private:
    // Run on the sender thread.
    void loop();
    bool connectRemote(QSqlDatabase& remote);
    void disconnectRemote(QSqlDatabase& remote);
    bool sendBatch(QSqlDatabase& local, QSqlDatabase& remote);
    bool makeMonths(QSqlDatabase& remote, const QStringList& months);
    // False when the server failed meanwhile.
    bool answerLookups(QSqlDatabase& remote);
    bool exec(QSqlQuery& query);
    bool execRows(QSqlQuery& query, const QString& sql, const QString& rows);
    bool remoteStep(bool (QSqlDatabase::*step)(), QSqlDatabase& remote);
    bool rekey(QSqlDatabase& local, QSqlDatabase& remote, const QString& kind, qint64 rowId);
    void fail(const QString& error, const QString& state);
    // Keeps to the drain rate: waits until records sent since begunMs may have taken that long.
    void pace(qint64 begunMs, qint64 records);

    QString m_strLocalPath;
    QString m_strUrl;
    QString m_strStationId;
    QString m_strPasswordFile;
    std::shared_ptr<LineOutbox> m_outbox;
    int m_nBatchRecords = kBatchRecords;
    int m_nDrainRate = kDefaultDrainRate;
    QThread* m_thread = nullptr;
    LineGuard m_guard;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    // Under m_mutex.
    LineConnection::Fault m_fault = LineConnection::Fault::None;
    QString m_strError;
    bool m_bStop = false;
    bool m_bFinished = false;
    qint64 m_nDrainUntil = 0;
    // Sender thread only: months whose partitions this connection knows.
    QSet<QString> m_madeMonths;
    std::atomic<qint64> m_nSent{0};
    std::atomic<qint64> m_nBatches{0};
    std::atomic<qint64> m_nRoundTrips{0};
    std::atomic<qint64> m_nConnects{0};
    std::atomic<qint64> m_nRekeyed{0};
    // Under m_mutex.
    QList<Lookup> m_lookups;
    QList<Found> m_found;
    std::atomic<bool> m_bFound{false};
};
