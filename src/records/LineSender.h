#pragma once

#include "records/LineConnection.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>

class QSqlDatabase;
class QSqlQuery;
class QThread;

// Copies the station's records to the line database, oldest first, on a thread of its own: the
// station never waits on the server. What the server has not acknowledged stays queued in the
// station's file (table pending) across restarts. A record's key on the server is the station
// id, the identity of the file it was made in and its local id; the server takes a record again
// only from the file that made it (same uid), so a record sent twice (the program died between
// the server's commit and the local delete) is stored once, and a restored or copied file, whose
// ids repeat, never overwrites what another file sent: its clashing records move to a new file
// identity instead. Owned by the Recorder.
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

    LineSender(QString localPath, QString url, QString stationId, QString passwordFile = QString());
    ~LineSender();
    LineSender(const LineSender&) = delete;
    LineSender& operator=(const LineSender&) = delete;

    void start();
    // Keeps sending for up to drainMs while records wait, then cuts what waits on the server;
    // waits kLongestStopMs at most in all. False when the thread was still connecting then: it
    // ends on its own within the connect time-out, and the caller must leave this object alive.
    bool stop(int drainMs);

    Backlog backlog() const;
    qint64 sentRecords() const { return m_nSent.load(); }
    // Records moved to a new file identity because the server holds others under their key.
    qint64 rekeyedRecords() const { return m_nRekeyed.load(); }
    // Ends the thread at once when the backlog is empty; for tests and benchmarks.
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
    bool sendBatch(QSqlDatabase& local, QSqlDatabase& remote);
    // False when the server failed meanwhile.
    bool answerLookups(QSqlDatabase& remote);
    bool exec(QSqlQuery& query);
    bool rekey(QSqlDatabase& local, QSqlDatabase& remote, const QString& kind, qint64 rowId);
    void fail(const QString& error, const QString& state);
    // Run on the sender thread and on the counting thread, each with its own connection.
    void readBacklog(QSqlDatabase& local);
    // Runs on the counting thread: keeps the count current while the sender waits on the server.
    void countLoop();

    QString m_strLocalPath;
    QString m_strUrl;
    QString m_strStationId;
    QString m_strPasswordFile;
    QThread* m_thread = nullptr;
    QThread* m_counter = nullptr;
    LineGuard m_guard;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    Backlog m_backlog;
    bool m_bStop = false;
    // Reads of the count so far.
    qint64 m_nReads = 0;
    bool m_bFinished = false;
    qint64 m_nDrainUntil = 0;
    std::atomic<qint64> m_nSent{0};
    std::atomic<qint64> m_nRekeyed{0};
    // Under m_mutex.
    QList<Lookup> m_lookups;
    QList<Found> m_found;
    std::atomic<bool> m_bFound{false};
};
