#include "PgServer.h"
#include "RecordTestSupport.h"
#include "records/LineSender.h"
#include "records/RecordSchema.h"
#include "records/RecordStore.h"
#include "records/Recorder.h"
#include "records/ResultStatistics.h"
#include "support/TestSupport.h"
#include "yield/YieldSource.h"

#include <QCoreApplication>
#include <QSqlError>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Devices first..last of one run pass, each with a debug line.
void passDevices(Recorder& recorder, int first, int last)
{
    for (int device = first; device <= last; ++device) {
        recorder.onReport(
            device, *makeReport(1, 4, 0, QStringLiteral("BootROM connected"), QStringLiteral("1-1.%1").arg(device)));
        recorder.onReport(device, *makeReport(2, 10, 0, QStringLiteral("line of %1").arg(device),
                                              QStringLiteral("3-1.%1").arg(device)));
        recorder.onReport(
            device, *makeReport(2, 8, 100, QStringLiteral("Download passed"), QStringLiteral("3-1.%1").arg(device)));
    }
}

} // namespace

class TestRecordsLine : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void serverDownForPartOfARunLosesAndRepeatsNothing();
    void twoStationsShareOneServer();
    void unitTriedAtTwoStationsIsOneUnitOfTheLine();
    void urlGivesTheConnection_data();
    void urlGivesTheConnection();

private:
    std::unique_ptr<PgServer> m_server;
};

void TestRecordsLine::init()
{
    if (QString(QTest::currentTestFunction()).startsWith(QLatin1String("url")))
        return;
    m_server = std::make_unique<PgServer>();
    const QString missing = m_server->findPrograms();
    if (!missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("No PostgreSQL server to test against: ") + missing));
    QVERIFY2(m_server->create(), qPrintable(m_server->error()));
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
}

void TestRecordsLine::cleanup()
{
    m_server.reset();
}

void TestRecordsLine::serverDownForPartOfARunLosesAndRepeatsNothing()
{
    // Every arrival at the server in order, as the server saw it.
    {
        LineReader reader(*m_server);
        QString error;
        QVERIFY2(RecordSchema::migrate(reader.db(), RecordSchema::Dialect::Postgres, &error), qPrintable(error));
        QSqlQuery query(reader.db());
        QVERIFY(query.exec("CREATE TABLE arrivals (seq BIGSERIAL, unit_id BIGINT, result TEXT)"));
        QVERIFY(query.exec("CREATE FUNCTION note_arrival() RETURNS trigger AS $$ BEGIN "
                           "INSERT INTO arrivals (unit_id, result) VALUES (NEW.id, NEW.result); RETURN NEW; END $$ "
                           "LANGUAGE plpgsql"));
        QVERIFY(query.exec("CREATE TRIGGER arrival AFTER INSERT OR UPDATE ON units FOR EACH ROW "
                           "EXECUTE FUNCTION note_arrival()"));
    }

    QTemporaryDir station;
    Recorder recorder;
    QVERIFY(recorder.open(stationIn(station, m_server->url())));
    recorder.beginRun({});
    passDevices(recorder, 1, 20);
    QVERIFY(recorder.waitWritten(10000));
    QVERIFY(recorder.sender()->waitDrained(20000));

    QVERIFY2(m_server->stop(), qPrintable(m_server->error()));
    passDevices(recorder, 21, 50);
    QVERIFY(recorder.waitWritten(10000));
    // The records wait in the station's file, and the status bar can say how many since when.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.lineStatus().waiting >= 30, 10000);
    QVERIFY(recorder.lineStatus().since.isValid());

    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    passDevices(recorder, 51, 70);
    recorder.endRun(RunEnd::Stopped);
    QVERIFY(recorder.waitWritten(10000));
    QVERIFY(recorder.sender()->waitDrained(30000));
    QCOMPARE(recorder.lineStatus().waiting, 0);
    const QString stationId = recorder.stationId();
    recorder.close();

    LineReader reader(*m_server);
    const QList<QVariantList> units = reader.rows("SELECT id, result, device_number FROM units ORDER BY id");
    QCOMPARE(units.size(), 70);
    for (int i = 0; i < units.size(); ++i) {
        QCOMPARE(units.at(i).at(0).toInt(), i + 1);
        QCOMPARE(units.at(i).at(1).toString(), QStringLiteral("passed"));
    }
    QCOMPARE(reader.rows("SELECT COUNT(*) FROM unit_lines").first().first().toInt(), 70);
    const QList<QVariantList> runs = reader.rows("SELECT station_id, ended, downloads, passed FROM runs");
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs.first().at(0).toString(), stationId);
    QCOMPARE(runs.first().at(1).toString(), QStringLiteral("stopped"));
    QCOMPARE(runs.first().at(2).toInt(), 70);
    // Each unit arrived first before any later one did: in the order the station wrote them.
    QList<int> firstArrivals;
    for (const QVariantList& row : reader.rows("SELECT unit_id FROM arrivals ORDER BY seq")) {
        if (!firstArrivals.contains(row.first().toInt()))
            firstArrivals << row.first().toInt();
    }
    QCOMPARE(firstArrivals.size(), 70);
    QVERIFY(std::is_sorted(firstArrivals.begin(), firstArrivals.end()));
}

void TestRecordsLine::twoStationsShareOneServer()
{
    QTemporaryDir stationA;
    QTemporaryDir stationB;
    Recorder a;
    Recorder b;
    QVERIFY(a.open(stationIn(stationA, m_server->url())));
    QVERIFY(b.open(stationIn(stationB, m_server->url())));
    QVERIFY(a.stationId() != b.stationId());
    a.beginRun({});
    b.beginRun({});
    for (int block = 0; block < 10; ++block) {
        passDevices(a, block * 10 + 1, block * 10 + 10);
        passDevices(b, block * 10 + 1, block * 10 + 10);
    }
    a.endRun(RunEnd::Stopped);
    b.endRun(RunEnd::Stopped);
    QVERIFY(a.waitWritten(10000));
    QVERIFY(b.waitWritten(10000));
    QVERIFY(a.sender()->waitDrained(30000));
    QVERIFY(b.sender()->waitDrained(30000));
    a.close();
    b.close();

    LineReader reader(*m_server);
    const QList<QVariantList> perStation =
        reader.rows("SELECT station_id, COUNT(*), MIN(id), MAX(id) FROM units GROUP BY station_id ORDER BY station_id");
    QCOMPARE(perStation.size(), 2);
    for (const QVariantList& station : perStation) {
        QCOMPARE(station.at(1).toInt(), 100);
        QCOMPARE(station.at(2).toInt(), 1);
        QCOMPARE(station.at(3).toInt(), 100);
    }
    QCOMPARE(reader.rows("SELECT COUNT(*) FROM runs").first().first().toInt(), 2);
    QCOMPARE(reader.rows("SELECT COUNT(*) FROM unit_lines").first().first().toInt(), 200);
}

void TestRecordsLine::unitTriedAtTwoStationsIsOneUnitOfTheLine()
{
    // U-1 fails at station A and passes at B; U-2 passes at B on its first try; U-3 passes at A
    // and comes to B again; one download reports no ID.
    QTemporaryDir stationA;
    QTemporaryDir stationB;
    RunInfo run;
    run.deviceIdPattern = QStringLiteral("uid (\\S+)");
    run.sha256 = QString(64, u'c');
    const auto download = [](Recorder& recorder, int device, const QString& id, bool passes) {
        const QString rom = QStringLiteral("1-1.%1").arg(device);
        const QString loader = QStringLiteral("3-1.%1").arg(device);
        recorder.onReport(device, *makeReport(1, 4, 0, QStringLiteral("BootROM connected"), rom));
        if (!id.isEmpty())
            recorder.onReport(device, *makeReport(2, 10, 0, QStringLiteral("uid ") + id, loader));
        recorder.onReport(device, passes ? *makeReport(2, 8, 100, QStringLiteral("Download passed"), loader)
                                         : *makeReport(2, 6, 40, QStringLiteral("USB transfer timed out"), loader));
    };
    const auto send = [](Recorder& recorder) {
        recorder.endRun(RunEnd::Stopped);
        QVERIFY(recorder.waitWritten(10000));
        QVERIFY(recorder.sender()->waitDrained(30000));
        recorder.close();
    };
    {
        Recorder a;
        QVERIFY(a.open(stationIn(stationA, m_server->url())));
        run.station = QStringLiteral("Station A");
        a.beginRun(run);
        download(a, 1, QStringLiteral("U-1"), false);
        download(a, 2, QString(), true);
        download(a, 3, QStringLiteral("U-3"), true);
        send(a);
    }
    {
        Recorder b;
        QVERIFY(b.open(stationIn(stationB, m_server->url())));
        run.station = QStringLiteral("Station B");
        b.beginRun(run);
        QTRY_VERIFY(b.sender() != nullptr);
        download(b, 1, QStringLiteral("U-1"), true);
        download(b, 2, QStringLiteral("U-2"), true);
        download(b, 3, QStringLiteral("U-3"), true);
        // Programmed at another station with this package: the line says where.
        QList<UnitTracker::Note> notes;
        QTRY_VERIFY((notes += b.takeNotes(), !notes.isEmpty()));
        QCOMPARE(notes.size(), 1);
        QCOMPARE(notes.first().deviceNumber, 3);
        QVERIFY2(notes.first().text.startsWith(QStringLiteral("already programmed at Station A, ")),
                 qPrintable(notes.first().text));
        send(b);
    }

    // Each station counted U-1 once in its own file; the line counts its tries across them.
    LineReader reader(*m_server);
    const QList<QVariantList> tries =
        reader.rows("SELECT device_id, attempt, result FROM units WHERE device_id IS NOT NULL "
                    "ORDER BY device_id, started");
    const QList<QVariantList> expected{
        {QStringLiteral("U-1"), 1, QStringLiteral("failed")}, {QStringLiteral("U-1"), 2, QStringLiteral("passed")},
        {QStringLiteral("U-2"), 1, QStringLiteral("passed")}, {QStringLiteral("U-3"), 1, QStringLiteral("passed")},
        {QStringLiteral("U-3"), 2, QStringLiteral("passed")},
    };
    QCOMPARE(tries, expected);

    const YieldSourceOptions options{stationIn(stationB, m_server->url()).databasePath, m_server->url(), {}};
    QString error;
    const YieldSummary line = YieldSource::read(options, YieldFilter(), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(line.units(), 6);
    QCOMPARE(line.identities, 3);
    QCOMPARE(line.identitiesFirstSeen, 3);
    // U-1 failed its first try, so only U-2 and U-3 passed at once; all passed in the end.
    QCOMPARE(line.firstPassPassed, 2);
    QCOMPARE(line.finalPassed, 3);
    QCOMPARE(line.withoutIdentity, 1);
}

void TestRecordsLine::urlGivesTheConnection_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("database");
    QTest::newRow("full") << "postgresql://tessellwright@dbhost:5432/line3" << true << "dbhost" << 5432
                          << "tessellwright"
                          << "line3";
    QTest::newRow("default port") << "postgres://op@10.0.0.5/line" << true << "10.0.0.5" << 5432 << "op"
                                  << "line";
    QTest::newRow("socket folder") << "postgresql://u@localhost:5439/db?host=/run/pg" << true << "/run/pg" << 5439
                                   << "u"
                                   << "db";
    QTest::newRow("password refused") << "postgresql://u:secret@dbhost/db" << false << "" << 0 << ""
                                      << "";
    QTest::newRow("other scheme") << "mysql://u@dbhost/db" << false << "" << 0 << ""
                                  << "";
}

void TestRecordsLine::urlGivesTheConnection()
{
    QFETCH(QString, url);
    QFETCH(bool, valid);
    LineSender::Target target;
    QString error;
    QCOMPARE(LineSender::parseUrl(url, &target, &error), valid);
    if (!valid) {
        QVERIFY(!error.isEmpty());
        return;
    }
    QTEST(target.host, "host");
    QTEST(target.port, "port");
    QTEST(target.user, "user");
    QTEST(target.database, "database");
}

QTEST_GUILESS_MAIN(TestRecordsLine)
#include "tst_records_line.moc"
