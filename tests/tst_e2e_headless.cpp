// The real executable run from a script as a line's automation would run it: no display, no Qt
// platform chosen, our engine playing a fixed script or a slow farm, and only the exit status,
// the two streams and the station's files to judge it by.

#include "PgServer.h"
#include "StallingProxy.h"
#include "core/StationLock.h"
#include "support/StationCopy.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

#include <csignal>
#include <unistd.h>

namespace {

// Each test sets up its own Station, gives it a scripted scenario like this one or farm settings,
// starts the built program there and then checks the exit status, standard output, standard error
// and the files left behind. No state passes from one test to the next. A scenario is a table of
// device reports played in order, and the expected figures follow from its columns: a start offset
// of -83 s ends as an elapsed time of 00:01:23. The two addresses of a unit, such as 1-1.1 and
// 3-1.1, must come out together as one device.
const char kPassingScenario[] = R"(# delay ms | stage | state | value | startTime offset s | address | message
0  | 1 | 4  | 0   | -83 | 1-1.1 | BootROM connected
10 | 2 | 4  | 0   | -83 | 3-1.1 | BootLoader connected
10 | 2 | 5  | 40  | -83 | 3-1.1 | Downloading SYS0
10 | 2 | 8  | 100 | -83 | 3-1.1 | Download passed
10 | 1 | 4  | 0   | -20 | 1-1.2 | BootROM connected
10 | 2 | 4  | 0   | -20 | 3-1.2 | BootLoader connected
10 | 2 | 8  | 100 | -20 | 3-1.2 | Download passed
10 | 1 | 4  | 0   | -5  | 1-1.3 | BootROM connected
10 | 2 | 4  | 0   | -5  | 3-1.3 | BootLoader connected
10 | 2 | 8  | 100 | -5  | 3-1.3 | Download passed
)";

// The first unit passes and the second gets three bad reports in a row: a flash error with a code,
// a time-out and a removal. The order matters, because the tests expect the time-out to stay as
// the unit's reason and the later removal not to replace it.
const char kFailingScenario[] = R"(# delay ms | stage | state | value | startTime offset s | address | message
0  | 1 | 4  | 0          | -83 | 1-1.1 | BootROM connected
10 | 2 | 4  | 0          | -83 | 3-1.1 | BootLoader connected
10 | 2 | 8  | 100        | -83 | 3-1.1 | Download passed
10 | 1 | 4  | 0          | -10 | 1-1.2 | BootROM connected
10 | 2 | 4  | 0          | -10 | 3-1.2 | BootLoader connected
10 | 2 | 15 | 0xE0001234 | -10 | 3-1.2 | flash write failed
10 | 2 | 6  | 0          | -10 | 3-1.2 | USB transfer timed out
10 | 2 | 9  | 0          | -10 | 3-1.2 | USB device removed
)";

// One passed unit, then silence until the run is ended from outside.
const char kOneUnitScenario[] = R"(0 | 1 | 4 | 0 | -7 | 1-1.1 | BootROM connected
10 | 2 | 4 | 0 | -7 | 3-1.1 | BootLoader connected
10 | 2 | 8 | 100 | -7 | 3-1.1 | Download passed
)";

// TW_SAMPLES_DIR has to be a string literal set by the build, since it is joined to the slash
// while compiling.
QString sample(const char* name)
{
    return QStringLiteral(TW_SAMPLES_DIR "/") + QLatin1String(name);
}

using Station = StationCopy;

// Splits captured output into lines and drops the empty pieces at the end, so "a\nb\n" gives two
// entries, not three. Blank lines in the middle stay and count in the size checks. Empty output
// gives an empty list, so a caller that takes constLast() relies on at least one line having been
// written.
QList<QByteArray> lines(const QByteArray& text)
{
    QList<QByteArray> result = text.split('\n');
    while (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
}

} // namespace

// The exit statuses pinned here are what a calling script relies on: 0 for an ordinary end without
// a failed unit, 1 for a failed unit, 2 for a refused package, 3 for an engine library that does
// not load, 4 for a time-out before the asked count or before the engine started, 5 for bad
// arguments, 6 for station settings or a folder that forbid the run, 7 for a second copy, and 128
// plus the signal number after a signal.
class TestE2EHeadless : public QObject {
    Q_OBJECT
private slots:
    void everyUnitPassingEndsWithZeroAndOneLineEach_data()
    {
        QTest::addColumn<bool>("json");
        QTest::newRow("text") << false;
        QTest::newRow("json") << true;
    }
    // Plays the same three units in both output forms, so text and JSON are held to the same
    // addresses, results and times. The checks after the branch do not depend on the form and run
    // for both rows.
    void everyUnitPassingEndsWithZeroAndOneLineEach()
    {
        QFETCH(bool, json);
        Station station;
        station.configureEngine(kPassingScenario);
        // The run ends by itself when the third unit finishes. The time-out is only a guard
        // against a hang, and reaching it before the count would give status 4 instead of 0.
        QStringList arguments{QStringLiteral("--headless"), QStringLiteral("--package"), sample("GoodBlfPackage.zip"),
                              QStringLiteral("--units"),    QStringLiteral("3"),         QStringLiteral("--timeout"),
                              QStringLiteral("60")};
        if (json)
            arguments.append(QStringLiteral("--json"));
        // Starts at -1, so a status that was never filled in cannot pass for success.
        int status = -1;
        QByteArray out, err;
        QVERIFY(station.run(arguments, &status, &out, &err));
        QVERIFY2(status == 0, err.constData());

        const QList<QByteArray> outLines = lines(out);
        // Three unit lines and the summary. Standard output is for the calling script, so one
        // stray line of progress there would break this count.
        QCOMPARE(outLines.size(), 4);
        if (json) {
            // Worked from the start offsets of the scenario: 83 s is 1 minute 23, then 20 s and 5
            // s. They are in device order, as the loop uses the same index for both.
            const QStringList elapsed{QStringLiteral("00:01:23"), QStringLiteral("00:00:20"),
                                      QStringLiteral("00:00:05")};
            for (int i = 0; i < 3; ++i) {
                QJsonParseError error{};
                // Each line is parsed alone, so every unit has to be a complete JSON object on one
                // line. A reader can then act on a unit before the run has ended.
                const QJsonObject unit = QJsonDocument::fromJson(outLines[i], &error).object();
                QCOMPARE(error.error, QJsonParseError::NoError);
                QCOMPARE(unit.value(QStringLiteral("type")).toString(), QStringLiteral("unit"));
                QCOMPARE(unit.value(QStringLiteral("device")).toInt(), i + 1);
                QCOMPARE(unit.value(QStringLiteral("bootRomAddress")).toString(), QStringLiteral("1-1.%1").arg(i + 1));
                QCOMPARE(unit.value(QStringLiteral("bootLoaderAddress")).toString(),
                         QStringLiteral("3-1.%1").arg(i + 1));
                QCOMPARE(unit.value(QStringLiteral("result")).toString(), QStringLiteral("passed"));
                QCOMPARE(unit.value(QStringLiteral("elapsed")).toString(), elapsed[i]);
                // A line controller must never take a simulated pass for a written device.
                QCOMPARE(unit.value(QStringLiteral("simulatedEngine")), QJsonValue(true));
            }
            QJsonParseError error{};
            const QJsonObject summary = QJsonDocument::fromJson(outLines[3], &error).object();
            QCOMPARE(error.error, QJsonParseError::NoError);
            QCOMPARE(summary.value(QStringLiteral("type")).toString(), QStringLiteral("summary"));
            QCOMPARE(summary.value(QStringLiteral("passed")).toInt(), 3);
            QCOMPARE(summary.value(QStringLiteral("failed")).toInt(), 0);
            QCOMPARE(summary.value(QStringLiteral("exitStatus")).toInt(), 0);
            QCOMPARE(summary.value(QStringLiteral("simulatedEngine")), QJsonValue(true));
        } else {
            // The fields are separated by tabs and the last one is the failure reason. A passed
            // unit has none, which leaves the tab at the end; the field must stay so that the
            // columns keep their places.
            QCOMPARE(outLines[0], QByteArray("Device 1\t1-1.1\t3-1.1\tpassed\t00:01:23\t"));
            QVERIFY(outLines[3].startsWith("Summary: 3 finished, 3 passed, 0 failed"));
        }
        // The window's statistics line: three downloads, all passed, 108 s over three.
        QVERIFY2(station.statistics().contains(",3,3,%100.00,36.00s\r\n"), station.statistics().constData());
        // The unpacked package must be gone once the program has ended, whatever the result; most
        // of the other ways to end are checked for it too.
        QVERIFY(!station.hasTempPackage());
        // Progress for a person on standard error, a line per state change when not a terminal.
        QVERIFY(err.contains("Device 2 (3-1.2): Passed Successfully - Download passed"));
        QVERIFY(err.contains("SIMULATED ENGINE — no device is written\n"));
        QVERIFY(station.log().contains("SIMULATED ENGINE"));
    }

    // A maker's library that is there and does not load once let the simulator stand in: units
    // "passed" although no device was written.
    void aBrokenMakerLibraryEndsWithThreeAndNeverTheSimulator_data()
    {
        QTest::addColumn<QString>("library");
        QTest::newRow("engine cut short") << QStringLiteral("libFerrowind.so");
        QTest::newRow("parameter library cut short") << QStringLiteral("libTallowgate.so");
    }
    // Leaves one of the two libraries damaged in the station while intact ones lie in its sim
    // folder. That way a fallback to the simulator would really be possible, and the test can tell
    // a refusal from having nothing to fall back on.
    void aBrokenMakerLibraryEndsWithThreeAndNeverTheSimulator()
    {
        QFETCH(QString, library);
        Station station;
        station.configureEngine(kPassingScenario);
        QVERIFY(QDir(station.path(QString())).mkpath(QStringLiteral("sim")));
        for (const char* name : {"libFerrowind.so", "libTallowgate.so"})
            QVERIFY(QFile::link(QStringLiteral(TW_BIN_DIR "/") + QLatin1String(name),
                                station.path(QStringLiteral("sim/") + QLatin1String(name))));
        // Removed before writing so that the short file is a new one. Were the entry a link,
        // writing through it would cut the build's own library and spoil the other tests.
        QFile::remove(station.path(library));
        // The first 8192 bytes keep the start of a real library, so the file is recognisable as
        // one but incomplete. An empty or missing file would test a different refusal.
        writeFile(station.path(library), readAll(QStringLiteral(TW_BIN_DIR "/") + library).left(8192));
        int status = -1;
        QByteArray out, err;
        QVERIFY(station.run({QStringLiteral("--headless"), QStringLiteral("--package"), sample("GoodBlfPackage.zip"),
                             QStringLiteral("--units"), QStringLiteral("1"), QStringLiteral("--timeout"),
                             QStringLiteral("20")},
                            &status, &out, &err));
        // The same status as for a library that is absent. Only the message tells the two cases
        // apart, which is why its full text is compared below.
        QCOMPARE(status, 3);
        const QByteArray refusal = "The device maker's library " + QFile::encodeName(station.path(library)) +
                                   " is installed but cannot be loaded:\nnot a complete library file";
        QVERIFY2(err.contains(refusal), err.constData());
        // The tabs around the word tie the check to the result column of a unit line. A bare
        // "passed" would also match the summary, which says how many passed even when none did.
        QVERIFY(!out.contains("\tpassed\t"));
        QVERIFY2(station.log().contains("is installed but cannot be loaded"), station.log().constData());
    }

    // The window's watchdog once ran only in the window: a headless record had no stall line.
    void aSilentDownloadIsReportedStalledWithoutAWindow()
    {
        Station station;
        // The reports stop at 40 with no final state, so the download neither passes nor fails and
        // only the silence is left to notice.
        station.configureEngine("0 | 1 | 4 | 0 | -3 | 1-1.1 | BootROM connected\n"
                                "10 | 2 | 4 | 0 | -3 | 3-1.1 | BootLoader connected\n"
                                "10 | 2 | 5 | 40 | -3 | 3-1.1 | Downloading SYS0\n");
        // A limit of one second inside a run of four leaves about three seconds for the stall to
        // be noticed before the time-out closes the run.
        writeFile(station.path(QStringLiteral("Tessellwright.ini")), "[DeviceMonitor_Settings]\nStall_Seconds=1\n");
        int status = -1;
        QByteArray out, err;
        QVERIFY(station.run({QStringLiteral("--headless"), QStringLiteral("--package"), sample("GoodBlfPackage.zip"),
                             QStringLiteral("--timeout"), QStringLiteral("4")},
                            &status, &out, &err));
        // Without --units there is no count to miss, so the time-out is the planned end and gives
        // 0. The stall is reported but does not count as a failed unit.
        QCOMPARE(status, 0);
        QVERIFY2(err.contains("Device 1: stalled: no report for "), err.constData());
        {
            // The inner block makes the query and the database handle go out of scope before
            // removeDatabase is called. Qt warns that the connection is still in use if either of
            // them is alive then. The other tests that read the records are built the same way.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("stall"));
            db.setDatabaseName(station.path(QStringLiteral("Tessellwright.db")));
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("SELECT message FROM unit_lines WHERE kind = 'stalled'")));
            QVERIFY(query.next());
            QVERIFY(query.value(0).toString().startsWith(QStringLiteral("stalled: no report for ")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("stall"));
    }

    // Follows one failure through all the places that keep it: the unit line, standard error, the
    // log, the statistics and the records. A pass before it shows that one bad unit is enough for
    // status 1.
    void aFailedUnitEndsWithOneAndItsReason()
    {
        Station station;
        station.configureEngine(kFailingScenario);
        int status = -1;
        QByteArray out, err;
        QVERIFY(station.run({QStringLiteral("--headless"), QStringLiteral("--package"), sample("GoodBlfPackage.zip"),
                             QStringLiteral("--units"), QStringLiteral("2")},
                            &status, &out, &err));
        QCOMPARE(status, 1);
        const QList<QByteArray> outLines = lines(out);
        QCOMPARE(outLines.size(), 3);
        // The reason is the time-out text of the report with state 6. The flash error before it is
        // told on standard error and in the log, and the removal after it must not overwrite the
        // reason.
        QCOMPARE(outLines[1], QByteArray("Device 2\t1-1.2\t3-1.2\tfailed\t00:00:10\tUSB transfer timed out"));
        // The burning-flash error in the box's text, and its log entry, with nobody to answer.
        QVERIFY2(err.contains("Device 2:3-1.2 burning flash error: flash write failed Error Code is:0xe0001234"),
                 err.constData());
        QVERIFY(station.log().contains("Device: 2, Target Debug Message : \\flash write failed\\"));
        // Two finished and one passed give 50 percent. The time is the mean over passed units
        // only: 83 s, where counting the failed unit's 10 s as well would give 46.50.
        QVERIFY(station.statistics().contains(",2,1,%50.00,83.00s\r\n"));
        // The same unit records as the window keeps, with the reason of the failure.
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("headless"));
            db.setDatabaseName(station.path(QStringLiteral("Tessellwright.db")));
            QVERIFY(db.open());
            QSqlQuery query(db);
            // Sorted by device number because SQL promises no order without it, and the list is
            // compared as a whole.
            QVERIFY(query.exec(QStringLiteral("SELECT device_number, result, failure_message FROM units "
                                              "ORDER BY device_number")));
            QStringList units;
            while (query.next())
                units << QStringLiteral("%1 %2 %3")
                             .arg(query.value(0).toInt())
                             .arg(query.value(1).toString(), query.value(2).toString());
            // The space at the end of "1 passed " comes from the format: the passed unit has an
            // empty failure message after it.
            QCOMPARE(units,
                     (QStringList{QStringLiteral("1 passed "), QStringLiteral("2 failed USB transfer timed out")}));
            QVERIFY(query.exec(QStringLiteral("SELECT ended, passed, failed FROM runs")) && query.next());
            // A run that reached its count is closed as "stopped" although a unit failed. The
            // failure is kept in the failed column, not in the way the run ended.
            QCOMPARE(query.value(0).toString(), QStringLiteral("stopped"));
            QCOMPARE(query.value(1).toInt(), 1);
            QCOMPARE(query.value(2).toInt(), 1);
        }
        QSqlDatabase::removeDatabase(QStringLiteral("headless"));
    }

    // Each device says its own ID; a unit that failed comes back until it passes. The records
    // know each download's unit and which try it was.
    void unitsAreKnownByTheirDeviceIdAndCountTheirTries()
    {
        Station station;
        // The empty scenario leaves the engine to the farm settings. Failures have to be frequent
        // here, because without a unit that fails and comes back there would be no second try to
        // check.
        station.configureEngine(QByteArray(), "Ports=2\nTimeScale=200\nFailRate=0.5\nBurnErrorRate=0\nSeed=7\n"
                                              "DeviceIds=1\n");
        // The parentheses mark the part that is the ID. The text before them only finds the place,
        // and the checks below expect IDs that start with TW, not with "Unique".
        writeFile(station.path(QStringLiteral("Tessellwright.ini")),
                  "[Unit_Setting]\r\nDevice_Id_Pattern=Unique device ID: (TW[0-9]+)\r\n");
        int status = -1;
        QByteArray out, err;
        QHash<QString, int> tries;
        QString retriedId;
        QVERIFY(station.run({QStringLiteral("--headless"), QStringLiteral("--package"), sample("GoodBlfPackage.zip"),
                             QStringLiteral("--units"), QStringLiteral("12"), QStringLiteral("--json")},
                            &status, &out, &err));
        // Either status is a proper end of a counted run. Any other would mean that the run was
        // refused or broken off, and the figures below would say nothing.
        QVERIFY2(status == 0 || status == 1, err.constData());
        // Each unit line names the device's own ID and which try of it the download was; the
        // summary gives the run's first-pass and final yield over the IDs.
        int named = 0;
        QHash<QString, int> jsonTries;
        QHash<QString, bool> lastPassed;
        int firstSeen = 0;
        int firstPassed = 0;
        QJsonObject summary;
        // Rebuilds the yields from the unit lines alone. For example, if A fails and then passes
        // while B passes at once, two IDs were seen, one passed first time and both passed last:
        // 50 percent first-pass yield and 100 percent final yield.
        for (const QByteArray& line : lines(out)) {
            const QJsonObject unit = QJsonDocument::fromJson(line).object();
            if (unit.value(QStringLiteral("type")).toString() == QLatin1String("summary"))
                summary = unit;
            if (unit.value(QStringLiteral("type")).toString() != QLatin1String("unit"))
                continue;
            const QString id = unit.value(QStringLiteral("deviceId")).toString();
            named += id.startsWith(QLatin1String("TW")) ? 1 : 0;
            // An unknown key starts at 0 in the hash, so the first line of an ID must say 1 and
            // each later one must be exactly one higher. A skipped or repeated try number fails
            // here.
            QCOMPARE(unit.value(QStringLiteral("attempt")).toInt(), ++jsonTries[id]);
            const bool passed = unit.value(QStringLiteral("result")).toString() == QLatin1String("passed");
            // Works only after the count above has been raised: 1 then means the first line of
            // this ID.
            if (jsonTries[id] == 1) {
                ++firstSeen;
                firstPassed += passed ? 1 : 0;
            }
            // Overwritten on each try, so after the loop it holds the last result of each ID,
            // which is what the final yield is based on.
            lastPassed[id] = passed;
        }
        // Twelve counts downloads, not different devices. A unit that came back is counted again,
        // so the number of IDs can be smaller.
        QCOMPARE(named, 12);
        QCOMPARE(summary.value(QStringLiteral("identifiedUnits")).toInt(), int(jsonTries.size()));
        // A percentage rounded to two decimals: 7 of 9 gives 7777.8, rounded to 7778, and so
        // 77.78. The rounding has to match the program's, or the comparison fails on the digits
        // after the second.
        QCOMPARE(summary.value(QStringLiteral("firstPassYield")).toDouble(),
                 std::round(10000.0 * firstPassed / firstSeen) / 100.0);
        const auto finalPassed = std::count(lastPassed.cbegin(), lastPassed.cend(), true);
        QCOMPARE(summary.value(QStringLiteral("finalYield")).toDouble(),
                 std::round(10000.0 * double(finalPassed) / double(lastPassed.size())) / 100.0);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("identity"));
            db.setDatabaseName(station.path(QStringLiteral("Tessellwright.db")));
            QVERIFY(db.open());
            QSqlQuery query(db);
            // Rows with any other result are left out, since a download cut off by the end of the
            // run was not finished. The order by id is needed because the loop relies on meeting
            // the tries of a unit in sequence.
            QVERIFY(query.exec(QStringLiteral("SELECT device_id, attempt, result FROM units WHERE result IN "
                                              "('passed', 'failed') ORDER BY id")));
            QHash<QString, QString> lastResult;
            int retried = 0;
            int counted = 0;
            while (query.next()) {
                const QString id = query.value(0).toString();
                // TW, then 01 or 02, then six digits, with both ends anchored. An ID stored with
                // some of the surrounding text would fail here, while the check on the JSON lines
                // looks only at the start.
                QVERIFY2(QRegularExpression(QStringLiteral("^TW0[12][0-9]{6}$")).match(id).hasMatch(), qPrintable(id));
                const int attempt = query.value(1).toInt();
                QCOMPARE(attempt, ++tries[id]);
                // A unit comes back only after it failed.
                if (attempt > 1) {
                    // Looked up before this row's own result is stored below. Swapping the two
                    // would compare the row with itself.
                    QCOMPARE(lastResult.value(id), QStringLiteral("failed"));
                    ++retried;
                }
                lastResult[id] = query.value(2).toString();
                ++counted;
            }
            // At least twelve, not exactly: the records may hold more finished downloads than the
            // count that was asked for.
            QVERIFY(counted >= 12);
            QVERIFY(retried > 0);
            // Any ID with two or more tries will do, so the arbitrary order of the hash does no
            // harm. The ID is kept outside the block because the listing below asks for it.
            for (auto it = tries.cbegin(); it != tries.cend() && retriedId.isEmpty(); ++it) {
                if (it.value() >= 2)
                    retriedId = it.key();
            }
            QVERIFY(!retriedId.isEmpty());
        }
        QSqlDatabase::removeDatabase(QStringLiteral("identity"));

        // Traced by its ID: every try, oldest first; an ID never seen is said so.
        QVERIFY(station.run({QStringLiteral("--unit"), retriedId, QStringLiteral("--json")}, &status, &out, &err));
        QCOMPARE(status, 0);
        const QList<QByteArray> traced = lines(out);
        QVERIFY(traced.size() >= 2);
        // Line n must carry try n + 1, which checks both that the oldest comes first and that no
        // try is missing.
        for (int n = 0; n < traced.size(); ++n) {
            const QJsonObject attempt = QJsonDocument::fromJson(traced.at(n)).object();
            QCOMPARE(attempt.value(QStringLiteral("deviceId")).toString(), retriedId);
            QCOMPARE(attempt.value(QStringLiteral("attempt")).toInt(), n + 1);
        }
        // The first try of a unit that was tried again must have failed, as a unit comes back only
        // for that reason.
        QCOMPARE(QJsonDocument::fromJson(traced.first()).object().value(QStringLiteral("result")).toString(),
                 QStringLiteral("failed"));
        // Cannot clash with an ID from the farm, whose IDs have 01 or 02 after TW, as checked
        // above.
        QVERIFY(station.run({QStringLiteral("--unit"), QStringLiteral("TW99999999")}, &status, &out, &err));
        // With --unit the status 1 means that nothing was found. It says nothing about a failed
        // download.
        QCOMPARE(status, 1);
        QCOMPARE(err, QByteArray("No download of the unit TW99999999 is recorded.\n"));

        // A pattern that does not compile is the engineer's to mend: nothing starts.
        writeFile(station.path(QStringLiteral("Tessellwright.ini")), "[Unit_Setting]\r\nDevice_Id_Pattern=ID: (\r\n");
        QVERIFY(station.run({QStringLiteral("--headless"), QStringLiteral("--package"), sample("GoodBlfPackage.zip"),
                             QStringLiteral("--units"), QStringLiteral("1")},
                            &status, &out, &err));
        QCOMPARE(status, 6);
        // Only the beginning is compared, because what follows the colon is the explanation of the
        // regular expression engine.
        QVERIFY2(err.startsWith("The device ID pattern ID: ( ([Unit_Setting] Device_Id_Pattern) is not a valid regular "
                                "expression: "),
                 err.constData());
    }

    // A station that needs a work order refuses a run without one, or with one its pattern
    // refuses, as it refuses its other settings; one given goes on the run and every unit.
    void workOrderIsRequiredCheckedAndRecorded_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("expectedStatus");
        QTest::addColumn<QString>("messageId");
        QTest::newRow("missing") << QStringList{} << 6 << QStringLiteral("workOrderRequired");
        // The pattern asks for four digits and this order has two.
        QTest::newRow("refused by the pattern") << QStringList{QStringLiteral("--work-order"), QStringLiteral("WO-12")}
                                                << 6 << QStringLiteral("workOrderNotMatching");
        // A control character would not match the pattern either, but the expected status is 5 and
        // not 6: the arguments are checked before the station's own rules.
        QTest::newRow("control character")
            << QStringList{QStringLiteral("--work-order"), QStringLiteral("WO-") + QChar(7)} << 5
            << QStringLiteral("badArguments");
        // The spaces around the number are deliberate. The order has to be accepted and recorded
        // as WO-1234, so they must be trimmed before the pattern is applied and before it is
        // stored.
        QTest::newRow("given") << QStringList{QStringLiteral("--work-order"), QStringLiteral(" WO-1234 "),
                                              QStringLiteral("--batch"), QStringLiteral("B7")}
                               << 0 << QString();
    }
    void workOrderIsRequiredCheckedAndRecorded()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, expectedStatus);
        QFETCH(QString, messageId);
        Station station;
        station.configureEngine(kPassingScenario);
        writeFile(station.path(QStringLiteral("Tessellwright.ini")),
                  "[Unit_Setting]\r\nRequire_Work_Order=1\r\nWork_Order_Pattern=WO-[0-9]{4}\r\n");
        int status = -1;
        QByteArray out, err;
        QVERIFY(station.run(QStringList{QStringLiteral("--headless"), QStringLiteral("--package"),
                                        sample("GoodBlfPackage.zip"), QStringLiteral("--units"), QStringLiteral("3"),
                                        QStringLiteral("--json")} +
                                arguments,
                            &status, &out, &err));
        QVERIFY2(status == expectedStatus, err.constData());
        // An empty message ID marks the row that is to be accepted. The refused rows end here, and
        // only the accepted one goes on to the records.
        if (!messageId.isEmpty()) {
            const QJsonObject summary = QJsonDocument::fromJson(lines(out).constLast()).object();
            QCOMPARE(summary.value(QStringLiteral("messageId")).toString(), messageId);
            return;
        }
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("work-order"));
            db.setDatabaseName(station.path(QStringLiteral("Tessellwright.db")));
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("SELECT work_order, batch FROM runs")) && query.next());
            QCOMPARE(query.value(0).toString(), QStringLiteral("WO-1234"));
            QCOMPARE(query.value(1).toString(), QStringLiteral("B7"));
            QVERIFY(query.exec(QStringLiteral("SELECT COUNT(*) FROM units WHERE work_order = 'WO-1234'")) &&
                    query.next());
            // All three units carry the order, so a unit can be found by it without going through
            // the run.
            QCOMPARE(query.value(0).toInt(), 3);
        }
        QSqlDatabase::removeDatabase(QStringLiteral("work-order"));
    }

    void aRefusedPackageEndsWithTwoBeforeTheEngineStarts()
    {
        Station station;
        station.configureEngine(kPassingScenario);
        int status = -1;
        QByteArray out, err;
        QVERIFY(station.run({QStringLiteral("--headless"), QStringLiteral("--package"), sample("RefusedTwoBlf.zip"),
                             QStringLiteral("--type"), QStringLiteral("blf"), QStringLiteral("--timeout"),
                             QStringLiteral("30")},
                            &status, &out, &err));
        QCOMPARE(status, 2);
        QVERIFY(err.contains("Exist two blf files.\nPlease check!"));
        // The scenario plays at once once the engine runs: no device ever reported.
        QVERIFY(!err.contains("Device "));
        // A refused run still writes its summary, so a script finds a last line to read here as
        // well.
        QVERIFY(lines(out).constLast().startsWith("Summary: 0 finished"));
        QVERIFY(!station.hasTempPackage());
    }

    // The station is made without the engine library. The message has to name the missing file,
    // because status 3 alone does not say which library is at fault or why.
    void noEngineLibraryEndsWithThree()
    {
        Station station(false);
        station.configureEngine(kPassingScenario);
        int status = -1;
        QByteArray out, err;
        QVERIFY(station.run({QStringLiteral("--headless"), QStringLiteral("--package"), sample("GoodBlfPackage.zip")},
                            &status, &out, &err));
        QCOMPARE(status, 3);
        QVERIFY2(err.contains("LoadLibrary for libFerrowind.so failed"), err.constData());
    }

    void aTimeOutBeforeTheCountEndsWithFour()
    {
        Station station;
        // A whole download takes about twenty seconds here.
        station.configureEngine(QByteArray(), "Ports=8\nFailRate=0\nBurnErrorRate=0\n");
        int status = -1;
        QByteArray out, err;
        // One second is far less than a download takes, so none of the eight units can finish.
        // Having asked for a count is what makes this time-out a 4; the runs without --units end
        // with 0.
        QVERIFY(station.run({QStringLiteral("--headless"), QStringLiteral("--package"), sample("GoodBlfPackage.zip"),
                             QStringLiteral("--units"), QStringLiteral("8"), QStringLiteral("--timeout"),
                             QStringLiteral("1")},
                            &status, &out, &err));
        QCOMPARE(status, 4);
        QVERIFY(lines(out).constLast().contains("ended by timeout"));
        QVERIFY(!station.hasTempPackage());
    }

    void aSignalStopsTheEngineAndClosesTheStation_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<int>("status");
        // The shell's convention of 128 plus the signal number: 128 + 15 for SIGTERM and 128 + 2
        // for SIGINT.
        QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
        QTest::newRow("SIGINT") << int(SIGINT) << 130;
    }
    void aSignalStopsTheEngineAndClosesTheStation()
    {
        QFETCH(int, signalNumber);
        QFETCH(int, status);
        Station station;
        // After its one unit the script falls silent, and the command line gives neither a count
        // nor a time-out. Only the signal can end this run.
        station.configureEngine(kOneUnitScenario);
        QProcess program;
        station.start(program,
                      {QStringLiteral("--headless"), QStringLiteral("--package"), sample("GoodBlfPackage.zip")});
        QVERIFY(program.waitForStarted());
        QByteArray out;
        // The macro evaluates its expression again and again, and output may arrive in pieces.
        // Adding each piece to out keeps what was read before; testing only the newest piece could
        // miss a word split between two reads.
        QTRY_VERIFY_WITH_TIMEOUT((out += program.readAllStandardOutput()).contains("passed"), 60000);
        // Shows that the folder exists while the run is going on. Without this, its absence after
        // the signal would prove nothing.
        QVERIFY(station.hasTempPackage());
        ::kill(pid_t(program.processId()), signalNumber);
        QVERIFY(program.waitForFinished(60000));
        // The program has to catch the signal, close down and return the status itself. Being
        // killed by the signal would show as a crash exit here.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), status);
        QVERIFY(!station.hasTempPackage());
        // The one finished unit is still written to the statistics: one of one passed, with 7 s
        // from its start offset.
        QVERIFY2(station.statistics().contains(",1,1,%100.00,7.00s\r\n"), station.statistics().constData());
    }

    // A user outside the station's group once got a normal run with nothing recorded and exit 2.
    void aUserWhoCannotWriteTheStationIsToldWhichGroupAndEndsWithSix()
    {
        if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("needs root and setpriv to run as another user");
        Station station;
        // The station folder stays root's, readable by everyone as installed.
        QVERIFY(QFile::setPermissions(station.path(QString()), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                                   QFile::ReadGroup | QFile::ExeGroup |
                                                                   QFile::ReadOther | QFile::ExeOther));
        QProcess program;
        // Takes the environment of the system but moves HOME and the working folder to /tmp, since
        // the other user has no access to root's home. The language is fixed because English
        // messages are compared.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
        env.insert(QStringLiteral("HOME"), QStringLiteral("/tmp"));
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(QStringLiteral("/tmp"));
        // Clearing the groups matters as much as changing the user: supplementary groups kept from
        // root could still open doors the test means to be shut.
        program.start(QStringLiteral("setpriv"),
                      {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                       QStringLiteral("--clear-groups"), station.path(QStringLiteral("tessellwright")),
                       QStringLiteral("--headless"), QStringLiteral("--package"), sample("GoodBlfPackage.zip")});
        QVERIFY(program.waitForFinished(60000));
        const QByteArray err = program.readAllStandardError();
        QCOMPARE(program.exitCode(), 6);
        // Stops before the user's name, which depends on the machine.
        QVERIFY2(
            err.contains("The station folder " + QFile::encodeName(station.path(QString())) + " cannot be written by "),
            err.constData());
        // The group is root because the test runs as root and the folder belongs to it.
        QVERIFY2(err.contains("Ask the engineer for membership of root"), err.constData());
        QVERIFY(!QFile::exists(station.path(QStringLiteral("Tessellwright.log"))));
    }

    // A line server that stops answering mid-run (a front that stops forwarding) never holds
    // the end: the run ends as soon after its time-out or a signal as without a server.
    void aStalledLineServerHoldsNoEnd_data()
    {
        QTest::addColumn<bool>("bySignal");
        QTest::addColumn<int>("status");
        QTest::newRow("SIGTERM") << true << 143;
        QTest::newRow("time-out") << false << 0;
    }
    // Places a proxy between the program and a real PostgreSQL server, lets one unit through, then
    // stalls the proxy and measures how long the program takes to end. The connection stays open
    // but silent, which is harder to notice than one that is refused or closed.
    void aStalledLineServerHoldsNoEnd()
    {
        QFETCH(bool, bySignal);
        QFETCH(int, status);
        PgServer server;
        const QString missing = server.findPrograms();
        if (!missing.isEmpty())
            QSKIP(qPrintable(QStringLiteral("No PostgreSQL server to test against: ") + missing));
        // The order counts: the server is started only if creating it worked, and error() then
        // tells which step failed.
        QVERIFY2(server.create() && server.start(), qPrintable(server.error()));
        StallingProxy proxy(server.socketPath());
        const int port = proxy.open();
        QVERIFY(port != 0);

        Station station;
        station.configureEngine(kOneUnitScenario);
        // The address leads to the proxy's port, not to the server. Otherwise the stall would not
        // touch the program at all.
        writeFile(station.path(QStringLiteral("Tessellwright.ini")),
                  QStringLiteral("[Records_Setting]\nDatabase_Url=postgresql://tessellwright@127.0.0.1:%1/postgres\n")
                      .arg(port)
                      .toUtf8());
        QProcess program;
        QStringList arguments{QStringLiteral("--headless"), QStringLiteral("--package"), sample("GoodBlfPackage.zip")};
        constexpr int kTimeoutSeconds = 4;
        // Only the time-out row sets a limit. In the other row the signal must be the sole cause
        // of the end, or its time could not be measured.
        if (!bySignal)
            arguments << QStringLiteral("--timeout") << QString::number(kTimeoutSeconds);
        station.start(program, arguments);
        QVERIFY(program.waitForStarted());
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += program.readAllStandardOutput()).contains("passed"), 60000);
        // Starts when the word is seen, which is later than the start of the program's own
        // time-out. The measured time is therefore never longer than the real one from the start
        // of the run.
        QElapsedTimer sincePassed;
        sincePassed.start();
        // The unit has reached the server through the front before the front stops forwarding.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("e2e-line"));
        // The test connects straight to the server's socket folder, past the proxy, so its own
        // queries are not held up by the stall.
        db.setHostName(server.socketFolder());
        db.setPort(server.port());
        db.setUserName(QStringLiteral("tessellwright"));
        db.setDatabaseName(QStringLiteral("postgres"));
        QVERIFY(db.open());
        // A query that fails counts as 0 instead of ending the test. The table may not exist yet
        // when the first try is made, and the wait below simply asks again.
        const auto unitsOnServer = [&] {
            QSqlQuery query(db);
            return query.exec(QStringLiteral("SELECT COUNT(*) FROM units WHERE result = 'passed'")) && query.next()
                       ? query.value(0).toInt()
                       : 0;
        };
        // The stall must come after this. Stalling earlier would test a server that was never
        // reached, not one that stops in the middle of a run.
        QTRY_COMPARE_WITH_TIMEOUT(unitsOnServer(), 1, 20000);
        proxy.stall();

        QElapsedTimer ending;
        ending.start();
        if (bySignal)
            ::kill(pid_t(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(60000));
        // The time-out counts from before the unit passed; the close adds 2 s at most.
        const qint64 took = bySignal ? ending.elapsed() : sincePassed.elapsed();
        // The bound is 3 s after the signal, or 4000 + 3000 = 7000 ms after the unit passed. That
        // is the 2 s allowed for the close plus 1 s of slack for a busy machine.
        const qint64 bound = bySignal ? 3000 : kTimeoutSeconds * 1000 + 3000;
        QVERIFY2(took < bound, qPrintable(QString::number(took)));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), status);
        QVERIFY(!station.hasTempPackage());
        db.close();
        // The handle lives until the end of the function, so it is emptied here by hand. It has to
        // let go of the connection before removeDatabase.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("e2e-line"));
    }

    // "--json | head -1" once killed the program with SIGPIPE, leaving TempPackage and an open run.
    void aReaderThatGoesAwayEndsTheRunAsAStop()
    {
        Station station;
        // A farm that goes on finishing units, so a line is written after the reader has gone.
        station.configureEngine(QByteArray(), "Ports=2\nTimeScale=50\nFailRate=0\nBurnErrorRate=0\n");
        // Started as a line's script would, through a pipe to a reader that takes one line.
        QProcess pipeline;
        // This test does not go through station.start, so the environment and the working folder
        // of the station are set here by hand.
        pipeline.setProcessEnvironment(station.environment());
        pipeline.setWorkingDirectory(station.path(QStringLiteral("work")));
        // Bash gives the first argument after the script as $0 and the next as $1, so the paths
        // need no quoting inside the script. PIPESTATUS[0] is the program's own status, where $?
        // would be that of head, and it exists in bash but not in plain sh. It goes to standard
        // error because standard output must hold nothing but the one line.
        pipeline.start(QStringLiteral("bash"),
                       {QStringLiteral("-c"),
                        QStringLiteral("\"$0\" --headless --package \"$1\" --json | head -1; "
                                       "echo \"status=${PIPESTATUS[0]}\" >&2"),
                        station.path(QStringLiteral("tessellwright")), sample("GoodBlfPackage.zip")});
        QVERIFY(pipeline.waitForFinished(60000));
        const QByteArray err = pipeline.readAllStandardError();
        // A reader that leaves is treated as a request to stop, so the status is 0 and not that of
        // a death by SIGPIPE.
        QVERIFY2(err.contains("status=0\n"), err.right(300).constData());
        QVERIFY(lines(pipeline.readAllStandardOutput()).size() == 1);
        QVERIFY(!station.hasTempPackage());
        QVERIFY2(!station.statistics().isEmpty(), "the statistics line was not written");
    }

    // The time-out did not cover the package's preparation: a 7-Zip that never ends held the run.
    void aTimeOutDuringPreparationStartsNothingAndEndsWithFour()
    {
        Station station;
        station.configureEngine(kPassingScenario);
        // The station's unpacker is replaced by one that never finishes. It is removed first so
        // that the script is a new file and nothing is written through a link.
        QFile::remove(station.path(QStringLiteral("7z")));
        // With exec the sleep takes the place of the shell, so ending the started process ends the
        // sleep too and leaves no child behind. Its 600 s are far beyond the time-out of 2.
        writeFile(station.path(QStringLiteral("7z")), "#!/bin/sh\nexec sleep 600\n");
        QVERIFY(QFile::setPermissions(station.path(QStringLiteral("7z")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        int status = -1;
        QByteArray out, err;
        QVERIFY(station.run({QStringLiteral("--headless"), QStringLiteral("--package"), sample("GoodBlfPackage.zip"),
                             QStringLiteral("--timeout"), QStringLiteral("2")},
                            &status, &out, &err));
        // A time-out without --units gives 0 once the engine runs. Here the engine was never
        // started and no device could be written, so it is a 4 even without a count.
        QCOMPARE(status, 4);
        QVERIFY2(err.contains("The time-out came while the package was being prepared"), err.constData());
        QVERIFY(lines(out).constLast().contains("ended by timeout"));
        QVERIFY(!station.hasTempPackage());
    }

    void badArgumentsEndWithFive_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no package") << QStringList{QStringLiteral("--headless")};
        // The file x.zip is not provided. These rows must be turned down on their arguments alone,
        // before the package is looked for.
        QTest::newRow("unknown type") << QStringList{QStringLiteral("--headless"), QStringLiteral("--package=x.zip"),
                                                     QStringLiteral("--type=zip")};
        QTest::newRow("zero units") << QStringList{QStringLiteral("--headless"), QStringLiteral("--package=x.zip"),
                                                   QStringLiteral("--units=0")};
        QTest::newRow("time-out not a number") << QStringList{
            QStringLiteral("--headless"), QStringLiteral("--package=x.zip"), QStringLiteral("--timeout=soon")};
        // The other options belong to a run without a window, so giving --package alone is an
        // error and must not open one.
        QTest::newRow("without --headless") << QStringList{QStringLiteral("--package=x.zip")};
        QTest::newRow("unknown option") << QStringList{QStringLiteral("--headless"), QStringLiteral("--fast")};
    }
    void badArgumentsEndWithFive()
    {
        QFETCH(QStringList, arguments);
        Station station;
        int status = -1;
        QByteArray out, err;
        QVERIFY(station.run(arguments, &status, &out, &err));
        QCOMPARE(status, 5);
        // Without --json a refusal writes nothing to standard output. With it, a summary is
        // written there even for bad arguments, as a later test checks.
        QVERIFY(out.isEmpty());
        QVERIFY(!err.isEmpty());
        // Nothing beside the executable was touched.
        QVERIFY(!QFile::exists(station.path(QStringLiteral("Tessellwright.log"))));
    }

    // A second copy shared status 1 with "a unit failed" and said nothing on standard output: a
    // line controller rejected good units. Now it has a status of its own and a JSON line.
    void aSecondCopyEndsWithSevenAndSaysSoInJson()
    {
        Station station;
        station.configureEngine(kPassingScenario);
        // The test process itself plays the first copy. The lock must stay in scope until the
        // program has ended, because its destruction could free the station too early.
        StationLock held;
        QCOMPARE(held.acquire(station.path(QString())), StationLock::Result::Acquired);
        int status = -1;
        QByteArray out, err;
        QVERIFY(station.run({QStringLiteral("--headless"), QStringLiteral("--package"), sample("GoodBlfPackage.zip"),
                             QStringLiteral("--json")},
                            &status, &out, &err));
        QCOMPARE(status, 7);
        QVERIFY2(err.startsWith("Tessellwright is already running on this station.\n"), err.constData());
        const QList<QByteArray> written = lines(out);
        // The refusal is the only line, so a script that reads the last line and one that reads
        // the first find the same object.
        QCOMPARE(written.size(), 1);
        const QJsonObject summary = QJsonDocument::fromJson(written.first()).object();
        QCOMPARE(summary.value(QStringLiteral("end")).toString(), QStringLiteral("refused"));
        QCOMPARE(summary.value(QStringLiteral("exitStatus")).toInt(), 7);
        QCOMPARE(summary.value(QStringLiteral("messageId")).toString(), QStringLiteral("stationInUse"));
        // Standard error must hold this message, one line feed and nothing else. A further line
        // printed there would fail here, where the test of the other refusals only asks that the
        // message is contained.
        QCOMPARE(summary.value(QStringLiteral("message")).toString() + QLatin1Char('\n'), QString::fromUtf8(err));
        // The log belongs to the copy that holds the station, so the refused one must end before
        // opening it.
        QVERIFY(!QFile::exists(station.path(QStringLiteral("Tessellwright.log"))));
    }

    void aRefusalInJsonCarriesTheMessageOfStandardError_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("messageId");
        QTest::newRow("package refused") << QStringList{QStringLiteral("--package"), sample("RefusedTwoBlf.zip"),
                                                        QStringLiteral("--type"), QStringLiteral("blf")}
                                         << 2 << QStringLiteral("twoBlfFiles");
        // Also lacks a package. The request for JSON has to be honoured even though the command
        // line as a whole is refused.
        QTest::newRow("bad arguments") << QStringList{QStringLiteral("--units=0")} << 5
                                       << QStringLiteral("badArguments");
    }
    void aRefusalInJsonCarriesTheMessageOfStandardError()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, messageId);
        Station station;
        station.configureEngine(kPassingScenario);
        int code = -1;
        QByteArray out, err;
        // --json comes before the arguments of the row, so it has been given by the time the bad
        // one is met.
        QVERIFY(station.run(QStringList{QStringLiteral("--headless"), QStringLiteral("--json")} + arguments, &code,
                            &out, &err));
        QCOMPARE(code, status);
        const QJsonObject summary = QJsonDocument::fromJson(lines(out).constLast()).object();
        QCOMPARE(summary.value(QStringLiteral("exitStatus")).toInt(), status);
        QCOMPARE(summary.value(QStringLiteral("messageId")).toString(), messageId);
        const QString message = summary.value(QStringLiteral("message")).toString();
        QVERIFY(!message.isEmpty());
        // Contained, not equal: standard error may carry other lines around the message here.
        QVERIFY2(QString::fromUtf8(err).contains(message), err.constData());
    }

    // Started in a folder where it cannot write the statistics file (the program folder, as the
    // guide's example once did), the run lost its statistics line without a word. A folder in
    // the file's place stands for it here: it stops root as well.
    void anUnwritableStatisticsFileIsTold()
    {
        Station station;
        station.configureEngine(kOneUnitScenario);
        const QString statistics = station.path(QStringLiteral("work/ResultStatistic.csv"));
        // Makes a folder with the name of the statistics file, in the working folder where the
        // program would write it.
        QVERIFY(QDir().mkpath(statistics));
        int status = -1;
        QByteArray out, err;
        QVERIFY(station.run({QStringLiteral("--headless"), QStringLiteral("--package"), sample("GoodBlfPackage.zip"),
                             QStringLiteral("--units"), QStringLiteral("1"), QStringLiteral("--timeout"),
                             QStringLiteral("60")},
                            &status, &out, &err));
        // The unit was written and passed, so the status stays 0. The lost line is told but does
        // not change the result.
        QCOMPARE(status, 0);
        // One text for both places, so that the log and standard error cannot come to say
        // different things.
        const QByteArray told = "The statistics file " + QFile::encodeName(statistics) +
                                " cannot be written (not a plain file): this session adds no line to it.";
        QVERIFY2(err.contains(told), err.constData());
        QVERIFY2(station.log().contains(told), station.log().constData());
    }

    void helpAndVersionNeedNoDisplay()
    {
        Station station;
        int status = -1;
        QByteArray out, err;
        QVERIFY(station.run({QStringLiteral("--version")}, &status, &out, &err));
        QCOMPARE(status, 0);
        // The whole output is compared, so the version must stand alone on its line, and this text
        // has to be changed together with the program's version.
        QCOMPARE(out, QByteArray("Tessellwright 1.7.1.0\n"));
        QVERIFY(station.run({QStringLiteral("--help")}, &status, &out, &err));
        QCOMPARE(status, 0);
        // A sample of the help: options for a run and for the records, and 143 to show that the
        // statuses after a signal are explained too.
        for (const char* text : {"--headless", "--units", "--export-records", "--yield-report", "143"})
            QVERIFY2(out.contains(text), text);
    }

    // A records file that is not a database once let a batch pass with nothing recorded and
    // nothing said. The devices are written all the same, so the status stays theirs.
    void unwritableRecordsAreToldAndSummarised()
    {
        Station station;
        station.configureEngine(kPassingScenario);
        // The file exists and has a plausible size, but it lacks the header SQLite looks for, so
        // it cannot be opened as a database.
        writeFile(station.path(QStringLiteral("Tessellwright.db")), QByteArray(8192, 'x'));
        int status = -1;
        QByteArray out, err;
        QVERIFY(station.run({QStringLiteral("--headless"), QStringLiteral("--package"), sample("GoodBlfPackage.zip"),
                             QStringLiteral("--units"), QStringLiteral("3"), QStringLiteral("--timeout"),
                             QStringLiteral("60")},
                            &status, &out, &err));
        QVERIFY2(status == 0, err.constData());
        const QByteArray reason = "the records file is not a records database";
        QVERIFY2(err.contains("Records are not being written: " + reason), err.constData());
        // The number has to match the units of the run, so that the person knows how much is
        // missing from the records.
        QVERIFY2(err.contains("Records not written at close: 3 units (" + reason + ")"), err.constData());
        const QList<QByteArray> outLines = lines(out);
        // The note about the records comes after the exit status and ends the line. A script that
        // looks only at the status still sees 0, and the summary says what was lost.
        QVERIFY2(outLines.last().contains(", exit status 0, ") &&
                     outLines.last().endsWith(", records not written: 3 units (" + reason + ")"),
                 outLines.last().constData());
        QVERIFY(station.log().contains("Records are not being written: " + reason));
        QVERIFY(station.log().contains("Records not written at close: 3 units"));
    }
};

// Runs the tests on a core application without a window system, so the test program can run on a
// machine without a display, just like the program it starts.
QTEST_GUILESS_MAIN(TestE2EHeadless)
#include "tst_e2e_headless.moc"
