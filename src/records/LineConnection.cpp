/*
 * Turns an address and a password file into the settings of a Qt PostgreSQL connection, sorts the
 * errors that come back into faults for the operator, and runs a thread that shuts down the socket
 * of a stalled connection. configure() chains parseUrl(), connectOptions() and passwordFor() and
 * stops at the first refusal. Once the connection is open, watch() records its socket, a Bound
 * covers each operation, and forget() comes before the close. The deadline, the socket's identity
 * and the flags are shared with the guard's thread under one mutex.
 */
#include "records/LineConnection.h"

#include "core/OperatorMessages.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include <chrono>

#include <libpq-fe.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace {

// A steady clock, so setting the station's time neither fires a deadline early nor holds it back.
qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A conninfo value in single quotes, as libpq reads it.
QString quoted(QString value)
{
    // Backslashes are doubled first; in the other order the backslash put before a quote would be
    // doubled too and the quote would end the value. So a'b becomes 'a\'b'.
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

} // namespace

namespace LineConnection {

bool parseUrl(const QString& url, Target* target, QString* error)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() ||
        (parsed.scheme() != QLatin1String("postgresql") && parsed.scheme() != QLatin1String("postgres"))) {
        *error = QStringLiteral("not a postgresql:// address");
        return false;
    }
    // An address with a password is refused, not stripped, and the error text leaves the address
    // out.
    if (!parsed.password().isEmpty()) {
        *error = QStringLiteral("a password does not belong in the settings file");
        return false;
    }
    target->host = parsed.host();
    const QString socketFolder = QUrlQuery(parsed).queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded);
    if (!socketFolder.isEmpty())
        target->host = socketFolder;
    target->port = parsed.port(5432);
    target->user = parsed.userName();
    // The path keeps its leading slash, so "/line" becomes "line". With no path the database takes
    // the user's name, which is libpq's own default.
    target->database = parsed.path().mid(1);
    if (target->database.isEmpty())
        target->database = target->user;
    return true;
}

// All limits follow statementMs: 5000 gives a statement time-out of 5 s, a TCP time-out of 10 s,
// so the server's error can arrive first, and 20 s for an idle transaction. With 0 PostgreSQL
// applies neither of its two time-outs, while the TCP one stays at 5 s. A silent peer is noticed
// after about 5 + 3 * 2 = 11 s.
QString connectOptions(int statementMs, const QString& applicationName)
{
    // Qt's driver joins these with spaces into libpq's conninfo; a value with a space is quoted.
    // Keepalives find a server that went away without a word; the server's own time-outs end a
    // statement stuck behind a lock and a transaction we left open.
    QStringList options{
        QStringLiteral("connect_timeout=%1").arg(kConnectSeconds),
        QStringLiteral("keepalives=1"),
        QStringLiteral("keepalives_idle=5"),
        QStringLiteral("keepalives_interval=2"),
        QStringLiteral("keepalives_count=3"),
        QStringLiteral("tcp_user_timeout=%1").arg(statementMs + 5000),
        QStringLiteral("options=") +
            quoted(QStringLiteral("-c statement_timeout=%1 -c idle_in_transaction_session_timeout=%2")
                       .arg(statementMs)
                       .arg(statementMs * 4)),
        QStringLiteral("application_name=") + quoted(applicationName),
    };
    return options.join(QLatin1Char(';'));
}

namespace {

// One field of a password file line: up to the next unescaped colon, with \: and \\ read.
QString nextField(const QString& line, qsizetype* at, bool* complete)
{
    // Leaves *at just past the colon, ready for the next call, and *complete false when the line
    // ended before a colon came. For a\:b:5432 the field is a:b and *at becomes 5. A lone
    // backslash at the end of the line is kept as it is.
    QString field;
    qsizetype i = *at;
    for (; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == QLatin1Char('\\') && i + 1 < line.size()) {
            field += line.at(++i);
            continue;
        }
        if (c == QLatin1Char(':'))
            break;
        field += c;
    }
    *complete = i < line.size();
    *at = i + 1;
    return field;
}

} // namespace

// The first matching line wins, so a line with * placed above a more specific one hides it.
bool passwordFor(const QString& path, const Target& target, QString* password, QString* error)
{
    struct stat info {};
    const QByteArray native = QFile::encodeName(path);
    if (::stat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
        *error = QStringLiteral("the password file %1 is missing").arg(path);
        return false;
    }
    // Shared with the station's group on purpose, but never with everyone.
    if ((info.st_mode & (S_IROTH | S_IWOTH)) != 0) {
        *error = QStringLiteral("the password file %1 is open to every user; make it mode 0640").arg(path);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("the password file %1 cannot be read: %2").arg(path, file.errorString());
        return false;
    }
    // As libpq matches: a socket folder counts as localhost, and * matches anything.
    const QString host =
        target.host.isEmpty() || target.host.startsWith(QLatin1Char('/')) ? QStringLiteral("localhost") : target.host;
    // In the order of the fields in the file, because the loop below compares them one by one as
    // it moves along the line.
    const QStringList wanted{host, QString::number(target.port), target.database, target.user};
    while (!file.atEnd()) {
        // Only the line ending goes; spaces stay, since they may belong to the password.
        const QString line = QString::fromUtf8(file.readLine()).remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        qsizetype at = 0;
        bool matches = true;
        bool complete = true;
        for (const QString& value : wanted) {
            const QString field = nextField(line, &at, &complete);
            // A line with fewer than four colons never matches, even if the fields it has are
            // right. After four good fields "at" stands on the first character of the password.
            if (!complete || (field != QLatin1String("*") && field != value)) {
                matches = false;
                break;
            }
        }
        if (matches) {
            // The rest of the line, with its escapes read.
            password->clear();
            // Unlike the fields before it, the password runs to the end of the line, so an
            // unescaped colon inside it is kept.
            for (qsizetype i = at; i < line.size(); ++i) {
                if (line.at(i) == QLatin1Char('\\') && i + 1 < line.size())
                    ++i;
                *password += line.at(i);
            }
            return true;
        }
    }
    *error = QStringLiteral("the password file %1 has no line for %2@%3").arg(path, target.user, host);
    return false;
}

// The password is looked up last, so after a false return db may already carry the host and
// options; the caller must not open it.
bool configure(QSqlDatabase& db, const QString& url, const QString& passwordFile, int statementMs,
               const QString& applicationName, QString* error)
{
    Target target;
    if (!parseUrl(url, &target, error))
        return false;
    db.setHostName(target.host);
    db.setPort(target.port);
    db.setUserName(target.user);
    db.setDatabaseName(target.database);
    db.setConnectOptions(connectOptions(statementMs, applicationName));
    if (passwordFile.isEmpty())
        return true;
    QString password;
    if (!passwordFor(passwordFile, target, &password, error))
        return false;
    // Handed to libpq with the connection, never written anywhere.
    db.setPassword(password);
    return true;
}

Fault classify(const QSqlError& error)
{
    return classify(error.text(), error.nativeErrorCode());
}

// The order of the tests decides. A known state settles the matter; a state in none of these
// classes falls through to the text, and what matches nothing counts as Unreachable.
Fault classify(const QString& text, const QString& state)
{
    if (text.isEmpty() && state.isEmpty())
        return Fault::None;
    // SQLSTATE classes first, where the server gave one.
    if (state.startsWith(QLatin1String("28")))
        return Fault::Authentication;
    // Cancelled or timed-out statements, locks not granted, deadlocks and serialization failures:
    // the server is alive and the same work may succeed later.
    if (state == QLatin1String("57014") || state == QLatin1String("55P03") || state.startsWith(QLatin1String("40")) ||
        state == QLatin1String("25P03"))
        return Fault::Busy;
    // Errors in the statement, its rights, its constraints or its data, which repeating the same
    // statement would not cure.
    if (state.startsWith(QLatin1String("42")) || state.startsWith(QLatin1String("23")) ||
        state.startsWith(QLatin1String("22")))
        return Fault::Schema;
    if (state.startsWith(QLatin1String("08")) || state.startsWith(QLatin1String("57P")))
        return Fault::Unreachable;
    // libpq's own words, when the server never answered with a state.
    static const char* const authentication[] = {"password authentication failed",
                                                 "no password supplied",
                                                 "authentication failed",
                                                 "pg_hba.conf",
                                                 "role \"",
                                                 "password file"};
    // Tried before the schema words because the texts overlap: role "feeder" does not exist is a
    // matter of who logs in, while database "line" does not exist falls to Schema. The entry
    // "password file" catches the messages of passwordFor().
    for (const char* words : authentication) {
        if (text.contains(QLatin1String(words), Qt::CaseInsensitive))
            return Fault::Authentication;
    }
    static const char* const busy[] = {"statement timeout", "lock timeout", "canceling statement",
                                       "did not answer in time", "timeout expired"};
    for (const char* words : busy) {
        if (text.contains(QLatin1String(words), Qt::CaseInsensitive))
            return Fault::Busy;
    }
    static const char* const schema[] = {"schema version", "does not exist", "permission denied",
                                         "violates",       "already exists", "duplicate key"};
    for (const char* words : schema) {
        if (text.contains(QLatin1String(words), Qt::CaseInsensitive))
            return Fault::Schema;
    }
    // These are the two refusals of parseUrl(); changing their wording there changes the fault
    // shown here.
    if (text.contains(QLatin1String("postgresql://"), Qt::CaseInsensitive) ||
        text.contains(QLatin1String("settings file"), Qt::CaseInsensitive))
        return Fault::Settings;
    return Fault::Unreachable;
}

QString faultText(Fault fault)
{
    switch (fault) {
    case Fault::None:
        return QString();
    case Fault::Settings:
        return OperatorMessages::text(MessageId::LineWaitSettings);
    case Fault::Authentication:
        return OperatorMessages::text(MessageId::LineWaitAuthentication);
    case Fault::Unreachable:
        return OperatorMessages::text(MessageId::LineWaitUnreachable);
    case Fault::Schema:
        return OperatorMessages::text(MessageId::LineWaitSchema);
    case Fault::Busy:
        return OperatorMessages::text(MessageId::LineWaitBusy);
    }
    // The switch has no default, so a compiler can warn when a new Fault lacks its text.
    return QString();
}

} // namespace LineConnection

// The thread starts in the initializer list; m_thread is declared last so that the mutex, the
// condition and the flags exist before watchdog() uses them.
LineGuard::LineGuard() : m_thread([this] { watchdog(); }) {}

LineGuard::~LineGuard()
{
    {
        // Set under the lock, or the watchdog could test the flag, miss the notification and sleep
        // on while join() waits for it.
        std::lock_guard lock(m_mutex);
        m_bEnding = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void LineGuard::watch(const QSqlDatabase& db)
{
    // Stays -1 for a missing driver or a handle that is not libpq's; the guard then has no socket
    // to shut down, though wasCut() still reports a cut.
    int socket = -1;
    if (db.driver() != nullptr) {
        const QVariant handle = db.driver()->handle();
        // Qt names the driver's handle after libpq's struct, not its typedef.
        if (handle.isValid() &&
            (qstrcmp(handle.typeName(), "pg_conn*") == 0 || qstrcmp(handle.typeName(), "PGconn*") == 0)) {
            PGconn* connection = *static_cast<PGconn* const*>(handle.constData());
            if (connection != nullptr)
                socket = PQsocket(connection);
        }
    }
    struct stat info {};
    std::lock_guard lock(m_mutex);
    m_bCut = false;
    m_nSocket = -1;
    // The socket is told apart by its inode: after libpq closed it, its number may name
    // another file, which a late cut must never touch.
    if (socket >= 0 && ::fstat(socket, &info) == 0 && S_ISSOCK(info.st_mode)) {
        m_nSocket = socket;
        m_device = info.st_dev;
        m_inode = info.st_ino;
    }
    // After cutForGood() a new connection is shut down as soon as it is watched.
    if (m_bForGood)
        shutDownLocked();
}

void LineGuard::forget()
{
    std::lock_guard lock(m_mutex);
    m_nSocket = -1;
    m_nDeadline = 0;
    // A plain cut is cleared here, one for good is not, so wasCut() stays true for an owner that
    // is going away.
    m_bCut = m_bForGood;
}

// There is a single deadline, so Bounds on one guard must not overlap: an inner one replaces the
// outer's time, and its end disarms both.
LineGuard::Bound::Bound(LineGuard& guard, int ms) : m_guard(guard)
{
    {
        std::lock_guard lock(m_guard.m_mutex);
        m_guard.m_nDeadline = nowMs() + ms;
    }
    // Wakes the watchdog, which may be sleeping without a time limit.
    m_guard.m_changed.notify_all();
}

LineGuard::Bound::~Bound()
{
    // No notification is needed: the watchdog wakes at the old time at the latest, finds 0 and
    // goes back to sleep.
    std::lock_guard lock(m_guard.m_mutex);
    m_guard.m_nDeadline = 0;
}

void LineGuard::cut()
{
    std::lock_guard lock(m_mutex);
    shutDownLocked();
}

void LineGuard::cutForGood()
{
    std::lock_guard lock(m_mutex);
    m_bForGood = true;
    shutDownLocked();
}

// Call with m_mutex held. The socket is shut down, not closed: the descriptor still belongs to
// libpq, which closes it itself.
void LineGuard::shutDownLocked()
{
    m_bCut = true;
    if (m_nSocket < 0)
        return;
    struct stat info {};
    if (::fstat(m_nSocket, &info) == 0 && info.st_dev == m_device && info.st_ino == m_inode)
        ::shutdown(m_nSocket, SHUT_RDWR);
}

// Runs on the guard's own thread: touches no QObject.
void LineGuard::watchdog()
{
    // Both waits release the mutex, so Bounds and cuts get through while this thread sleeps.
    std::unique_lock lock(m_mutex);
    while (!m_bEnding) {
        if (m_nDeadline == 0) {
            m_changed.wait(lock);
            continue;
        }
        // Worked out afresh after each wake-up, since the deadline may have moved or the wake-up
        // come early: with a deadline of 105000 and the clock at 103000, it sleeps another 2000
        // ms.
        const qint64 left = m_nDeadline - nowMs();
        if (left > 0) {
            m_changed.wait_for(lock, std::chrono::milliseconds(left));
            continue;
        }
        shutDownLocked();
        // Disarmed after firing, or the loop would spin on a deadline already past.
        m_nDeadline = 0;
    }
}
