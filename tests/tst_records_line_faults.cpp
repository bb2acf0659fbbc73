// The line database under faults, against a real PostgreSQL server started by the test: a server
// that stops answering (a TCP front that stops forwarding), a table its administrator locked, a
// login the server refuses, and records files restored from a backup or copied with a station
// folder, whose ids repeat what the server already has.
#include "PgServer.h"
#include "RecordTestSupport.h"
#include "StallingProxy.h"
#include "core/OperatorMessages.h"
#include "records/LineSender.h"
#include "records/RecordSchema.h"
#include "records/RecordSettings.h"
#include "records/RecordStore.h"
#include "records/Recorder.h"
#include "records/ResultStatistics.h"
#include "support/TestSupport.h"
#include "yield/YieldQuery.h"
#include "yield/YieldSource.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QSqlError>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// The time-outs give a stalled statement this long before the station cuts it, and the close
// this long in all; a little more for a loaded machine.
constexpr int kCloseBoundMs = LineSender::kLongestStopMs + 500;

// Two calls with the same folder name the same records file, so a test reopens a station just by
// passing its folder again. An empty url stands for a station without a line database.
Recorder::Options stationIn(const QString& folder, const QString& url, const QString& passwordFile = QString())
{
    // The options are filled by position: records file, statistics file, server address, password
    // file. The two paths are both plain strings, so the compiler would not notice them swapped.
    return {folder + QLatin1Char('/') + QString::fromLatin1(RecordStore::kFileName),
            folder + QLatin1Char('/') + QString::fromLatin1(ResultStatistics::kFileName), url, passwordFile};
}

// Devices first..last of one run pass, each with a debug line naming it.
void passDevices(Recorder& recorder, int first, int last)
{
    for (int device = first; device <= last; ++device) {
        // The three reports make one unit, and the tests count on the middle one alone becoming a
        // stored line: 12 devices must end as 12 units and 12 rows in unit_lines.
        recorder.onReport(
            device, *makeReport(1, 4, 0, QStringLiteral("BootROM connected"), QStringLiteral("1-1.%1").arg(device)));
        // The message carries the device number, so a query can tell whether a line hangs on its
        // own unit by comparing it with 'line of ' || device_number.
        recorder.onReport(device, *makeReport(2, 10, 0, QStringLiteral("line of %1").arg(device),
                                              QStringLiteral("3-1.%1").arg(device)));
        recorder.onReport(
            device, *makeReport(2, 8, 100, QStringLiteral("Download passed"), QStringLiteral("3-1.%1").arg(device)));
    }
}

// Copies a closed station's records file, as the guide's backup does.
bool copyRecords(const QString& fromFolder, const QString& toFolder)
{
    const QString name = QString::fromLatin1(RecordStore::kFileName);
    // The old files must go first: QFile::copy refuses to replace an existing file, and SQLite
    // would take a leftover -wal for the journal of the copied database.
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(toFolder + QLatin1Char('/') + name + suffix);
    // Only the main file is copied, so the station must be closed before. While it is open, its
    // newest records may still be in the -wal file alone.
    return QFile::copy(fromFolder + QLatin1Char('/') + name, toFolder + QLatin1Char('/') + name);
}

} // namespace

class TestRecordsLineFaults : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void stationLetsGoOfAServerThatDoesNotAnswer_data();
    void stationLetsGoOfAServerThatDoesNotAnswer();
    void refusedLoginIsTheReason_data();
    void refusedLoginIsTheReason();
    void copiedRecordsFileNeverOverwritesTheServer_data();
    void copiedRecordsFileNeverOverwritesTheServer();
    void yieldReadsGiveUpOnAStalledServer();
    void noLineDatabaseKeepsNoOutbox();
    void passwordFileIsReadAsLibpqReadsIt_data();
    void passwordFileIsReadAsLibpqReadsIt();

private:
    // Stays null in the tests that init() lets through without a server, so those must not touch
    // it.
    std::unique_ptr<PgServer> m_server;
};

void TestRecordsLineFaults::init()
{
    const QString test = QTest::currentTestFunction();
    // These tests work on local files alone, so they also run on a machine without PostgreSQL.
    if (test == QLatin1String("noLineDatabaseKeepsNoOutbox") || test.startsWith(QLatin1String("passwordFile")))
        return;
    // A server of its own for each data row: the role, login rules, lock and tables one row leaves
    // behind cannot change the next.
    m_server = std::make_unique<PgServer>();
    const QString missing = m_server->findPrograms();
    // findPrograms() returns what is missing as text, and empty text means the programs were
    // found. A machine without them skips the test instead of failing it.
    if (!missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("No PostgreSQL server to test against: ") + missing));
    QVERIFY2(m_server->create(), qPrintable(m_server->error()));
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
}

void TestRecordsLineFaults::cleanup()
{
    m_server.reset();
}

void TestRecordsLineFaults::stationLetsGoOfAServerThatDoesNotAnswer_data()
{
    QTest::addColumn<bool>("stall");
    QTest::newRow("server stops answering") << true;
    QTest::newRow("units table locked by its administrator") << false;
}

void TestRecordsLineFaults::stationLetsGoOfAServerThatDoesNotAnswer()
{
    QFETCH(bool, stall);
    // The proxy listens on TCP and forwards to the server's socket, so the station's traffic can
    // be stopped while the server itself stays healthy for the other connections.
    StallingProxy proxy(m_server->socketPath());
    const int port = proxy.open();
    QVERIFY(port != 0);
    const QString url = QStringLiteral("postgresql://tessellwright@127.0.0.1:%1/postgres").arg(port);

    QTemporaryDir station;
    // Held by pointer so that it can be destroyed in the middle of the test, before a second
    // recorder opens the same file.
    auto recorder = std::make_unique<Recorder>();
    QVERIFY(recorder->open(stationIn(station.path(), url)));
    recorder->beginRun({});
    passDevices(*recorder, 1, 5);
    QVERIFY(recorder->waitWritten(10000));
    // The outbox has to be empty before the fault begins; the waiting counts below are exact only
    // because nothing from devices 1 to 5 is left in it.
    QVERIFY(recorder->sender()->waitDrained(20000));

    // This connection goes straight to the server, not through the proxy, and has a name of its
    // own because another reader is opened further down while it still exists.
    LineReader admin(*m_server, QStringLiteral("admin"));
    if (stall) {
        proxy.stall();
    } else {
        QVERIFY(admin.db().transaction());
        // This lock mode conflicts with every other one, so the sender's statement on units waits
        // instead of failing. It holds until the transaction ends, which is why the rollback comes
        // only after the close was timed.
        QVERIFY(admin.exec(QStringLiteral("LOCK TABLE units IN ACCESS EXCLUSIVE MODE")));
    }
    // Five new units and their run, which changes with them, make the 6 waiting records expected
    // next. Devices 11 and 12 later bring it to 8, as the run still has only one entry.
    passDevices(*recorder, 6, 10);
    QVERIFY(recorder->waitWritten(10000));
    // The count keeps up while the sender waits on the server, and the reason follows.
    QTRY_COMPARE_WITH_TIMEOUT(recorder->lineStatus().waiting, qint64(6), 5000);
    // Both rows must end in the same fault: to the station, a silent server and a locked table are
    // each a statement that got no answer in time.
    QTRY_COMPARE_WITH_TIMEOUT(recorder->lineStatus().fault, LineConnection::Fault::Busy, 20000);
    const QString text = RecordSettings::lineStatusText(recorder->lineStatus(), QDateTime::currentDateTime());
    QVERIFY2(text.contains(LineConnection::faultText(LineConnection::Fault::Busy)), qPrintable(text));
    // Recording must go on while the sender is in trouble: the two units are written to the local
    // file and only their sending waits.
    passDevices(*recorder, 11, 12);
    QVERIFY(recorder->waitWritten(10000));
    QTRY_COMPARE_WITH_TIMEOUT(recorder->lineStatus().waiting, qint64(8), 5000);

    // Closing waits 2 s at most, whatever the server does; the outbox keeps the rest.
    QElapsedTimer closing;
    closing.start();
    recorder->close();
    QVERIFY2(closing.elapsed() < kCloseBoundMs, qPrintable(QString::number(closing.elapsed())));
    recorder.reset();

    // Without the rollback the next sender would wait on the same lock and never drain. The stall
    // row opened no transaction, so it has nothing to roll back.
    if (!stall)
        QVERIFY(admin.db().rollback());
    // Nothing lost: the next start sends what waited.
    Recorder again;
    // The same folder brings back the same outbox, but the address is now the server's own, past
    // the proxy that may still be stalled.
    QVERIFY(again.open(stationIn(station.path(), m_server->url())));
    QVERIFY(again.sender()->waitDrained(30000));
    again.close();
    LineReader reader(*m_server);
    QCOMPARE(reader.rows(QStringLiteral("SELECT COUNT(*) FROM units WHERE result = 'passed'")).first().first().toInt(),
             12);
    // Counting lines as well as units shows that a batch cut off and sent again neither lost a
    // line nor stored one twice.
    QCOMPARE(reader.rows(QStringLiteral("SELECT COUNT(*) FROM unit_lines")).first().first().toInt(), 12);
}

void TestRecordsLineFaults::refusedLoginIsTheReason_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("passwordFileLine");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("fault");
    // Faults pass through the table as plain int and are compared as int in the test.
    const int authentication = static_cast<int>(LineConnection::Fault::Authentication);
    // A null file line means that no password file is written, so the mode beside it is not used.
    QTest::newRow("no password anywhere") << "operator1" << QString() << 0 << authentication;
    QTest::newRow("wrong password") << "operator1"
                                    << "*:*:*:operator1:not-it" << 0640 << authentication;
    // The password is right here, yet the login must still fail: a file that others can read
    // (0644) is not used. The next row has the same password with 0640 and gets in.
    QTest::newRow("file open to every user") << "operator1"
                                             << "*:*:*:operator1:pw-Secret-1" << 0644 << authentication;
    QTest::newRow("station's file for the group")
        << "operator1"
        << "localhost:*:postgres:operator1:pw-Secret-1" << 0640 << static_cast<int>(LineConnection::Fault::None);
    // A correct password in the address is refused as a settings fault, not tried at the server.
    QTest::newRow("password in the address")
        << "operator1:pw-Secret-1" << QString() << 0 << static_cast<int>(LineConnection::Fault::Settings);
}

void TestRecordsLineFaults::refusedLoginIsTheReason()
{
    QFETCH(QString, user);
    QFETCH(QString, passwordFileLine);
    QFETCH(int, mode);
    QFETCH(int, fault);
    {
        LineReader admin(*m_server);
        QString error;
        // The administrator makes the tables because operator1 gets no right to create any. It
        // comes before the grants, since GRANT ON ALL TABLES covers only the tables that exist at
        // that moment.
        QVERIFY2(RecordSchema::migrate(admin.db(), RecordSchema::Dialect::Postgres, &error), qPrintable(error));
        QVERIFY(admin.exec(QStringLiteral("CREATE ROLE operator1 LOGIN PASSWORD 'pw-Secret-1'")));
        QVERIFY(admin.exec(QStringLiteral("GRANT ALL ON ALL TABLES IN SCHEMA public TO operator1")));
        // The grant on tables does not reach functions, so this one is granted by name.
        QVERIFY(admin.exec(QStringLiteral("GRANT EXECUTE ON FUNCTION line_partition(text) TO operator1")));
    }
    // PostgreSQL uses the first login rule that matches, so this one must stand ahead of any rule
    // that lets local users in without a password. It names operator1 only; the administrator's
    // logins stay as they were.
    QVERIFY2(m_server->authenticateFirst({QStringLiteral("local all operator1 scram-sha-256")}),
             qPrintable(m_server->error()));
    // The server reads its rules again on its own time.
    const auto passwordAsked = [&] {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("probe"));
        db.setHostName(m_server->socketFolder());
        db.setPort(m_server->port());
        db.setUserName(QStringLiteral("operator1"));
        db.setDatabaseName(QStringLiteral("postgres"));
        // Points libpq at a file that does not exist, so the probe has no password from a file to
        // offer. Its open() then fails once the new rule is in force.
        db.setConnectOptions(QStringLiteral("passfile=/nonexistent/pgpass"));
        const bool asked = !db.open();
        db.close();
        // The handle must let go of the connection before removeDatabase(), and the name must be
        // free again because the probe is repeated until it reports true.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("probe"));
        return asked;
    };
    QTRY_VERIFY_WITH_TIMEOUT(passwordAsked(), 10000);
    // Not the operator's own password file either.
    qputenv("PGPASSFILE", "/nonexistent/pgpass");
    // libpq takes a password from this variable too, which would let the row without a password
    // log in on a developer's machine.
    qunsetenv("PGPASSWORD");

    QTemporaryDir station;
    QString passwordFile;
    if (!passwordFileLine.isEmpty()) {
        passwordFile = station.filePath(QStringLiteral("line.pgpass"));
        QFile file(passwordFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(passwordFileLine.toUtf8() + "\n");
        file.close();
        // The mode is set explicitly because the one a new file gets depends on the umask, and the
        // rows differ in exactly this.
        QVERIFY(::chmod(QFile::encodeName(passwordFile).constData(), static_cast<mode_t>(mode)) == 0);
    }
    // The host parameter overrides localhost, so the connection uses the server's socket, where
    // the "local" rule applies. The password file line for localhost must still match it.
    const QString url = QStringLiteral("postgresql://%1@localhost:%2/postgres?host=%3")
                            .arg(user)
                            .arg(m_server->port())
                            .arg(m_server->socketFolder());
    Recorder recorder;
    // Opening succeeds in every row, even with an address the sender refuses: a station must
    // record whether or not its line database can be reached.
    QVERIFY(recorder.open(stationIn(station.path(), url, passwordFile)));
    recorder.beginRun({});
    passDevices(recorder, 1, 2);
    QVERIFY(recorder.waitWritten(10000));
    if (fault == static_cast<int>(LineConnection::Fault::None)) {
        QVERIFY(recorder.sender()->waitDrained(20000));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(static_cast<int>(recorder.lineStatus().fault), fault, 10000);
        // A refused login must not cost records: they stay in the outbox until a login works.
        QVERIFY(recorder.lineStatus().waiting > 0);
    }
    // Whatever the operator or the log is told, the password is never in it.
    const Recorder::LineStatus status = recorder.lineStatus();
    // Joins the operator's text, the log text for the change from no fault to this one, and the
    // raw error, so one search covers the three places a password could slip into.
    const QString told = RecordSettings::lineStatusText(status, QDateTime::currentDateTime()) +
                         RecordSettings::lineFaultLogText({}, status) + status.error;
    QVERIFY2(!told.contains(QStringLiteral("pw-Secret-1")), qPrintable(told));
    if (fault != static_cast<int>(LineConnection::Fault::None))
        QVERIFY2(told.contains(LineConnection::faultText(status.fault)), qPrintable(told));
    recorder.close();
    qunsetenv("PGPASSFILE");
}

void TestRecordsLineFaults::copiedRecordsFileNeverOverwritesTheServer_data()
{
    // Restored, the copy replaces the file that went on after the backup. Cloned, it starts in a
    // new folder while the original stays. The server must come out the same in both.
    QTest::addColumn<bool>("sameFolder");
    QTest::newRow("backup restored") << true;
    QTest::newRow("station folder copied") << false;
}

void TestRecordsLineFaults::copiedRecordsFileNeverOverwritesTheServer()
{
    QFETCH(bool, sameFolder);
    QTemporaryDir original;
    QTemporaryDir backup;
    QTemporaryDir clone;
    const QString url = m_server->url();
    const auto session = [&](const QString& folder, int first, int last) {
        Recorder recorder;
        QVERIFY(recorder.open(stationIn(folder, url)));
        recorder.beginRun({});
        passDevices(recorder, first, last);
        // The run is ended and drained before the close, so a file copied afterwards has an empty
        // outbox and sends nothing old by itself.
        recorder.endRun(RunEnd::Stopped);
        QVERIFY(recorder.waitWritten(10000));
        QVERIFY(recorder.sender()->waitDrained(30000));
        recorder.close();
    };
    session(original.path(), 1, 5);
    QVERIFY(copyRecords(original.path(), backup.path()));
    // The backup was taken at unit 5 of run 1, so it knows nothing of units 6 to 10 and run 2,
    // which only the server and the original file hold. Those are the ids a copy will give out
    // again.
    session(original.path(), 6, 10);

    LineReader reader(*m_server);
    const QString unitsSql =
        QStringLiteral("SELECT station_id, file_id, id, uid, run_id, device_number, started, result FROM units "
                       "ORDER BY file_id, id");
    const QList<QVariantList> before = reader.rows(unitsSql);
    QCOMPARE(before.size(), 10);
    const QList<QVariantList> runsBefore =
        reader.rows(QStringLiteral("SELECT file_id, id, uid, downloads FROM runs ORDER BY file_id, id"));

    // The copy makes the same ids again: units 6 to 8 of run 2, other devices.
    const QString copyFolder = sameFolder ? original.path() : clone.path();
    QVERIFY(copyRecords(backup.path(), copyFolder));
    // Device numbers above 100 tell the copy's units apart from the server's, whose ids 6 to 8
    // they share.
    session(copyFolder, 101, 103);

    // Every unit the server had is as it was, with its own lines; the copy's units are kept
    // beside them, under a new file identity, with theirs.
    const QList<QVariantList> after = reader.rows(unitsSql);
    // The 10 units from before plus the copy's 3. If a repeated id had replaced a row, the total
    // would be lower.
    QCOMPARE(after.size(), 13);
    for (const QVariantList& unit : before)
        QVERIFY2(after.contains(unit), qPrintable(unit.at(2).toString()));
    const QList<QVariantList> added =
        reader.rows(QStringLiteral("SELECT u.id, u.device_number, l.message FROM units u JOIN unit_lines l ON "
                                   "l.station_id = u.station_id AND l.file_id = u.file_id AND l.unit_id = u.id "
                                   "WHERE u.device_number > 100 ORDER BY u.id"));
    QCOMPARE(added.size(), 3);
    for (int i = 0; i < 3; ++i) {
        // The ids go on from the backup's last unit, 5, so devices 101, 102 and 103 must have
        // become units 6, 7 and 8.
        QCOMPARE(added.at(i).at(0).toInt(), 6 + i);
        QCOMPARE(added.at(i).at(2).toString(), QStringLiteral("line of %1").arg(101 + i));
    }
    // Each unit has exactly its own line.
    QCOMPARE(reader
                 .rows(QStringLiteral("SELECT COUNT(*) FROM unit_lines l JOIN units u ON l.station_id = u.station_id "
                                      "AND l.file_id = u.file_id AND l.unit_id = u.id AND "
                                      "l.message = 'line of ' || u.device_number"))
                 .first()
                 .first()
                 .toInt(),
             13);
    // The joined count above shows 13 lines on the right units; this one shows that there are no
    // others, such as a line left without a unit.
    QCOMPARE(reader.rows(QStringLiteral("SELECT COUNT(*) FROM unit_lines")).first().first().toInt(), 13);
    // A unit's record, as the Yield pane shows it, holds its own line, not the one of the unit
    // another file of the station gave the same id.
    for (const QVariantList& unit : reader.rows(QStringLiteral("SELECT station_id, id, file_id, device_number "
                                                               "FROM units"))) {
        // Station and id are not enough here: units 6, 7 and 8 exist twice for this station, so
        // the file id has to choose between them.
        const YieldUnitDetail detail =
            YieldQuery::unitDetail(reader.db(), unit.at(0).toString(), unit.at(1).toLongLong(), unit.at(2).toString());
        QVERIFY(detail.found);
        QCOMPARE(detail.unit.slot, unit.at(3).toInt());
        QCOMPARE(detail.lines.size(), 1);
        QCOMPARE(detail.lines.first().message, QStringLiteral("line of %1").arg(unit.at(3).toInt()));
    }
    const QList<QVariantList> runsAfter =
        reader.rows(QStringLiteral("SELECT file_id, id, uid, downloads FROM runs ORDER BY file_id, id"));
    for (const QVariantList& run : runsBefore)
        QVERIFY(runsAfter.contains(run));
    // Only the copy's new run is added. Run 1, which the backup also holds, must not come a second
    // time under the new file identity.
    QCOMPARE(runsAfter.size(), runsBefore.size() + 1);
    // The copy keeps the station's identity and changes only the file's, so the yield views still
    // show one station.
    QCOMPARE(reader.rows(QStringLiteral("SELECT COUNT(DISTINCT station_id) FROM units")).first().first().toInt(), 1);
}

void TestRecordsLineFaults::yieldReadsGiveUpOnAStalledServer()
{
    StallingProxy proxy(m_server->socketPath());
    const int port = proxy.open();
    QVERIFY(port != 0);
    QTemporaryDir station;
    QString stationId;
    {
        // A line database with one failed unit to ask about.
        Recorder recorder;
        // The records go straight to the server; only the reads under test pass through the proxy.
        QVERIFY(recorder.open(stationIn(station.path(), m_server->url())));
        stationId = recorder.stationId();
        recorder.beginRun({});
        recorder.onReport(1, *makeReport(1, 4, 0, QStringLiteral("BootROM connected"), QStringLiteral("1-1.1")));
        recorder.onReport(1, *makeReport(2, 6, 0, QStringLiteral("Download failed"), QStringLiteral("3-1.1")));
        recorder.endRun(RunEnd::Stopped);
        QVERIFY(recorder.waitWritten(10000));
        QVERIFY(recorder.sender()->waitDrained(20000));
        recorder.close();
    }
    const YieldSourceOptions options{station.filePath(QString::fromLatin1(RecordStore::kFileName)),
                                     QStringLiteral("postgresql://tessellwright@127.0.0.1:%1/postgres").arg(port),
                                     {}};
    const YieldFilter all;
    const QString noAnswer =
        OperatorMessages::text(MessageId::LineNoAnswer, {QString::number(YieldSource::readLimitMs() / 1000)});
    QString error;
    // A read that works before the stall proves the path through the proxy, so a later failure can
    // only come from the stall.
    const int units = YieldSource::read(options, all, &error).units();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(units, 1);

    // The pane's reader keeps its connection between reads, and answers on its own thread.
    auto* refresher = new YieldRefresher(options);
    QSignalSpy details(refresher, &YieldRefresher::detailReady);
    refresher->requestDetail(all, stationId, 1);
    QTRY_COMPARE_WITH_TIMEOUT(details.size(), 1, 10000);
    // Taking the answer out of the spy empties it, so the next wait for a size of 1 waits for the
    // next answer.
    QVERIFY(details.takeFirst().at(0).value<YieldUnitDetail>().found);

    proxy.stall();
    // A report's read gives up, with a message that says why.
    QElapsedTimer reading;
    reading.start();
    YieldSource::read(options, all, &error);
    QVERIFY(reading.elapsed() < YieldSource::readLimitMs() + 3000);
    QCOMPARE(error, noAnswer);

    // Asking never waits; the open connection's read is cut at its time-out.
    QElapsedTimer asking;
    asking.start();
    refresher->requestDetail(all, stationId, 1);
    QVERIFY(asking.elapsed() < 500);
    // The answer still arrives through the same signal after a time-out, with found false and the
    // reason as its second argument, so a pane is not left waiting.
    QTRY_COMPARE_WITH_TIMEOUT(details.size(), 1, YieldSource::readLimitMs() + 5000);
    QVERIFY(!details.first().at(0).value<YieldUnitDetail>().found);
    QCOMPARE(details.first().at(1).toString(), noAnswer);

    // Going away with a read under way lets go of the server at once.
    refresher->requestDetail(all, stationId, 1);
    QElapsedTimer closing;
    closing.start();
    // The destructor is what is timed: it has to cut the read under way rather than sit out the
    // read limit.
    delete refresher;
    QVERIFY2(closing.elapsed() < kCloseBoundMs, qPrintable(QString::number(closing.elapsed())));
}

void TestRecordsLineFaults::noLineDatabaseKeepsNoOutbox()
{
    QTemporaryDir station;
    Recorder recorder;
    QVERIFY(recorder.open(stationIn(station.path(), QString())));
    recorder.beginRun({});
    passDevices(recorder, 1, 3);
    recorder.endRun(RunEnd::Stopped);
    QVERIFY(recorder.waitWritten(10000));
    recorder.close();
    const QString file = station.filePath(QString::fromLatin1(RecordStore::kFileName));
    QCOMPARE(readRows(file, QStringLiteral("SELECT COUNT(*) AS n FROM units")).first().value("n").toInt(), 3);
    // With nobody to send them to, queued entries would only pile up in the file.
    QCOMPARE(readRows(file, QStringLiteral("SELECT COUNT(*) AS n FROM pending")).first().value("n").toInt(), 0);
}

void TestRecordsLineFaults::passwordFileIsReadAsLibpqReadsIt_data()
{
    // A null password in this table means that no line of the file may match.
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("lines");
    QTest::addColumn<QString>("password");
    const QString line3 = QStringLiteral("postgresql://tessellwright@dbhost:5432/line3");
    QTest::newRow("exact line") << line3 << "dbhost:5432:line3:tessellwright:pw1"
                                << "pw1";
    // The comment line and the line for another host are passed over, the third matches through
    // its wildcards, and the fourth, which would match too, must not be reached.
    QTest::newRow("first matching line wins")
        << line3 << "# the line's server\nother:5432:line3:tessellwright:pw-no\n*:*:line3:*:pw2\n*:*:*:*:pw-no"
        << "pw2";
    // The host parameter replaces x, and a folder as host is looked up as localhost, so the line
    // naming localhost matches.
    QTest::newRow("socket folder counts as localhost") << "postgresql://op@x:5439/db?host=/run/pg"
                                                       << "localhost:5439:db:op:pw3"
                                                       << "pw3";
    // With the C++ escapes undone the file holds a\:b\\c. A backslash makes the next character
    // plain, so the colon does not end the field and the password is a:b\c.
    QTest::newRow("escaped colon and backslash in the password")
        << line3 << "dbhost:5432:line3:tessellwright:a\\:b\\\\c"
        << "a:b\\c";
    // Only the port differs, 5433 against 5432, and that alone must rule the line out.
    QTest::newRow("no line for this server") << line3 << "dbhost:5433:line3:tessellwright:pw-no" << QString();
    QTest::newRow("short line") << line3 << "dbhost:5432:line3" << QString();
}

void TestRecordsLineFaults::passwordFileIsReadAsLibpqReadsIt()
{
    QFETCH(QString, url);
    QFETCH(QString, lines);
    QFETCH(QString, password);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("line.pgpass"));
    writeFile(path, lines.toUtf8() + "\n");
    // Group-readable, as a station's file may be; a mode open to all users would be refused before
    // its lines mattered.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
    LineConnection::Target target;
    QString error;
    QVERIFY2(LineConnection::parseUrl(url, &target, &error), qPrintable(error));
    QString found;
    QCOMPARE(LineConnection::passwordFor(path, target, &found, &error), !password.isNull());
    QCOMPARE(found, password.isNull() ? QString() : password);
    // The error has to name the file so that it can be found, but must not quote the password from
    // a line that did not match.
    if (password.isNull())
        QVERIFY2(error.contains(path) && !error.contains(QStringLiteral("pw-no")), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestRecordsLineFaults)
#include "tst_records_line_faults.moc"
