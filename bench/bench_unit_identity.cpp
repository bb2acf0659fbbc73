// What naming each download's unit costs once the records hold a line's worth of units: the
// writer's work per download (insert, the unit's tries looked up by its identity, the verdict)
// on a station file of N units, the lookup alone, and on a line database of N units the
// server's count of the unit's tries across stations, per download, against the same downloads
// without an identity. Every lookup goes through the identity index; the query plans are printed.
//
//   bench_unit_identity [--units N] [--downloads M]
//
// The PostgreSQL part runs against a private server started here, or is skipped when the
// server's programs are missing.

#include "PgServer.h"
#include "RecordTestSupport.h"
#include "records/LineSender.h"
#include "records/RecordSchema.h"
#include "records/RecordStore.h"
#include "records/Recorder.h"
#include "records/ResultStatistics.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// The number is padded to eight digits, so 42 becomes SN00000042. Both fills below build their
// serials in this form inside SQL; if one changes, the others must too, or the downloads would no
// longer hit units already in the records.
QString serialOf(qint64 n)
{
    return QStringLiteral("SN%1").arg(n, 8, 10, QLatin1Char('0'));
}

// A failed statement is printed, cut to its first 200 characters, and the caller carries on.
bool exec(QSqlDatabase& db, const QString& sql)
{
    QSqlQuery query(db);
    if (query.exec(sql))
        return true;
    std::printf("  failed: %s\n  %s\n", qPrintable(sql.left(200)), qPrintable(query.lastError().text()));
    return false;
}

// Only the last column is printed: SQLite puts the readable step there, after its id columns, and
// PostgreSQL's plan has a single column, so one loop serves both.
void printPlan(QSqlDatabase& db, const QString& sql)
{
    QSqlQuery query(db);
    if (!query.exec(sql))
        return;
    while (query.next())
        std::printf("    %s\n", qPrintable(query.value(query.record().count() - 1).toString()));
}

// M downloads through a recorder, every other one of a unit already in the records; returns
// the milliseconds from the first report to the last record written (and sent, with a line).
double downloads(Recorder& recorder, int count, qint64 known, bool identities)
{
    // The serials are drawn before the timer starts, so making them costs the measurement nothing.
    // With known at 1,000,000, even downloads take a serial from 1 to 1,000,000, and odd ones
    // start at 1,000,002, past the filled range.
    QStringList serials;
    for (int i = 0; i < count; ++i)
        serials << (i % 2 == 0 ? serialOf(1 + QRandomGenerator::global()->bounded(known)) : serialOf(known + 1 + i));
    // Serials go out in the order they are asked for, whatever the device, and value() gives an
    // empty string past the end. The lambda holds references to these locals, so it must not be
    // called after this function returns.
    int next = 0;
    recorder.setSerialSource([&](int) { return identities ? serials.value(next++) : QString(); });
    RunInfo run;
    run.sha256 = QString(64, u'b');
    recorder.beginRun(run);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        // Devices run from 1 to 64 and each gets its own address: device 1 is 3-1.2, device 8 is
        // 3-2.1 and device 64 is 3-9.1.
        const int device = i % 64 + 1;
        const QString address = QStringLiteral("3-%1.%2").arg(device / 8 + 1).arg(device % 8 + 1);
        recorder.onReport(device, *makeReport(1, 4, 0, QStringLiteral("BootROM connected"), address));
        recorder.onReport(device, *makeReport(2, 8, 100, QStringLiteral("Download passed"), address));
        // Waiting after each round of 64 devices bounds the backlog and has every device's last
        // download written before that device reports again. The wait is part of the measured
        // time.
        if (i % 64 == 63)
            recorder.waitWritten(60000);
    }
    // The run is ended first, then the writer is waited for, then the sender if there is one, so
    // the time covers the whole path and not just the queueing.
    recorder.endRun(RunEnd::Stopped);
    recorder.waitWritten(120000);
    if (recorder.sender() != nullptr)
        recorder.sender()->waitDrained(600000);
    return timer.nsecsElapsed() / 1e6;
}

void stationFile(qint64 units, int count)
{
    std::printf("Station file, %lld units:\n", static_cast<long long>(units));
    QTemporaryDir dir;
    {
        // Opening and closing a recorder first leaves the tables in the file that the fill inserts
        // into.
        Recorder recorder;
        recorder.open(stationIn(dir, QString()));
        recorder.close();
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
        db.setDatabaseName(stationIn(dir, QString()).databasePath);
        db.open();
        QElapsedTimer fill;
        fill.start();
        exec(db, QStringLiteral("BEGIN"));
        exec(db, QStringLiteral("INSERT INTO runs (id, station_id, started) VALUES (1000000, 's', '2026-01-01')"));
        // Chained arg() calls fill the lowest markers first, so the two values land in %1 and %2
        // and the %08 of printf stays as it is; a third arg() would break that. Each unit gets one
        // passed try and a serial of its own.
        exec(db, QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                "INSERT INTO units (id, station_id, run_id, device_number, started, finished, result, "
                                "package_sha256, unit_serial, attempt, file_id, uid) "
                                "SELECT 10000000 + i, 's', 1000000, i % 64 + 1, '2026-01-01T00:00:00.000Z', "
                                "'2026-01-01T00:01:00.000Z', 'passed', '%2', printf('SN%08d', i), 1, 'f', i FROM n")
                     .arg(units)
                     .arg(QString(64, u'b')));
        exec(db, QStringLiteral("COMMIT"));
        std::printf("  filled in %.1f s\n", fill.nsecsElapsed() / 1e9);
        std::printf("  plan of a unit's tries:\n");
        printPlan(db, QStringLiteral("EXPLAIN QUERY PLAN SELECT COUNT(*) FROM units WHERE "
                                     "COALESCE(unit_serial, device_id) = 'SN00000042' AND id < 99999999"));
        db.close();
    }
    // The connection may be removed only when no QSqlDatabase still refers to it, which is why db
    // lives in the block above.
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    {
        RecordStore store(QStringLiteral("bench-lookup"));
        if (store.open(stationIn(dir, QString()).databasePath)) {
            QElapsedTimer timer;
            timer.start();
            int attempt = 0;
            QString programmed;
            // The bound 99999999 lies above the filled ids, which end at 11,000,000 for a million
            // units, so it shuts none of them out.
            for (int i = 0; i < count; ++i)
                store.lookUpUnit(serialOf(1 + QRandomGenerator::global()->bounded(units)), 99999999, 0, &attempt,
                                 &programmed);
            std::printf("  lookup of a unit's tries: %.3f ms each\n", timer.nsecsElapsed() / 1e6 / count);
        }
    }
    // Both passes write to the same file, so the second also finds the first one's downloads
    // there, stored without serials.
    for (const bool identities : {false, true}) {
        Recorder recorder;
        recorder.open(stationIn(dir, QString()));
        const double ms = downloads(recorder, count, units, identities);
        std::printf("  %d downloads %s: %.3f ms each (writer, to the file)\n", count,
                    identities ? "with serials" : "without identity", ms / count);
        recorder.close();
    }
}

void lineDatabase(qint64 units, int count)
{
    // Declared before the recorders and the reader, so the server outlives everything connected to
    // it.
    PgServer server;
    if (const QString missing = server.findPrograms(); !missing.isEmpty()) {
        std::printf("Line database: skipped, %s\n", qPrintable(missing));
        return;
    }
    if (!server.create() || !server.start()) {
        std::printf("Line database: skipped, %s\n", qPrintable(server.error()));
        return;
    }
    std::printf("Line database, %lld units:\n", static_cast<long long>(units));
    {
        // The first station makes the schema.
        QTemporaryDir dir;
        Recorder recorder;
        recorder.open(stationIn(dir, server.url()));
        // This returns after the sender has been waited for, so the tables are there for the fill.
        downloads(recorder, 1, 1, false);
        recorder.close();
    }
    {
        LineReader reader(server, QStringLiteral("fill"));
        QElapsedTimer fill;
        fill.start();
        // Loaded as a restore would: the tries of a million units are counted once, after.
        QString error;
        // Every filled row starts on 2026-01-01, so that month's partition is made before the
        // load.
        RecordSchema::makeLinePartitions(reader.db(), {QStringLiteral("2026-01")}, &error);
        exec(reader.db(), QStringLiteral("ALTER TABLE units DISABLE TRIGGER units_attempt"));
        exec(reader.db(), QStringLiteral("INSERT INTO units (id, station_id, file_id, run_id, device_number, started, "
                                         "finished, result, package_sha256, unit_serial, attempt, uid) "
                                         "SELECT i, 'other', 'f', 1, i % 64 + 1, '2026-01-01T00:00:00.000Z', "
                                         "'2026-01-01T00:01:00.000Z', 'passed', '%2', 'SN' || lpad(i::text, 8, '0'), "
                                         "1, i::text FROM generate_series(1, %1) AS i")
                              .arg(units)
                              .arg(QString(64, u'b')));
        // The trigger has to be back on before the downloads below, or their tries would go
        // uncounted by it and the comparison would mean nothing.
        exec(reader.db(), QStringLiteral("ALTER TABLE units ENABLE TRIGGER units_attempt"));
        // Fresh statistics let the planner judge the table at its filled size, both for the
        // printed plan and for the downloads.
        exec(reader.db(), QStringLiteral("ANALYZE units"));
        std::printf("  filled in %.1f s\n", fill.nsecsElapsed() / 1e9);
        std::printf("  plan of a unit's tries:\n");
        // The row comparison goes left to right, so a start in 2026 is already below 2027-01-01
        // and the other three values never decide.
        printPlan(reader.db(),
                  QStringLiteral("EXPLAIN SELECT COUNT(*) FROM units u WHERE COALESCE(u.unit_serial, u.device_id) = "
                                 "'SN00000042' AND (u.started, u.station_id, u.file_id, u.id) < "
                                 "('2027-01-01', 'x', 'x', 1)"));
    }
    // Each pass has a new station folder but shares the line database, where the rows of the
    // earlier pass remain.
    for (const bool identities : {false, true}) {
        QTemporaryDir dir;
        Recorder recorder;
        recorder.open(stationIn(dir, server.url()));
        const double ms = downloads(recorder, count, units, identities);
        std::printf("  %d downloads %s: %.3f ms each (written and sent)\n", count,
                    identities ? "with serials" : "without identity", ms / count);
        recorder.close();
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // The fallback applies when the option or its value is absent; text that is no number gives 0.
    const auto number = [&](const QString& name, qint64 fallback) {
        const qsizetype at = arguments.indexOf(name);
        return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1).toLongLong() : fallback;
    };
    const qint64 units = number(QStringLiteral("--units"), 1000000);
    const int count = static_cast<int>(number(QStringLiteral("--downloads"), 2000));
    stationFile(units, count);
    lineDatabase(units, count);
    return 0;
}
