#pragma once

#include <QDateTime>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>

class QSqlDatabase;
class QThread;

// Copies the station's records to the line database, oldest first, on a thread of its own: the
// station never waits on the server. What the server has not acknowledged stays queued in the
// station's file (table pending) across restarts; every copy is an upsert on the station id and
// the local id, so a record sent twice (the program died between the server's commit and the
// local delete) is stored once. Owned by the Recorder.
class LineSender {
public:
    struct Backlog {
        qint64 waiting = 0;
        QDateTime since;
        QString error;
    };

    // Where and as whom to connect, from postgresql://user@host:port/database (a "host" query
    // item may name a socket folder). The password never comes from here: libpq reads the
    // password file or PGPASSWORD.
    struct Target {
        QString host;
        int port = 5432;
        QString user;
        QString database;
    };
    static bool parseUrl(const QString& url, Target* target, QString* error);

    LineSender(QString localPath, QString url, QString stationId);
    ~LineSender();
    LineSender(const LineSender&) = delete;
    LineSender& operator=(const LineSender&) = delete;

    void start();
    // Keeps sending for up to drainMs while records wait, then ends the thread.
    void stop(int drainMs);

    Backlog backlog() const;
    qint64 sentRecords() const { return m_nSent.load(); }
    // Ends the thread at once when the backlog is empty; for tests and benchmarks.
    bool waitDrained(int timeoutMs) const;

private:
    // Run on the sender thread.
    void loop();
    bool connectRemote(QSqlDatabase& remote);
    bool sendBatch(QSqlDatabase& local, QSqlDatabase& remote);
    void readBacklog(QSqlDatabase& local);

    QString m_strLocalPath;
    QString m_strUrl;
    QString m_strStationId;
    QThread* m_thread = nullptr;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    Backlog m_backlog;
    bool m_bStop = false;
    bool m_bBacklogKnown = false;
    qint64 m_nDrainUntil = 0;
    std::atomic<qint64> m_nSent{0};
};
