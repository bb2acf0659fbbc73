#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/types.h>

class QSqlDatabase;
class QSqlError;

// What every connection to the line database shares, whoever opens it (the records sender, the
// yield reader, the yield report): how to reach the server, as whom, and the limits that keep the
// station from ever waiting on it. Core logic; the guard below is the one piece with a thread.
namespace LineConnection {

// The server answers within these, or the statement ends with an error and is tried again later.
inline constexpr int kConnectSeconds = 2;
inline constexpr int kStatementMs = 5000;
// A yield summary over months of a whole line takes the server longer than one record does.
inline constexpr int kReadStatementMs = 20000;

// Where and as whom to connect, from postgresql://user@host:port/database (a "host" query item
// may name a socket folder). The password never comes from here: libpq reads the password file.
struct Target {
    QString host;
    int port = 5432;
    QString user;
    QString database;
};
bool parseUrl(const QString& url, Target* target, QString* error);

// Why records wait for the line database, as the operator is told.
enum class Fault { None, Settings, Authentication, Unreachable, Schema, Busy };

// Sets host, port, user, database and the connect options (time-outs, keepalives) on a QPSQL
// connection not yet open, and the password from the station's password file when one is set
// (otherwise libpq looks in the operator's own). False, with the reason, when the address is
// not one the station takes.
bool configure(QSqlDatabase& db, const QString& url, const QString& passwordFile, int statementMs,
               const QString& applicationName, QString* error);

// libpq's conninfo options, ';'-separated as Qt's driver takes them.
QString connectOptions(int statementMs, const QString& applicationName);

// The password for target in a password file of libpq's format (host:port:database:user:password,
// * for any). Unlike libpq, which takes only a file of its owner's, this one may be the station's,
// readable by its group, so that every operator account feeds the line; never by everyone.
bool passwordFor(const QString& path, const Target& target, QString* password, QString* error);

// Sorts a failure the server or libpq reported into what the operator can act on.
Fault classify(const QSqlError& error);
Fault classify(const QString& text, const QString& state);

// The operator's text for a fault, in the system's language; empty for None.
QString faultText(Fault fault);

} // namespace LineConnection

// Keeps each operation on one open line connection within a bound, even when the server has
// stopped answering while the network still carries packets (a hung server, a stalled proxy),
// where neither keepalives nor the server's own time-outs help: past the bound, or when cut()
// is called from any thread, the connection's socket is shut down, so the statement waiting on it
// returns at once with an error. Owned by the thread that owns the connection.
class LineGuard {
public:
    LineGuard();
    ~LineGuard();
    LineGuard(const LineGuard&) = delete;
    LineGuard& operator=(const LineGuard&) = delete;

    // Learns the socket of a connection just opened; forget() before the connection closes.
    void watch(const QSqlDatabase& db);
    void forget();

    // Arms the bound for what runs until the Bound goes.
    class Bound {
    public:
        Bound(LineGuard& guard, int ms);
        ~Bound();
        Bound(const Bound&) = delete;
        Bound& operator=(const Bound&) = delete;

    private:
        LineGuard& m_guard;
    };

    // Any thread: ends what waits on the server now, and every later operation until forget().
    void cut();
    // Any thread: as cut(), and every connection watched from now on is cut as it opens: its
    // owner is going away.
    void cutForGood();
    // Whether the last bound ran out or cut() was called since watch() or forget().
    bool wasCut() const { return m_bCut.load(); }

private:
    // Runs on the guard's own thread: touches no QObject.
    void watchdog();
    void shutDownLocked();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_nSocket = -1;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    qint64 m_nDeadline = 0;
    bool m_bEnding = false;
    bool m_bForGood = false;
    std::atomic<bool> m_bCut{false};
    std::thread m_thread;
};
