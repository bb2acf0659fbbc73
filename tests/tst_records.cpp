/*
 * Feeds scripted device reports to a Recorder and then reads back what reached the disk: the
 * SQLite records, the statistics file and the CSV export. A script line goes through play() into
 * onReport or onStalled, the recorder's writer stores it in the background, and the rows are read
 * once close() or waitWritten() has let the writer finish. Stepping and fixed clocks make stored
 * times and durations predictable where a test compares them. The crash tests start this same
 * executable again as a child that kills itself in the middle of a run, and then open the folder
 * it left behind.
 */
#include "RecordTestSupport.h"
#include "engine/DeviceStatusRecord.h"
#include "records/RecordExport.h"
#include "records/RecordSchema.h"
#include "records/RecordSettings.h"
#include "records/RecordStore.h"
#include "records/Recorder.h"
#include "records/ResultStatistics.h"
#include "records/SerialQueue.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlError>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A clock that moves one second per reading from a fixed start, so every stored time is known.
struct SteppingClock {
    QDateTime next = QDateTime(QDate(2026, 3, 14), QTime(9, 5, 7), Qt::UTC);
    // Returns the present value and then steps, so the first reading is 09:05:07 and the second
    // 09:05:08. Recorders get it through std::ref, which keeps one shared sequence instead of a
    // copy with its own time.
    QDateTime operator()()
    {
        const QDateTime now = next;
        next = next.addSecs(1);
        return now;
    }
};

// The two addresses differ so that a test can tell which stage a stored address came from: play()
// gives this one to stage 1 and the other to the remaining stages.
const QString kBootRom = QStringLiteral("1-1.1");
const QString kBootLoader = QStringLiteral("3-1.1");

// "stage|state|value|message"; "stop" ends the run there.
void play(Recorder& recorder, int device, const QStringList& script)
{
    // Lines are handed over in script order on the calling thread. Interleaving several devices
    // therefore means several calls, one device each.
    for (const QString& line : script) {
        if (line == QLatin1String("stop")) {
            recorder.endRun(RunEnd::Stopped);
            continue;
        }
        // The whole line is the message, prefix included, so it is stored as "stalled: no report
        // for 120 s".
        if (line.startsWith(QLatin1String("stalled: "))) {
            recorder.onStalled(device, line);
            continue;
        }
        // The first three fields must be present, since at() does not allow a missing index. The
        // message may be left out, because value(3) then gives an empty string, and it cannot
        // contain a bar itself.
        const QStringList f = line.split(QLatin1Char('|'));
        // The value is parsed with base 0, so "40" is decimal and "0xE0001234" is hexadecimal. It
        // goes through an unsigned number because such codes do not fit a positive int; the cast
        // only keeps their bits.
        const int stage = f.at(0).toInt();
        auto report = makeReport(stage, f.at(1).toInt(), static_cast<int>(f.at(2).toUInt(nullptr, 0)), f.value(3),
                                 stage == 1 ? kBootRom : kBootLoader);
        // Start time 965: a test that sets the device clock to 1000 gets a download of 35 seconds.
        report->startTime = 1000 - 35;
        recorder.onReport(device, *report);
    }
}

Recorder::Options optionsIn(const QTemporaryDir& dir)
{
    // Derived from the folder alone, so calling this again with the same folder gives the paths a
    // recorder was opened with. The tests use that to find the files afterwards.
    return {dir.filePath(QString::fromLatin1(RecordStore::kFileName)),
            dir.filePath(QString::fromLatin1(ResultStatistics::kFileName)), QString()};
}

// The dead program of the crash test: a run with two finished downloads and one under way, then
// SIGKILL with nothing closed.
int dieInTheMiddleOfARun(const QString& folder)
{
    QTemporaryDir unused;
    Recorder recorder;
    SteppingClock clock;
    recorder.setClock(std::ref(clock));
    recorder.setDeviceClock([] { return int64_t{1000}; });
    // The parent test looks for these files through optionsIn(), so both names must agree with the
    // kFileName constants used there.
    const Recorder::Options options{folder + QStringLiteral("/Tessellwright.db"),
                                    folder + QStringLiteral("/ResultStatistic.csv"), QString()};
    // The return codes of this function are ordinary exits, which the parent tells from the crash
    // it expects, so a child that failed early cannot pass for a killed one.
    if (!recorder.open(options))
        return 2;
    recorder.beginRun({0, {}, QStringLiteral("S1"), QStringLiteral("P1"), QStringLiteral("op"), QString(), 0, {}});
    play(recorder, 1, {QStringLiteral("1|4|0|BootROM connected"), QStringLiteral("2|8|100|Download passed")});
    play(recorder, 2, {QStringLiteral("1|4|0|BootROM connected"), QStringLiteral("2|6|40|USB transfer timed out")});
    play(recorder, 3, {QStringLiteral("1|4|0|BootROM connected"), QStringLiteral("2|5|40|Downloading A")});
    // Records are written in the background. Without this wait the kill could come first, and the
    // parent would find fewer rows than it expects.
    if (!recorder.waitWritten(10000))
        return 3;
    ::kill(::getpid(), SIGKILL);
    return 4;
}

} // namespace

// Qt Test runs the private slots as tests and calls a slot ending in _data first to fill the rows
// of its partner. init() runs before each row. The tests make temporary folders of their own, so
// none depends on the files of another.
class TestRecords : public QObject {
    Q_OBJECT
private slots:
    // A record kept quietly: a warning (a file opened without a name, a failed query) is a fault.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }
    void scriptedDownloadGivesItsRecord_data();
    void scriptedDownloadGivesItsRecord();
    void runRowCountsEveryEndAndHashesThePackage();
    void deviceIdComesFromTheFirstMatchingDebugLine_data();
    void deviceIdComesFromTheFirstMatchingDebugLine();
    void serialsAndIdsNameTheUnitOfEachDownload_data();
    void serialsAndIdsNameTheUnitOfEachDownload();
    void reportsOutsideADownloadMakeNoUnit();
    void stationSetUnderOneLanguageIsRecordedUnderTheOther_data();
    void stationSetUnderOneLanguageIsRecordedUnderTheOther();
    void reportsAfterAVerdictStayWithTheUnitThatEnded_data();
    void reportsAfterAVerdictStayWithTheUnitThatEnded();
    void killedProgramLeavesLostUnitsAndItsStatisticsLine();
    void interruptedRecoveryStillWritesOneStatisticsLine_data();
    void interruptedRecoveryStillWritesOneStatisticsLine();
    void firstSchemaVersionMigratesKeepingRecords();
    void newerSchemaIsRefused();
    void keepDaysRemovesOldUnitsOnTheWriter_data();
    void keepDaysRemovesOldUnitsOnTheWriter();
    void recordsFileIsGroupWritable();
    void exportWritesQuotedUtf8CsvOfTheRange();
    void exportRangeEndsParse_data();
    void exportRangeEndsParse();
    void commandLineExportNeedsNoDisplay();
};

// One script for each way a download can end. The last state is that of the last report before the
// end, whatever its kind, while the progress state and percent come from the last report that
// carried progress. The report that ends the download changes neither.
void TestRecords::scriptedDownloadGivesItsRecord_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("lastState");
    QTest::addColumn<QString>("lastStateName");
    QTest::addColumn<int>("progressState");
    QTest::addColumn<int>("progressPercent");
    // "kind|code|message" per line, in order.
    QTest::addColumn<QStringList>("lines");

    // The debug line after "Burning A" makes 10 the last state, while progress stays at state 11
    // with 100 percent. Debug reports are also kept as lines of the unit; the verdict and the
    // removal are not.
    QTest::newRow("passed") << QStringList{"1|4|0|BootROM connected",    "1|5|100|Downloading boot loader",
                                           "2|4|0|Loader connected",     "2|10|0|Loader 1.2",
                                           "2|5|100|Downloading A",      "2|11|100|Burning A",
                                           "2|10|0|A: 10 bytes written", "2|8|100|Download passed",
                                           "2|9|0|USB device removed"}
                            << "passed" << QString() << 10 << "Downloading:Debug Log" << 11 << 100
                            << QStringList{"debug||Loader 1.2", "debug||A: 10 bytes written"};
    // The verdict brings the failure message, and the state kept is that of the download report
    // before it, 5 at 40 percent. The removal that follows must not replace the message.
    QTest::newRow("timed out") << QStringList{"1|4|0|BootROM connected", "2|4|0|Loader connected",
                                              "2|5|40|Downloading A", "2|6|40|USB transfer timed out",
                                              "2|9|0|USB device removed"}
                               << "failed"
                               << "USB transfer timed out" << 5 << "Downloading Data" << 5 << 40 << QStringList{};
    // A flash error is stored as a line but does not end the download; the later state 6 does, and
    // its message is the failure. The code comes back unsigned: 0xE0001234 is 3758101044. State 15
    // has no name, so the name is empty.
    QTest::newRow("burning-flash error") << QStringList{"2|4|0|Loader connected", "2|11|30|Burning A",
                                                        "2|15|0xE0001234|flash write failed, block 7",
                                                        "2|6|30|A burn failed", "2|9|0|USB device removed"}
                                         << "failed"
                                         << "A burn failed" << 15 << "" << 11 << 30
                                         << QStringList{"error|3758101044|flash write failed, block 7"};
    // A stall only adds a line. The download stays open, goes on to 100 percent and passes, with
    // no failure message left over.
    QTest::newRow("stalled, then passed")
        << QStringList{"2|4|0|Loader connected", "2|5|60|Downloading A", "stalled: no report for 120 s",
                       "2|5|100|Downloading A", "2|8|100|Download passed"}
        << "passed" << QString() << 5 << "Downloading Data" << 5 << 100
        << QStringList{"stalled||stalled: no report for 120 s"};
    // A stop by the operator interrupts the open download without a failure message; the next row,
    // a removal, is interrupted too but keeps the message of the removal.
    QTest::newRow("stopped mid-download")
        << QStringList{"1|4|0|BootROM connected", "1|5|50|Downloading boot loader", "stop"} << "interrupted"
        << QString() << 5 << "Downloading Data" << 5 << 50 << QStringList{};
    QTest::newRow("pulled out mid-download")
        << QStringList{"2|4|0|Loader connected", "2|14|20|Erasing", "2|9|0|USB device removed"} << "interrupted"
        << "USB device removed" << 14 << "Erasing All Flash" << 14 << 20 << QStringList{};
}

// Plays the script as device 7 and expects exactly one unit from it, however many reports it holds
// and whatever follows the verdict.
void TestRecords::scriptedDownloadGivesItsRecord()
{
    QFETCH(QStringList, script);
    QFETCH(QString, result);
    QFETCH(QString, failure);
    QFETCH(int, lastState);
    QFETCH(QString, lastStateName);
    QFETCH(int, progressState);
    QFETCH(int, progressPercent);
    QFETCH(QStringList, lines);

    QTemporaryDir dir;
    {
        Recorder recorder;
        recorder.setDeviceClock([] { return int64_t{1000}; });
        QVERIFY2(recorder.open(optionsIn(dir)), qPrintable(recorder.lastError()));
        recorder.beginRun({});
        play(recorder, 7, script);
        // close() comes before the file is read, so that the queued writes are in it.
        recorder.close();
    }
    const QString db = optionsIn(dir).databasePath;
    const QList<QVariantMap> units = readRows(db, QStringLiteral("SELECT * FROM units"));
    QCOMPARE(units.size(), 1);
    const QVariantMap& unit = units.first();
    QCOMPARE(unit.value("device_number").toInt(), 7);
    QCOMPARE(unit.value("result").toString(), result);
    QCOMPARE(unit.value("failure_message").toString(), failure);
    QCOMPARE(unit.value("last_state").toInt(), lastState);
    QCOMPARE(unit.value("last_state_name").toString(), lastStateName);
    QCOMPARE(unit.value("last_progress_state").toInt(), progressState);
    QCOMPARE(unit.value("last_progress_percent").toInt(), progressPercent);
    // Only scripts that begin in stage 1 ever report the boot ROM address. A download first seen
    // in stage 2 must leave the field empty rather than borrow the other address.
    const bool romSeen = script.first().startsWith(QLatin1Char('1'));
    QCOMPARE(unit.value("boot_rom_address").toString(), romSeen ? kBootRom : QString());
    QVERIFY(!unit.value("finished").toString().isEmpty());
    QVERIFY(unit.value("elapsed_ms").toLongLong() >= 0);
    // Only a passed download has a duration: 1000 - 965 = 35. For the other results the field
    // reads as 0.
    QCOMPARE(unit.value("device_seconds").toLongLong(), result == QLatin1String("passed") ? 35 : 0);

    QStringList stored;
    // A line without a code reads back as an empty string, hence the two bars in "debug||...". The
    // order by line_no checks that lines are stored in the order they arrived.
    for (const QVariantMap& line : readRows(db, QStringLiteral("SELECT * FROM unit_lines ORDER BY line_no")))
        stored << line.value("kind").toString() + '|' + line.value("code").toString() + '|' +
                      line.value("message").toString();
    QCOMPARE(stored, lines);
}

// The ID is taken from the first debug line that matches the run's pattern: the first capture if
// there is one, otherwise the whole match. With no match or no pattern the unit has no ID.
void TestRecords::deviceIdComesFromTheFirstMatchingDebugLine_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("deviceId");
    const QString first = QStringLiteral("2|10|0|chip uid 0xA1B2 rev 3");
    const QString second = QStringLiteral("2|10|0|chip uid 0xFFFF rev 4");
    QTest::newRow("first capture") << QStringLiteral("uid (0x[0-9A-F]+)") << QStringList{first, second}
                                   << QStringLiteral("0xA1B2");
    QTest::newRow("whole match without a capture")
        << QStringLiteral("0x[0-9A-F]+ rev [0-9]") << QStringList{first} << QStringLiteral("0xA1B2 rev 3");
    QTest::newRow("no line matches") << QStringLiteral("serial=(\\d+)") << QStringList{first} << QString();
    QTest::newRow("no pattern") << QString() << QStringList{first} << QString();
    // The pattern would match "uid 0x1" in the flash error, so getting 0xFFFF proves that only
    // debug lines are searched.
    QTest::newRow("a flash error is no debug line")
        << QStringLiteral("uid (0x[0-9A-F]+)")
        << QStringList{QStringLiteral("2|15|0xE0000001|chip uid 0x1 bad"), second} << QStringLiteral("0xFFFF");
    // What a device says of itself is kept to a sane length and without control characters.
    QTest::newRow("control characters and length")
        << QStringLiteral("id=(.*)") << QStringList{QStringLiteral("2|10|0|id=a\tb") + QString(300, u'x')}
        << (QStringLiteral("a b") + QString(125, u'x'));
}

void TestRecords::deviceIdComesFromTheFirstMatchingDebugLine()
{
    QFETCH(QString, pattern);
    QFETCH(QStringList, lines);
    QFETCH(QString, deviceId);
    QTemporaryDir dir;
    {
        Recorder recorder;
        recorder.setDeviceClock([] { return int64_t{1000}; });
        QVERIFY2(recorder.open(optionsIn(dir)), qPrintable(recorder.lastError()));
        RunInfo run;
        run.deviceIdPattern = pattern;
        recorder.beginRun(run);
        // The same unit twice: its second download is its second try.
        for (int attempt = 0; attempt < 2; ++attempt)
            play(recorder, 1,
                 QStringList{QStringLiteral("1|4|0|BootROM connected")} + lines +
                     QStringList{QStringLiteral("2|6|40|USB transfer timed out")});
        recorder.close();
    }
    const QList<QVariantMap> units =
        readRows(optionsIn(dir).databasePath, QStringLiteral("SELECT device_id, attempt FROM units ORDER BY id"));
    QCOMPARE(units.size(), 2);
    for (int n = 0; n < 2; ++n) {
        QCOMPARE(units.at(n).value("device_id").toString(), deviceId);
        // Tries are counted by what names the unit. Without an ID there is nothing to count by, so
        // the attempt stays NULL; with one the two rows read 1 and 2.
        QCOMPARE(units.at(n).value("attempt").isNull(), deviceId.isEmpty());
        if (!deviceId.isEmpty())
            QCOMPARE(units.at(n).value("attempt").toInt(), n + 1);
    }
}

// Each row mixes scans and reports in a fixed order, because that order decides which download
// gets which serial. Units are listed in the order their downloads began, not by device number,
// and an attempt of 0 stands for a NULL field.
void TestRecords::serialsAndIdsNameTheUnitOfEachDownload_data()
{
    QTest::addColumn<int>("mode");
    // "scan:<text>" hands a scan to the queue, "wait" lets the writer catch up, "<device>:<report>"
    // plays a report of that device.
    QTest::addColumn<QStringList>("steps");
    // The serial and device ID of each download, in the order they began ("serial/id").
    QTest::addColumn<QStringList>("units");
    // What the rows were told, "<device>:<text>" ("…" ends a text compared by its start).
    QTest::addColumn<QStringList>("notes");
    QTest::addColumn<QList<int>>("attempts");

    // The devices start in the order 3, 1, 2 and take A-1, A-2, A-3 in that order: the oldest
    // waiting scan goes to the next download that begins. The interleaved verdicts must not mix
    // them up.
    QTest::newRow("scan, then plug: several devices at once")
        << 1 << QStringList{"scan:A-1",  "scan:A-2",     "scan:A-3",    "3:1|4|0|c",   "1:1|4|0|a",
                            "2:1|4|0|b", "1:2|8|100|ok", "3:2|6|0|bad", "2:2|8|100|ok"}
        << QStringList{"A-1/", "A-2/", "A-3/"} << QStringList{} << QList<int>{1, 1, 1};
    // A slot scan names the device for the serial scanned next, in either letter case. Device 3
    // starts without a scan for its slot, so it gets no serial and no attempt number, and it must
    // not take X-2, which is waiting for device 2.
    QTest::newRow("scan slot, then unit: the slot's own download")
        << 2 << QStringList{"scan:SLOT-2", "scan:X-2", "scan:slot-1", "scan:X-1", "1:1|4|0|a", "3:1|4|0|c", "2:1|4|0|b"}
        << QStringList{"X-1/", "/", "X-2/"} << QStringList{} << QList<int>{1, 0, 1};
    // The first S-9 is already taken by an open download when it is scanned again. The second
    // download still gets the serial and counts as attempt 2, but its row is told of the
    // duplicate.
    QTest::newRow("one serial on two open downloads")
        << 1 << QStringList{"scan:S-9", "1:1|4|0|a", "scan:S-9", "2:1|4|0|b"} << QStringList{"S-9/", "S-9/"}
        << QStringList{"2:duplicate unit S-9"} << QList<int>{1, 2};
    // The same clash without scans: the devices name themselves in a debug line, and the one that
    // says 77 second gets the note.
    QTest::newRow("one device ID on two open downloads")
        << 0 << QStringList{"1:1|4|0|a", "1:2|10|0|uid 77", "2:1|4|0|b", "2:2|10|0|uid 77"} << QStringList{"/77", "/77"}
        << QStringList{"2:duplicate unit 77"} << QList<int>{1, 2};
    // The first wait makes sure the pass is stored before the unit returns. The second lets the
    // writer look it up and leave its note while the new download is still open, before that one
    // fails.
    QTest::newRow("a unit that passed with this package comes back")
        << 1
        << QStringList{"scan:P-1", "1:1|4|0|a", "1:2|8|100|ok", "wait", "scan:P-1", "1:1|4|0|a", "wait", "1:2|6|0|bad"}
        << QStringList{"P-1/", "P-1/"} << QStringList{"1:already programmed at Line 1, …"} << QList<int>{1, 2};
    // Stored as they came, as data: the export keeps a spreadsheet from reading them as formulas.
    QTest::newRow("serials with SQL and formula characters")
        << 1 << QStringList{"scan:=HYPERLINK(\"x\")", "scan:'); DROP TABLE units;--", "1:1|4|0|a", "2:1|4|0|b"}
        << QStringList{"=HYPERLINK(\"x\")/", "'); DROP TABLE units;--/"} << QStringList{} << QList<int>{1, 1};
}

// Lets a serial queue and a recorder work together as the steps say, then checks the notes, the
// stored units and the export of the same records.
void TestRecords::serialsAndIdsNameTheUnitOfEachDownload()
{
    QFETCH(int, mode);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, units);
    QFETCH(QStringList, notes);
    QFETCH(QList<int>, attempts);
    QTemporaryDir dir;
    QList<UnitTracker::Note> told;
    {
        // Declared before the recorder, whose serial source holds a reference to it, so the queue
        // outlives the recorder.
        SerialQueue serials;
        SerialQueue::Settings settings;
        settings.mode = static_cast<SerialQueue::Mode>(mode);
        QCOMPARE(serials.configure(settings), QString());
        Recorder recorder;
        recorder.setSerialSource([&serials](int device) { return serials.takeFor(device); });
        QVERIFY2(recorder.open(optionsIn(dir)), qPrintable(recorder.lastError()));
        RunInfo run;
        run.station = QStringLiteral("Line 1");
        // The run needs a package hash to compare earlier passes with. A made-up one of 64
        // characters does, with no package file to read.
        run.sha256 = QString(64, u'a');
        run.deviceIdPattern = QStringLiteral("uid (\\d+)");
        recorder.beginRun(run);
        for (const QString& step : steps) {
            if (step.startsWith(QLatin1String("scan:"))) {
                // mid(5) drops "scan:" and keeps the rest as scanned, colons and quotes included.
                const SerialQueue::Outcome outcome = serials.submit(step.mid(5));
                QVERIFY2(outcome.taken, qPrintable(outcome.message));
            } else if (step == QLatin1String("wait")) {
                // The writer leaves what it found before it says the batch is written.
                QVERIFY(recorder.waitWritten(10000));
                told += recorder.takeNotes();
            } else {
                // Only the first colon separates the device number; section() from field 1 on
                // returns the rest of the text, so a report may contain colons.
                play(recorder, step.section(QLatin1Char(':'), 0, 0).toInt(), {step.section(QLatin1Char(':'), 1)});
            }
        }
        // Collects the notes since the last "wait", and does so before the recorder is closed.
        told += recorder.takeNotes();
        recorder.close();
    }
    QStringList toldTexts;
    for (const UnitTracker::Note& note : told)
        toldTexts << QStringLiteral("%1:%2").arg(note.deviceNumber).arg(note.text);
    // The sizes are compared first, as the loop below indexes the told notes by the wanted ones.
    QCOMPARE(toldTexts.size(), notes.size());
    for (qsizetype i = 0; i < notes.size(); ++i) {
        const QString& wanted = notes.at(i);
        // The ellipsis marks a text whose end the test does not fix. chopped(1) removes it, and
        // only the start is compared.
        if (wanted.endsWith(u'…'))
            QVERIFY2(toldTexts.at(i).startsWith(wanted.chopped(1)), qPrintable(toldTexts.at(i)));
        else
            QCOMPARE(toldTexts.at(i), wanted);
    }

    const QString db = optionsIn(dir).databasePath;
    const QList<QVariantMap> rows =
        readRows(db, QStringLiteral("SELECT id, unit_serial, device_id, attempt FROM units ORDER BY id"));
    QCOMPARE(rows.size(), units.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QVariantMap& row = rows.at(i);
        QCOMPARE(row.value("unit_serial").toString() + u'/' + row.value("device_id").toString(), units.at(i));
        QCOMPARE(row.value("attempt").toInt(), attempts.at(i));
        // Each note is a line of the record it was about.
        const QList<QVariantMap> kept =
            readRows(db, QStringLiteral("SELECT message FROM unit_lines WHERE kind = 'note' AND unit_id = %1")
                             .arg(row.value("id").toLongLong()));
        // A unit that was told about has exactly one line of kind "note", and a unit that was not
        // has none, so a note stored with the wrong record fails on both.
        const bool noted = std::any_of(told.cbegin(), told.cend(), [&](const UnitTracker::Note& note) {
            return note.unitId == row.value("id").toLongLong();
        });
        QCOMPARE(kept.size(), noted ? 1 : 0);
    }

    const QString csv = dir.filePath(QStringLiteral("out.csv"));
    QString error;
    // The range runs from 1970 to tomorrow so that no unit falls outside it. A negative return
    // means the export failed; otherwise it is the number of records written.
    QVERIFY2(RecordExport::exportCsv(db, QDateTime::fromSecsSinceEpoch(0), QDateTime::currentDateTimeUtc().addDays(1),
                                     csv, &error) >= 0,
             qPrintable(error));
    const QString text = QString::fromUtf8(readAll(csv));
    for (const QString& unit : units) {
        const QString serial = unit.section(u'/', 0, 0);
        // A leading apostrophe makes a spreadsheet take the cell as text. Ten characters are
        // "=HYPERLINK" and stop before the quote, which the CSV doubles and which would break the
        // comparison.
        if (serial.startsWith(u'='))
            QVERIFY2(text.contains(QStringLiteral("'") + serial.left(10)), qPrintable(text));
    }
}

// Four downloads on three devices, ended in three different ways, so that a counter mixed up with
// another one shows.
void TestRecords::runRowCountsEveryEndAndHashesThePackage()
{
    QTemporaryDir dir;
    const QString package = dir.filePath(QStringLiteral("package.zip"));
    // The bytes need not be a real package: the recorder only has to hash them, and the test
    // hashes the same file again to compare.
    writeFile(package, QByteArray("not really a zip, but bytes to hash"));
    {
        Recorder recorder;
        QVERIFY(recorder.open(optionsIn(dir)));
        // Served by the simulator: every record must say that no device was written.
        recorder.beginRun({0,
                           {},
                           QStringLiteral("Line 3 / 站 2"),
                           QStringLiteral("X100"),
                           QStringLiteral("alice"),
                           package,
                           0,
                           {},
                           true});
        // Interleaved, as many devices report at once.
        play(recorder, 1, {"1|4|0|a"});
        play(recorder, 2, {"1|4|0|b"});
        play(recorder, 3, {"1|4|0|c"});
        play(recorder, 1, {"2|8|100|Download passed"});
        play(recorder, 2, {"2|6|0|USB transfer timed out"});
        // Device 1 already has its verdict, so a new connection on the same port opens a fourth
        // unit. With device 3 that makes two downloads still open when the run is stopped.
        play(recorder, 1, {"1|4|0|next device on port 1", "1|5|10|x"});
        recorder.endRun(RunEnd::Stopped);
        recorder.close();
    }
    const QList<QVariantMap> runs = readRows(optionsIn(dir).databasePath, QStringLiteral("SELECT * FROM runs"));
    QCOMPARE(runs.size(), 1);
    const QVariantMap& run = runs.first();
    QCOMPARE(run.value("ended").toString(), QStringLiteral("stopped"));
    // Downloads counts only the units that reached a verdict, one passed and one failed. The two
    // cut off by the stop are counted as interrupted.
    QCOMPARE(run.value("downloads").toInt(), 2);
    QCOMPARE(run.value("passed").toInt(), 1);
    QCOMPARE(run.value("failed").toInt(), 1);
    QCOMPARE(run.value("interrupted").toInt(), 2);
    QCOMPARE(run.value("station").toString(), QStringLiteral("Line 3 / 站 2"));
    QCOMPARE(run.value("package_sha256").toString(),
             QString::fromLatin1(QCryptographicHash::hash(readAll(package), QCryptographicHash::Sha256).toHex()));
    const QList<QVariantMap> units =
        readRows(optionsIn(dir).databasePath, QStringLiteral("SELECT * FROM units ORDER BY id"));
    QCOMPARE(units.size(), 4);
    // The fourth unit is the second one on device 1. It carries the operator and the package hash
    // itself, so a unit can be read without its run.
    QCOMPARE(units.at(3).value("device_number").toInt(), 1);
    QCOMPARE(units.at(3).value("operator").toString(), QStringLiteral("alice"));
    QCOMPARE(units.at(3).value("package_sha256").toString(), run.value("package_sha256").toString());
    QCOMPARE(run.value("simulated_engine").toInt(), 1);
    for (const QVariantMap& unit : units)
        QCOMPARE(unit.value("simulated_engine").toInt(), 1);
}

void TestRecords::reportsOutsideADownloadMakeNoUnit()
{
    QTemporaryDir dir;
    {
        Recorder recorder;
        QVERIFY(recorder.open(optionsIn(dir)));
        // Before any run, a device the list could not place, and a removal after a finished
        // download: none of them is a download.
        play(recorder, 1, {"1|4|0|before Start"});
        // The same connection report comes before this line and after it. Before, there is no run
        // to belong to; after, it comes from device 0, which has no place in the list.
        recorder.beginRun({});
        play(recorder, 0, {"1|4|0|unplaced", "1|10|0|unplaced line"});
        play(recorder, 2, {"2|9|0|USB device removed", "2|0|0|idle"});
        recorder.close();
    }
    QCOMPARE(readRows(optionsIn(dir).databasePath, QStringLiteral("SELECT id FROM units")).size(), 0);
    const QList<QVariantMap> runs = readRows(optionsIn(dir).databasePath, QStringLiteral("SELECT ended FROM runs"));
    QCOMPARE(runs.size(), 1);
    // The run was never ended by the caller, so close() ends it and says so with "closed" instead
    // of "stopped". It is stored even though it has no units.
    QCOMPARE(runs.first().value("ended").toString(), QStringLiteral("closed"));
}

// Set under a Chinese system, the station was empty for an operator with an English one, and his
// units reached the line database with no station.
void TestRecords::stationSetUnderOneLanguageIsRecordedUnderTheOther_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("product");
    // The two languages use different section and key names for the same two settings, so a file
    // can hold either set or both.
    const QByteArray chineseOnly = "[用户信息设置]\n当前工作站=站 7\n产品信息=X100\n";
    const QByteArray englishOnly = "[User_Info_Settings]\nCurrent_WorkStation_Info=Line 7\nProduct_Info=X200\n";
    QTest::newRow("set in Chinese, English operator") << chineseOnly << false << "站 7"
                                                      << "X100";
    QTest::newRow("set in English, Chinese operator") << englishOnly << true << "Line 7"
                                                      << "X200";
    // With both present the operator's own language wins; the other one is only a fallback.
    QTest::newRow("both set: the operator's own") << chineseOnly + englishOnly << true << "站 7"
                                                  << "X100";
    // The fallback works key by key: the English section exists and gives the product, but it
    // lacks the station, which then comes from the Chinese one.
    QTest::newRow("station in one, product in the other")
        << QByteArray("[用户信息设置]\n当前工作站=站 7\n[User_Info_Settings]\nProduct_Info=X200\n") << false << "站 7"
        << "X200";
}

void TestRecords::stationSetUnderOneLanguageIsRecordedUnderTheOther()
{
    QFETCH(QByteArray, settings);
    QFETCH(bool, chinese);
    QFETCH(QString, station);
    QFETCH(QString, product);
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("Tessellwright.ini"));
    writeFile(ini, settings);
    // Reads the settings file directly, with no recorder or database. The second argument says
    // whether the operator's system is Chinese.
    const RunInfo run = RecordSettings::runInfo(ini, chinese, QStringLiteral("op"), QString(), 0);
    QCOMPARE(run.station, station);
    QCOMPARE(run.product, product);
}

// A debug line, a removal or an idle report after a verdict once opened a new download, recorded
// "interrupted" at Stop and counted as a failure.
void TestRecords::reportsAfterAVerdictStayWithTheUnitThatEnded_data()
{
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("debug line") << QStringList{"2|10|0|late words"} << QStringList{"debug||late words"};
    // 0x2A is stored as 42. An error after the verdict is kept as a line but does not turn the
    // pass into a failure.
    QTest::newRow("burning-flash error") << QStringList{"2|15|0x2A|late error"} << QStringList{"error|42|late error"};
    QTest::newRow("removal, then idle") << QStringList{"2|9|0|USB device removed", "2|0|0|idle"} << QStringList{};
    QTest::newRow("all of them") << QStringList{"2|10|0|late words", "2|9|0|USB device removed", "2|0|0|idle"}
                                 << QStringList{"debug||late words"};
}

void TestRecords::reportsAfterAVerdictStayWithTheUnitThatEnded()
{
    QFETCH(QStringList, after);
    QFETCH(QStringList, lines);
    QTemporaryDir dir;
    {
        Recorder recorder;
        QVERIFY(recorder.open(optionsIn(dir)));
        recorder.beginRun({});
        // The late reports reach the same device after its pass and before the run ends, the time
        // in which they could be taken for a new download.
        play(recorder, 4, QStringList{"1|4|0|BootROM connected", "2|8|100|Download passed"} + after);
        recorder.endRun(RunEnd::Stopped);
        recorder.close();
    }
    const QString db = optionsIn(dir).databasePath;
    const QList<QVariantMap> units = readRows(db, QStringLiteral("SELECT id, result FROM units"));
    // One row with its result unchanged: late reports may add lines to the finished unit but
    // neither open another nor change its verdict.
    QCOMPARE(units.size(), 1);
    QCOMPARE(units.first().value("result").toString(), QStringLiteral("passed"));
    QStringList stored;
    for (const QVariantMap& line : readRows(db, QStringLiteral("SELECT * FROM unit_lines ORDER BY line_no")))
        stored << line.value("kind").toString() + '|' + line.value("code").toString() + '|' +
                      line.value("message").toString();
    QCOMPARE(stored, lines);
    const QVariantMap run = readRows(db, QStringLiteral("SELECT * FROM runs")).first();
    // The stop found nothing open, so nothing is counted as interrupted.
    QCOMPARE(run.value("interrupted").toInt(), 0);
    QCOMPARE(run.value("passed").toInt(), 1);
}

// Covers a program that dies with a run open. The next start must close the run and its open unit
// as lost and write the statistics line that the dead program owed, working only from what was
// stored.
void TestRecords::killedProgramLeavesLostUnitsAndItsStatisticsLine()
{
    QTemporaryDir dir;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TW_RECORDS_DIE_IN"), dir.path());
    child.setProcessEnvironment(environment);
    // Starts this very program again. The variable is set in the child's environment only, and
    // main() then runs the crash scenario instead of the tests.
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(30000));
    // SIGKILL counts as a crash exit. A child that gave up with one of its return codes would be a
    // normal exit and fail here.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    const QString statistics = optionsIn(dir).statisticsPath;
    // This recorder runs on the real clock, so the times expected below can only come from the
    // dead program's records.
    Recorder recorder;
    QVERIFY(recorder.open(optionsIn(dir)));
    // Recovery is part of open(), so its counts can be read at once: the one open run, the one
    // unit without a verdict and the one statistics line.
    QCOMPARE(recorder.recovery().runs, 1);
    QCOMPARE(recorder.recovery().units, 1);
    QCOMPARE(recorder.recovery().statisticsLines, 1);
    recorder.close();

    const QString db = optionsIn(dir).databasePath;
    QStringList results;
    for (const QVariantMap& unit : readRows(db, QStringLiteral("SELECT result FROM units ORDER BY id")))
        results << unit.value("result").toString();
    QCOMPARE(results, (QStringList{"passed", "failed", "lost"}));
    // The lost unit still names the ports it was on, from the reports that gave them.
    const QVariantMap lost =
        readRows(db, QStringLiteral("SELECT boot_rom_address, boot_loader_address FROM units WHERE result = 'lost'"))
            .value(0);
    QCOMPARE(lost.value("boot_rom_address").toString(), kBootRom);
    QCOMPARE(lost.value("boot_loader_address").toString(), kBootLoader);

    // The clock of the dead program: launch 09:05:07, run 09:05:08, then one second per report.
    // Its last record is the third device's start at 09:05:13.
    const QDateTime launch(QDate(2026, 3, 14), QTime(9, 5, 7), Qt::UTC);
    const QList<QVariantMap> runs = readRows(db, QStringLiteral("SELECT * FROM runs"));
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs.first().value("ended").toString(), QStringLiteral("lost"));
    QCOMPARE(runs.first().value("stopped").toString(), QStringLiteral("2026-03-14T09:05:13.000Z"));
    QCOMPARE(runs.first().value("lost").toInt(), 1);
    // The lost unit has its own counter and is not among the downloads, which keeps the yield at
    // one passed out of two.
    QCOMPARE(runs.first().value("downloads").toInt(), 2);

    // The line holds start, end, downloads, passed, yield and time: 1 of 2 is 50.00 percent, and
    // the 35 seconds are 1000 - 965. Statistics use local time while the database uses UTC, hence
    // the conversions; the end is 09:05:13, six seconds after the launch.
    const QByteArray expected =
        QByteArray(ResultStatistics::kHeader) + "\r\n" + ResultStatistics::timeText(launch.toLocalTime()).toLatin1() +
        ',' + ResultStatistics::timeText(launch.addSecs(6).toLocalTime()).toLatin1() + ",2,1,%50.00,35.00s\r\n";
    QCOMPARE(readAll(statistics), expected);

    // Recovered once: the next start finds nothing left to close.
    Recorder again;
    QVERIFY(again.open(optionsIn(dir)));
    QCOMPARE(again.recovery().statisticsLines, 0);
    QCOMPARE(again.recovery().runs, 0);
    again.close();
    QCOMPARE(readAll(statistics), expected);
}

// Two ways a recovery can be cut short, one before and one after the statistics line was written.
// Both must end with exactly one such line, neither missing nor doubled.
void TestRecords::interruptedRecoveryStillWritesOneStatisticsLine_data()
{
    QTest::addColumn<bool>("lockedRestart");
    QTest::addColumn<bool>("lineWrittenBefore");
    // The start after the crash finds the file write-locked: it recovers nothing and closes.
    QTest::newRow("restart while the file is locked") << true << false;
    // A recovery that wrote the line and died before it could mark the session closed.
    QTest::newRow("line written, session not closed") << false << true;
}

void TestRecords::interruptedRecoveryStillWritesOneStatisticsLine()
{
    QFETCH(bool, lockedRestart);
    QFETCH(bool, lineWrittenBefore);
    QTemporaryDir dir;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TW_RECORDS_DIE_IN"), dir.path());
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    const QString statistics = optionsIn(dir).statisticsPath;
    const QDateTime launch(QDate(2026, 3, 14), QTime(9, 5, 7), Qt::UTC);
    // The line the killed child is owed, with the same figures as in the test before: two
    // downloads, one passed, six seconds from launch to its last record.
    const QByteArray line = ResultStatistics::timeText(launch.toLocalTime()).toLatin1() + ',' +
                            ResultStatistics::timeText(launch.addSecs(6).toLocalTime()).toLatin1() +
                            ",2,1,%50.00,35.00s\r\n";
    // Stands in for a recovery that died between writing the line and closing the session: the
    // file has the line while the database still holds the session open. The block ends before a
    // recorder opens the file, so the bytes are flushed by then.
    if (lineWrittenBefore) {
        QFile file(statistics);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(ResultStatistics::kHeader) + "\r\n" + line);
    }
    if (lockedRestart) {
        QSqlDatabase locker = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
        locker.setDatabaseName(optionsIn(dir).databasePath);
        QVERIFY(locker.open());
        // The exclusive transaction keeps other connections from writing until the rollback below.
        QVERIFY(QSqlQuery(locker).exec(QStringLiteral("BEGIN EXCLUSIVE")));
        {
            Recorder interrupted;
            // Opening must still succeed while the file is locked, since a program that cannot
            // record should start all the same.
            QVERIFY(interrupted.open(optionsIn(dir)));
            // The writer meets the lock in the background, so this waits until health() shows that
            // it is not writing. Closing only then makes sure that this start really ran into the
            // lock.
            QTRY_VERIFY(!interrupted.health().writing);
            interrupted.close();
        }
        QVERIFY(QSqlQuery(locker).exec(QStringLiteral("ROLLBACK")));
        locker.close();
        // The handle has to be let go before removeDatabase(). Qt warns about a connection still
        // in use, and init() turns any warning into a failure.
        locker = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("locker"));
    }
    // The first start finishes the recovery and the second shows that nothing is added again.
    // Waiting for the writer gives the recovery time to complete before the close.
    for (int start = 0; start < 2; ++start) {
        Recorder recorder;
        QVERIFY(recorder.open(optionsIn(dir)));
        QVERIFY(recorder.waitWritten(10000));
        recorder.close();
    }
    QCOMPARE(readAll(statistics), QByteArray(ResultStatistics::kHeader) + "\r\n" + line);
}

// Builds a file of the oldest schema by hand, opens it with today's recorder and checks that the
// old rows survive and that new ones can follow them.
void TestRecords::firstSchemaVersionMigratesKeepingRecords()
{
    QTemporaryDir dir;
    const QString path = optionsIn(dir).databasePath;
    {
        // The inner scope destroys the query and the handle before removeDatabase() is called for
        // this connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v1"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QString error;
        QVERIFY2(RecordSchema::createVersion1(db, RecordSchema::Dialect::Sqlite, &error), qPrintable(error));
        QSqlQuery query(db);
        QVERIFY(query.exec("INSERT INTO meta (key, value) VALUES ('station_id', 'old-station')"));
        // No end is given, so the run looks as if the program had died in it, and opening the file
        // must count it as recovered.
        QVERIFY(query.exec("INSERT INTO runs (id, station_id, started) VALUES (4, 'old-station', "
                           "'2025-01-02T03:04:05.000Z')"));
        // This unit is complete, with a finish time and a result, so recovery must leave it
        // "passed" and not mark it lost.
        QVERIFY(query.exec("INSERT INTO units (id, station_id, run_id, device_number, started, finished, result) "
                           "VALUES (9, 'old-station', 4, 2, '2025-01-02T03:04:06.000Z', '2025-01-02T03:04:30.000Z', "
                           "'passed')"));
        QCOMPARE(RecordSchema::version(db), 1);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("v1"));

    Recorder recorder;
    QVERIFY2(recorder.open(optionsIn(dir)), qPrintable(recorder.lastError()));
    // The station keeps the identity stored in the file; a new one would part the old records from
    // the new.
    QCOMPARE(recorder.stationId(), QStringLiteral("old-station"));
    // The open run of the old file could only have been lost; it had no session to owe a line.
    QCOMPARE(recorder.recovery().runs, 1);
    QCOMPARE(recorder.recovery().statisticsLines, 0);
    recorder.beginRun({});
    play(recorder, 1, {"1|4|0|a", "2|8|100|Download passed"});
    recorder.close();

    QCOMPARE(readRows(path, "SELECT value FROM meta WHERE key = 'schema_version'").first().value("value").toString(),
             QString::number(RecordSchema::kCurrentVersion));
    const QList<QVariantMap> units =
        readRows(path, "SELECT id, run_id, result, device_seconds, simulated_engine FROM units ORDER BY id");
    QCOMPARE(units.size(), 2);
    QCOMPARE(units.at(0).value("result").toString(), QStringLiteral("passed"));
    // The old unit never had these values. They must read as 0, so that an old record does not
    // pass for one made by the simulator.
    QCOMPARE(units.at(0).value("device_seconds").toInt(), 0);
    QCOMPARE(units.at(0).value("simulated_engine").toInt(), 0);
    // Ids go on after the old ones.
    QCOMPARE(units.at(1).value("id").toInt(), 10);
    // The new run follows the old number 4, just as the new unit 10 follows 9.
    QCOMPARE(units.at(1).value("run_id").toInt(), 5);
}

// The hours column is the number of different hours left in the yield counts. Units 1 and 2 began
// at the same moment and share one hour, unit 3 has another, so untouched records give 2.
void TestRecords::keepDaysRemovesOldUnitsOnTheWriter_data()
{
    QTest::addColumn<int>("keepDays");
    QTest::addColumn<QList<qint64>>("units");
    QTest::addColumn<int>("hours");
    QTest::newRow("0 keeps everything") << 0 << QList<qint64>{1, 2, 3} << 2;
    // Units 1 and 2 are equally old and past the limit, yet only unit 1 goes: a unit that is still
    // to be sent is kept until it has been.
    QTest::newRow("30 days") << 30 << QList<qint64>{2, 3} << 1;
    QTest::newRow("90 days") << 90 << QList<qint64>{1, 2, 3} << 2;
}

// Writes the aged records straight into the store, without a recorder, since a recorder would
// stamp them with its own times. A recorder is then opened with the limit under test.
void TestRecords::keepDaysRemovesOldUnitsOnTheWriter()
{
    QFETCH(int, keepDays);
    QFETCH(QList<qint64>, units);
    QFETCH(int, hours);
    // Units 1 and 2 sixty days old, unit 3 ten; unit 2 still waits for the line database.
    QTemporaryDir dir;
    Recorder::Options options = optionsIn(dir);
    const QDateTime now(QDate(2026, 3, 14), QTime(9, 30), Qt::UTC);
    {
        RecordStore store(QStringLiteral("keep-days"));
        QVERIFY(store.open(options.databasePath));
        // The rows are written in one transaction, and the recorder below sees them only because
        // of the commit at its end.
        QVERIFY(store.transaction());
        RunInfo run;
        run.id = 1;
        run.started = now.addDays(-61);
        QVERIFY(store.insertRun(run, QString()));
        for (qint64 id = 1; id <= 3; ++id) {
            UnitRecord unit;
            unit.id = id;
            unit.deviceNumber = static_cast<int>(id);
            // Ages are 60, 60 and 10 days, so a limit of 30 falls between them and one of 90 is
            // above them all.
            unit.started = now.addDays(id < 3 ? -60 : -10);
            unit.finished = unit.started.addSecs(40);
            unit.result = UnitResult::Passed;
            unit.lines = {UnitLine{UnitLine::Kind::Debug, 0, QStringLiteral("line"), unit.started}};
            QVERIFY(store.insertUnit(unit, 1));
            QVERIFY(store.finishUnit(unit, 1));
        }
        // The run is closed here so that the recorder finds nothing to recover and changes the
        // rows only by their age.
        QVERIFY(store.endRun(1, RunEnd::Stopped, now.addDays(-10)));
        QVERIFY(store.commit());
        QSqlQuery sent(store.database());
        // Leaves a single entry waiting to be sent, that of unit 2. The other units then count as
        // sent and are free to be removed.
        QVERIFY(sent.exec(QStringLiteral("DELETE FROM pending WHERE NOT (kind = 'unit' AND row_id = 2)")));
    }
    options.keepDays = keepDays;
    Recorder recorder;
    // Fixes today as the day the ages were counted from. With the real date they would grow from
    // year to year and the 90-day row would fail.
    recorder.setClock([now] { return now; });
    QVERIFY(recorder.open(options));
    const auto ids = [&] {
        QList<qint64> found;
        for (const QVariantMap& row :
             readRows(options.databasePath, QStringLiteral("SELECT id FROM units ORDER BY id")))
            found << row.value(QStringLiteral("id")).toLongLong();
        return found;
    };
    // The removal happens on the writer some time after open() returns, so the list is polled
    // until it matches.
    QTRY_COMPARE(ids(), units);
    recorder.close();
    // Checked again after the close because in the rows that expect no removal the poll can
    // succeed before the writer has done anything.
    QCOMPARE(ids(), units);
    // Each unit was stored with one line, so as many lines as units shows that the lines of a
    // removed unit went with it.
    QCOMPARE(readRows(options.databasePath, QStringLiteral("SELECT COUNT(*) AS n FROM unit_lines"))
                 .first()
                 .value(QStringLiteral("n"))
                 .toInt(),
             units.size());
    // The counts of the removed units go with them; the run keeps its other units.
    QCOMPARE(readRows(options.databasePath, QStringLiteral("SELECT COUNT(DISTINCT hour) AS n FROM yield_hours"))
                 .first()
                 .value(QStringLiteral("n"))
                 .toInt(),
             hours);
    QCOMPARE(readRows(options.databasePath, QStringLiteral("SELECT COUNT(*) AS n FROM runs"))
                 .first()
                 .value(QStringLiteral("n"))
                 .toInt(),
             1);
}

// A file from a later program must be refused, since its layout is unknown here, and the refusal
// must leave a recorder that can still be called.
void TestRecords::newerSchemaIsRefused()
{
    QTemporaryDir dir;
    const QString path = optionsIn(dir).databasePath;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v9"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        // Only the meta table is needed: the version in it, one above the current, is enough for
        // open() to refuse the file.
        QVERIFY(query.exec("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT)"));
        QVERIFY(query.exec(
            QStringLiteral("INSERT INTO meta VALUES ('schema_version', '%1')").arg(RecordSchema::kCurrentVersion + 1)));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("v9"));
    Recorder recorder;
    QVERIFY(!recorder.open(optionsIn(dir)));
    // The reason has to tell the user that the file is newer, not just that opening failed.
    QVERIFY(recorder.lastError().contains(QStringLiteral("newer")));
    // Nothing is recorded, and nothing breaks for the caller.
    recorder.beginRun({});
    play(recorder, 1, {"1|4|0|a"});
    recorder.close();
}

void TestRecords::recordsFileIsGroupWritable()
{
    QTemporaryDir dir;
    // Even under a stricter mask than the program's own.
    const mode_t old = ::umask(022);
    {
        Recorder recorder;
        QVERIFY(recorder.open(optionsIn(dir)));
        recorder.close();
    }
    ::umask(old);
    // A mask of 022 takes the group's write bit away from any file created under it, 0666 becoming
    // 0644. Finding the bit set means that the recorder sets the permission itself. The mask
    // belongs to the whole process, so it was put back before this check.
    QVERIFY(QFile::permissions(optionsIn(dir).databasePath) & QFileDevice::WriteGroup);
}

// Two units a day apart, of which the range takes the second. Its texts hold commas, quotes and a
// line break, the characters that need quoting in CSV.
void TestRecords::exportWritesQuotedUtf8CsvOfTheRange()
{
    QTemporaryDir dir;
    SteppingClock clock;
    {
        Recorder recorder;
        recorder.setClock(std::ref(clock));
        QVERIFY(recorder.open(optionsIn(dir)));
        recorder.beginRun({0, {}, QStringLiteral("站 2"), QStringLiteral("P"), QStringLiteral("op"), QString(), 1, {}});
        play(recorder, 1, {"1|4|0|early", "2|8|100|ok"});
        // The recorder reads this same clock through std::ref, so moving it here puts the second
        // unit on 15 March.
        clock.next = clock.next.addDays(1);
        play(recorder, 2,
             {"2|4|0|a", "2|10|0|line one", "2|15|0xE0000001|bad \"block\", 3",
              "2|6|0|failed, see \"log\"\nsecond line"});
        recorder.close();
    }
    const QString csv = dir.filePath(QStringLiteral("out.csv"));
    QString error;
    const int written =
        RecordExport::exportCsv(optionsIn(dir).databasePath, RecordExport::parseRangeStart("2026-03-15"),
                                RecordExport::parseRangeEnd("2026-03-15T23:59:59Z"), csv, &error);
    // Exactly one: the unit of 14 March must be left out. The error text is shown if the export
    // failed instead.
    QVERIFY2(written == 1, qPrintable(error));
    const QByteArray bytes = readAll(csv);
    // The file begins with the UTF-8 byte order mark, by which spreadsheets recognise the encoding
    // of names such as the station's. The three bytes are skipped before the text is compared.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"
                             "id,run_id,station,"));
    const QString text = QString::fromUtf8(bytes.mid(3));
    QVERIFY(text.endsWith(QStringLiteral("\r\n")));
    QVERIFY(text.contains(QStringLiteral(",站 2,")));
    // A quote inside a field is doubled and the field is put in quotes. The line break in the
    // message stays a bare LF, while records end with CR LF.
    QVERIFY(text.contains(QStringLiteral(",\"failed, see \"\"log\"\"\nsecond line\",")));
    // The flash error appears as its code in hexadecimal with the message behind it, in one field.
    // The debug text is the last field of the record.
    QVERIFY(text.contains(QStringLiteral(",\"0xe0000001 bad \"\"block\"\", 3\",line one\r\n")));
    QVERIFY(!text.contains(QStringLiteral(",early")));

    // One instant for both ends: two readings of the clock may come in either order.
    const QDateTime now = QDateTime::currentDateTime();
    // A missing file must give a negative result with a reason; returning 0 would look like a
    // range with no records.
    QVERIFY(RecordExport::exportCsv(dir.filePath("missing.db"), now, now, csv, &error) < 0);
    QVERIFY(error.contains(QStringLiteral("No records file")));
}

void TestRecords::exportRangeEndsParse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isEnd");
    QTest::addColumn<QDateTime>("expected");
    const QDate day(2026, 3, 14);
    QTest::newRow("date from") << "2026-03-14" << false << day.startOfDay();
    // A bare date as the end means the whole of that day, so it becomes the midnight that starts
    // 15 March. As the start, the same text is the midnight of the 14th.
    QTest::newRow("date to takes the day") << "2026-03-14" << true << day.addDays(1).startOfDay();
    // An end with a time is taken as it stands, with no day added. The Z marks UTC; the next row
    // has no zone and is local time.
    QTest::newRow("utc time") << "2026-03-14T09:30:00Z" << true << QDateTime(day, QTime(9, 30), Qt::UTC);
    QTest::newRow("local time") << "2026-03-14T09:30" << false << QDateTime(day, QTime(9, 30));
    // Text that is no date gives an invalid QDateTime, by which a caller can recognise bad input.
    QTest::newRow("nonsense") << "yesterday" << false << QDateTime();
}

void TestRecords::exportRangeEndsParse()
{
    QFETCH(QString, text);
    QFETCH(bool, isEnd);
    QFETCH(QDateTime, expected);
    const QDateTime parsed = isEnd ? RecordExport::parseRangeEnd(text) : RecordExport::parseRangeStart(text);
    // Validity is compared first, as two invalid times have nothing further to compare. Valid ones
    // are compared in UTC, so a local and a UTC value of the same instant are equal.
    QCOMPARE(parsed.isValid(), expected.isValid());
    if (expected.isValid())
        QCOMPARE(parsed.toUTC(), expected.toUTC());
}

// Runs the real program as an operator would from a terminal and checks its exit code, its output
// and the file it writes.
void TestRecords::commandLineExportNeedsNoDisplay()
{
    // The program keeps its records beside itself: a copy of it in a folder of the test's own.
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("tessellwright"));
    // The copy lies in the folder that optionsIn() uses, so the program finds the records written
    // below as its own. TW_BIN_DIR is a string literal that the preprocessor supplies, joined here
    // with the file name.
    QVERIFY(QFile::copy(QStringLiteral(TW_BIN_DIR "/tessellwright"), program));
    {
        Recorder recorder;
        QVERIFY(recorder.open(optionsIn(dir)));
        recorder.beginRun({});
        play(recorder, 1, {"1|4|0|a", "2|8|100|Download passed"});
        recorder.close();
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without these variables a program that tried to open a window would fail to start, so a
    // normal exit shows that the export needs none.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    QProcess process;
    process.setProcessEnvironment(environment);
    const QString csv = dir.filePath(QStringLiteral("units.csv"));
    // The recorder above ran on the real clock, so its unit is from today. Today as both start and
    // end covers the whole day, because an end date includes its day.
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    process.start(program, {QStringLiteral("--export-records"), today, today, csv});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(QString::fromLocal8Bit(process.readAllStandardOutput()),
             QStringLiteral("Exported 1 records to %1\n").arg(csv));
    // Two line ends: the header and the one record.
    QCOMPARE(readAll(csv).count("\r\n"), 2);

    // With the file name left out the program must not guess one: it exits with 5 and prints the
    // usage on the error stream.
    process.start(program, {QStringLiteral("--export-records"), today});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 5);
    QVERIFY(process.readAllStandardError().startsWith("Usage: tessellwright --export-records FROM TO FILE"));
}

// One executable in two roles. A QCoreApplication is enough for both, as nothing here opens a
// window.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // This must be asked before the tests run. A child that went on to the tests would start
    // children of its own, which inherit the same variable.
    if (qEnvironmentVariableIsSet("TW_RECORDS_DIE_IN"))
        return dieInTheMiddleOfARun(qEnvironmentVariable("TW_RECORDS_DIE_IN"));
    TestRecords test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_records.moc"
