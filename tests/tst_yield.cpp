/*
 * Checks the yield figures that YieldQuery and YieldSource read from station databases, and the
 * totals text that YieldTexts makes of them. One fixture database is written before the first test
 * and opened through FixtureDb where a test needs it; tests that need other units write a file of
 * their own and read it back. Summaries are turned into short strings by slotText, causeText and
 * hourText, so one comparison covers a whole list and a failure prints both sides. The last test
 * sends two station files to a PostgreSQL server and expects the same figures from there as from
 * the local file.
 */
#include "PgServer.h"
#include "YieldFixture.h"
#include "records/LineSender.h"
#include "records/RecordSchema.h"
#include "records/RecordStore.h"
#include "yield/YieldQuery.h"
#include "yield/YieldSource.h"
#include "yield/YieldTexts.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Writes the slots as "slot:passed/failed" with blanks between, in the order the summary gives
// them, so a wrong order fails a comparison as well as a wrong count. Slot 2 with one passed and
// two failed units becomes "2:1/2"; a summary without slots gives an empty string.
QString slotText(const YieldSummary& summary)
{
    QStringList parts;
    for (const YieldSlot& slot : summary.slotCounts)
        parts << QStringLiteral("%1:%2/%3").arg(slot.slot).arg(slot.passed).arg(slot.failed);
    return parts.join(QLatin1Char(' '));
}

QString causeText(const YieldSummary& summary)
{
    QStringList parts;
    for (const YieldCause& cause : summary.causes) {
        // The order of these tests decides the name. A negative flash code means that there is
        // none, so code 0 would still be written as "0x0", and 31 becomes "0x1f". The stage number
        // is used when a cause has neither a code nor a message.
        const QString name = cause.other                ? QStringLiteral("other")
                             : cause.flashCode >= 0     ? QStringLiteral("0x") + QString::number(cause.flashCode, 16)
                             : !cause.message.isEmpty() ? cause.message
                                                        : QStringLiteral("stage %1").arg(static_cast<int>(cause.stage));
        parts << QStringLiteral("%1=%2").arg(name).arg(cause.count);
    }
    return parts.join(QStringLiteral(", "));
}

// Hours are printed in UTC, as the expected texts would otherwise hold in a single time zone. Five
// units in the hour from 08:00 on 10 March become "03-10 08=5".
QString hourText(const YieldSummary& summary)
{
    QStringList parts;
    for (const YieldHour& hour : summary.hours)
        parts << hour.hour.toUTC().toString(QStringLiteral("MM-dd HH")) + QLatin1Char('=') +
                     QString::number(hour.units);
    return parts.join(QStringLiteral(", "));
}

// A read connection of the test's own on the fixture file.
class FixtureDb {
public:
    // The connection name is fixed, so two FixtureDb objects must not live at the same time:
    // addDatabase with a name in use replaces the earlier connection. Where a test needs one
    // again, each has its own block or loop body.
    explicit FixtureDb(const QString& path)
    {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("yield-test"));
        m_db.setDatabaseName(path);
        m_db.open();
    }
    // Qt warns and stops the queries of a connection that is removed while a handle to it still
    // exists, so the member is replaced by an empty handle before removeDatabase. For the same
    // reason a QSqlQuery on db() must be declared after the FixtureDb, so that it is destroyed
    // first.
    ~FixtureDb()
    {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("yield-test"));
    }
    QSqlDatabase& db() { return m_db; }

private:
    QSqlDatabase m_db;
};

// Interrupted and lost units got no verdict: slots 4 and 5 each had one beside their failure.
const QString kEverySlot = QStringLiteral("1:4/0 2:1/2 3:0/2 4:0/1 5:0/1");

} // namespace

class TestYield : public QObject {
    Q_OBJECT
private:
    // Deletes the shared fixture file together with the test object, so m_strPath stays valid for
    // the whole run.
    QTemporaryDir m_dir;
    // Several tests expect fixed counts from this file, so a test that adds units must write to a
    // directory of its own.
    QString m_strPath;

private slots:
    // Qt Test calls this slot once before the test functions and runs none of them if it fails, so
    // they can rely on the fixture file being there.
    void initTestCase()
    {
        m_strPath = m_dir.filePath(QStringLiteral("Tessellwright.db"));
        QVERIFY(YieldFixture::write(m_strPath));
    }

    // Rows give a filter and the slot counts it must leave, and they can be checked against one
    // another. The first run (1:2/0 2:1/1 3:0/2 4:0/1 5:0/1) and the newest run (1:2/0 2:0/1) add
    // up to kEverySlot; slot 2, for example, is 1/1 + 0/1 = 1/2.
    void filterPicksTheUnitsCounted_data()
    {
        QTest::addColumn<YieldFilter>("filter");
        QTest::addColumn<QString>("slotCounts");

        // Sets just the two ends and leaves the other fields at their defaults; the row for
        // station and span adds its station afterwards.
        const auto span = [](const char* from, const char* to) {
            YieldFilter filter;
            filter.from = YieldFixture::at(from);
            filter.to = YieldFixture::at(to);
            return filter;
        };
        YieldFilter station;
        station.station = QStringLiteral("S1");
        YieldFilter product;
        product.product = QStringLiteral("P2");
        YieldFilter package;
        package.sha256 = QStringLiteral("aaa");
        YieldFilter newestRun;
        // -1 asks for the newest run whatever its id is, while a positive number such as the 1
        // below names one run.
        newestRun.runId = -1;
        YieldFilter firstRun;
        firstRun.runId = 1;
        // No run of the fixture has this station, and the query must answer with an empty summary,
        // not with an error.
        YieldFilter nobody;
        nobody.station = QStringLiteral("S9");
        YieldFilter stationAndSpan = span("2026-03-10T09:00:00Z", "2026-03-12T00:00:00Z");
        stationAndSpan.station = QStringLiteral("S1");

        // The open unit on slot 6 counts nowhere.
        QTest::newRow("everything") << YieldFilter() << kEverySlot;
        QTest::newRow("station") << station << QStringLiteral("1:2/0 2:1/1 3:0/2 4:0/1 5:0/1");
        QTest::newRow("product") << product << QStringLiteral("1:2/0 2:0/1");
        QTest::newRow("package") << package << QStringLiteral("1:2/0 2:1/1 3:0/2 4:0/1 5:0/1");
        QTest::newRow("one day") << span("2026-03-11T00:00:00Z", "2026-03-12T00:00:00Z")
                                 << QStringLiteral("1:2/0 2:0/1");
        // A unit that started at the end of the span is not in it.
        QTest::newRow("end is open") << span("2026-03-10T08:00:00Z", "2026-03-10T08:20:00Z") << QStringLiteral("1:2/0");
        // The unit on slot 2 started at exactly 08:20, so a span of one millisecond from there
        // holds it, while the row above, which ends at 08:20, leaves it out.
        QTest::newRow("start is closed") << span("2026-03-10T08:20:00Z", "2026-03-10T08:20:00.001Z")
                                         << QStringLiteral("2:1/0");
        // Whole hours come from the hourly counts, the ends from the units themselves.
        QTest::newRow("partial hours at both ends")
            << span("2026-03-10T08:30:00Z", "2026-03-11T09:10:00Z") << QStringLiteral("1:1/0 2:0/1 3:0/2 4:0/1 5:0/1");
        // S1 has two failures on slot 3, but one of them started before 09:00, so one is left in
        // this span.
        QTest::newRow("station within span") << stationAndSpan << QStringLiteral("3:0/1 4:0/1 5:0/1");
        QTest::newRow("newest run") << newestRun << QStringLiteral("1:2/0 2:0/1");
        QTest::newRow("first run") << firstRun << QStringLiteral("1:2/0 2:1/1 3:0/2 4:0/1 5:0/1");
        QTest::newRow("no such station") << nobody << QString();
    }

    // Beside the slot counts, this checks that the parts of one summary agree. For the whole file
    // the slots add up to 5 passed and 6 failed, the causes to 6, and the stages and the list of
    // units to 8, since the interrupted and the lost unit are in those two as well.
    void filterPicksTheUnitsCounted()
    {
        QFETCH(YieldFilter, filter);
        QFETCH(QString, slotCounts);
        FixtureDb fixture(m_strPath);
        QString error;
        const YieldSummary summary = YieldQuery::summarize(fixture.db(), filter, &error);
        QCOMPARE(error, QString());
        QCOMPARE(slotText(summary), slotCounts);
        // The totals are added up from the slots and not written into the rows, so a new row needs
        // a filter and its slot text and nothing more.
        qint64 passed = 0;
        qint64 failed = 0;
        for (const YieldSlot& slot : summary.slotCounts) {
            passed += slot.passed;
            failed += slot.failed;
        }
        QCOMPARE(summary.passed, passed);
        QCOMPARE(summary.failed, failed);
        // Every unit that did not pass is under one stage and listed; only the failed ones have a
        // cause of the yield.
        qint64 staged = 0;
        for (qint64 count : summary.stages)
            staged += count;
        QCOMPARE(staged, summary.notPassed());
        qint64 caused = 0;
        for (const YieldCause& cause : summary.causes)
            caused += cause.count;
        QCOMPARE(caused, failed);
        QCOMPARE(summary.failedUnits.size(), summary.notPassed());
    }

    void failuresAreGroupedByCauseAndStage()
    {
        FixtureDb fixture(m_strPath);
        const YieldSummary summary = YieldQuery::summarize(fixture.db(), YieldFilter());
        // The flash code wins over the unit's message; a unit with neither is named by its stage.
        // The unit pulled out ("USB removed") and the lost one are no cause of the yield.
        QCOMPARE(causeText(summary), QStringLiteral("USB transfer timed out=3, 0x1f=1, Verify failed=1, stage 4=1"));
        // These counts add up to 8, the units that did not pass. If kFailureStageCount grows, the
        // added entries are zero here; if it falls below seven, this line no longer compiles.
        const std::array<qint64, kFailureStageCount> stages{1, 2, 1, 1, 1, 1, 1};
        QCOMPARE(summary.stages, stages);
    }

    // The ten largest causes, with 12 down to 3 failures, keep their names and make up 75 of the
    // 78 units. Causes 01 and 02 are put together as other = 1 + 2 = 3, which comes last although
    // it ties with cause 03. The named causes all have different counts, so their order does not
    // depend on how ties are sorted.
    void causesBeyondTheTenthAreOther()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("many.db"));
        {
            // The store has a block of its own, so that it is destroyed before FixtureDb opens the
            // same file.
            RecordStore store(QStringLiteral("yield-many"));
            QVERIFY(store.open(path));
            RunInfo run;
            run.id = 1;
            run.started = YieldFixture::at("2026-03-10T08:00:00Z");
            QVERIFY(store.insertRun(run, QString()));
            // Cause k fails k times: 12 causes, 78 failures.
            qint64 id = 1;
            for (int k = 1; k <= 12; ++k) {
                for (int n = 0; n < k; ++n) {
                    UnitRecord unit;
                    unit.id = id++;
                    unit.deviceNumber = 1;
                    // id has already moved on by one here, so the start times run from 2 s to 79 s
                    // after the start of the run, one second apart and within one hour.
                    unit.started = run.started.addSecs(id);
                    QVERIFY(store.insertUnit(unit));
                    unit.finished = unit.started.addSecs(1);
                    unit.result = UnitResult::Failed;
                    unit.failureMessage = QStringLiteral("cause %1").arg(k, 2, 10, QLatin1Char('0'));
                    QVERIFY(store.finishUnit(unit));
                }
            }
        }
        FixtureDb fixture(path);
        const YieldSummary summary = YieldQuery::summarize(fixture.db(), YieldFilter());
        QCOMPARE(causeText(summary), QStringLiteral("cause 12=12, cause 11=11, cause 10=10, cause 09=9, cause 08=8, "
                                                    "cause 07=7, cause 06=6, cause 05=5, cause 04=4, cause 03=3, "
                                                    "other=3"));
    }

    // The nearest rank is percent times count divided by 100, rounded up, and the value at that
    // place is taken without averaging. For 20 values the 95th percentile has rank 19; for 21
    // values 19.95 is rounded up to 20; for two values the median has rank 1, the lower one.
    void cycleTimesTakeTheNearestRank_data()
    {
        QTest::addColumn<QList<qint64>>("seconds");
        QTest::addColumn<int>("percent");
        QTest::addColumn<qint64>("expectedMs");
        QList<qint64> twenty;
        for (qint64 s = 1; s <= 20; ++s)
            twenty << s;
        QList<qint64> twentyOne = twenty;
        twentyOne << 21;
        // Without values the result is -1, as there is no time to name. The numbers are written as
        // qint64(...) because Qt Test stops when the type of a value differs from that of its
        // column.
        QTest::newRow("none") << QList<qint64>() << 50 << qint64(-1);
        QTest::newRow("one value") << QList<qint64>{7} << 95 << qint64(7000);
        QTest::newRow("median of two is the lower") << QList<qint64>{3, 9} << 50 << qint64(3000);
        QTest::newRow("median of three") << QList<qint64>{3, 5, 9} << 50 << qint64(5000);
        QTest::newRow("p95 of 20 is the 19th") << twenty << 95 << qint64(19000);
        QTest::newRow("p95 of 21 is the 20th") << twentyOne << 95 << qint64(20000);
        QTest::newRow("p100 is the largest") << QList<qint64>{3, 5, 9} << 100 << qint64(9000);
        QTest::newRow("repeated values") << QList<qint64>{4, 4, 4, 8} << 95 << qint64(8000);
    }

    // percentile takes pairs of a time step and the number of units in it, sorted by step. The row
    // 4, 4, 4, 8 becomes two pairs with the counts 3 and 1; rank 4 of 4 then falls into the second
    // pair and gives 8000.
    void cycleTimesTakeTheNearestRank()
    {
        QFETCH(QList<qint64>, seconds);
        QFETCH(int, percent);
        QFETCH(qint64, expectedMs);
        QList<QPair<qint64, qint64>> steps;
        for (qint64 s : seconds) {
            const qint64 step = s * 1000 / YieldSummary::kTimeStepMs;
            // Comparing with the last pair is enough because the rows list their seconds in
            // ascending order. An unsorted row could give two pairs for the same step.
            if (!steps.isEmpty() && steps.last().first == step)
                steps.last().second += 1;
            else
                steps.append({step, 1});
        }
        // The second argument is the number of units, not of pairs, and the result is in
        // milliseconds again, not in steps.
        QCOMPARE(YieldQuery::percentile(steps, seconds.size(), percent), expectedMs);
    }

    void passedUnitsGiveCycleTimesAndHours()
    {
        FixtureDb fixture(m_strPath);
        const YieldSummary summary = YieldQuery::summarize(fixture.db(), YieldFilter());
        // Passed in 30, 40, 50, 60 and 100 s.
        QCOMPARE(summary.medianMs, qint64(50000));
        // The rank is 0.95 * 5 = 4.75, rounded up to 5, so the largest of the five times is taken.
        QCOMPARE(summary.p95Ms, qint64(100000));
        QCOMPARE(summary.binMs, qint64(5000));
        QCOMPARE(summary.firstBinMs, qint64(30000));
        QList<qint64> histogram(15, 0);
        // Bin i starts at 30 s + i * 5 s, so 40 s falls into bin 2, 60 s into bin 6 and 100 s into
        // bin 14, the last one. Bins without a unit stay in the list as zeros.
        histogram[0] = histogram[2] = histogram[4] = histogram[6] = histogram[14] = 1;
        QCOMPARE(summary.histogram, histogram);
        // Every finished unit by the hour it finished in; the average over hours that had any.
        QCOMPARE(hourText(summary), QStringLiteral("03-10 08=5, 03-10 09=5, 03-11 09=3"));
        // 5 + 5 + 3 = 13 units in three hours. Unlike the yield, this includes the interrupted and
        // the lost unit. The empty hours between the two days do not lower the average.
        QCOMPARE(summary.unitsPerHour, 13.0 / 3.0);
        // A station's own file gives no list of stations; the line database does.
        QVERIFY(summary.stations.isEmpty());
    }

    void failedUnitsAreListedNewestFirstWithTheirLines()
    {
        FixtureDb fixture(m_strPath);
        const YieldSummary summary = YieldQuery::summarize(fixture.db(), YieldFilter());
        QStringList listed;
        for (const YieldFailedUnit& unit : summary.failedUnits)
            listed << QStringLiteral("%1@%2").arg(unit.id).arg(unit.slot);
        // Entries are "unit id@slot". There are eight of them for six failures, as the interrupted
        // and the lost unit are listed too.
        QCOMPARE(listed, (QStringList{"14@2", "10@5", "9@5", "8@4", "7@4", "6@3", "5@3", "4@2"}));
        // Index 6 is unit 5 on slot 3, the one with the flash code, so this index has to follow
        // when the units of the fixture change.
        const YieldFailedUnit& flash = summary.failedUnits.at(6);
        QCOMPARE(flash.bootRomAddress, QStringLiteral("1-1.3"));
        QCOMPARE(flash.bootLoaderAddress, QStringLiteral("3-1.3"));
        QCOMPARE(flash.cause.flashCode, qint64(0x1f));

        // A unit is looked up by station and id together, because station files number their units
        // on their own and the line database holds units of several stations.
        const YieldUnitDetail detail = YieldQuery::unitDetail(fixture.db(), flash.stationId, flash.id);
        QVERIFY(detail.found);
        QCOMPARE(detail.unit.cause.stage, FailureStage::FlashError);
        QCOMPARE(detail.unit.cause.flashCode, qint64(0x1f));
        QCOMPARE(detail.result, QStringLiteral("failed"));
        QCOMPARE(detail.sha256, QStringLiteral("aaa"));
        QCOMPARE(detail.lines.size(), 2);
        QCOMPARE(detail.lines.at(0).message, QStringLiteral("Boot loader 2.3 ready"));
        QCOMPARE(detail.lines.at(1).kind, QStringLiteral("error"));
        QCOMPARE(detail.lines.at(1).code, qint64(0x1f));
        // An id that does not exist is answered with found set to false.
        QVERIFY(!YieldQuery::unitDetail(fixture.db(), flash.stationId, 999).found);
    }

    // An operator's Stop once became "failures": 8 of 16 units at a Stop counted against the yield.
    void yieldCountsOnlyUnitsWithAVerdict()
    {
        FixtureDb fixture(m_strPath);
        const YieldSummary summary = YieldQuery::summarize(fixture.db(), YieldFilter());
        QCOMPARE(summary.passed, qint64(5));
        QCOMPARE(summary.failed, qint64(6));
        QCOMPARE(summary.interrupted, qint64(1));
        QCOMPARE(summary.lost, qint64(1));
        // 5 of the 11 units with a verdict, which is 45.5 %. With the interrupted and the lost
        // unit in the divisor it would be 5 of 13.
        QCOMPARE(summary.yield(), 5.0 / 11.0);
        QCOMPARE(YieldTexts::totals(summary, false),
                 QStringLiteral("11 units, 5 passed, 6 failed, yield 45.5 %, 4.3 units per hour "
                                "(not in the yield: 1 interrupted, 1 lost)"));
    }

    // A unit that fails and then passes is one unit that needed two tries: it fails the
    // first-pass yield and passes the final one. The span decides which tries are seen.
    void unitsGiveFirstPassAndFinalYield_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<qint64>("firstSeen");
        QTest::addColumn<qint64>("firstPassed");
        QTest::addColumn<qint64>("finalPassed");
        QTest::addColumn<QString>("text");
        // A fails and then passes, B passes at once, and SN-C fails twice: one of three units
        // passes at its first try and two of three pass in the end.
        QTest::newRow("every try") << QString() << qint64(3) << qint64(1) << qint64(2)
                                   << QStringLiteral(
                                          "; 3 identified units: first-pass yield 33.3 %, final yield 66.7 % "
                                          "(1 downloads without a unit identity count by download only)");
        // A's first try lies before the span: A was not first seen here.
        QTest::newRow("after A's first try")
            << QStringLiteral("2026-04-01T08:15:00Z") << qint64(2) << qint64(1) << qint64(2)
            << QStringLiteral("; 3 identified units: first-pass yield 50.0 %, final yield 66.7 % "
                              "(1 downloads without a unit identity count by download only)");
    }
    void unitsGiveFirstPassAndFinalYield()
    {
        QFETCH(QString, from);
        QFETCH(qint64, firstSeen);
        QFETCH(qint64, firstPassed);
        QFETCH(qint64, finalPassed);
        QFETCH(QString, text);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("identities.db"));
        {
            RecordStore store(QStringLiteral("yield-identities"));
            QVERIFY(store.open(path));
            RunInfo run;
            run.id = 1;
            run.started = YieldFixture::at("2026-04-01T08:00:00Z");
            QVERIFY(store.insertRun(run, QString()));
            // serial, device ID, minutes after the run's start, passed
            const struct {
                const char* serial;
                const char* deviceId;
                int minute;
                bool passed;
            } tries[] = {{"", "A", 10, false}, {"", "B", 20, true},     {"SN-C", "C9", 40, false},
                         {"", "A", 50, true},  {"SN-C", "", 60, false}, {"", "", 70, true}};
            qint64 id = 1;
            // Tries 3 and 5 share the serial SN-C but differ in their device ID, and they count as
            // one unit; told apart by device ID they would make four identities, not three. The
            // units without a serial go by their device ID. The last try has neither and is
            // counted in withoutIdentity.
            for (const auto& one : tries) {
                UnitRecord unit;
                unit.id = id++;
                unit.deviceNumber = 1;
                unit.started = run.started.addSecs(60 * one.minute);
                QVERIFY(store.insertUnit(unit));
                unit.finished = unit.started.addSecs(30);
                unit.result = one.passed ? UnitResult::Passed : UnitResult::Failed;
                unit.serial = QString::fromLatin1(one.serial);
                unit.deviceId = QString::fromLatin1(one.deviceId);
                QVERIFY(store.finishUnit(unit));
            }
        }
        FixtureDb fixture(path);
        YieldFilter filter;
        // With the span starting at 08:15, A's failure at 08:10 is outside and its pass at 08:50
        // inside. A then belongs to the 3 identities and the 2 final passes, but not to the 2
        // units first seen here, of which B passed: 50.0 %.
        if (!from.isEmpty())
            filter.from = YieldFixture::at(from.toLatin1().constData());
        const YieldSummary summary = YieldQuery::summarize(fixture.db(), filter);
        QCOMPARE(summary.identities, qint64(3));
        QCOMPARE(summary.identitiesFirstSeen, firstSeen);
        QCOMPARE(summary.firstPassPassed, firstPassed);
        QCOMPARE(summary.finalPassed, finalPassed);
        QCOMPARE(summary.withoutIdentity, qint64(1));
        QVERIFY2(YieldTexts::totals(summary, false).endsWith(text), qPrintable(YieldTexts::totals(summary, false)));
    }

    // Units of the simulated engine wrote no device: mixed in, they made a yield of nothing.
    void simulatedUnitsAreLeftOutUnlessAsked_data()
    {
        QTest::addColumn<bool>("simulated");
        QTest::addColumn<QString>("slotCounts");
        QTest::newRow("left out") << false << QStringLiteral("2:0/1");
        QTest::newRow("asked for") << true << QStringLiteral("1:1/0 2:0/1");
    }
    void simulatedUnitsAreLeftOutUnlessAsked()
    {
        QFETCH(bool, simulated);
        QFETCH(QString, slotCounts);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("mixed.db"));
        {
            RecordStore store(QStringLiteral("yield-mixed"));
            QVERIFY(store.open(path));
            qint64 id = 1;
            // Run and unit 1 are simulated, start at 08:01 and pass on slot 1; run and unit 2 are
            // real, start at 08:02 and fail on slot 2. The different slots show which of the two
            // was counted.
            for (const bool simulatedRun : {true, false}) {
                RunInfo run;
                run.id = id;
                run.started = YieldFixture::at("2026-03-10T08:00:00Z").addSecs(id * 60);
                run.simulatedEngine = simulatedRun;
                QVERIFY(store.insertRun(run, QString()));
                UnitRecord unit;
                unit.id = id;
                unit.deviceNumber = simulatedRun ? 1 : 2;
                unit.started = run.started;
                QVERIFY(store.insertUnit(unit));
                unit.finished = unit.started.addSecs(30);
                unit.result = simulatedRun ? UnitResult::Passed : UnitResult::Failed;
                QVERIFY(store.finishUnit(unit));
                ++id;
            }
        }
        YieldFilter filter;
        filter.simulated = simulated;
        FixtureDb fixture(path);
        // Whole hours come from the counts table, so the span's edges are read from the units too.
        for (const QDateTime& from : {QDateTime(), YieldFixture::at("2026-03-10T08:00:30Z")}) {
            // The second start, 08:00:30, lies before both units, so the expected counts stay the
            // same while the first hour of the span is no longer whole.
            filter.from = from;
            QCOMPARE(slotText(YieldQuery::summarize(fixture.db(), filter)), slotCounts);
        }
    }

    // Several units belong to each of these names, yet a name is expected once, and the names in
    // sorted order.
    void choicesComeFromTheRuns()
    {
        FixtureDb fixture(m_strPath);
        const YieldChoices choices = YieldQuery::choices(fixture.db());
        QCOMPARE(choices.stations, (QStringList{"S1", "S2"}));
        QCOMPARE(choices.products, (QStringList{"P1", "P2"}));
        QCOMPARE(choices.packages, (QStringList{"aaa", "bbb"}));
    }

    // Makes a file with the first schema through a plain connection and then opens it with
    // RecordStore, which must bring it to kCurrentVersion and take the units already in it into
    // the counts.
    void olderFileTakesTheYieldIndexesAndCounts()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("old.db"));
        {
            // This handle and the query on it end with the block, so none is left when
            // removeDatabase is called after it.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("yield-old"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QString error;
            QVERIFY2(RecordSchema::createVersion1(db, RecordSchema::Dialect::Sqlite, &error), qPrintable(error));
            // Units finished before the upgrade are counted by the hour too.
            QSqlQuery unit(db);
            QVERIFY(unit.exec(QStringLiteral(
                "INSERT INTO units (id, station_id, run_id, device_number, started, finished, elapsed_ms, result) "
                "VALUES (1, 'x', 1, 7, '2026-03-10T08:00:00.000Z', '2026-03-10T08:00:42.000Z', 42000, 'passed'), "
                "(2, 'x', 1, 7, '2026-03-10T08:05:00.000Z', '2026-03-10T08:05:09.000Z', 9000, 'failed')")));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("yield-old"));
        {
            RecordStore store(QStringLiteral("yield-old-store"));
            QVERIFY2(store.open(path), qPrintable(store.lastError()));
            QCOMPARE(RecordSchema::version(store.database()), RecordSchema::kCurrentVersion);
            QSqlQuery query(store.database());
            QVERIFY(query.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND name IN "
                                              "('units_result_started', 'units_station_started', "
                                              "'units_device_number', 'units_identified') ORDER BY name")));
            QStringList names;
            while (query.next())
                names << query.value(0).toString();
            QCOMPARE(names, (QStringList{"units_device_number", "units_identified", "units_result_started",
                                         "units_station_started"}));
            // The passed units of a span are read through an index, not by scanning the table.
            QVERIFY(query.exec(QStringLiteral("EXPLAIN QUERY PLAN SELECT COUNT(*) FROM units WHERE result = 'passed' "
                                              "AND started >= '2026'")));
            QString plan;
            // Column 3 of SQLite's query plan is the text that describes a step, and it names the
            // index when the step uses one.
            while (query.next())
                plan += query.value(3).toString();
            QVERIFY2(plan.contains(QStringLiteral("INDEX")), qPrintable(plan));
            const YieldSummary summary = YieldQuery::summarize(store.database(), YieldFilter());
            QCOMPARE(slotText(summary), QStringLiteral("7:1/1"));
            // This is the time of the passed unit alone; the 9000 ms of the failed one do not
            // enter the median.
            QCOMPARE(summary.medianMs, qint64(42000));
            // Finishing another unit now counts it as well.
            QVERIFY(query.exec(QStringLiteral("INSERT INTO units (id, station_id, run_id, device_number, started) "
                                              "VALUES (3, 'x', 1, 7, '2026-03-10T09:00:00.000Z')")));
            // The result is set with plain SQL, past RecordStore::finishUnit, and the row gets no
            // finish time. The unit must still show in the slot counts, which go from 7:1/1 to
            // 7:2/1.
            QVERIFY(query.exec(QStringLiteral("UPDATE units SET result = 'passed', elapsed_ms = 50000 WHERE id = 3")));
            QCOMPARE(slotText(YieldQuery::summarize(store.database(), YieldFilter())), QStringLiteral("7:2/1"));
        }
    }

    void lineDatabaseGivesTheSameSummaryAndOneBarPerStation()
    {
        PgServer server;
        // findPrograms returns what is missing, so an empty text means that the test can go on.
        // Without the programs the test is skipped and does not fail.
        const QString missing = server.findPrograms();
        if (!missing.isEmpty())
            QSKIP(qPrintable(QStringLiteral("No PostgreSQL server to test against: ") + missing));
        QVERIFY2(server.create(), qPrintable(server.error()));
        QVERIFY2(server.start(), qPrintable(server.error()));

        // Two stations send their files: the fixture's and one with a single passed unit.
        QTemporaryDir dir;
        const QString other = dir.filePath(QStringLiteral("other.db"));
        QString otherId;
        {
            RecordStore store(QStringLiteral("yield-other"));
            QVERIFY(store.open(other));
            otherId = store.stationId();
            RunInfo run;
            run.id = 1;
            run.started = YieldFixture::at("2026-03-10T08:00:00Z");
            run.station = QStringLiteral("S9");
            QVERIFY(store.insertRun(run, QString()));
            UnitRecord unit;
            unit.id = 1;
            unit.deviceNumber = 1;
            unit.started = run.started;
            QVERIFY(store.insertUnit(unit));
            unit.finished = unit.started.addSecs(45);
            unit.result = UnitResult::Passed;
            QVERIFY(store.finishUnit(unit));
        }
        QString fixtureId;
        {
            FixtureDb fixture(m_strPath);
            QSqlQuery query(fixture.db());
            // The fixture is not opened through a RecordStore here, so its station id, which
            // LineSender needs, is read from the meta table.
            QVERIFY(query.exec(QStringLiteral("SELECT value FROM meta WHERE key = 'station_id'")) && query.next());
            fixtureId = query.value(0).toString();
        }
        for (const auto& [path, id] : {std::pair{m_strPath, fixtureId}, std::pair{other, otherId}}) {
            LineSender sender(path, server.url(), id);
            sender.start();
            // Waits up to 30 s until the file has been sent, so that the comparisons below find
            // all its units in the line database.
            QVERIFY(sender.waitDrained(30000));
            sender.stop(0);
        }

        YieldFilter fixtureOnly;
        fixtureOnly.station = QStringLiteral("S1");
        YieldFilter secondDay;
        secondDay.from = YieldFixture::at("2026-03-11T00:00:00Z");
        // Both filters leave out the other station: its run is named S9, and its one unit started
        // on 10 March. What remains in the line database are units of the fixture, so the two
        // summaries can be compared field by field.
        for (const YieldFilter& filter : {fixtureOnly, secondDay}) {
            FixtureDb fixture(m_strPath);
            const YieldSummary local = YieldQuery::summarize(fixture.db(), filter);
            QString error;
            const YieldSummary line = YieldSource::read({m_strPath, server.url()}, filter, &error);
            QCOMPARE(error, QString());
            QVERIFY(line.lineDatabase);
            QCOMPARE(slotText(line), slotText(local));
            QCOMPARE(causeText(line), causeText(local));
            QCOMPARE(line.stages, local.stages);
            QCOMPARE(line.medianMs, local.medianMs);
            QCOMPARE(line.p95Ms, local.p95Ms);
            QCOMPARE(line.histogram, local.histogram);
            QCOMPARE(hourText(line), hourText(local));
            QCOMPARE(line.failedUnits.size(), local.failedUnits.size());
        }

        QString error;
        const YieldSummary all = YieldSource::read({m_strPath, server.url()}, YieldFilter(), &error);
        QCOMPARE(error, QString());
        // Five passed units of the fixture and one of the other station.
        QCOMPARE(all.passed, qint64(6));
        QCOMPARE(all.stations.size(), 2);
        // Ordered by the station's name: the fixture file's last run calls it S2.
        QCOMPARE(all.stations.at(0).station, QStringLiteral("S2"));
        QCOMPARE(all.stations.at(0).passed, qint64(5));
        QCOMPARE(all.stations.at(0).failed, qint64(6));
        QCOMPARE(all.stations.at(0).unitsPerHour, 13.0 / 3.0);
        QCOMPARE(all.stations.at(1).station, QStringLiteral("S9"));
        QCOMPARE(all.stations.at(1).passed, qint64(1));
        QCOMPARE(all.stations.at(1).unitsPerHour, 1.0);

        // The line database that cannot be reached says why.
        server.stop();
        // error was empty after the read above, so a text in it now comes from this call.
        const YieldSummary none = YieldSource::read({m_strPath, server.url()}, YieldFilter(), &error);
        QVERIFY(!error.isEmpty());
        QCOMPARE(none.units(), qint64(0));
    }
};

// Runs with a QCoreApplication and without a display, as no test here makes a widget. The moc file
// is included below because the class with Q_OBJECT is declared in a source file.
QTEST_GUILESS_MAIN(TestYield)
#include "tst_yield.moc"
