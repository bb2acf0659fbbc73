// The line database at line scale, against a PostgreSQL server started here:
//   - the sender's drain of a 40,000-unit outbox (each unit with two lines) beside one COPY of
//     the same rows in one transaction, the drain rate with a 400,000-unit outbox, the round
//     trips per unit, and the station's CPU while the server is down with a backlog waiting;
//   - the line-wide yield over 10,000,000 units (20 stations, 64 slots, 30 days, ~2 % failures
//     over a few causes) generated on the server with generate_series: last 7 days, one station
//     over the last 7 days, 30 days, each read as --yield-report reads it, then once more with
//     the server's auto_explain so every statement's EXPLAIN ANALYZE is printed.
//
//   bench_line_scale [--units N (yield, default 10000000)] [--skip-yield] [--skip-sender]

#include "PgServer.h"
#include "records/LineSender.h"
#include "records/RecordSchema.h"
#include "records/RecordStore.h"
#include "yield/YieldSource.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

#include <libpq-fe.h>
#include <sys/resource.h>

namespace {

// End of the 30 days that generateLine() fills, which start on 2026-11-18. The yield spans are
// counted back from here and not from today's clock, so they meet the same rows whenever the bench
// runs.
const QString kEnd = QStringLiteral("2026-12-18T00:00:00Z");

// User plus system time of the whole process, all threads together, so the sender's own thread is
// in it. Callers use the difference of two calls.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool exec(QSqlDatabase& db, const QString& sql)
{
    QSqlQuery query(db);
    if (query.exec(sql))
        return true;
    std::printf("failed: %s\n  %s\n", qPrintable(sql.left(200)), qPrintable(query.lastError().text()));
    return false;
}

// The host parameter at the end takes precedence over localhost, so the connection goes through
// the Unix socket in the server's folder; the port still picks the socket file there.
QString databaseUrl(const PgServer& server, const QString& database)
{
    return QStringLiteral("postgresql://tessellwright@localhost:%1/%2?host=%3")
        .arg(server.port())
        .arg(database, server.socketFolder());
}

// A connection of the bench's own to one database of the server.
struct Admin {
    // The connection is named after its database, so two of these on one database must not live at
    // the same time: Qt would replace the first connection by the second. On different databases
    // they can overlap, as in createDatabase().
    Admin(const PgServer& server, const QString& database) : name(QStringLiteral("admin-") + database)
    {
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(server.socketFolder());
        db.setPort(server.port());
        db.setUserName(QStringLiteral("tessellwright"));
        db.setDatabaseName(database);
        db.open();
    }
    ~Admin()
    {
        db.close();
        // Qt wants no QSqlDatabase handle left when a connection is removed, so the member is
        // emptied first.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
    QString name;
    QSqlDatabase db;
};

// Creates the database over a connection to the postgres one, then connects to the new one to make
// its tables. The name goes into the statement unquoted, so it has to be a plain lower-case
// identifier.
bool createDatabase(const PgServer& server, const QString& database)
{
    Admin admin(server, QStringLiteral("postgres"));
    if (!exec(admin.db, QStringLiteral("CREATE DATABASE %1").arg(database)))
        return false;
    Admin fresh(server, database);
    QString error;
    // The months the bench's units start in, as a sender makes them.
    if (!RecordSchema::migrate(fresh.db, RecordSchema::Dialect::Postgres, &error) ||
        !RecordSchema::makeLinePartitions(fresh.db, {QStringLiteral("2026-11"), QStringLiteral("2026-12")}, &error)) {
        std::printf("migration failed: %s\n", qPrintable(error));
        return false;
    }
    return true;
}

// A station's file with `units` finished units (2 % failed), two debug lines each, every one
// waiting in the outbox, as after an outage that long.
QString stationWithBacklog(const QTemporaryDir& dir, const QString& name, int units, QString* stationId)
{
    const QString path = dir.filePath(name);
    RecordStore store(QStringLiteral("bench-") + name);
    if (!store.open(path))
        return QString();
    *stationId = store.stationId();
    QSqlDatabase& db = store.database();
    // One transaction for all the rows: otherwise SQLite would commit each statement on its own,
    // and a file with units but no outbox could be left behind.
    db.transaction();
    const QString sid = *stationId;
    // The run's totals have to agree with the units below, where every fiftieth id fails: 40,000
    // units give 800 failed and 39,200 passed.
    bool ok = exec(db, QStringLiteral("INSERT INTO runs (id, station_id, started, station, product, package_sha256, "
                                      "file_id, uid, downloads, passed, failed) VALUES (1, '%1', "
                                      "'2026-12-01T00:00:00.000Z', 'Station 1', 'P1', '%2', (SELECT value FROM meta "
                                      "WHERE key = 'file_id'), 'run-1', %3, %4, %5)")
                           .arg(sid, QString(64, u'a'))
                           .arg(units)
                           .arg(units - units / 50)
                           .arg(units / 50));
    // The recursive query counts from 1 to units, one unit per number, started 2 s apart and 75 s
    // long. Unit 50 starts at 00:01:40, ends at 00:02:55 and fails. Unit 400,000 starts about 9.3
    // days into December, still inside the months createDatabase() makes partitions for.
    ok = ok && exec(db, QStringLiteral(
                            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                            "INSERT INTO units (id, station_id, run_id, station, product, operator, package_path, "
                            "package_type, package_sha256, device_number, boot_rom_address, boot_loader_address, "
                            "started, finished, elapsed_ms, result, last_state, last_state_name, failure_message, "
                            "last_progress_state, last_progress_percent, device_seconds, file_id, uid) "
                            "SELECT i, '%2', 1, 'Station 1', 'P1', 'operator', '/srv/packages/P1-2.4.zip', 0, '%3', "
                            "i % 64 + 1, '1-1.' || (i % 64), '3-1.' || (i % 64), "
                            "strftime('%Y-%m-%dT%H:%M:%fZ', '2026-12-01', '+' || (i * 2) || ' seconds'), "
                            "strftime('%Y-%m-%dT%H:%M:%fZ', '2026-12-01', '+' || (i * 2 + 75) || ' seconds'), 75000, "
                            "CASE WHEN i % 50 = 0 THEN 'failed' ELSE 'passed' END, CASE WHEN i % 50 = 0 THEN 6 ELSE 8 "
                            "END, CASE WHEN i % 50 = 0 THEN 'Failed' ELSE 'Passed' END, CASE WHEN i % 50 = 0 THEN "
                            "'Verify failed' END, 11, 100, 75, (SELECT value FROM meta WHERE key = 'file_id'), "
                            "lower(hex(randomblob(16))) FROM n")
                            .arg(units)
                            .arg(sid, QString(64, u'a')));
    ok = ok && exec(db, QStringLiteral("INSERT INTO unit_lines (station_id, unit_id, line_no, kind, code, message, at) "
                                       "SELECT station_id, id, k, 'debug', NULL, 'A: 917504 bytes written, CRC32 "
                                       "0x1234abcd', started FROM units, (SELECT 1 AS k UNION ALL SELECT 2)"));
    ok = ok && exec(db, QStringLiteral("INSERT INTO pending (kind, row_id, queued) SELECT 'unit', id, finished FROM "
                                       "units ORDER BY id"));
    // The run waits behind its units as one more record, which is why benchSender() takes one off
    // the record count to get units.
    ok = ok && exec(db, QStringLiteral("INSERT INTO pending (kind, row_id, queued) VALUES ('run', 1, "
                                       "'2026-12-01T00:00:00.000Z')"));
    if (!ok || !db.commit())
        return QString();
    return path;
}

struct Drain {
    double seconds = 0;
    qint64 records = 0;
    qint64 batches = 0;
    qint64 roundTrips = 0;
};

Drain drain(const QString& path, const QString& url, const QString& stationId)
{
    LineSender sender(path, url, stationId);
    // As fast as the server takes them: the cap is for twenty stations at once.
    sender.setDrainRate(0);
    // Started before the sender, so connecting is part of the time. The hour given to
    // waitDrained() is only a ceiling.
    QElapsedTimer timer;
    timer.start();
    sender.start();
    sender.waitDrained(3600000);
    Drain result;
    result.seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    result.records = sender.sentRecords();
    result.batches = sender.sentBatches();
    result.roundTrips = sender.roundTrips();
    sender.stop(0);
    return result;
}

// Null becomes an empty cell without quotes and everything else is quoted, because COPY's csv
// format reads a bare empty cell as NULL and a quoted one as an empty string. Quotes inside are
// doubled: a "b" becomes "a ""b""".
QByteArray csvCell(const QVariant& value)
{
    if (value.isNull())
        return QByteArray();
    QByteArray text = value.toString().toUtf8();
    text.replace('"', "\"\"");
    return '"' + text + '"';
}

// Reads the rows of a SQLite query as CSV, as COPY takes them.
QByteArray csvOf(QSqlDatabase& db, const QString& sql, int columns)
{
    QByteArray csv;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(sql))
        std::printf("failed: %s\n", qPrintable(query.lastError().text()));
    while (query.next()) {
        // columns must equal the number of columns in the SELECT list; a smaller number would
        // silently drop the last cells of each row.
        for (int c = 0; c < columns; ++c) {
            if (c > 0)
                csv += ',';
            csv += csvCell(query.value(c));
        }
        csv += '\n';
    }
    return csv;
}

// One COPY through libpq: the server must answer the statement with PGRES_COPY_IN, the data goes
// out in one piece, and the outcome comes only after the end mark. The data has to fit an int, the
// length libpq takes.
bool copyIn(PGconn* connection, const QString& statement, const QByteArray& data)
{
    PGresult* result = PQexec(connection, statement.toUtf8().constData());
    const bool started = PQresultStatus(result) == PGRES_COPY_IN;
    PQclear(result);
    if (!started)
        return false;
    PQputCopyData(connection, data.constData(), static_cast<int>(data.size()));
    PQputCopyEnd(connection, nullptr);
    // Errors in the rows, such as a broken constraint, show up here.
    result = PQgetResult(connection);
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    if (!ok)
        std::printf("COPY failed: %s\n", PQerrorMessage(connection));
    PQclear(result);
    // libpq counts the command as finished only when PQgetResult() answers null, and the
    // connection is needed for the next statement.
    while ((result = PQgetResult(connection)) != nullptr)
        PQclear(result);
    return ok;
}

// The same rows the drain sends (the run, the units, their lines) by one COPY per table in one
// transaction: the floor a sender can hope for. Reading the station's file is timed too.
double copyFloor(const PgServer& server, const QString& database, const QString& path)
{
    QElapsedTimer timer;
    timer.start();
    QByteArray runs;
    QByteArray units;
    QByteArray lines;
    // This one list builds both the SELECT from the station's file and the COPY into the server,
    // so the cells and the columns keep the same order.
    const QStringList unitColumns =
        QStringList{QStringLiteral("station_id"), QStringLiteral("file_id"), QStringLiteral("uid")} +
        RecordSchema::unitColumns() + QStringList{QStringLiteral("device_seconds")};
    // Twenty names, the number handed to csvOf() below: adding a column means raising that number
    // too, as with the 9 for lineColumns.
    const QString runColumns =
        QStringLiteral("station_id, file_id, id, uid, session_id, started, stopped, ended, station, product, operator, "
                       "package_path, package_type, package_sha256, downloads, passed, failed, interrupted, lost, "
                       "simulated_engine");
    const QString lineColumns =
        QStringLiteral("file_id, station_id, unit_id, line_no, kind, code, message, at, unit_started");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("copy-read"));
        db.setDatabaseName(path);
        db.open();
        runs = csvOf(db, QStringLiteral("SELECT %1 FROM runs").arg(runColumns), 20);
        units =
            csvOf(db, QStringLiteral("SELECT %1 FROM units ORDER BY id").arg(unitColumns.join(QStringLiteral(", "))),
                  static_cast<int>(unitColumns.size()));
        // The line database keeps the unit's start on each of its lines; the station's file is
        // joined with units to supply it. The SELECT order has to follow lineColumns.
        lines = csvOf(db,
                      QStringLiteral("SELECT u.file_id, l.station_id, l.unit_id, l.line_no, l.kind, l.code, l.message, "
                                     "l.at, u.started FROM unit_lines l JOIN units u ON u.id = l.unit_id ORDER BY "
                                     "l.unit_id, l.line_no"),
                      9);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("copy-read"));
    const QByteArray conninfo = QStringLiteral("host=%1 port=%2 user=tessellwright dbname=%3")
                                    .arg(server.socketFolder())
                                    .arg(server.port())
                                    .arg(database)
                                    .toUtf8();
    PGconn* connection = PQconnectdb(conninfo.constData());
    PQclear(PQexec(connection, "BEGIN"));
    bool ok = copyIn(connection, QStringLiteral("COPY runs (%1) FROM STDIN (FORMAT csv)").arg(runColumns), runs);
    // Lines go in before their units, the order in which the sender sends them, so the server's
    // triggers meet the rows as they would in a drain.
    ok = ok &&
         copyIn(connection, QStringLiteral("COPY unit_lines (%1) FROM STDIN (FORMAT csv)").arg(lineColumns), lines);
    ok = ok &&
         copyIn(connection,
                QStringLiteral("COPY units (%1) FROM STDIN (FORMAT csv)").arg(unitColumns.join(QStringLiteral(", "))),
                units);
    PQclear(PQexec(connection, ok ? "COMMIT" : "ROLLBACK"));
    PQfinish(connection);
    // Reading the station's file and connecting are both inside this time. Without a connection
    // the first copyIn() fails and the answer is -1.
    return ok ? static_cast<double>(timer.nsecsElapsed()) / 1e9 : -1;
}

// Makes three station files, measures a sender that has no server to reach, then sets the drain of
// 40,000 units against one COPY and against a drain of 400,000. Each load gets a database of its
// own, so none meets another's rows.
void benchSender(const PgServer& server)
{
    QTemporaryDir dir;
    QString id40;
    QString id400;
    QString idDown;
    QElapsedTimer made;
    made.start();
    const QString file40 = stationWithBacklog(dir, QStringLiteral("s40k.db"), 40000, &id40);
    // This file serves twice: as the backlog of the sender that finds no server, then as the
    // source of the COPY, which reads the tables and not the outbox.
    const QString fileCopy = stationWithBacklog(dir, QStringLiteral("copy.db"), 40000, &idDown);
    const QString file400 = stationWithBacklog(dir, QStringLiteral("s400k.db"), 400000, &id400);
    std::printf("station files made in %.1f s\n", static_cast<double>(made.elapsed()) / 1e3);
    if (file40.isEmpty() || file400.isEmpty() || fileCopy.isEmpty())
        return;

    // The station's CPU while the server is away and 40,000 units wait.
    {
        // The socket folder named here is never created, so each connection attempt fails at once.
        const QString away = QStringLiteral("postgresql://tessellwright@localhost:1/postgres?host=%1")
                                 .arg(dir.filePath(QStringLiteral("nowhere")));
        LineSender sender(fileCopy, away, idDown);
        sender.start();
        // Two seconds for the sender to start up and fail its first attempts, so that the figures
        // show the steady state.
        QThread::msleep(2000);
        const double cpuBefore = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        const qint64 triesBefore = sender.connectAttempts();
        // This thread sleeps through the measurement, so the CPU time is nearly all the sender's:
        // 0.03 s in 30 s would print as 0.100 %.
        QThread::msleep(30000);
        const double cpu = cpuSeconds() - cpuBefore;
        const double seconds = static_cast<double>(wall.elapsed()) / 1e3;
        std::printf("server down, %lld records waiting: station CPU %.3f %% of a core over %.0f s, %lld connection "
                    "attempts\n",
                    static_cast<long long>(sender.backlog().waiting), 100.0 * cpu / seconds, seconds,
                    static_cast<long long>(sender.connectAttempts() - triesBefore));
        sender.stop(0);
    }

    if (!createDatabase(server, QStringLiteral("drain40k")) || !createDatabase(server, QStringLiteral("copy40k")) ||
        !createDatabase(server, QStringLiteral("drain400k")))
        return;
    const double copySeconds = copyFloor(server, QStringLiteral("copy40k"), fileCopy);
    const Drain small = drain(file40, databaseUrl(server, QStringLiteral("drain40k")), id40);
    const Drain large = drain(file400, databaseUrl(server, QStringLiteral("drain400k")), id400);
    // One record is the run and not a unit: 40,001 records in 4 s make 10,000 units/s.
    const auto rate = [](const Drain& d) { return static_cast<double>(d.records - 1) / d.seconds; };
    std::printf("drain of 40,000 units (80,000 lines): %.2f s, %.0f units/s, %lld batches, %lld round trips: "
                "%.4f per unit\n",
                small.seconds, rate(small), static_cast<long long>(small.batches),
                static_cast<long long>(small.roundTrips), static_cast<double>(small.roundTrips) / (small.records - 1));
    std::printf("one COPY of the same rows in one transaction: %.2f s; drain / COPY = %.2f (target <= 3)\n",
                copySeconds, small.seconds / copySeconds);
    // Comparing the two rates tells whether a longer outbox makes each unit dearer: 9,000 units/s
    // after 10,000 prints as -10.0 %.
    std::printf("drain of 400,000 units: %.2f s, %.0f units/s, %.4f round trips per unit; rate vs 40,000: %+.1f %% "
                "(target within 20 %%)\n",
                large.seconds, rate(large), static_cast<double>(large.roundTrips) / (large.records - 1),
                100.0 * (rate(large) - rate(small)) / rate(small));
}

// 10M units by generate_series, one day of all stations per statement, the counts kept by the
// triggers as a station's sender would have them; failures get their lines first, as the sender
// sends them.
bool generateLine(QSqlDatabase& db, qint64 units)
{
    const int days = 30;
    // Whole division: 10,000,000 units give 333,333 a day and 9,999,990 in all. With fewer than 30
    // units a day gets 0 and each series is empty.
    const qint64 perDay = units / days;
    // 30 days of the units evenly: 0.2592 s apart at 10,000,000.
    const double step = 30.0 * 86400.0 / static_cast<double>(units);
    // n runs on across the days, so each day's statement fills about one calendar day: at
    // 10,000,000 units, number 333,333 starts 86,399.9 s in, just before the first midnight, and
    // the last one just before kEnd.
    const QString started = QStringLiteral("timestamp '2026-11-18 00:00:00' + n * interval '%1 seconds'").arg(step);
    // Times are stored as text in the form the station files use. The %1 stays open here and is
    // filled later, with the start or with the start plus 90 seconds.
    const QString text = QStringLiteral("to_char(%1, 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')");
    for (int day = 0; day < days; ++day) {
        const QString series =
            QStringLiteral("generate_series(%1::bigint, %2::bigint) n").arg(day * perDay + 1).arg((day + 1) * perDay);
        // Failures: one in fifty, of four causes: a flash error code (its error line), a stall
        // (its line), and two failure messages; one in a thousand interrupted, one in 5,000 lost.
        if (!exec(db, QStringLiteral("INSERT INTO unit_lines (station_id, file_id, unit_id, line_no, kind, code, "
                                     "message, at, unit_started) SELECT 'station-' || lpad((n % 20)::text, 2, '0'), "
                                     "'file', n, 1, CASE WHEN (n / 50) % 4 = 3 THEN 'error' ELSE 'stalled' END, "
                                     "CASE WHEN (n / 50) % 4 = 3 THEN 31 END, 'x', %1, %1 FROM %2 WHERE n % 50 = 7 "
                                     "AND (n / 50) % 4 >= 2")
                          .arg(text.arg(started), series)))
            return false;
        // Everything follows from n. The station is n % 20, and the slot moves on once all 20
        // stations have had a unit. Failures take turns: 7 times out, 57 fails verification, while
        // 107 and 157 have no message and get their cause from the lines inserted above, a stall
        // and error code 31. The remainders for failed, interrupted and lost cannot coincide, so
        // no unit fits two results. elapsed_ms spreads over 60,000 to 119,999.
        if (!exec(db,
                  QStringLiteral(
                      "INSERT INTO units (station_id, file_id, uid, id, run_id, station, product, operator, "
                      "package_path, package_type, package_sha256, device_number, boot_rom_address, "
                      "boot_loader_address, started, finished, elapsed_ms, result, last_state, failure_message, "
                      "last_progress_state, last_progress_percent, simulated_engine, device_seconds) "
                      "SELECT 'station-' || lpad((n % 20)::text, 2, '0'), 'file', 'u' || n, n, n / 100000, "
                      "'Station ' || lpad((n % 20)::text, 2, '0'), 'P1', 'operator', '/srv/packages/P1-2.4.zip', "
                      "0, 'sha-p1', (n / 20) % 64 + 1, '1-1.' || ((n / 20) % 64), '3-1.' || ((n / 20) % 64), "
                      "%1, %2, 60000 + (n * 7919) % 60000, "
                      "CASE WHEN n % 50 = 7 THEN 'failed' WHEN n % 1000 = 3 THEN 'interrupted' WHEN n % 5000 = 11 "
                      "THEN 'lost' ELSE 'passed' END, CASE WHEN n % 50 = 7 THEN 6 ELSE 8 END, "
                      "CASE WHEN n % 50 = 7 AND (n / 50) % 4 = 0 THEN 'USB transfer timed out' WHEN n % 50 = 7 AND "
                      "(n / 50) % 4 = 1 THEN 'Verify failed' END, 11, 100, 0, 90 FROM %3")
                      .arg(text.arg(started), text.arg(started + QStringLiteral(" + interval '90 seconds'")), series)))
            return false;
    }
    return true;
}

// Reads the whole log, or gives an empty text if it cannot be opened. Its length in characters,
// not bytes, is what printPlans() takes as its offset.
QString serverLog(const PgServer& server)
{
    QFile file(server.socketFolder() + QStringLiteral("/server.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The plans auto_explain logged after offset: each statement's text (shortened), the top of its
// plan, and its execution time.
void printPlans(const QString& log, qsizetype offset)
{
    const QStringList lines = log.mid(offset).split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines.at(i).contains(QStringLiteral("plan:")))
            continue;
        // From a log line ending in "duration: 12.345 ms  plan:" this cuts out 12.345, the
        // milliseconds.
        const QString duration = lines.at(i).section(QStringLiteral("duration: "), 1).section(QLatin1Char(' '), 0, 1);
        std::printf("    -- %s\n", qPrintable(duration));
        int shown = 0;
        // The next log entry ends the plan. The outer loop then passes over the same lines again
        // on its way to the next "plan:".
        for (qsizetype j = i + 1; j < lines.size() && !lines.at(j).contains(QStringLiteral(" LOG: ")); ++j) {
            const QString line = lines.at(j);
            if (line.trimmed().startsWith(QStringLiteral("Query Text:"))) {
                std::printf("    %s\n", qPrintable(line.trimmed().left(150)));
                continue;
            }
            // Only the first seven plan lines are printed; the statement's text above is not
            // counted among them.
            if (shown < 7 && !line.trimmed().isEmpty()) {
                std::printf("    %s\n", qPrintable(line.left(150)));
                ++shown;
            }
        }
    }
}

// Fills one database, times five reads of each span, then reads each span once more with its plans
// logged. The plans come last because logging them would slow the timed reads.
void benchYield(PgServer& server, qint64 units)
{
    if (!createDatabase(server, QStringLiteral("line")))
        return;
    const QString url = databaseUrl(server, QStringLiteral("line"));
    {
        Admin admin(server, QStringLiteral("line"));
        QElapsedTimer timer;
        timer.start();
        if (!generateLine(admin.db, units))
            return;
        const double generated = static_cast<double>(timer.elapsed()) / 1e3;
        // Gives the planner fresh statistics and sets the visibility map after the bulk load.
        // VACUUM cannot run inside a transaction, so it is a statement of its own, and its time is
        // not in generated.
        exec(admin.db, QStringLiteral("VACUUM ANALYZE"));
        QSqlQuery sizes(admin.db);
        sizes.exec(QStringLiteral("SELECT (SELECT COUNT(*) FROM units), (SELECT COUNT(*) FROM unit_lines), "
                                  "(SELECT COUNT(*) FROM line_hours), (SELECT COUNT(*) FROM line_slots), "
                                  "(SELECT COUNT(*) FROM line_times), (SELECT COUNT(*) FROM line_causes), "
                                  "pg_size_pretty(pg_database_size('line'))"));
        sizes.next();
        std::printf("line database: %lld units, %lld lines generated in %.0f s (counts kept by the triggers); "
                    "count rows: hours %lld, slots %lld, times %lld, causes %lld; %s\n",
                    sizes.value(0).toLongLong(), sizes.value(1).toLongLong(), generated, sizes.value(2).toLongLong(),
                    sizes.value(3).toLongLong(), sizes.value(4).toLongLong(), sizes.value(5).toLongLong(),
                    qPrintable(sizes.value(6).toString()));
    }

    // Spans with ragged edges, as an operator picks them: not on whole hours.
    const QDateTime end = QDateTime::fromString(kEnd, Qt::ISODate).addSecs(-41 * 60 - 13);
    // end lies 41 min 13 s before kEnd, at 2026-12-17 23:18:47, and the week starts at 2026-12-10
    // 23:36:10, so both ends cut through an hour.
    YieldFilter week;
    week.from = end.addDays(-7).addSecs(17 * 60 + 23);
    week.to = end;
    YieldFilter station = week;
    // The generated failures all have n % 50 = 7, which puts them on stations 07 and 17 alone.
    // This station therefore has some to list: one in five of its units, those with n % 100 = 7.
    station.station = QStringLiteral("Station 07");
    YieldFilter month;
    // An hour beyond the data on both sides, so this span takes in all the generated units.
    month.from = QDateTime::fromString(QStringLiteral("2026-11-18T00:00:00Z"), Qt::ISODate).addSecs(-3600);
    month.to = QDateTime::fromString(kEnd, Qt::ISODate).addSecs(3600);
    const QList<std::pair<const char*, YieldFilter>> spans{
        {"last 7 days (target < 1 s)", week},
        {"one station, last 7 days (target < 0.3 s)", station},
        {"30 days (target < 2 s)", month},
    };
    const YieldSourceOptions options{QString(), url, {}};
    for (const auto& [what, filter] : spans) {
        QList<double> times;
        YieldSummary summary;
        QString error;
        for (int round = 0; round < 5; ++round) {
            QElapsedTimer timer;
            timer.start();
            summary = YieldSource::read(options, filter, &error);
            times << static_cast<double>(timer.nsecsElapsed()) / 1e6;
        }
        std::sort(times.begin(), times.end());
        std::printf("yield %s: %.0f ms median, %.0f-%.0f ms over 5 reads (each a new connection)%s%s\n", what,
                    times.at(2), times.first(), times.last(), error.isEmpty() ? "" : ", error: ", qPrintable(error));
        std::printf(
            "    %lld passed, %lld failed, %lld interrupted, %lld lost, yield %.2f %%, %lld slots, %lld causes, "
            "%lld hours, %lld stations, %lld failures listed, median %lld ms, p95 %lld ms\n",
            static_cast<long long>(summary.passed), static_cast<long long>(summary.failed),
            static_cast<long long>(summary.interrupted), static_cast<long long>(summary.lost), 100.0 * summary.yield(),
            static_cast<long long>(summary.slotCounts.size()), static_cast<long long>(summary.causes.size()),
            static_cast<long long>(summary.hours.size()), static_cast<long long>(summary.stations.size()),
            static_cast<long long>(summary.failedUnits.size()), static_cast<long long>(summary.medianMs),
            static_cast<long long>(summary.p95Ms));
    }

    // Every statement of one read of each span, with its plan and execution time.
    {
        // ALTER DATABASE ... SET reaches only sessions that start afterwards. Each read makes a
        // new connection, so the ones below are logged, while the timed ones above ran without
        // that cost.
        Admin admin(server, QStringLiteral("line"));
        exec(admin.db, QStringLiteral("ALTER DATABASE line SET session_preload_libraries = 'auto_explain'"));
        exec(admin.db, QStringLiteral("ALTER DATABASE line SET auto_explain.log_min_duration = 0"));
        exec(admin.db, QStringLiteral("ALTER DATABASE line SET auto_explain.log_analyze = on"));
        exec(admin.db, QStringLiteral("ALTER DATABASE line SET auto_explain.log_buffers = on"));
    }
    for (const auto& [what, filter] : spans) {
        const qsizetype offset = serverLog(server).size();
        QString error;
        YieldSource::read(options, filter, &error);
        // Gives the server half a second to get the plans into its log file before it is read
        // again from offset on.
        QThread::msleep(500);
        std::printf("EXPLAIN ANALYZE, yield %s:\n", what);
        printPlans(serverLog(server), offset);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    qint64 units = 10000000;
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--units")); at > 0 && at + 1 < arguments.size())
        units = arguments.at(at + 1).toLongLong();
    PgServer server;
    const QString missing = server.findPrograms();
    // Programs that are not found, or a server that will not start, count as a skip and not a
    // failure, hence the exit code 0. An empty missing means the programs were there and the
    // reason is in server.error().
    if (!missing.isEmpty() || !server.create() || !server.start()) {
        std::printf("PostgreSQL skipped: %s\n", qPrintable(missing.isEmpty() ? server.error() : missing));
        return 0;
    }
    {
        // A server sized for ten million units rather than a test's hundred.
        Admin admin(server, QStringLiteral("postgres"));
        // PostgreSQL takes up shared_buffers only at its start, so the server is stopped and
        // started again below.
        exec(admin.db, QStringLiteral("ALTER SYSTEM SET shared_buffers = '2GB'"));
        exec(admin.db, QStringLiteral("ALTER SYSTEM SET max_wal_size = '8GB'"));
    }
    server.stop();
    server.start();
    // Written out line by line, so results show up as they come even when the output goes to a
    // pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!arguments.contains(QStringLiteral("--skip-sender")))
        benchSender(server);
    if (!arguments.contains(QStringLiteral("--skip-yield")))
        benchYield(server, units);
    return 0;
}
