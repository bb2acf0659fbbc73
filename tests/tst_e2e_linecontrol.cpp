// Line control from outside: the real program as an unattended service, driven by clients that
// know nothing of it, a PLC's Modbus TCP client (pymodbus) and an MES's HTTP client (curl), both
// started by the test. What they read must agree with the unit records the station keeps.

#include "support/StationCopy.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

namespace {

// Slot 1 passes, slot 2 fails (a burning-flash error, then its download times out).
const char kTwoSlots[] = R"(0  | 1 | 4  | 0          | -9 | 1-1.1 | BootROM connected
10 | 2 | 4  | 0          | -9 | 3-1.1 | BootLoader connected
10 | 2 | 5  | 40         | -9 | 3-1.1 | Downloading SYS0
10 | 2 | 8  | 100        | -9 | 3-1.1 | Download passed
10 | 1 | 4  | 0          | -8 | 1-1.2 | BootROM connected
10 | 2 | 4  | 0          | -8 | 3-1.2 | BootLoader connected
10 | 2 | 5  | 30         | -8 | 3-1.2 | Downloading SYS0
10 | 2 | 15 | 0xE0001234 | -8 | 3-1.2 | flash write failed
10 | 2 | 6  | 0          | -8 | 3-1.2 | USB transfer timed out
)";

// The constructor writes this value to token.txt with a newline after it, while http() sends it
// without one. httpInterface searches the station's files for it at the end, so it must stay
// distinctive enough not to turn up in them by chance.
const QByteArray kToken = "s3cret-line-token-4f9a1c";

// Listening on port 0 makes the system pick an unused port. The probe is closed by its destructor
// on return, which leaves the number free for the service to bind.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// What curl printed, split up. A status of 0 means no HTTP code came back, and body is empty
// unless the answer was a JSON object; raw keeps the bytes as received for failure messages.
struct HttpAnswer {
    int status = 0;
    QJsonObject body;
    QByteArray raw;
};

// The station with line control on, run as the service.
class LineStation : public StationCopy {
public:
    // Lays out what configure() and the tests refer to by name: the package folder with one good
    // package, and the token file. The folder comes first because QFile::copy creates no
    // directories. Mode 0600 on the token file matters, since httpLimits shows the service exiting
    // when others may read it.
    LineStation()
    {
        QDir(path(QString())).mkpath(QStringLiteral("packages"));
        QFile::copy(QStringLiteral(TW_SAMPLES_DIR "/GoodBlfPackage.zip"), path(QStringLiteral("packages/fw-1.2.zip")));
        writeFile(path(QStringLiteral("token.txt")), kToken + '\n');
        ::chmod(QFile::encodeName(path(QStringLiteral("token.txt"))).constData(), 0600);
    }

    // Call this before serve(). The caller's text lands last, under [Line_Control], so it may end
    // by opening a section of its own, as httpInterface does with [Unit_Setting].
    void configure(const QByteArray& lineControl)
    {
        writeFile(path(QStringLiteral("Tessellwright.ini")),
                  "[Package_Setting]\nPackage_File=" + QFile::encodeName(path(QStringLiteral("packages/fw-1.2.zip"))) +
                      "\nDownloadPackage_Type=0\n[Line_Control]\n" + lineControl);
    }

    // Started and listening: its first line on standard output names the servers.
    bool serve(QProcess& service)
    {
        start(service, {QStringLiteral("--serve")});
        if (!service.waitForStarted())
            return false;
        QElapsedTimer waited;
        waited.start();
        // Output can arrive in pieces, so this waits for a whole line and not just for some bytes.
        // It also ends when the process dies or after 60 seconds; readLine() then yields nothing
        // that starts as expected, serve() returns false, and standard error is printed to explain
        // why.
        while (!service.canReadLine() && service.state() == QProcess::Running && waited.elapsed() < 60000)
            service.waitForReadyRead(500);
        const QByteArray line = service.readLine();
        if (!line.startsWith("Line control:"))
            qWarning() << "service said" << line << service.readAllStandardError();
        return line.startsWith("Line control:");
    }

    // SIGTERM, and the exit status once it is gone (-1 when it had to be killed).
    static int terminate(QProcess& service)
    {
        ::kill(pid_t(service.processId()), SIGTERM);
        if (!service.waitForFinished(60000)) {
            service.kill();
            service.waitForFinished();
            return -1;
        }
        // A process that dies of the signal itself is reported as a crash and gives -1. The tests
        // expect 128 + SIGTERM, that is 143, which only a program that handles the signal and
        // exits by itself can return.
        return service.exitStatus() == QProcess::NormalExit ? service.exitCode() : -1;
    }

    // Runs the Python client once for all the requests. A read is written kind:address:count, as
    // in "di:2001:2", and a write "set:address". In the returned object, "answers" holds one entry
    // per request in the same order: an array of values, or an object when the request was
    // refused.
    QJsonObject modbus(quint16 port, const QStringList& requests) const
    {
        QProcess client;
        client.start(QStringLiteral("/usr/bin/python3"),
                     QStringList{QStringLiteral(TW_SOURCE_DIR "/tests/linecontrol/modbus_client.py"),
                                 QStringLiteral("127.0.0.1"), QString::number(port)} +
                         requests);
        // A client that hangs or prints no JSON object gives an empty answer. The warning then
        // shows its standard error, and bits() turns the missing entries into empty lists, so the
        // caller's comparison fails.
        client.waitForFinished(30000);
        const QJsonObject answer = QJsonDocument::fromJson(client.readAllStandardOutput()).object();
        if (answer.isEmpty())
            qWarning() << "modbus client:" << client.readAllStandardError();
        return answer;
    }

    // One request with curl; token null sends no Authorization header.
    static HttpAnswer http(quint16 port, const QByteArray& method, const QString& target, const QByteArray& body = {},
                           const QByteArray& token = kToken)
    {
        // The -w format puts the status code on a line of its own after the body, which is what
        // the split below relies on. --max-time is shorter than the wait for the process, so curl
        // gives up first and still reports. The empty Expect header stops curl from asking for a
        // 100 Continue before it sends a large body.
        QStringList arguments{QStringLiteral("-s"),
                              QStringLiteral("--max-time"),
                              QStringLiteral("20"),
                              QStringLiteral("-o"),
                              QStringLiteral("-"),
                              QStringLiteral("-w"),
                              QStringLiteral("\n%{http_code}"),
                              QStringLiteral("-X"),
                              QString::fromLatin1(method),
                              QStringLiteral("-H"),
                              QStringLiteral("Expect:")};
        // Null and empty differ here: a default-constructed QByteArray leaves the header out,
        // while an empty but non-null token would still send one. The body below follows the same
        // rule.
        if (!token.isNull())
            arguments << QStringLiteral("-H") << QStringLiteral("Authorization: Bearer ") + QString::fromLatin1(token);
        if (!body.isNull())
            arguments << QStringLiteral("-H") << QStringLiteral("Content-Type: application/json")
                      << QStringLiteral("--data-binary") << QStringLiteral("@-");
        // The target is substituted last on purpose. It may hold percent escapes such as %27,
        // which a later arg() call would take for placeholders.
        arguments << QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(target);
        QProcess curl;
        curl.start(QStringLiteral("curl"), arguments);
        curl.waitForStarted();
        curl.write(body);
        // With "@-" curl reads the body from standard input until it ends, so without this close
        // it would wait until its time ran out. For a request without a body the write above does
        // nothing.
        curl.closeWriteChannel();
        curl.waitForFinished(30000);
        const QByteArray out = curl.readAllStandardOutput();
        HttpAnswer answer;
        // For the output {"a":1}, a newline and 200, the last newline separates raw {"a":1} from
        // status 200. A body with newlines of its own is still split correctly. If curl printed
        // nothing, split is -1, raw is empty and status is 0.
        const qsizetype split = out.lastIndexOf('\n');
        answer.status = out.mid(split + 1).toInt();
        answer.raw = out.left(qMax<qsizetype>(split, 0));
        answer.body = QJsonDocument::fromJson(answer.raw).object();
        return answer;
    }

    // Unit records: slot to result, and the operator of each.
    QMap<int, QString> results(QStringList* operators = nullptr) const
    {
        // Rows come in id order and insert() overwrites, so a slot used twice shows its latest
        // result, while operators gains an entry for each row. A database that can't be opened or
        // queried gives an empty map, so callers can simply poll until the size is right.
        QMap<int, QString> found;
        const QString name = QStringLiteral("line-records-%1").arg(quintptr(this));
        {
            // The inner scope destroys the query and the connection object before removeDatabase()
            // runs; Qt warns that the connection is still in use otherwise. The name contains this
            // object's address, so two stations alive together do not share a connection.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path(QStringLiteral("Tessellwright.db")));
            if (db.open()) {
                // A unit without a result yet is left out, so two entries mean that two slots have
                // finished.
                QSqlQuery query(QStringLiteral("SELECT device_number, result, operator FROM units WHERE result IS "
                                               "NOT NULL ORDER BY id"),
                                db);
                while (query.next()) {
                    found.insert(query.value(0).toInt(), query.value(1).toString());
                    if (operators)
                        operators->append(query.value(2).toString());
                }
            }
        }
        QSqlDatabase::removeDatabase(name);
        return found;
    }
};

// The values answered to request number index, for bits and registers alike. A missing entry or a
// refusal, which is an object, gives an empty list.
QList<int> bits(const QJsonObject& answer, int index)
{
    QList<int> values;
    for (const QJsonValue& value : answer.value(QStringLiteral("answers")).toArray().at(index).toArray())
        values.append(value.toInt());
    return values;
}

} // namespace

// Each test builds its own station, port and service process, so none depends on another's state.
// The process is declared after the station and therefore destroyed first; when a failed check
// returns early, QProcess's destructor kills the service before the station goes.
class TestE2eLineControl : public QObject {
    Q_OBJECT
private slots:
    // A PLC's whole cycle: ready, start, the farm runs, per-slot OK/NG as the records say, an
    // acknowledgement clears its slot, stop; then the service ends on SIGTERM.
    void modbusCycleAgreesWithTheRecords()
    {
        LineStation station;
        station.configureEngine(kTwoSlots);
        // The order is fixed: the port goes into the settings, and the settings must be written
        // before the service starts.
        const quint16 port = freePort();
        station.configure("Modbus_Port=" + QByteArray::number(port) + "\n");
        QProcess service;
        QVERIFY(station.serve(service));

        // Map version 1, idle and ready, no fault.
        QJsonObject answer = station.modbus(port, {QStringLiteral("ir:0:2"), QStringLiteral("di:0:4")});
        // Entry 0 answers "ir:0:2": 1 is the map version and the 0 after it means idle, the value
        // polled for again after the stop. Entry 1 answers "di:0:4", where only the ready bit is
        // set.
        QCOMPARE(bits(answer, 0), (QList<int>{1, 0}));
        QCOMPARE(bits(answer, 1), (QList<int>{1, 0, 0, 0}));

        answer = station.modbus(port, {QStringLiteral("set:0")});
        QCOMPARE(bits(answer, 0), QList<int>{1});
        // Both verdicts latched: OK on slot 1, NG on slot 2, and the counts.
        const auto verdicts = [&] {
            // The address is a base plus the slot number: 2001 and 2002 are OK for slots 1 and 2,
            // 3001 and 3002 are NG. Joined, the expected 1, 0, 0, 1 reads OK, not OK, not NG, NG.
            const QJsonObject read = station.modbus(port, {QStringLiteral("di:2001:2"), QStringLiteral("di:3001:2")});
            return bits(read, 0) + bits(read, 1);
        };
        // The macro evaluates verdicts() anew on each try, so every poll runs a new client. That
        // is slow, but latched bits can't be missed between two polls. The parentheses around the
        // list keep its commas from splitting the macro's arguments.
        QTRY_COMPARE_WITH_TIMEOUT(verdicts(), (QList<int>{1, 0, 0, 1}), 60000);
        answer =
            station.modbus(port, {QStringLiteral("di:2:1"), QStringLiteral("ir:2:4"), QStringLiteral("di:1001:2")});
        // Bit 2 was 0 in the idle read above and is 1 now that both verdicts are in.
        QCOMPARE(bits(answer, 0), QList<int>{1});
        QCOMPARE(bits(answer, 1), (QList<int>{0, 1, 0, 1}));
        QCOMPARE(bits(answer, 2), (QList<int>{0, 0}));

        // The bits and the database are separate outputs, so the records are waited for as well.
        // Only then are the operators read, one for each row: "line:" and the address of the
        // client that gave the start.
        QTRY_COMPARE_WITH_TIMEOUT(station.results().size(), 2, 30000);
        QStringList operators;
        station.results(&operators);
        QCOMPARE(station.results().value(1), QStringLiteral("passed"));
        QCOMPARE(station.results().value(2), QStringLiteral("failed"));
        QCOMPARE(operators, (QStringList{QStringLiteral("line:127.0.0.1"), QStringLiteral("line:127.0.0.1")}));

        // Acknowledging slot 2 clears its NG and leaves slot 1's OK.
        station.modbus(port, {QStringLiteral("set:1002")});
        // The acknowledge address is 1000 plus the slot, so 1002 concerns slot 2 alone. NG at 3002
        // drops from 1 to 0 while OK at 2001 stays 1.
        answer = station.modbus(port, {QStringLiteral("di:2001:2"), QStringLiteral("di:3001:2")});
        QCOMPARE(bits(answer, 0), (QList<int>{1, 0}));
        QCOMPARE(bits(answer, 1), (QList<int>{0, 0}));

        // A register outside the map is the PLC's mistake, refused as such.
        answer = station.modbus(port, {QStringLiteral("hr:0:1")});
        // The entry's type is checked directly because bits() would make a refusal look like an
        // empty list.
        QVERIFY(answer.value(QStringLiteral("answers")).toArray().at(0).isObject());

        station.modbus(port, {QStringLiteral("set:1")});
        // The stop is not taken as complete when the write returns; the state is polled until it
        // reads idle again. SIGTERM therefore meets an idle service here, unlike in
        // serviceEndsOnSigtermMidRun.
        QTRY_COMPARE_WITH_TIMEOUT(bits(station.modbus(port, {QStringLiteral("ir:1:1")}), 0), QList<int>{0}, 30000);
        QCOMPARE(LineStation::terminate(service), 128 + SIGTERM);
        QVERIFY(station.log().contains("Line control: start from line:127.0.0.1"));
    }

    // A client the settings do not name is turned away before it can ask anything.
    void modbusClientNotAllowedIsTurnedAway()
    {
        LineStation station;
        station.configureEngine(kTwoSlots);
        const quint16 port = freePort();
        // The only client named is an address reserved for documentation, which a client on the
        // loopback interface can't have.
        station.configure("Modbus_Port=" + QByteArray::number(port) + "\nModbus_Clients=192.0.2.10\n");
        QProcess service;
        QVERIFY(station.serve(service));
        // The connection is closed at once: no answer comes, whatever the client makes of it.
        const QJsonObject answer = station.modbus(port, {QStringLiteral("set:0")});
        // The client may report the closed connection as an error for the whole session or as a
        // refusal of the one request, and both count. The empty unit records below show that the
        // start had no effect.
        QVERIFY2(answer.contains(QStringLiteral("error")) ||
                     answer.value(QStringLiteral("answers")).toArray().at(0).isObject(),
                 QJsonDocument(answer).toJson().constData());
        QCOMPARE(LineStation::terminate(service), 128 + SIGTERM);
        QVERIFY(station.log().contains("a Modbus client at 127.0.0.1 is not allowed"));
        QVERIFY(station.results().isEmpty());
    }

    // An MES: tokens, package choice inside and outside the folder, start, slots against the
    // records, a start and a package change while running, stop, oversized and malformed bodies.
    void httpInterface()
    {
        LineStation station;
        station.configureEngine(kTwoSlots);
        QDir(station.path(QString())).mkpath(QStringLiteral("outside"));
        QFile::copy(QStringLiteral(TW_SAMPLES_DIR "/GoodBlfPackage.zip"),
                    station.path(QStringLiteral("outside/x.zip")));
        // The link has a plain name inside the folder but leads to a file outside it, so a check
        // of the name alone would let it through.
        QVERIFY(QFile::link(station.path(QStringLiteral("outside/x.zip")),
                            station.path(QStringLiteral("packages/link.zip"))));
        // Opening a FIFO for reading blocks until something writes to it, so a service that simply
        // opened the chosen name could hang here.
        QCOMPARE(::mkfifo(QFile::encodeName(station.path(QStringLiteral("packages/fifo.zip"))).constData(), 0600), 0);
        QDir(station.path(QString())).mkpath(QStringLiteral("packages/sub"));
        QFile::copy(QStringLiteral(TW_SAMPLES_DIR "/GoodBlfPackage.zip"),
                    station.path(QStringLiteral("packages/sub/in.zip")));
        const quint16 port = freePort();
        // The high request rate keeps the limiter out of this test, which sends many requests in a
        // row; httpLimits covers the limit itself.
        station.configure("Http_Port=" + QByteArray::number(port) +
                          "\nHttp_Token_File=token.txt\nPackage_Folder=packages\nHttp_Requests_Per_Second=1000\n"
                          "[Unit_Setting]\nScan_Mode=2\n");
        QProcess service;
        QVERIFY(station.serve(service));

        // Who may ask.
        QCOMPARE(LineStation::http(port, "GET", QStringLiteral("/api/v1/status"), {}, QByteArray()).status, 401);
        // No token gives 401 and a wrong one 403, with an error id a program can read. The unknown
        // path below is asked for with the right token, so its 404 is about the path.
        const HttpAnswer wrong = LineStation::http(port, "GET", QStringLiteral("/api/v1/status"), {}, "not-the-token");
        QCOMPARE(wrong.status, 403);
        QCOMPARE(wrong.body.value(QStringLiteral("error")).toObject().value(QStringLiteral("id")).toString(),
                 QStringLiteral("lineForbidden"));
        QCOMPARE(LineStation::http(port, "GET", QStringLiteral("/api/v1/nothing")).status, 404);

        // What may be chosen: a file directly inside the folder, nothing else.
        const struct {
            const char* name;
            int status;
        } choices[] = {
            {"../outside/x.zip", 400}, {"/etc/passwd.zip", 400}, {"sub/in.zip", 400},  {"notes.txt", 400},
            {"link.zip", 404},         {"fifo.zip", 404},        {"missing.zip", 404}, {"fw-1.2.zip", 200},
        };
        // Names with a slash or without .zip expect 400. Plain .zip names that turn out to be a
        // link, a FIFO or absent expect 404. The good package comes last and is the one the status
        // must show afterwards.
        for (const auto& choice : choices) {
            const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("name"), QLatin1String(choice.name)}})
                                        .toJson(QJsonDocument::Compact);
            const HttpAnswer chosen = LineStation::http(port, "POST", QStringLiteral("/api/v1/package"), body);
            QVERIFY2(chosen.status == choice.status, (QByteArray(choice.name) + ": " + chosen.raw).constData());
        }
        // Cut-off JSON and valid JSON that is not an object both give 400. The 70 KiB of spaces
        // that follow are not valid JSON either, yet must give 413: size is judged before content.
        QCOMPARE(LineStation::http(port, "POST", QStringLiteral("/api/v1/package"), "{\"name\": ").status, 400);
        QCOMPARE(LineStation::http(port, "POST", QStringLiteral("/api/v1/package"), "[1, 2]").status, 400);
        QCOMPARE(LineStation::http(port, "POST", QStringLiteral("/api/v1/package"), QByteArray(70 * 1024, ' ')).status,
                 413);

        HttpAnswer status = LineStation::http(port, "GET", QStringLiteral("/api/v1/status"));
        QCOMPARE(status.status, 200);
        QCOMPARE(status.body.value(QStringLiteral("package")).toString(),
                 station.path(QStringLiteral("packages/fw-1.2.zip")));
        QCOMPARE(status.body.value(QStringLiteral("state")).toString(), QStringLiteral("idle"));

        // A serial for slot 1's next unit, as a scanner would give it; no slot 0 or 257.
        QCOMPARE(LineStation::http(port, "POST", QStringLiteral("/api/v1/slots/1/serial"), "{\"serial\": \"SN-0001\"}")
                     .status,
                 200);
        // This body is well formed, so the 404 comes from the slot number. The next request is the
        // reverse: a valid slot with a serial that is a number and not a string, hence 400.
        QCOMPARE(LineStation::http(port, "POST", QStringLiteral("/api/v1/slots/257/serial"), "{\"serial\": \"SN-2\"}")
                     .status,
                 404);
        QCOMPARE(LineStation::http(port, "POST", QStringLiteral("/api/v1/slots/2/serial"), "{\"serial\": 5}").status,
                 400);

        QVERIFY(LineStation::http(port, "POST", QStringLiteral("/api/v1/start"), "{}").status < 300);
        // Both units are finished here, but the run goes on until it is stopped. That is why the
        // start and the package change below get 409, even though the same package was accepted
        // while idle.
        QTRY_COMPARE_WITH_TIMEOUT(station.results().size(), 2, 60000);
        // A second Start, or another package, while the run goes.
        QCOMPARE(LineStation::http(port, "POST", QStringLiteral("/api/v1/start"), "{}").status, 409);
        QCOMPARE(
            LineStation::http(port, "POST", QStringLiteral("/api/v1/package"), "{\"name\": \"fw-1.2.zip\"}").status,
            409);

        const HttpAnswer slotAnswer = LineStation::http(port, "GET", QStringLiteral("/api/v1/slots"));
        QCOMPARE(slotAnswer.status, 200);
        // Rebuilds the map that results() returns from the ok and ng flags, so the two can be
        // compared whole. A slot with neither flag is left out, just as a unit without a result is
        // there.
        QMap<int, QString> shown;
        for (const QJsonValue& slot : slotAnswer.body.value(QStringLiteral("slots")).toArray()) {
            const QJsonObject object = slot.toObject();
            if (object.value(QStringLiteral("ok")).toBool())
                shown.insert(object.value(QStringLiteral("slot")).toInt(), QStringLiteral("passed"));
            if (object.value(QStringLiteral("ng")).toBool())
                shown.insert(object.value(QStringLiteral("slot")).toInt(), QStringLiteral("failed"));
        }
        QCOMPARE(shown, station.results());

        // Paging over two units: the first page is limited to one and holds slot 1's unit with the
        // serial given earlier. Its "next" value, passed back as since, must yield exactly the
        // other one, with no repeat and no gap.
        const HttpAnswer units = LineStation::http(port, "GET", QStringLiteral("/api/v1/units?since=0&limit=1"));
        QCOMPARE(units.status, 200);
        QCOMPARE(units.body.value(QStringLiteral("units")).toArray().size(), 1);
        QCOMPARE(
            units.body.value(QStringLiteral("units")).toArray().at(0).toObject().value(QStringLiteral("unit_serial")),
            QJsonValue(QStringLiteral("SN-0001")));
        const qint64 next = units.body.value(QStringLiteral("next")).toInteger();
        const HttpAnswer rest = LineStation::http(port, "GET", QStringLiteral("/api/v1/units?since=%1").arg(next));
        QCOMPARE(rest.body.value(QStringLiteral("units")).toArray().size(), 1);
        QCOMPARE(rest.body.value(QStringLiteral("units")).toArray().at(0).toObject().value(QStringLiteral("result")),
                 QJsonValue(QStringLiteral("failed")));
        // Decoded, the value is 1' OR 1=1. It starts with a digit but is not a number as a whole,
        // and must be refused, not cut down to 1.
        QCOMPARE(LineStation::http(port, "GET", QStringLiteral("/api/v1/units?since=1%27%20OR%201=1")).status, 400);

        status = LineStation::http(port, "GET", QStringLiteral("/api/v1/status"));
        QCOMPARE(status.body.value(QStringLiteral("state")).toString(), QStringLiteral("running"));
        QCOMPARE(status.body.value(QStringLiteral("simulated_engine")).toBool(), true);
        // A SHA-256 digest is 256 bits, which makes 64 hexadecimal digits.
        QCOMPARE(status.body.value(QStringLiteral("package_sha256")).toString().size(), 64);
        QCOMPARE(LineStation::http(port, "POST", QStringLiteral("/api/v1/stop"), "{}").status, 200);
        // There is no polling here: once the stop has been answered, the next status must already
        // say idle.
        QCOMPARE(LineStation::http(port, "GET", QStringLiteral("/api/v1/status")).body.value(QStringLiteral("state")),
                 QJsonValue(QStringLiteral("idle")));
        QCOMPARE(LineStation::terminate(service), 128 + SIGTERM);

        // The token is in no file the program wrote.
        QDirIterator files(station.path(QString()), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        // The scan runs after the service has ended, so anything written during shutdown is
        // covered too. Skipped are the token file itself, links, and the two folders the test
        // filled with packages.
        while (files.hasNext()) {
            const QString file = files.next();
            if (QFileInfo(file).fileName() == QLatin1String("token.txt") || QFileInfo(file).isSymLink() ||
                file.contains(QLatin1String("/packages/")) || file.contains(QLatin1String("/outside/")))
                continue;
            QVERIFY2(!readAll(file).contains(kToken), qPrintable(file));
        }
    }

    // Above the request rate, a client is told to wait; a token file others may read keeps HTTP off.
    void httpLimits()
    {
        LineStation station;
        station.configureEngine(kTwoSlots);
        const quint16 port = freePort();
        station.configure("Http_Port=" + QByteArray::number(port) +
                          "\nHttp_Token_File=token.txt\nHttp_Requests_Per_Second=3\n");
        QProcess service;
        QVERIFY(station.serve(service));
        QList<int> statuses;
        // How many requests are turned away depends on how fast curl starts, so only two things
        // are required: the first passes and at least one gets 429.
        for (int i = 0; i < 12; ++i)
            statuses.append(LineStation::http(port, "GET", QStringLiteral("/api/v1/status")).status);
        QVERIFY2(statuses.contains(429) && statuses.first() == 200, qPrintable(QString::number(statuses.count(429))));
        QCOMPARE(LineStation::terminate(service), 128 + SIGTERM);

        // Two idle connections take every place; a third is told so and closed. A fresh service,
        // so no connection of an earlier client is still being closed.
        station.configure("Http_Port=" + QByteArray::number(port) +
                          "\nHttp_Token_File=token.txt\nHttp_Max_Connections=2\n");
        QProcess bounded;
        QVERIFY(station.serve(bounded));
        QTcpSocket first;
        QTcpSocket second;
        // These sockets send nothing; an open connection takes a place by itself.
        for (QTcpSocket* held : {&first, &second}) {
            held->connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(held->waitForConnected(10000));
        }
        // The server accepts in order of arrival: both are counted before the third is.
        QCOMPARE(LineStation::http(port, "GET", QStringLiteral("/api/v1/status")).status, 503);
        first.abort();
        second.abort();
        // The server notices the closed sockets in its own time, so the request is repeated until
        // a place is free.
        QTRY_COMPARE_WITH_TIMEOUT(LineStation::http(port, "GET", QStringLiteral("/api/v1/status")).status, 200, 30000);
        QCOMPARE(LineStation::terminate(bounded), 128 + SIGTERM);

        ::chmod(QFile::encodeName(station.path(QStringLiteral("token.txt"))).constData(), 0644);
        QProcess open;
        // Started directly and not through serve(), because this service is expected to exit
        // without announcing any server.
        station.start(open, {QStringLiteral("--serve")});
        QVERIFY(open.waitForFinished(60000));
        QCOMPARE(open.exitCode(), 5);
        QVERIFY(open.readAllStandardError().contains("readable by it alone"));
    }

    // SIGTERM while devices are being written: the engine stops, the run's record is closed and
    // the interrupted units are kept, as closing the window does.
    void serviceEndsOnSigtermMidRun()
    {
        LineStation station;
        // No script this time, but a generated farm of four ports. The low rate keeps units busy
        // long enough for SIGTERM to arrive in the middle of writing, and a fail rate of 0 keeps
        // failures from ending them first.
        station.configureEngine(QByteArray(), "Ports=4\nArrivalSeconds=0.1\nRateBytesPerSecond=8192\nFailRate=0\n");
        const quint16 port = freePort();
        station.configure("Http_Port=" + QByteArray::number(port) + "\nHttp_Token_File=token.txt\n");
        QProcess service;
        QVERIFY(station.serve(service));
        QVERIFY(LineStation::http(port, "POST", QStringLiteral("/api/v1/start"), "{}").status < 300);
        // The lambda is called on the spot, so each try of the macro fetches the slots again. The
        // array is held in a local variable because begin() and end() must belong to the same
        // object.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QJsonArray slotList = LineStation::http(port, "GET", QStringLiteral("/api/v1/slots"))
                                                .body.value(QStringLiteral("slots"))
                                                .toArray();
                return std::any_of(slotList.begin(), slotList.end(), [](const QJsonValue& slot) {
                    return slot.toObject().value(QStringLiteral("busy")).toBool();
                });
            }(),
            60000);
        QCOMPARE(LineStation::terminate(service), 128 + SIGTERM);
        QVERIFY(!station.hasTempPackage());
        const QString name = QStringLiteral("sigterm-records");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(station.path(QStringLiteral("Tessellwright.db")));
            QVERIFY(db.open());
            QSqlQuery run(QStringLiteral("SELECT ended, operator FROM runs"), db);
            QVERIFY(run.next());
            // A NULL also converts to an empty string, so this one check covers a run that was
            // never closed.
            QVERIFY(!run.value(0).toString().isEmpty());
            QCOMPARE(run.value(1).toString(), QStringLiteral("line:127.0.0.1"));
            QSqlQuery interrupted(QStringLiteral("SELECT COUNT(*) FROM units WHERE result = 'interrupted'"), db);
            QVERIFY(interrupted.next());
            // How many of the four ports were being written at that moment varies, so one
            // interrupted unit is enough.
            QVERIFY(interrupted.value(0).toInt() > 0);
        }
        QSqlDatabase::removeDatabase(name);
    }
};

// Creates a QCoreApplication, so the test needs no display. The moc file is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestE2eLineControl)
#include "tst_e2e_linecontrol.moc"
