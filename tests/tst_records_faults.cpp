// The records file under faults while the station runs: whatever the file does, every finished
// download is written once the fault ends, the run's counts agree with its units, and the
// operator is told while it lasts. Exports and reports never pass a failed write for a good one.

#include "RecordTestSupport.h"
#include "core/AppPaths.h"
#include "headless/HeadlessReport.h"
#include "logging/CLog.h"
#include "records/RecordExport.h"
#include "records/RecordSchema.h"
#include "records/RecordStore.h"
#include "records/Recorder.h"
#include "records/RecordsHealthWatch.h"
#include "records/ResultStatistics.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlError>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

namespace {

Recorder::Options optionsIn(const QTemporaryDir& dir)
{
    return {dir.filePath(QString::fromLatin1(RecordStore::kFileName)),
            dir.filePath(QString::fromLatin1(ResultStatistics::kFileName)), QString()};
}

// One download from connection to verdict, at boot-ROM address 1-<device> and boot-loader
// address 3-<device>.
void download(Recorder& recorder, int device, bool passes)
{
    const QString rom = QStringLiteral("1-%1").arg(device);
    const QString loader = QStringLiteral("3-%1").arg(device);
    recorder.onReport(device, *makeReport(1, 4, 0, QStringLiteral("BootROM connected"), rom));
    recorder.onReport(device, *makeReport(2, 5, 40, QStringLiteral("Downloading"), loader));
    recorder.onReport(device, passes ? *makeReport(2, 8, 100, QStringLiteral("Download passed"), loader)
                                     : *makeReport(2, 6, 40, QStringLiteral("USB transfer timed out"), loader));
}

// A second program holding the file's write lock, as another tool or a backup might.
class WriteLock {
public:
    explicit WriteLock(const QString& path)
    {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
        m_db.setDatabaseName(path);
        if (m_db.open())
            m_bHeld = QSqlQuery(m_db).exec(QStringLiteral("BEGIN EXCLUSIVE"));
    }
    ~WriteLock() { release(); }
    bool held() const { return m_bHeld; }
    void release()
    {
        if (!m_db.isValid())
            return;
        if (m_bHeld)
            QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
        m_bHeld = false;
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("locker"));
    }

private:
    QSqlDatabase m_db;
    bool m_bHeld = false;
};

// Files this process writes may grow no further: what a full disk does to the writer.
class FileSizeLimit {
public:
    FileSizeLimit()
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        struct rlimit limit = m_old;
        limit.rlim_cur = 1;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &m_old); }

private:
    struct rlimit m_old {};
};

void removeRecordsFile(const QString& path)
{
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
}

// The run's counts against its units, as the file holds them.
void checkCountsAgree(const QString& path)
{
    const QList<QVariantMap> runs = readRows(path, QStringLiteral("SELECT id, downloads, passed, failed FROM runs"));
    QVERIFY(!runs.isEmpty());
    for (const QVariantMap& run : runs) {
        const QVariantMap units = readRows(path,
                                           QStringLiteral("SELECT SUM(result IN ('passed', 'failed')) AS d, "
                                                          "SUM(result = 'passed') AS p, SUM(result = 'failed') AS f "
                                                          "FROM units WHERE run_id = ?"),
                                           {run.value("id")})
                                      .value(0);
        QCOMPARE(run.value("downloads").toInt(), units.value("d").toInt());
        QCOMPARE(run.value("passed").toInt(), units.value("p").toInt());
        QCOMPARE(run.value("failed").toInt(), units.value("f").toInt());
    }
}

} // namespace

class TestRecordsFaults : public QObject {
    Q_OBJECT
private slots:
    // The log the watch writes lives in a folder of this test's own.
    void initTestCase() { AppPaths::setApplicationFolderForTesting(m_appFolder.path()); }
    void cleanupTestCase() { CLog::ResetForTesting(); }
    void faultKeepsUnitsUntilTheyAreWritten_data();
    void faultKeepsUnitsUntilTheyAreWritten();
    void lockedFileDoesNotHoldTheStart_data();
    void lockedFileDoesNotHoldTheStart();
    void closingWhileLockedSaysWhatItLeaves();
    void unitsBeyondTheBoundAreDroppedAndSaid();
    void headlessSummaryTellsUnwrittenRecords();
    void csvCellsNeverStartAFormula_data();
    void csvCellsNeverStartAFormula();
    void exportRefusesWhatItMustNotRead_data();
    void exportRefusesWhatItMustNotRead();
    void commandsOnAFullDiskFailAndLeaveNoFile_data();
    void commandsOnAFullDiskFailAndLeaveNoFile();
    void reportNeverCreatesTheRecordsFile();

private:
    QTemporaryDir m_appFolder;
};

void TestRecordsFaults::faultKeepsUnitsUntilTheyAreWritten_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("atStart");
    QTest::addColumn<QString>("reason");
    QTest::newRow("write-locked mid-run") << "locked" << false << "locked by another program";
    QTest::newRow("disk full mid-run") << "full" << false << "cannot be written";
    QTest::newRow("deleted mid-run") << "deleted" << false << "removed or replaced";
    QTest::newRow("read-only at start") << "read-only" << true << "read-only";
    QTest::newRow("garbage at start") << "garbage" << true << "not a records database";
}

void TestRecordsFaults::faultKeepsUnitsUntilTheyAreWritten()
{
    QFETCH(QString, fault);
    QFETCH(bool, atStart);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = optionsIn(dir).databasePath;
    if (fault == QLatin1String("read-only")) {
        Recorder first;
        QVERIFY(first.open(optionsIn(dir)));
        first.close();
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    } else if (fault == QLatin1String("garbage")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(8192, 'x'));
    }

    const QString log = m_appFolder.filePath(CLog::FileName());
    const auto logged = [&log](const char* text) { return readAll(log).count(text); };
    const qsizetype stoppedBefore = logged("Records are not being written: ");
    const qsizetype againBefore = logged("Records are being written again.");

    Recorder recorder;
    QVERIFY(recorder.open(optionsIn(dir)));
    RecordsHealthWatch watch(recorder);
    QSignalSpy changes(&watch, &RecordsHealthWatch::changed);
    recorder.beginRun({});
    if (!atStart) {
        download(recorder, 1, true);
        QVERIFY(recorder.waitWritten(5000));
        QCOMPARE(recorder.unitsWritten(), 1);
    }

    std::unique_ptr<WriteLock> lock;
    std::unique_ptr<FileSizeLimit> limit;
    if (fault == QLatin1String("locked")) {
        lock = std::make_unique<WriteLock>(path);
        QVERIFY(lock->held());
    } else if (fault == QLatin1String("full")) {
        limit = std::make_unique<FileSizeLimit>();
    } else if (fault == QLatin1String("deleted")) {
        removeRecordsFile(path);
    }
    const qint64 before = recorder.unitsWritten();
    download(recorder, 2, true);
    download(recorder, 3, false);

    QTRY_VERIFY_WITH_TIMEOUT(!changes.isEmpty() && !changes.first().at(1).toBool(), 10000);
    const QString told = changes.first().at(0).toString();
    QVERIFY2(told.startsWith(QStringLiteral("Records are not being written: ")) && told.contains(reason),
             qPrintable(told));
    if (fault != QLatin1String("deleted")) {
        // Nothing counts as written while the fault lasts, and the window says how many wait.
        QVERIFY(!recorder.health().writing);
        QCOMPARE(recorder.unitsWritten(), before);
        QCOMPARE(watch.statusText(), QStringLiteral("Records are not being written: ") + recorder.health().reason +
                                         QStringLiteral(" — 2 units waiting"));
    }

    lock.reset();
    limit.reset();
    if (fault == QLatin1String("read-only"))
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    else if (fault == QLatin1String("garbage"))
        QFile::remove(path);
    QVERIFY(recorder.waitWritten(20000));
    QVERIFY(recorder.health().writing);
    QCOMPARE(recorder.unitsWritten(), before + 2);
    QTRY_COMPARE(changes.last().at(0).toString(), QStringLiteral("Records are being written again."));
    // Once per change: the fault, then its end, in the log too (a full disk takes the log's
    // own line with it).
    QCOMPARE(changes.size(), 2);
    QCOMPARE(logged("Records are not being written: "), stoppedBefore + (fault == QLatin1String("full") ? 0 : 1));
    QCOMPARE(logged("Records are being written again."), againBefore + 1);
    recorder.close();
    QCOMPARE(recorder.unitsLeftAtClose(), 0);

    const QList<QVariantMap> units =
        readRows(path, QStringLiteral("SELECT device_number, result, boot_rom_address FROM units ORDER BY id"));
    QStringList results;
    for (const QVariantMap& unit : units)
        results << QStringLiteral("%1 %2 %3")
                       .arg(unit.value("device_number").toInt())
                       .arg(unit.value("result").toString(), unit.value("boot_rom_address").toString());
    QStringList expected{QStringLiteral("2 passed 1-2"), QStringLiteral("3 failed 1-3")};
    if (!atStart && fault != QLatin1String("deleted"))
        expected.prepend(QStringLiteral("1 passed 1-1"));
    QCOMPARE(results, expected);
    checkCountsAgree(path);
}

void TestRecordsFaults::lockedFileDoesNotHoldTheStart_data()
{
    QTest::addColumn<bool>("oldFile");
    QTest::addColumn<qint64>("firstNewUnit");
    // A file in WAL mode can be read under another's write lock: the ids are known at once.
    QTest::newRow("station's file, write-locked") << false << qint64(2);
    // A file never opened by the program keeps a rollback journal: the lock keeps readers out
    // too, and the ids handed over meanwhile move past the file's own.
    QTest::newRow("old file, locked whole") << true << qint64(10);
}

void TestRecordsFaults::lockedFileDoesNotHoldTheStart()
{
    QFETCH(bool, oldFile);
    QFETCH(qint64, firstNewUnit);
    QTemporaryDir dir;
    const QString path = optionsIn(dir).databasePath;
    if (oldFile) {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v1"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QString error;
            QVERIFY2(RecordSchema::createVersion1(db, RecordSchema::Dialect::Sqlite, &error), qPrintable(error));
            QSqlQuery query(db);
            QVERIFY(query.exec("INSERT INTO meta (key, value) VALUES ('station_id', 'old-station')"));
            QVERIFY(query.exec("INSERT INTO runs (id, station_id, started, ended, downloads, passed) VALUES (4, "
                               "'old-station', '2025-01-02T03:04:05.000Z', 'stopped', 1, 1)"));
            QVERIFY(query.exec("INSERT INTO units (id, station_id, run_id, device_number, started, result) "
                               "VALUES (9, 'old-station', 4, 2, '2025-01-02T03:04:06.000Z', 'passed')"));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("v1"));
    } else {
        Recorder first;
        QVERIFY(first.open(optionsIn(dir)));
        first.beginRun({});
        download(first, 1, true);
        first.close();
    }

    WriteLock lock(path);
    QVERIFY(lock.held());
    Recorder recorder;
    QElapsedTimer opening;
    opening.start();
    QVERIFY(recorder.open(optionsIn(dir)));
    // Far below the file's old ten-second wait; the window opens at once.
    QVERIFY2(opening.elapsed() < 2500, qPrintable(QString::number(opening.elapsed())));
    recorder.beginRun({});
    download(recorder, 1, true);
    download(recorder, 2, false);
    QTRY_VERIFY(!recorder.health().writing);
    QVERIFY(recorder.health().reason.contains(QStringLiteral("locked")));

    lock.release();
    QVERIFY(recorder.waitWritten(20000));
    recorder.close();
    const QList<QVariantMap> units = readRows(path, QStringLiteral("SELECT id, result FROM units ORDER BY id"));
    QCOMPARE(units.size(), 3);
    QCOMPARE(units.at(1).value("id").toLongLong(), firstNewUnit);
    QCOMPARE(units.at(2).value("id").toLongLong(), firstNewUnit + 1);
    QCOMPARE(units.at(2).value("result").toString(), QStringLiteral("failed"));
    checkCountsAgree(path);
}

void TestRecordsFaults::closingWhileLockedSaysWhatItLeaves()
{
    QTemporaryDir dir;
    const QString path = optionsIn(dir).databasePath;
    Recorder recorder;
    QVERIFY(recorder.open(optionsIn(dir)));
    RecordsHealthWatch watch(recorder);
    QSignalSpy changes(&watch, &RecordsHealthWatch::changed);
    recorder.beginRun({});
    download(recorder, 1, true);
    QVERIFY(recorder.waitWritten(5000));

    WriteLock lock(path);
    QVERIFY(lock.held());
    download(recorder, 2, true);
    download(recorder, 3, true);
    QElapsedTimer closing;
    closing.start();
    recorder.close();
    // The writer gets two seconds, then gives up within one try.
    QVERIFY2(closing.elapsed() < 3500, qPrintable(QString::number(closing.elapsed())));
    QCOMPARE(recorder.unitsLeftAtClose(), 2);
    watch.closed();
    QVERIFY(!changes.isEmpty());
    QCOMPARE(changes.last().at(0).toString(),
             QStringLiteral("Records not written at close: 2 units (the records file is locked by another program)"));
}

void TestRecordsFaults::unitsBeyondTheBoundAreDroppedAndSaid()
{
    QTemporaryDir dir;
    const QString path = optionsIn(dir).databasePath;
    Recorder recorder;
    QVERIFY(recorder.open(optionsIn(dir)));
    RecordsHealthWatch watch(recorder);
    QSignalSpy changes(&watch, &RecordsHealthWatch::changed);
    recorder.beginRun({});
    QVERIFY(recorder.waitWritten(5000));

    WriteLock lock(path);
    QVERIFY(lock.held());
    // Memory keeps a bounded backlog: the downloads past it are not kept, and that is said.
    const int units = int(Recorder::kMaxWaitingUnits) + 2;
    for (int i = 0; i < units; ++i)
        download(recorder, 1 + i % 64, true);
    QCOMPARE(recorder.unitsDropped(), 2);
    QCOMPARE(recorder.health().waiting, Recorder::kMaxWaitingUnits);
    QTRY_VERIFY(std::any_of(changes.cbegin(), changes.cend(), [](const QList<QVariant>& change) {
        return change.at(0).toString() ==
               QStringLiteral("Records not kept: 2 units, while too many waited for the records file");
    }));

    lock.release();
    QVERIFY(recorder.waitWritten(60000));
    QCOMPARE(recorder.unitsWritten(), Recorder::kMaxWaitingUnits);
    recorder.close();
    QCOMPARE(readRows(path, QStringLiteral("SELECT COUNT(*) AS n FROM units")).value(0).value("n").toLongLong(),
             Recorder::kMaxWaitingUnits);
    checkCountsAgree(path);
}

void TestRecordsFaults::headlessSummaryTellsUnwrittenRecords()
{
    HeadlessReport::Summary summary;
    summary.finished = 2;
    summary.passed = 2;
    summary.exitStatus = 0;
    const QString clean = HeadlessReport::summaryLine(summary);
    QVERIFY(!clean.contains(QStringLiteral("records")));
    summary.recordsUnwritten = 2;
    summary.recordsProblem = QStringLiteral("the disk is full");
    QVERIFY(HeadlessReport::summaryLine(summary).endsWith(
        QStringLiteral(", exit status 0, records not written: 2 units (the disk is full)")));
    const QString json = HeadlessReport::summaryJson(summary);
    QVERIFY2(json.contains(QStringLiteral("\"recordsUnwritten\":2")) &&
                 json.contains(QStringLiteral("\"recordsProblem\":\"the disk is full\"")),
             qPrintable(json));
}

void TestRecordsFaults::csvCellsNeverStartAFormula_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cell");
    QTest::newRow("equals") << "=1+2"
                            << "'=1+2";
    QTest::newRow("plus") << "+1"
                          << "'+1";
    QTest::newRow("minus") << "-2+3"
                           << "'-2+3";
    QTest::newRow("at") << "@SUM(1+1)*cmd|' /C calc'!A0"
                        << "'@SUM(1+1)*cmd|' /C calc'!A0";
    QTest::newRow("tab") << "\t=1"
                         << "'\t=1";
    QTest::newRow("carriage return, quoted too") << "\r=1"
                                                 << "\"'\r=1\"";
    QTest::newRow("hyperlink with a comma, quoted") << "=HYPERLINK(\"http://x\",\"y\")"
                                                    << "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"";
    QTest::newRow("sign inside is harmless") << "a=1"
                                             << "a=1";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("plain") << "1-1.2"
                           << "1-1.2";
}

void TestRecordsFaults::csvCellsNeverStartAFormula()
{
    QFETCH(QString, text);
    QFETCH(QString, cell);
    QCOMPARE(RecordExport::csvField(text), cell);
}

void TestRecordsFaults::exportRefusesWhatItMustNotRead_data()
{
    QTest::addColumn<QString>("records");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("error");
    QTest::newRow("target is the records file") << "good"
                                                << "Tessellwright.db"
                                                << "records file";
    QTest::newRow("target is its journal") << "good"
                                           << "Tessellwright.db-wal"
                                           << "records file";
    QTest::newRow("target is the station lock") << "good"
                                                << "Tessellwright.lock"
                                                << "records file";
    QTest::newRow("target links to the records file") << "good"
                                                      << "link.csv"
                                                      << "records file";
    QTest::newRow("no records file") << "missing"
                                     << "out.csv"
                                     << "No records file";
    QTest::newRow("records file is garbage") << "garbage"
                                             << "out.csv"
                                             << "is not a records file";
}

void TestRecordsFaults::exportRefusesWhatItMustNotRead()
{
    QFETCH(QString, records);
    QFETCH(QString, target);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString path = optionsIn(dir).databasePath;
    if (records == QLatin1String("good")) {
        Recorder recorder;
        QVERIFY(recorder.open(optionsIn(dir)));
        recorder.beginRun({});
        download(recorder, 1, true);
        recorder.close();
        QFile::link(path, dir.filePath(QStringLiteral("link.csv")));
    } else if (records == QLatin1String("garbage")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'g'));
    }
    const QByteArray kept = QFileInfo::exists(path) ? readAll(path) : QByteArray();
    QString why;
    QCOMPARE(RecordExport::exportCsv(path, QDateTime::currentDateTime().addDays(-1),
                                     QDateTime::currentDateTime().addDays(1), dir.filePath(target), &why),
             -1);
    QVERIFY2(why.contains(error), qPrintable(why));
    QVERIFY(!why.contains(QStringLiteral("Parameter count mismatch")));
    // Read-only: the file is neither made nor changed.
    QCOMPARE(QFileInfo::exists(path), records != QLatin1String("missing"));
    if (!kept.isEmpty())
        QCOMPARE(readAll(path), kept);
}

void TestRecordsFaults::commandsOnAFullDiskFailAndLeaveNoFile_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("target");
    QTest::newRow("--export-records") << QStringList{"--export-records", "2000-01-01", "2100-01-01", "units.csv"}
                                      << "units.csv";
    QTest::newRow("--yield-report") << QStringList{"--yield-report", "yield.pdf"} << "yield.pdf";
}

void TestRecordsFaults::commandsOnAFullDiskFailAndLeaveNoFile()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, target);
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("tessellwright"));
    QVERIFY(QFile::copy(QStringLiteral(TW_BIN_DIR "/tessellwright"), program));
    {
        Recorder recorder;
        QVERIFY(recorder.open(optionsIn(dir)));
        recorder.beginRun({});
        for (int device = 1; device <= 1000; ++device)
            download(recorder, device, device % 3 != 0);
        recorder.close();
    }
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.setChildProcessModifier([] {
        // No file of the child may grow past 40000 bytes (the records file's shared memory
        // fits): a disk that fills while the export or the report is written.
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 40000;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    process.start(program, arguments);
    QVERIFY(process.waitForFinished(60000));
    const QByteArray err = process.readAllStandardError();
    QVERIFY2(process.exitCode() != 0, err.constData());
    QVERIFY2(err.contains(target.toLatin1()), err.constData());
    QVERIFY(!process.readAllStandardOutput().contains("written"));
    QVERIFY(!QFileInfo::exists(dir.filePath(target)));
    // Nothing half-written is left beside it either.
    QCOMPARE(QDir(dir.path()).entryList({target + QStringLiteral("*")}, QDir::Files), QStringList());
}

void TestRecordsFaults::reportNeverCreatesTheRecordsFile()
{
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("tessellwright"));
    QVERIFY(QFile::copy(QStringLiteral(TW_BIN_DIR "/tessellwright"), program));
    for (const QStringList& arguments : {QStringList{"--yield-report", "yield.pdf"},
                                         QStringList{"--export-records", "2000-01-01", "2100-01-01", "u.csv"}}) {
        QProcess process;
        process.setWorkingDirectory(dir.path());
        process.start(program, arguments);
        QVERIFY(process.waitForFinished(60000));
        QVERIFY(process.exitCode() != 0);
        QVERIFY2(process.readAllStandardError().contains("No records file"), qPrintable(arguments.first()));
        QVERIFY(!QFileInfo::exists(optionsIn(dir).databasePath));
    }
}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // A file that may grow no further fails the write instead of ending the process.
    ::signal(SIGXFSZ, SIG_IGN);
    TestRecordsFaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_records_faults.moc"
