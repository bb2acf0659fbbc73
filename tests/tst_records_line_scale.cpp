/*
 * Runs the station's sender and the server's schema against a real PostgreSQL server that init()
 * starts afresh for each test. A test usually fills a station's SQLite file, drains its outbox
 * with a LineSender or a Recorder, then reads the server through a LineReader and compares it with
 * the station's rows. The count tables are checked by reading them, having them recounted from the
 * units, and reading them again. Triggers that a test adds itself record arrivals or refuse units,
 * and these must be in place before the first unit is sent.
 */
#include "PgServer.h"
#include "RecordTestSupport.h"
#include "records/LinePrune.h"
#include "records/LineSender.h"
#include "records/RecordSchema.h"
#include "records/RecordStore.h"
#include "records/Recorder.h"
#include "records/ResultStatistics.h"
#include "support/TestSupport.h"
#include "yield/YieldQuery.h"
#include "yield/YieldSource.h"

#include <QCoreApplication>
#include <QSqlError>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <thread>

// The line database at scale: the sender's batches against a real server (all or nothing, each
// record once whatever fails or repeats), and the counts the server's triggers keep for the yield
// views, which must always equal a count of the units.

namespace {

// Devices first..last of one run: each reports a debug line; every fifth fails with a flash
// error, the others pass.
void download(Recorder& recorder, int first, int last)
{
    for (int device = first; device <= last; ++device) {
        // The address is the same in all second-stage reports of a device.
        const QString loader = QStringLiteral("3-1.%1").arg(device);
        recorder.onReport(
            device, *makeReport(1, 4, 0, QStringLiteral("BootROM connected"), QStringLiteral("1-1.%1").arg(device)));
        recorder.onReport(device, *makeReport(2, 10, 0, QStringLiteral("line of %1").arg(device), loader));
        // The verdict follows from the number alone, so the tests can state exact totals: 30
        // devices give 6 failed and 24 passed, 60 give 12 and 48.
        if (device % 5 == 0) {
            // The flash error has to come before the verdict, because the failed unit's row must
            // carry its code (0x1f, which is 31).
            recorder.onReport(device, *makeReport(2, 15, 0x1f, QStringLiteral("flash error"), loader));
            recorder.onReport(device, *makeReport(2, 6, 40, QStringLiteral("Verify failed"), loader));
        } else {
            recorder.onReport(device, *makeReport(2, 8, 100, QStringLiteral("Download passed"), loader));
        }
    }
}

// Every count the server keeps, non-zero, in one text per table: compared before and after a
// recount from the units themselves.
QStringList countsOf(LineReader& reader)
{
    QStringList tables;
    // Rows whose counts are zero are left out, so a row that was counted down to nothing compares
    // equal to one a recount never made. The ORDER BY fixes the order, without which equal tables
    // could give different texts.
    for (const char* sql :
         {"SELECT station_id, hour, station, product, simulated_engine, passed, failed, interrupted, lost, "
          "first_tries, first_passed FROM line_hours WHERE passed + failed + interrupted + lost <> 0 ORDER BY 1, 2, 3, "
          "4, 5",
          "SELECT station_id, hour, simulated_engine, device_number, passed, failed FROM line_slots WHERE passed + "
          "failed <> 0 ORDER BY 1, 2, 3, 4",
          "SELECT station_id, day, simulated_engine, device_number, passed, failed FROM line_slot_days WHERE passed + "
          "failed <> 0 ORDER BY 1, 2, 3, 4",
          "SELECT station_id, hour, simulated_engine, second, units FROM line_times WHERE units <> 0 ORDER BY 1, 2, 3, "
          "4",
          "SELECT station_id, day, simulated_engine, second, units FROM line_time_days WHERE units <> 0 ORDER BY 1, 2, "
          "3, "
          "4",
          "SELECT station_id, hour, simulated_engine, result, stage, flash_code, message, units FROM line_causes WHERE "
          "units <> 0 ORDER BY 1, 2, 3, 4, 5, 6, 7"}) {
        QStringList rows;
        for (const QVariantList& row : reader.rows(QString::fromLatin1(sql))) {
            QStringList cells;
            // A NULL cell turns into empty text, so it reads the same as an empty string in this
            // comparison.
            for (const QVariant& cell : row)
                cells << cell.toString();
            rows << cells.join(QLatin1Char('|'));
        }
        tables << rows.join(QLatin1Char('\n'));
    }
    return tables;
}

// The counts as kept, and as a recount of the units makes them.
void verifyCountsMatchUnits(LineReader& reader)
{
    // The kept counts must be read first: the recount replaces them in the same tables, and
    // afterwards there would be nothing left to compare with. It also leaves the database
    // recounted for whatever the test does next.
    const QStringList kept = countsOf(reader);
    QString error;
    QVERIFY2(RecordSchema::recountLine(reader.db(), &error), qPrintable(error));
    const QStringList recounted = countsOf(reader);
    // The text is split into rows again so that a failure names the first row that differs instead
    // of printing two whole tables.
    for (qsizetype table = 0; table < kept.size(); ++table)
        QCOMPARE(kept.at(table).split(QLatin1Char('\n')), recounted.at(table).split(QLatin1Char('\n')));
}

// Each unit's arrivals at the server: a trigger of the test's own notes every insert and update.
void noteArrivals(LineReader& reader)
{
    QString error;
    // The units table has to exist before a trigger can be put on it. The station's sender
    // connects later and finds the schema already there.
    QVERIFY2(RecordSchema::migrate(reader.db(), RecordSchema::Dialect::Postgres, &error), qPrintable(error));
    // The serial column keeps the order of arrival, which the units table itself does not show.
    QVERIFY(reader.exec("CREATE TABLE arrivals (seq BIGSERIAL, station_id TEXT, unit_id BIGINT, result TEXT)"));
    QVERIFY(reader.exec("CREATE FUNCTION note_arrival() RETURNS trigger AS $$ BEGIN INSERT INTO arrivals "
                        "(station_id, unit_id, result) VALUES (NEW.station_id, NEW.id, NEW.result); RETURN NEW; "
                        "END $$ LANGUAGE plpgsql"));
    // The trigger covers updates too, so a unit sent a second time is noted even when the server
    // only rewrites its row. On a partitioned table PostgreSQL also gives a row trigger to the
    // partitions made later, so new months are covered.
    QVERIFY(reader.exec("CREATE TRIGGER arrival AFTER INSERT OR UPDATE ON units FOR EACH ROW "
                        "EXECUTE FUNCTION note_arrival()"));
}

// Returns the station's own lines with the columns, types and order of the server queries they are
// compared with, so a single QCOMPARE covers the complete set.
QList<QVariantList> linesOf(const QString& path)
{
    QList<QVariantList> lines;
    for (const QVariantMap& row : readRows(path, QStringLiteral("SELECT unit_id, line_no, kind, code, message FROM "
                                                                "unit_lines ORDER BY unit_id, line_no")))
        lines << QVariantList{row.value("unit_id").toLongLong(), row.value("line_no").toInt(),
                              row.value("kind").toString(), row.value("code").toLongLong(),
                              row.value("message").toString()};
    return lines;
}

} // namespace

// No test depends on another: init() makes a new, empty server for each one and each data row, and
// cleanup() destroys it.
class TestRecordsLineScale : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void backlogLeavesInBatchesOnceEach_data();
    void backlogLeavesInBatchesOnceEach();
    void batchFailingHalfWayLeavesNothingAndGoesAgain();
    void twoStationsDrainAtOnce();
    void verdictSentAgainIsCountedOnce();
    void existingLineDatabaseIsMigratedAndCounted();
    void pruneNeedsADate_data();
    void pruneNeedsADate();
    void pruneRemovesWhatStartedBeforeWithItsCounts();
    void monthsTurnIntoPartitionsOfTheirOwn();

private:
    // Records written while the server is away: the station's outbox holds them.
    QString stationWithBacklog(const QTemporaryDir& dir, int units, QString* stationId);

    std::unique_ptr<PgServer> m_server;
};

void TestRecordsLineScale::init()
{
    m_server = std::make_unique<PgServer>();
    const QString missing = m_server->findPrograms();
    // Text here names the missing programs. The test is then skipped rather than failed, since the
    // code under test was never reached.
    if (!missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("No PostgreSQL server to test against: ") + missing));
    QVERIFY2(m_server->create(), qPrintable(m_server->error()));
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
}

void TestRecordsLineScale::cleanup()
{
    m_server.reset();
}

// Returns the path of the closed records file and sets the station's id, or returns an empty path
// when a step fails. It cannot use QVERIFY, whose bare return does not fit a function with a
// result, so callers must check the path.
QString TestRecordsLineScale::stationWithBacklog(const QTemporaryDir& dir, int units, QString* stationId)
{
    // An address where nothing answers: every record waits in the outbox.
    const QString away =
        QStringLiteral("postgresql://tessellwright@localhost:1/postgres?host=%1").arg(dir.filePath("nowhere"));
    // The recorder lives only inside this function, so the file is closed when a test opens it
    // with a sender of its own.
    Recorder recorder;
    if (!recorder.open(stationIn(dir, away)))
        return QString();
    recorder.beginRun({});
    // The devices are reported in order in a new file, so device n becomes unit n. The tests rely
    // on this when they expect certain ids.
    download(recorder, 1, units);
    // A line after the verdict: device 1's unit is queued again, and still goes once.
    recorder.onReport(1, *makeReport(2, 10, 0, QStringLiteral("late line"), QStringLiteral("3-1.1")));
    recorder.endRun(RunEnd::Stopped);
    // The file must hold everything before the id is handed out and the recorder closed; otherwise
    // the outbox would come out short.
    if (!recorder.waitWritten(10000))
        return QString();
    *stationId = recorder.stationId();
    // Closes with a wait of 0, because giving the sender time is pointless when nothing answers at
    // its address.
    recorder.close(0);
    return stationIn(dir, away).databasePath;
}

void TestRecordsLineScale::backlogLeavesInBatchesOnceEach_data()
{
    QTest::addColumn<int>("batch");
    // The outbox holds 31 records, so a batch size of 1 makes 31 batches, 7 makes four full ones
    // and one of 3, and 1000 puts them all in one. The outcome must not depend on the size.
    QTest::newRow("one record a batch") << 1;
    QTest::newRow("batches of 7: a run's units across several") << 7;
    QTest::newRow("all in one batch") << 1000;
}

void TestRecordsLineScale::backlogLeavesInBatchesOnceEach()
{
    QFETCH(int, batch);
    LineReader reader(*m_server);
    // The trigger has to be there before the sender starts, or the first units would arrive
    // unnoted.
    noteArrivals(reader);
    QTemporaryDir dir;
    QString stationId;
    const QString path = stationWithBacklog(dir, 30, &stationId);
    QVERIFY(!path.isEmpty());
    // One entry per record: the run and the 30 units, whatever was queued again.
    QCOMPARE(readRows(path, QStringLiteral("SELECT COUNT(*) AS n FROM pending")).first().value("n").toInt(), 31);

    // The sender is built directly instead of through a Recorder, so that the test can choose the
    // batch size. It is given the station's id, which the records on the server are filed under.
    LineSender sender(path, m_server->url(), stationId);
    sender.setBatchRecords(batch);
    sender.setDrainRate(0);
    sender.start();
    QVERIFY(sender.waitDrained(60000));
    QCOMPARE(sender.backlog().waiting, qint64(0));
    // Nothing is left to send, so even a wait of 0 must end in a clean stop. The file is read only
    // after that, when the sender has let go of it.
    QVERIFY(sender.stop(0));
    // The sender's own count was checked above; this reads the file itself, which is what a
    // restart would go by.
    QCOMPARE(readRows(path, QStringLiteral("SELECT COUNT(*) AS n FROM pending")).first().value("n").toInt(), 0);

    // Each unit arrived once, in the order the station queued them (the unit that got a line
    // after its verdict went behind the others), with every line it has.
    QList<int> arrivals;
    for (const QVariantList& row : reader.rows("SELECT unit_id FROM arrivals ORDER BY seq"))
        arrivals << row.first().toInt();
    QList<int> expected;
    // Unit 1 was queued again after its late line and so lost its place at the front: the order is
    // 2 to 30, then 1.
    for (int id = 2; id <= 30; ++id)
        expected << id;
    expected << 1;
    QCOMPARE(arrivals, expected);
    // The comparison runs over both sides' complete rows, so a line that is missing, repeated, out
    // of order or on the wrong unit fails it.
    QCOMPARE(reader.rows("SELECT unit_id, line_no, kind, code, message FROM unit_lines ORDER BY unit_id, line_no"),
             linesOf(path));
    QCOMPARE(reader.rows("SELECT COUNT(*) FROM unit_lines WHERE message = 'late line'").first().first().toInt(), 1);
    QCOMPARE(reader.rows("SELECT downloads, passed, failed FROM runs").first(), (QVariantList{30, 24, 6}));
    // A failed unit carries its first flash error on its row.
    QCOMPARE(reader.rows("SELECT DISTINCT flash_code, stalled FROM units WHERE result = 'failed'"),
             (QList<QVariantList>{{0x1f, false}}));
    // The sums come from the table the triggers keep, not from the units, and must agree with the
    // run's own totals in the check above.
    QCOMPARE(reader.rows("SELECT SUM(passed), SUM(failed) FROM line_hours").first(), (QVariantList{24, 6}));
    verifyCountsMatchUnits(reader);
}

void TestRecordsLineScale::batchFailingHalfWayLeavesNothingAndGoesAgain()
{
    LineReader reader(*m_server);
    QString error;
    QVERIFY2(RecordSchema::migrate(reader.db(), RecordSchema::Dialect::Postgres, &error), qPrintable(error));
    // The server refuses the units' statement while the table says so: the batch's run and lines
    // went in before it, within the same transaction.
    QVERIFY(reader.exec("CREATE TABLE refuse (why TEXT)"));
    // A single row switches the refusal on, whatever its text; deleting it switches it off without
    // touching the trigger.
    QVERIFY(reader.exec("INSERT INTO refuse VALUES ('maintenance')"));
    // Raising an exception makes PostgreSQL abort the transaction, which is what must take back
    // the rows already written in it.
    QVERIFY(reader.exec("CREATE FUNCTION refuse_units() RETURNS trigger AS $$ BEGIN IF EXISTS (SELECT 1 FROM refuse) "
                        "THEN RAISE EXCEPTION 'units refused for maintenance'; END IF; RETURN NEW; END $$ "
                        "LANGUAGE plpgsql"));
    // BEFORE INSERT stops the row before it is stored, so no count trigger that runs after the
    // insert sees it.
    QVERIFY(reader.exec("CREATE TRIGGER refuse BEFORE INSERT ON units FOR EACH ROW EXECUTE FUNCTION refuse_units()"));

    QTemporaryDir dir;
    Recorder recorder;
    QVERIFY(recorder.open(stationIn(dir, m_server->url())));
    recorder.beginRun({});
    download(recorder, 1, 12);
    QVERIFY(recorder.waitWritten(10000));
    // The sender works on its own thread, so the fault is waited for; it may take a moment until
    // the first batch is tried.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.lineStatus().fault != LineConnection::Fault::None, 20000);
    // The server's own words must reach the status, since they are what tells an operator why the
    // line is refusing records.
    QVERIFY2(recorder.lineStatus().error.contains(QStringLiteral("units refused")),
             qPrintable(recorder.lineStatus().error));
    // The 12 units and their run all still wait: an entry may leave the outbox only when the
    // server has committed its record.
    QCOMPARE(recorder.lineStatus().waiting, qint64(13));
    // All or nothing: not the run, not a line, not a count.
    for (const char* table : {"runs", "units", "unit_lines", "line_hours", "line_causes"})
        QCOMPARE(
            reader.rows(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))).first().first().toInt(),
            0);

    QVERIFY(reader.exec("DELETE FROM refuse"));
    // Nothing is restarted or reconnected by the test. The sender has to try again by itself, and
    // the fault must clear once it gets through.
    QVERIFY(recorder.sender()->waitDrained(30000));
    QCOMPARE(recorder.lineStatus().fault, LineConnection::Fault::None);
    // The address does not matter here; stationIn() is called only to learn the path of the
    // records file.
    const QString path = stationIn(dir, QString()).databasePath;
    recorder.close();
    // The plain and the distinct count are both 12, so the attempts that failed left no second
    // copy of a unit.
    QCOMPARE(reader.rows("SELECT COUNT(*), COUNT(DISTINCT id) FROM units").first(), (QVariantList{12, 12}));
    QCOMPARE(reader.rows("SELECT unit_id, line_no, kind, code, message FROM unit_lines ORDER BY unit_id, line_no"),
             linesOf(path));
    verifyCountsMatchUnits(reader);
}

void TestRecordsLineScale::twoStationsDrainAtOnce()
{
    LineReader reader(*m_server);
    noteArrivals(reader);
    QTemporaryDir dirA;
    QTemporaryDir dirB;
    QString idA;
    QString idB;
    // Both files are filled before either sender starts, so the two have full outboxes at the same
    // moment. Their units have the same ids, 1 to 60, and only the station id keeps them apart on
    // the server.
    const QString pathA = stationWithBacklog(dirA, 60, &idA);
    const QString pathB = stationWithBacklog(dirB, 60, &idB);
    QVERIFY(!pathA.isEmpty() && !pathB.isEmpty());

    // Small batches, so the two stations' transactions interleave on the server.
    LineSender a(pathA, m_server->url(), idA);
    LineSender b(pathB, m_server->url(), idB);
    for (LineSender* sender : {&a, &b}) {
        sender->setBatchRecords(7);
        sender->setDrainRate(0);
    }
    // Both are started before either is waited for; waiting in between would let the first finish
    // alone and nothing would interleave.
    a.start();
    b.start();
    QVERIFY(a.waitDrained(60000));
    QVERIFY(b.waitDrained(60000));
    QVERIFY(a.stop(0));
    QVERIFY(b.stop(0));

    // The total and the distinct count must both be 60: a lower distinct count would mean a unit
    // sent twice, a lower total one that was lost.
    const QList<QVariantList> perStation = reader.rows(
        "SELECT station_id, COUNT(*), COUNT(DISTINCT unit_id) FROM arrivals GROUP BY station_id ORDER BY 1");
    // Which station's id sorts first is not known in advance, so the expected rows are put in
    // order with min and max to match the ORDER BY.
    const QList<QVariantList> expected{{std::min(idA, idB), 60, 60}, {std::max(idA, idB), 60, 60}};
    QCOMPARE(perStation, expected);
    // The two stations add to the same count tables at the same time. 60 units with every fifth
    // failing give 48 and 12 for each, and an update lost between the transactions would show as
    // less.
    QCOMPARE(reader.rows("SELECT station_id, SUM(passed), SUM(failed) FROM line_hours GROUP BY 1 ORDER BY 1"),
             (QList<QVariantList>{{std::min(idA, idB), 48, 12}, {std::max(idA, idB), 48, 12}}));
    verifyCountsMatchUnits(reader);
}

void TestRecordsLineScale::verdictSentAgainIsCountedOnce()
{
    LineReader reader(*m_server);
    noteArrivals(reader);
    QTemporaryDir dir;
    QString stationId;
    const QString path = stationWithBacklog(dir, 20, &stationId);
    QVERIFY(!path.isEmpty());
    // Each call makes a new sender, as a restarted station would, so the second drain remembers
    // nothing of the first. With 6 records a batch, the 20 units and their run take four batches.
    const auto drain = [&] {
        LineSender sender(path, m_server->url(), stationId);
        sender.setBatchRecords(6);
        sender.start();
        QVERIFY(sender.waitDrained(60000));
        QVERIFY(sender.stop(0));
    };
    drain();
    // Taken after the first drain as the reference: the second one must not change a single count.
    const QStringList counts = countsOf(reader);

    // The server committed but the station died before it let go of the entries: after the
    // reconnect every record goes again.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("again"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        // Writes the outbox entries by hand into the station's file, while no sender has it open.
        // An entry names only a kind and a row, so the records themselves are read from their
        // tables again when they are sent.
        QVERIFY(query.exec("INSERT INTO pending (kind, row_id, queued) SELECT 'unit', id, '2026-03-14T09:00:00.000Z' "
                           "FROM units ORDER BY id"));
        QVERIFY(query.exec("INSERT INTO pending (kind, row_id, queued) SELECT 'run', id, '2026-03-14T09:00:00.000Z' "
                           "FROM runs"));
        db.close();
    }
    // Comes after the block so that the database handle and the query are gone; Qt warns about a
    // connection that is still in use when it is removed.
    QSqlDatabase::removeDatabase(QStringLiteral("again"));
    drain();

    // Each unit reached the server twice, and counts once.
    QCOMPARE(reader.rows("SELECT COUNT(*), COUNT(DISTINCT unit_id) FROM arrivals").first(), (QVariantList{40, 20}));
    // The arrivals doubled but the rows did not: a repeated unit must land on the row it already
    // has.
    QCOMPARE(reader.rows("SELECT COUNT(*) FROM units").first().first().toInt(), 20);
    QCOMPARE(countsOf(reader), counts);
    // Four of the 20 devices are multiples of 5. Counting each arrival instead of each unit would
    // give 32 and 8.
    QCOMPARE(reader.rows("SELECT SUM(passed), SUM(failed) FROM line_hours").first(), (QVariantList{16, 4}));
    verifyCountsMatchUnits(reader);
}

void TestRecordsLineScale::existingLineDatabaseIsMigratedAndCounted()
{
    // A line database as the previous program left it: three stations, two days, every result,
    // failures with a flash error or a stall in their lines, units known by an ID.
    LineReader reader(*m_server);
    QString error;
    // The last argument stops the migration at version 7, so the rows below go into the older
    // layout and the later steps have something to convert.
    QVERIFY2(RecordSchema::migrate(reader.db(), RecordSchema::Dialect::Postgres, &error, 7), qPrintable(error));
    QCOMPARE(RecordSchema::version(reader.db()), 7);
    // The first CASE branch that matches wins: 451 divides by 41 and by 11 and is lost, not
    // failed. Unit 997 alone gets no result. Starts lie 97 seconds apart, so 1800 units cover 48.5
    // hours. Every fifth unit has an ID, repeating after 300, so units 5 and 305 are both U-5 and
    // count as tries of one device.
    QVERIFY(reader.exec(
        "INSERT INTO units (station_id, file_id, uid, id, run_id, station, product, device_number, "
        "boot_loader_address, "
        "started, finished, elapsed_ms, result, last_progress_state, failure_message, simulated_engine, device_id) "
        "SELECT 'st-' || (n % 3), 'f', 'u' || n, n, 1, 'Station ' || (n % 3), 'P1', n % 16, "
        "CASE WHEN n % 7 = 0 THEN NULL ELSE '3-1.' || (n % 16) END, "
        "to_char(timestamp '2026-03-10 00:00' + n * interval '97 seconds', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), "
        "NULL, 40000 + (n % 30) * 1000, "
        "CASE WHEN n % 41 = 0 THEN 'lost' WHEN n % 23 = 0 THEN 'interrupted' WHEN n % 11 = 0 THEN 'failed' "
        "WHEN n % 997 = 0 THEN NULL ELSE 'passed' END, CASE WHEN n % 4 = 0 THEN 11 END, "
        "CASE WHEN n % 3 = 0 THEN 'Verify failed' ELSE 'USB transfer timed out' END, "
        "CASE WHEN n % 50 = 0 THEN 1 ELSE 0 END, "
        "CASE WHEN n % 5 = 0 THEN 'U-' || (n % 300) END FROM generate_series(1, 1800) n"));
    // A unit without a result gets no line here, because NULL <> 'passed' is not true. Even ids
    // get an error with code 16 to 18, odd ids a stall without a code, so both kinds of cause
    // occur among the failures.
    QVERIFY(reader.exec("INSERT INTO unit_lines (station_id, file_id, unit_id, line_no, kind, code, message) "
                        "SELECT station_id, file_id, id, 1, CASE WHEN id % 2 = 0 THEN 'error' ELSE 'stalled' END, "
                        "CASE WHEN id % 2 = 0 THEN 16 + id % 3 END, 'x' FROM units WHERE result <> 'passed'"));
    // Each unit also gets a line that is no cause of failure, which the conversion has to carry
    // along but not count as one.
    QVERIFY(reader.exec("INSERT INTO unit_lines (station_id, file_id, unit_id, line_no, kind, message) "
                        "SELECT station_id, file_id, id, 2, 'debug', 'y' FROM units"));

    // Kept from before the migration, to show later that the conversion lost no line.
    const int lines = reader.rows("SELECT COUNT(*) FROM unit_lines").first().first().toInt();
    // What the yield views read before, over the units themselves.
    const QDateTime from = QDateTime::fromString(QStringLiteral("2026-03-10T05:17:00Z"), Qt::ISODate);
    const QDateTime to = QDateTime::fromString(QStringLiteral("2026-03-11T14:43:30Z"), Qt::ISODate);
    // A default filter sets no limits, so the first summary covers all units.
    QList<YieldFilter> filters{YieldFilter()};
    filters << YieldFilter{from, to, {}, 0, {}, {}, {}, false};
    filters << YieldFilter{from, to, {}, 0, QStringLiteral("Station 1"), {}, {}, true};
    // Half an hour from 05:17 to 05:47 lies inside a single hour, so the hourly counts cannot
    // answer it and the units themselves have to.
    filters << YieldFilter{from, from.addSecs(1800), {}, 0, {}, {}, {}, false};
    // Whole days in the middle: the day counts, the hours around them, the part hours at the ends.
    filters << YieldFilter{from.addDays(-1), to.addDays(1), {}, 0, {}, {}, {}, false};
    // These summaries must be taken now, while the database is still in the older layout; they are
    // the reference the converted one is held to.
    QList<YieldSummary> before;
    for (const YieldFilter& filter : filters)
        before << YieldQuery::summarize(reader.db(), filter);

    // A station comes with the new program: the database moves on, and its units are counted.
    QTemporaryDir dir;
    {
        Recorder recorder;
        QVERIFY(recorder.open(stationIn(dir, m_server->url())));
        recorder.beginRun({});
        // Three new units, so that the converted database holds rows from both before and after
        // the change.
        download(recorder, 1, 3);
        QVERIFY(recorder.waitWritten(10000));
        // The drain ends only after the sender has migrated the database and sent its records, so
        // the version can be read right after it.
        QVERIFY2(recorder.sender()->waitDrained(30000), qPrintable(recorder.lineStatus().error));
        recorder.close();
    }
    QCOMPARE(RecordSchema::version(reader.db()), RecordSchema::kCurrentVersion);
    // What was there stays in one partition, each line with its unit's start; the new units have
    // their month's.
    QCOMPARE(reader.rows("SELECT DISTINCT tableoid::regclass::text FROM units WHERE station_id LIKE 'st-%'"),
             (QList<QVariantList>{{"units_earlier"}}));
    // Not one of the 1800 older units may be lost or land in another partition.
    QCOMPARE(reader.rows("SELECT COUNT(*) FROM units_earlier").first().first().toInt(), 1800);
    // The first number counts the older lines that still find their unit, the second those that
    // also carry its start. Both must equal the number from before the migration.
    QCOMPARE(reader
                 .rows("SELECT COUNT(*), COUNT(*) FILTER (WHERE l.unit_started = u.started) FROM unit_lines_earlier l "
                       "JOIN units u ON u.station_id = l.station_id AND u.file_id = l.file_id AND u.id = l.unit_id")
                 .first(),
             (QVariantList{lines, lines}));
    // The expected name is built from the unit's own start, so 2026-03 becomes units_2026_03 and
    // the check holds in whatever month the test runs.
    for (const QVariantList& row : reader.rows("SELECT DISTINCT tableoid::regclass::text, 'units_' || "
                                               "replace(substr(started, 1, 7), '-', '_') FROM units WHERE station_id "
                                               "NOT LIKE 'st-%'"))
        QCOMPARE(row.at(0), row.at(1));
    // Two indexes of the older layout must be gone after the migration.
    QCOMPARE(reader
                 .rows("SELECT COUNT(*) FROM pg_indexes WHERE indexname IN ('units_device_number', "
                       "'units_station_started')")
                 .first()
                 .first()
                 .toInt(),
             0);
    // The comparison with empty text is not true for NULL, so unit 997, which has no result, is
    // left out here as it is in the counts.
    QCOMPARE(reader.rows("SELECT SUM(passed + failed + interrupted + lost) FROM line_hours").first().first().toInt(),
             reader.rows("SELECT COUNT(*) FROM units WHERE result <> ''").first().first().toInt());
    verifyCountsMatchUnits(reader);

    // Units removed take their counts with them; what is left counts as the units did before.
    QVERIFY(reader.exec("DELETE FROM units WHERE station_id NOT LIKE 'st-%'"));
    // Checked again because the delete has to be counted down by the triggers; the recount then
    // shows whether they took away exactly what the removed units had added.
    verifyCountsMatchUnits(reader);
    // With the new station's units gone, the same filters must give the same answers as before,
    // now from the converted tables.
    for (qsizetype i = 0; i < filters.size(); ++i) {
        const YieldSummary after = YieldQuery::summarize(reader.db(), filters.at(i));
        const YieldSummary& was = before.at(i);
        QCOMPARE(after.passed, was.passed);
        QCOMPARE(after.failed, was.failed);
        QCOMPARE(after.interrupted, was.interrupted);
        QCOMPARE(after.lost, was.lost);
        QCOMPARE(after.stages, was.stages);
        // Sizes are compared before the elements: a failing QCOMPARE leaves the test at once, so
        // the loop below cannot run past the end of a shorter list.
        QCOMPARE(after.causes.size(), was.causes.size());
        for (qsizetype c = 0; c < after.causes.size(); ++c) {
            QCOMPARE(after.causes.at(c).count, was.causes.at(c).count);
            QCOMPARE(after.causes.at(c).flashCode, was.causes.at(c).flashCode);
            QCOMPARE(after.causes.at(c).message, was.causes.at(c).message);
        }
        QCOMPARE(after.slotCounts.size(), was.slotCounts.size());
        for (qsizetype s = 0; s < after.slotCounts.size(); ++s) {
            QCOMPARE(after.slotCounts.at(s).passed, was.slotCounts.at(s).passed);
            QCOMPARE(after.slotCounts.at(s).failed, was.slotCounts.at(s).failed);
        }
        QCOMPARE(after.histogram, was.histogram);
        QCOMPARE(after.medianMs, was.medianMs);
        QCOMPARE(after.p95Ms, was.p95Ms);
        QCOMPARE(after.hours.size(), was.hours.size());
        QCOMPARE(after.unitsPerHour, was.unitsPerHour);
        QCOMPARE(after.identities, was.identities);
        QCOMPARE(after.identitiesFirstSeen, was.identitiesFirstSeen);
        QCOMPARE(after.firstPassPassed, was.firstPassPassed);
        QCOMPARE(after.finalPassed, was.finalPassed);
        QCOMPARE(after.withoutIdentity, was.withoutIdentity);
        QCOMPARE(after.stations.size(), was.stations.size());
        for (qsizetype s = 0; s < after.stations.size(); ++s) {
            QCOMPARE(after.stations.at(s).stationId, was.stations.at(s).stationId);
            QCOMPARE(after.stations.at(s).passed, was.stations.at(s).passed);
            QCOMPARE(after.stations.at(s).unitsPerHour, was.stations.at(s).unitsPerHour);
        }
        // The newest failures, each with what made it fail.
        QCOMPARE(after.failedUnits.size(), was.failedUnits.size());
        // The lists are compared position by position, so the order of the failures must have
        // survived too, not only which units are in them.
        for (qsizetype f = 0; f < after.failedUnits.size(); ++f) {
            QCOMPARE(after.failedUnits.at(f).id, was.failedUnits.at(f).id);
            QCOMPARE(after.failedUnits.at(f).cause.stage, was.failedUnits.at(f).cause.stage);
            QCOMPARE(after.failedUnits.at(f).cause.flashCode, was.failedUnits.at(f).cause.flashCode);
        }
    }
}

void TestRecordsLineScale::pruneNeedsADate_data()
{
    // None of these may be taken as a command to remove something: nothing given, text that is not
    // a date, and two dates of which neither can be preferred.
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no date") << QStringList{};
    QTest::newRow("not a date") << QStringList{QStringLiteral("last-month")};
    QTest::newRow("two dates") << QStringList{QStringLiteral("2026-03-01"), QStringLiteral("2026-04-01")};
}

void TestRecordsLineScale::pruneNeedsADate()
{
    QFETCH(QStringList, arguments);
    LineReader reader(*m_server);
    QString error;
    QVERIFY2(RecordSchema::migrate(reader.db(), RecordSchema::Dialect::Postgres, &error), qPrintable(error));
    // PostgreSQL refuses a row that no partition takes, so January's has to exist before the unit
    // goes in.
    QVERIFY2(RecordSchema::makeLinePartitions(reader.db(), {QStringLiteral("2026-01")}, &error), qPrintable(error));
    // The unit started before both dates of the third row, so a command that went ahead with
    // either one would remove it.
    QVERIFY(reader.exec("INSERT INTO units (station_id, file_id, id, run_id, device_number, started, result) VALUES "
                        "('s', 'f', 1, 1, 1, '2026-01-01T08:00:00.000Z', 'passed')"));
    QString out;
    QString err;
    const int status = LinePrune::command(
        QStringList{QStringLiteral("tessellwright"), QString::fromLatin1(LinePrune::kOption)} + arguments,
        m_server->url(), QString(), &out, &err);
    // The caller has to be able to tell a refusal from success by the status alone. The reason
    // goes to the error text, and the normal output stays empty.
    QCOMPARE(status, 5);
    QVERIFY(out.isEmpty());
    QVERIFY(!err.isEmpty());
    QCOMPARE(reader.rows("SELECT COUNT(*) FROM units").first().first().toInt(), 1);
}

void TestRecordsLineScale::pruneRemovesWhatStartedBeforeWithItsCounts()
{
    // A station's units over three days across a month's turn, with lines, as stations send them.
    LineReader reader(*m_server);
    QString error;
    QVERIFY2(RecordSchema::migrate(reader.db(), RecordSchema::Dialect::Postgres, &error), qPrintable(error));
    // Rows are inserted directly here, without a sender to make the months they need, so both
    // partitions are made by hand.
    QVERIFY2(
        RecordSchema::makeLinePartitions(reader.db(), {QStringLiteral("2026-02"), QStringLiteral("2026-03")}, &error),
        qPrintable(error));
    QVERIFY(reader.exec("INSERT INTO runs (station_id, file_id, id, started) VALUES ('a', 'f', 1, "
                        "'2026-02-27T00:00:00.000Z'), ('a', 'f', 2, '2026-02-28T01:00:00.000Z')"));
    // The start as SQL text, shared by the lines and the units: unit n starts n quarters of an
    // hour after midnight on 27 February, so 300 units reach 03:00 on 2 March.
    const char* started =
        "to_char(timestamp '2026-02-27 00:00' + n * interval '15 minutes', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";
    // The lines go in before their units, the order a station's batch uses. They carry the same
    // start as their unit, so both fall into the same month's partition.
    QVERIFY(reader.exec(QStringLiteral("INSERT INTO unit_lines (station_id, file_id, unit_id, line_no, kind, code, "
                                       "message, unit_started) SELECT 'a', 'f', n, 1, 'error', 31, 'x', %1 FROM "
                                       "generate_series(1, 300) n")
                            .arg(QLatin1String(started))));
    // Units 1 to 100 belong to run 1 and end early on 28 February; run 2 has the rest, on both
    // sides of the date that is pruned to. Every ninth unit fails, so the failure counts have
    // something to lose.
    QVERIFY(reader.exec(
        QStringLiteral("INSERT INTO units (station_id, file_id, uid, id, run_id, device_number, started, elapsed_ms, "
                       "result) SELECT 'a', 'f', 'u' || n, n, CASE WHEN n <= 100 THEN 1 ELSE 2 END, n % 8, %1, 45000, "
                       "CASE WHEN n % 9 = 0 THEN 'failed' ELSE 'passed' END FROM generate_series(1, 300) n")
            .arg(QLatin1String(started))));
    // The date cuts through a day and an hour on purpose. It is 60.5 hours after the first
    // midnight, or 242 quarters, so unit 242 starts exactly on it and stays: 241 units go and 59
    // are kept.
    const QDateTime before = QDateTime::fromString(QStringLiteral("2026-03-01T12:30:00Z"), Qt::ISODate);
    // Starts are stored as text in one fixed format, so comparing them as text puts them in order
    // of time.
    const int kept =
        reader.rows("SELECT COUNT(*) FROM units WHERE started >= '2026-03-01T12:30:00.000Z'").first().first().toInt();
    YieldFilter after;
    after.from = before;
    // Summarized before the prune over just the part that stays, so the same filter must give the
    // same numbers afterwards.
    const YieldSummary was = YieldQuery::summarize(reader.db(), after);

    QString out;
    QString err;
    QCOMPARE(LinePrune::command({QStringLiteral("tessellwright"), QString::fromLatin1(LinePrune::kOption),
                                 QStringLiteral("2026-03-01T12:30:00Z")},
                                m_server->url(), QString(), &out, &err),
             0);
    QVERIFY2(err.isEmpty(), qPrintable(err));
    // A single arg() fills both places, as each unit has one line: 241 units and 241 lines. Only
    // run 1 goes, since it has no unit left.
    QVERIFY2(out.startsWith(QStringLiteral("Removed %1 units, %1 lines and 1 runs").arg(300 - kept)), qPrintable(out));
    // February went as a whole; March keeps its partition and what started from the date on.
    QCOMPARE(reader
                 .rows("SELECT to_regclass('units_2026_02') IS NULL, to_regclass('unit_lines_2026_02') IS NULL, "
                       "to_regclass('units_2026_03') IS NULL")
                 .first(),
             (QVariantList{true, true, false}));
    QCOMPARE(reader.rows("SELECT COUNT(*), MIN(started) >= '2026-03-01T12:30:00.000Z' FROM units").first(),
             (QVariantList{kept, true}));
    // One line for each unit that stayed: a prune that removed units without their lines would
    // leave more.
    QCOMPARE(reader.rows("SELECT COUNT(*) FROM unit_lines").first().first().toInt(), kept);
    // Run 2 started before the date as well, but it stays because units of it are still there.
    QCOMPARE(reader.rows("SELECT id FROM runs").first().first().toInt(), 2);
    // Nothing counted before the date is left; what is kept counts as before.
    QCOMPARE(reader.rows("SELECT COUNT(*) FROM line_hours WHERE hour < '2026-03-01T12'").first().first().toInt(), 0);
    // The hour from 12:00 is split by the date: the units at 12:00 and 12:15 are gone, those at
    // 12:30 and 12:45 stay, so its count must have been lowered rather than dropped.
    QCOMPARE(reader.rows("SELECT SUM(passed + failed) FROM line_hours").first().first().toInt(), kept);
    const YieldSummary now = YieldQuery::summarize(reader.db(), after);
    QCOMPARE(now.passed, was.passed);
    QCOMPARE(now.failed, was.failed);
    // The histogram comes into it because durations are counted in tables of their own, which the
    // prune has to correct as well.
    QCOMPARE(now.histogram, was.histogram);
    verifyCountsMatchUnits(reader);
}

void TestRecordsLineScale::monthsTurnIntoPartitionsOfTheirOwn()
{
    LineReader reader(*m_server);
    QTemporaryDir dir;
    QString stationId;
    // The units are queued but not sent yet, so their starts can still be changed in the station's
    // file before the server sees them.
    const QString path = stationWithBacklog(dir, 4, &stationId);
    QVERIFY(!path.isEmpty());
    // Two units in January's last second, two in February's first.
    readRows(path, QStringLiteral("UPDATE units SET started = CASE WHEN id <= 2 THEN '2026-01-31T23:59:59.99' || id "
                                  "ELSE '2026-02-01T00:00:00.00' || id END || 'Z'"));

    // The outbox entries name only rows, so the sender reads the changed starts: units 1 and 2 end
    // in 59.991 and 59.992 seconds, units 3 and 4 in 00.003 and 00.004. A few milliseconds decide
    // the month.
    LineSender sender(path, m_server->url(), stationId);
    sender.setDrainRate(0);
    sender.start();
    QVERIFY(sender.waitDrained(60000));
    QVERIFY(sender.stop(0));

    // Each unit and its lines in its own month's tables.
    QCOMPARE(
        reader.rows("SELECT id, tableoid::regclass::text FROM units ORDER BY id"),
        (QList<QVariantList>{{1, "units_2026_01"}, {2, "units_2026_01"}, {3, "units_2026_02"}, {4, "units_2026_02"}}));
    // Unit 1 has two lines because of its late one. DISTINCT folds them into one row only if both
    // went to the same partition.
    QCOMPARE(reader.rows("SELECT DISTINCT unit_id, tableoid::regclass::text FROM unit_lines ORDER BY 1"),
             (QList<QVariantList>{{1, "unit_lines_2026_01"},
                                  {2, "unit_lines_2026_01"},
                                  {3, "unit_lines_2026_02"},
                                  {4, "unit_lines_2026_02"}}));
    // This month's and the next month's were made ahead, before anything needed them.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QDateTime& month : {now, now.addMonths(1)}) {
        const QString table = QStringLiteral("units_") + month.toString(QStringLiteral("yyyy_MM"));
        // to_regclass gives NULL for a table that does not exist instead of an error, so a missing
        // month fails the comparison and not the query.
        QCOMPARE(reader.rows(QStringLiteral("SELECT to_regclass('%1') IS NOT NULL").arg(table)).first().first(),
                 QVariant(true));
    }
    verifyCountsMatchUnits(reader);

    // Two stations asking for a new month at once: the second waits for the first and takes its
    // tables as they are.
    QString error;
    // The transaction is left open on purpose: the month's tables are made but not yet committed,
    // which is the moment a second station could collide with the first.
    QVERIFY(reader.db().transaction());
    QVERIFY2(RecordSchema::makeLinePartitions(reader.db(), {QStringLiteral("2031-05")}, &error), qPrintable(error));
    // Written by the second thread and read only after join(), which is what makes the plain
    // variables enough.
    bool secondMade = false;
    QString secondError;
    std::thread second([&] {
        // A Qt database connection may be used only in the thread that made it, so the second
        // station opens its own, under its own name.
        LineReader other(*m_server, QStringLiteral("second-station"));
        secondMade = RecordSchema::makeLinePartitions(other.db(), {QStringLiteral("2031-05")}, &secondError);
    });
    // Gives the second thread time to reach the point where it has to wait for the open
    // transaction.
    QThread::msleep(300);
    // The commit must come before the join: the second thread waits for this transaction, and
    // joining first would leave the two waiting for each other.
    QVERIFY(reader.db().commit());
    second.join();
    QVERIFY2(secondMade, qPrintable(secondError));

    // Asked again for a month that is there, and for one that is not a month.
    QVERIFY2(RecordSchema::makeLinePartitions(reader.db(), {QStringLiteral("2026-01")}, &error), qPrintable(error));
    // The month becomes part of a table name, so text that is more than a year and a month must be
    // turned down before it gets into a statement.
    QVERIFY(
        !RecordSchema::makeLinePartitions(reader.db(), {QStringLiteral("2026-01'); DROP TABLE units; --")}, &error));
    // The four units are still there, so neither the repeated month nor the refused text changed
    // what was stored.
    QCOMPARE(reader.rows("SELECT COUNT(*) FROM units").first().first().toInt(), 4);
}

QTEST_GUILESS_MAIN(TestRecordsLineScale)
#include "tst_records_line_scale.moc"
