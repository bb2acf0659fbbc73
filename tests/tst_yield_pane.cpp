/*
 * Drives the yield pane, its charts, the PDF report and the report command with real files and
 * widgets, and reads back what they show. Tests on the fixture's data build a FixturePane, wait
 * for the pane to read the database, and compare bars, table cells and labels with known counts.
 * The read runs in the background, so they wait for a signal or poll with the QTRY macros. Other
 * tests put the pane beside a live Recorder, before a line server that does not answer, or into
 * the main frame, where the station's own texts must stay readable.
 */
#include "RecordTestSupport.h"
#include "YieldFixture.h"
#include "app/CMainFrame.h"
#include "monitor/CTessellwrightView.h"
#include "records/Recorder.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"
#include "workinfo/CGridCtrl.h"
#include "workinfo/CWorkInfoView.h"
#include "yield/YieldCharts.h"
#include "yield/YieldPane.h"
#include "yield/YieldReport.h"

#include <QAbstractBarSeries>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollArea>
#include <QSettings>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Charts are looked up by object name and not by place, so a chart added or left out does not
// shift the others. An unknown name gives null, which barValues accepts; a caller that goes on to
// the axes needs a chart that exists.
QChart* chartNamed(const YieldPane& pane, const QString& name)
{
    for (QChart* chart : pane.charts()) {
        if (chart->objectName() == name)
            return chart;
    }
    return nullptr;
}

// The values of every bar set of the chart's one series, "label: v v v" per set.
QStringList barValues(QChart* chart)
{
    QStringList sets;
    // A missing chart, a second series or a series without bars gives an empty list, so the
    // comparison in the test fails with a readable message and the program does not crash.
    if (chart == nullptr || chart->series().size() != 1)
        return sets;
    auto* series = qobject_cast<QAbstractBarSeries*>(chart->series().first());
    if (series == nullptr)
        return sets;
    for (QBarSet* set : series->barSets()) {
        QStringList values;
        // QString::number writes whole values without decimals, so a bar of 4.0 becomes "4".
        for (int i = 0; i < set->count(); ++i)
            values << QString::number(set->at(i));
        sets << set->label() + QStringLiteral(": ") + values.join(QLatin1Char(' '));
    }
    return sets;
}

// Text of a PDF as pdftotext reads it; empty when the tool is missing.
QString pdfText(const QString& path)
{
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    // waitForFinished is also false when the program could not be started, so a missing tool and
    // one that takes longer than 60 s both give an empty text, and the callers then leave out
    // their text checks. pdftotext ends each page with a form feed, which the report test counts.
    if (!process.waitForFinished(60000))
        return QString();
    // The reader gives ligatures as one character.
    return QString::fromUtf8(process.readAllStandardOutput())
        .replace(QChar(0xFB01), QStringLiteral("fi"))
        .replace(QChar(0xFB02), QStringLiteral("fl"));
}

// The spy exists before refresh() is called, so the signal cannot be missed, and wait() runs the
// event loop until it comes. A time-out marks the test as failed, but QVERIFY returns from this
// helper alone and the caller goes on.
void waitRefreshed(YieldPane& pane)
{
    QSignalSpy spy(&pane, &YieldPane::refreshed);
    pane.refresh();
    QVERIFY(spy.wait(10000));
}

// A pane on a fixture file of its own. The order of the members matters: path is built from dir,
// and the pane, declared last, is destroyed first, while the directory with its database still
// exists.
struct FixturePane {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("Tessellwright.db"));
    std::unique_ptr<YieldPane> pane;

    FixturePane()
    {
        // qFatal ends the program. A QVERIFY would just return from the constructor and leave the
        // test with a null pane.
        if (!YieldFixture::write(path))
            qFatal("fixture");
        pane = std::make_unique<YieldPane>(YieldSourceOptions{path, QString()}, YieldPane::Live());
        pane->resize(1200, 900);
        pane->show();
        // The fixture's units are from 10 and 11 March 2026, so a fixed span around them gives the
        // same counts on whatever day the test runs.
        pane->setRange(YieldFixture::at("2026-03-01T00:00:00Z"), YieldFixture::at("2026-04-01T00:00:00Z"));
    }
};

// A TCP port on this machine that takes connections and never answers them, as a line server
// that hangs does.
class SilentServer {
public:
    // The address starts zeroed, and port 0 lets the system pick a free port, which getsockname
    // then reads back, so test runs side by side do not collide. After listen() the system
    // completes connections by itself, so a client is connected even before accept() is called.
    SilentServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(m_fd, 4) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            qFatal("silent server");
        m_port = ntohs(address.sin_port);
    }
    // The accepted connections stay open until here. Closing one earlier would tell the client
    // that the server is gone, and it would no longer have anything to wait for.
    ~SilentServer()
    {
        for (int peer : m_peers)
            ::close(peer);
        ::close(m_fd);
    }
    int port() const { return m_port; }
    // The next connection, -1 when none came within timeoutMs.
    int accept(int timeoutMs)
    {
        // poll() limits the wait, as accept() alone would block until a client comes. The returned
        // descriptor stays owned by this object, so the caller must not close it.
        pollfd wait{m_fd, POLLIN, 0};
        if (::poll(&wait, 1, timeoutMs) != 1)
            return -1;
        const int peer = ::accept(m_fd, nullptr, nullptr);
        m_peers.append(peer);
        return peer;
    }
    // Whether the peer closed the connection within timeoutMs (what it sent is read and dropped).
    static bool closedWithin(int peer, int timeoutMs)
    {
        QElapsedTimer waited;
        waited.start();
        char buffer[512];
        // Data from the peer also makes poll() return, so the loop reads it away and waits for
        // what is left of the time. recv() gives 0 once the peer has closed the connection and -1
        // on an error; both count as closed.
        while (waited.elapsed() < timeoutMs) {
            pollfd wait{peer, POLLIN, 0};
            if (::poll(&wait, 1, static_cast<int>(timeoutMs - waited.elapsed())) != 1)
                return false;
            if (::recv(peer, buffer, sizeof buffer, 0) <= 0)
                return true;
        }
        return false;
    }

private:
    int m_fd = -1;
    int m_port = 0;
    QList<int> m_peers;
};

} // namespace

class TestYieldPane : public QObject {
    Q_OBJECT
private slots:
    void paneChartsShowTheFixturesCounts()
    {
        FixturePane fixture;
        YieldPane& pane = *fixture.pane;
        waitRefreshed(pane);
        QCOMPARE(pane.lastError(), QString());

        QStringList names;
        for (QChart* chart : pane.charts())
            names << chart->objectName();
        // No line database: no chart per station.
        QCOMPARE(names, (QStringList{"slotChart", "causeChart", "stageChart", "cycleChart", "hourChart"}));

        // One value per slot from 1 to 5. Slot 2, with one passed and two failed units, is the
        // second number of both sets.
        QCOMPARE(barValues(chartNamed(pane, "slotChart")), (QStringList{"Passed: 4 1 0 0 0", "Failed: 0 2 2 1 1"}));
        // Failed slots are marked in the axis too.
        auto* slotAxis = chartNamed(pane, "slotChart")->axes(Qt::Horizontal).first();
        QCOMPARE(qobject_cast<QBarCategoryAxis*>(slotAxis)->categories(),
                 (QStringList{"1", "[2]", "[3]", "[4]", "[5]"}));
        // Ranked from the top of a horizontal chart, which fills from the bottom.
        QCOMPARE(barValues(chartNamed(pane, "causeChart")), (QStringList{"Failed: 1 1 1 3"}));
        auto* causeAxis = qobject_cast<QBarCategoryAxis*>(chartNamed(pane, "causeChart")->axes(Qt::Vertical).first());
        // The categories run from the bottom up like the bars, so the largest cause, with 3
        // failures, is the last in both lists.
        QCOMPARE(causeAxis->categories().last(), QStringLiteral("USB transfer timed out"));
        QVERIFY(causeAxis->categories().contains(QStringLiteral("Burning flash error 0x1f")));
        QCOMPARE(barValues(chartNamed(pane, "stageChart")), (QStringList{"Failed: 1 2 1 1 1 1 1"}));
        QChart* cycle = chartNamed(pane, "cycleChart");
        // A bin without units keeps its place as 0. With bins of 5 s from 30 s on, the last of the
        // 15 bars stands for 100 s, and four of the five passed units lie in the first seven.
        QCOMPARE(barValues(cycle), (QStringList{"Passed: 1 0 1 0 1 0 1 0 0 0 0 0 0 0 1"}));
        QVERIFY2(cycle->title().contains(QStringLiteral("Median 50.0 s, 95th percentile 100.0 s")),
                 qPrintable(cycle->title()));
        auto* hours = qobject_cast<QLineSeries*>(chartNamed(pane, "hourChart")->series().first());
        // One point per hour that had finished units; the hours between the two days get none.
        QCOMPARE(hours->count(), 3);
        QCOMPARE(hours->at(0).y(), 5.0);
        QCOMPARE(hours->at(2).y(), 3.0);

        auto* table = pane.findChild<QTableWidget*>(QStringLiteral("yieldFailedUnitsTable"));
        // Eight rows for six failures, as the interrupted and the lost unit are listed too. The
        // newest comes first, and row 6 is the unit with the flash error.
        QCOMPARE(table->rowCount(), 8);
        QCOMPARE(table->item(0, 5)->text(), QStringLiteral("USB transfer timed out"));
        QCOMPARE(table->item(6, 3)->text(), QStringLiteral("1-1.3"));
        QCOMPARE(table->item(6, 5)->text(), QStringLiteral("Burning flash error 0x1f"));
        QVERIFY(pane.findChild<QLabel*>(QStringLiteral("yieldTotalsLabel"))
                    ->text()
                    .startsWith(QStringLiteral("11 units, 5 passed, 6 failed, yield 45.5 %")));

        // A double-click opens the unit's record with its debug lines, once read off the GUI thread.
        QSignalSpy shown(&pane, &YieldPane::unitShown);
        // Emitting the table's own signal stands in for the mouse, so the test need not find the
        // cell on the screen. The spy is made before it, and the dialog is looked up once
        // unitShown has arrived.
        emit table->cellDoubleClicked(6, 0);
        QTRY_COMPARE(shown.size(), 1);
        auto* dialog = pane.findChild<QDialog*>(QStringLiteral("yieldUnitDialog"));
        QVERIFY(dialog != nullptr);
        QCOMPARE(shown.first().first().value<QWidget*>(), dialog);
        const QString text = dialog->findChild<QPlainTextEdit*>()->toPlainText();
        QVERIFY2(text.contains(QStringLiteral("Boot loader 2.3 ready")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("error 0x1f  Erase failed")), qPrintable(text));
    }

    // Past a couple of dozen slots the numbers would each be cut to "..."; the chart's title
    // names the range and the failed slots instead (twelve of them, then a count).
    void manySlotsAreNamedInTheAxisTitle_data()
    {
        QTest::addColumn<int>("slotCount");
        QTest::addColumn<QList<int>>("failed");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("title");
        // An empty title means that the slot numbers stay visible on the axis and the heading gets
        // no addition, even though slot 3 failed.
        QTest::newRow("few slots keep their numbers") << 24 << QList<int>{3} << false << QString();
        QTest::newRow("all passed") << 64 << QList<int>{} << false << QStringLiteral("Slots 1–64");
        QTest::newRow("two failed") << 64 << QList<int>{7, 23} << false << QStringLiteral("Slots 1–64; failed: 7, 23");
        QTest::newRow("Chinese") << 64 << QList<int>{7, 23} << true << QStringLiteral("槽位 1–64；失败：7, 23");
        QList<int> many;
        // The even numbers from 2 to 30 are fifteen slots. The title names the first twelve, up to
        // 24, and counts the other three.
        for (int slot = 2; slot <= 30; slot += 2)
            many << slot;
        QTest::newRow("fifteen failed")
            << 64 << many << false
            << QStringLiteral("Slots 1–64; failed: 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24 and 3 more");
    }

    void manySlotsAreNamedInTheAxisTitle()
    {
        QFETCH(int, slotCount);
        QFETCH(QList<int>, failed);
        QFETCH(bool, chinese);
        QFETCH(QString, title);
        // The summary is filled by hand with one unit per slot, failed or passed, so no database
        // is needed for 64 slots.
        YieldSummary summary;
        for (int slot = 1; slot <= slotCount; ++slot)
            summary.slotCounts.append({slot, failed.contains(slot) ? 0 : 1, failed.contains(slot) ? 1 : 0});
        const QList<QChart*> charts = YieldCharts::build(summary, chinese);
        auto* axis = qobject_cast<QBarCategoryAxis*>(charts.first()->axes(Qt::Horizontal).first());
        // The axis keeps one category per slot even when its labels are hidden; otherwise the bars
        // would lose their places.
        QCOMPARE(axis->count(), slotCount);
        QCOMPARE(axis->labelsVisible(), title.isEmpty());
        const QString heading =
            chinese ? QStringLiteral("各槽位通过与失败数") : QStringLiteral("Passed and failed units per slot");
        QCOMPARE(charts.first()->title(), title.isEmpty() ? heading : heading + QStringLiteral(": ") + title);
        // No chart view has taken these charts over, so they are still owned by the test and must
        // be deleted here.
        qDeleteAll(charts);
    }

    // A line server that takes the connection and never answers: opening the pane returns while
    // the reader still waits for the server (up to the connection's time-out), so the window and
    // the reports behind it never wait with it.
    void silentLineServerNeverHoldsTheWindow()
    {
        // Declared before the pane, so it is destroyed after it: the pane has to go away while the
        // server is still silent.
        SilentServer server;
        QTemporaryDir dir;
        YieldPane pane({dir.filePath(QStringLiteral("Tessellwright.db")),
                        QStringLiteral("postgresql://tessellwright@127.0.0.1:%1/line").arg(server.port())},
                       YieldPane::Live());
        pane.show();
        // A connection shows that the pane has begun to read. The check after it finds the
        // connection still open 200 ms later, so the reader is waiting although show() has already
        // returned.
        const int peer = server.accept(10000);
        QVERIFY(peer >= 0);
        QVERIFY(!SilentServer::closedWithin(peer, 200));
    }

    void filtersNarrowTheCharts()
    {
        FixturePane fixture;
        YieldPane& pane = *fixture.pane;
        QSignalSpy spy(&pane, &YieldPane::refreshed);
        // The arguments are station, product and package, and an empty one does not narrow
        // anything.
        pane.setFilters(QString(), QStringLiteral("P2"), QString());
        // Polls the summary for the expected number, as the new figures need not be there when
        // setFilters returns. The three units are the 2 passed and 1 failed of P2.
        QTRY_VERIFY_WITH_TIMEOUT(pane.summary().units() == 3, 10000);
        QCOMPARE(barValues(chartNamed(pane, "slotChart")), (QStringList{"Passed: 2 0", "Failed: 0 1"}));
        pane.setFilters(QStringLiteral("S9"), QString(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(pane.summary().units() == 0, 10000);
        QCOMPARE(pane.findChild<QTableWidget*>(QStringLiteral("yieldFailedUnitsTable"))->rowCount(), 0);
        // A span without units gets a sentence of its own, so the label does not show a yield
        // worked out from nothing.
        QCOMPARE(pane.findChild<QLabel*>(QStringLiteral("yieldTotalsLabel"))->text(),
                 QStringLiteral("No finished units in this span."));
    }

    void chineseSystemGetsChineseTexts()
    {
        // Set before the pane is made, so that its first texts are Chinese as well.
        qputenv("LANG", "zh_CN.UTF-8");
        FixturePane fixture;
        waitRefreshed(*fixture.pane);
        // Set back before the checks, because a failed QCOMPARE returns at once and would leave
        // the tests after it in Chinese. The checks still see Chinese texts, since those were made
        // during the refresh.
        qputenv("LANG", "en_US.UTF-8");
        QCOMPARE(fixture.pane->windowTitle(), QStringLiteral("良率"));
        QCOMPARE(chartNamed(*fixture.pane, "stageChart")->title(), QStringLiteral("失败阶段"));
        QCOMPARE(barValues(chartNamed(*fixture.pane, "slotChart")).first(), QStringLiteral("通过: 4 1 0 0 0"));
        // Asked at each use: the next refresh on an English system is English again.
        waitRefreshed(*fixture.pane);
        QCOMPARE(fixture.pane->windowTitle(), QStringLiteral("Yield"));
    }

    void reportHasTheHeadingsChartsAndFailedUnits()
    {
        FixturePane fixture;
        waitRefreshed(*fixture.pane);
        const QString pdf = fixture.dir.filePath(QStringLiteral("yield.pdf"));
        QString error;
        QVERIFY2(fixture.pane->exportReport(pdf, &error), qPrintable(error));
        // PDF files begin with this mark. It is checked before pdftotext is used, so this part of
        // the test counts even where the tool is not installed.
        QVERIFY(readAll(pdf).startsWith("%PDF"));
        const QString text = pdfText(pdf);
        if (text.isEmpty())
            QSKIP("pdftotext is not installed");
        // Some entries are just the beginning of a text: "Made 20" stops before the rest of the
        // date, which changes from day to day. "Page 2" needs a report of at least two pages.
        for (const char* heading : {"Yield Report", "Span: 2026-03-", "Station: All; product: All; package: All",
                                    "11 units, 5 passed, 6 failed", "(not in the yield: 1 interrupted, 1 lost)",
                                    "Passed and failed units per slot", "Failures by cause", "Failures by stage",
                                    "Cycle time of passed units: Median 50.0 s, 95th percentile 100.0 s",
                                    "Units per hour", "Failed units", "Boot ROM address", "Boot loader address",
                                    "Burning flash error 0x1f", "3-1.4", "Made 20", "Page 1", "Page 2"})
            QVERIFY2(text.contains(QString::fromUtf8(heading)), heading);
        // Without simulated units the report does not claim them.
        QVERIFY(!text.contains(QStringLiteral("Simulated units are included")));
        // A4, one chart a section: more than one page.
        QVERIFY(text.count(QLatin1Char('\f')) >= 2);
    }

    // Code 0 goes with a message on the normal output, code 5 with one on the error output. The
    // output column holds the start of that message, as the path of the PDF follows it when the
    // report was written.
    void reportCommandWritesThePdfOrSaysWhy_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("output");
        QTest::newRow("whole file") << QStringList{} << 0 << QStringLiteral("Yield report of 11 units written to ");
        // A date without a time in --until takes in that whole day, so the same date twice is a
        // span of one day and not an empty one. S1 has 3 passed and 5 failed units in it, 8
        // together.
        QTest::newRow("span and station")
            << QStringList{"--since", "2026-03-10", "--until", "2026-03-10", "--station", "S1"} << 0
            << QStringLiteral("Yield report of 8 units written to ");
        // The number stays at 11, as for the whole file. What differs is a sentence in the report,
        // which the test looks for at its end.
        QTest::newRow("simulated units asked for")
            << QStringList{"--simulated", "yes"} << 0 << QStringLiteral("Yield report of 11 units written to ");
        QTest::newRow("simulated neither yes nor no")
            << QStringList{"--simulated", "maybe"} << 5 << QStringLiteral("Usage: ");
        QTest::newRow("no date") << QStringList{"--since", "yesterday"} << 5
                                 << QStringLiteral("Not a date or time: yesterday\n");
        // The pane can filter by product, but this command has no such option and answers with its
        // usage text.
        QTest::newRow("unknown option") << QStringList{"--product", "P1"} << 5 << QStringLiteral("Usage: ");
        QTest::newRow("value missing") << QStringList{"--station"} << 5 << QStringLiteral("Usage: ");
        QTest::newRow("reversed span") << QStringList{"--since", "2026-03-11", "--until", "2026-03-10"} << 5
                                       << QStringLiteral(
                                              "The time range is empty or reversed: from 2026-03-11 to 2026-03-10.\n");
    }

    void reportCommandWritesThePdfOrSaysWhy()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, output);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Tessellwright.db"));
        QVERIFY(YieldFixture::write(path));
        const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
        QString out;
        QString err;
        // Built like a real command line: program name, the report option, the target file, and
        // then the arguments of the row.
        const QStringList all = QStringList{"tessellwright", YieldReport::kOption, pdf} + arguments;
        QCOMPARE(YieldReport::command(all, {path, QString()}, false, &out, &err), code);
        QVERIFY2((code == 0 ? out : err).startsWith(output), qPrintable(out + err));
        // A refused command must not leave a file behind, so the PDF may exist just when the code
        // is 0.
        QCOMPARE(QFileInfo::exists(pdf), code == 0);
        if (code == 0 && arguments.contains(QStringLiteral("S1"))) {
            const QString text = pdfText(pdf);
            // Without pdftotext the text is empty and this check is left out, while the code, the
            // message and the file have been checked already.
            if (!text.isEmpty())
                QVERIFY2(text.contains(QStringLiteral("Station: S1;")), qPrintable(text.left(400)));
        }
        if (code == 0 && arguments.contains(QStringLiteral("--simulated"))) {
            const QString text = pdfText(pdf);
            if (!text.isEmpty())
                QVERIFY2(text.contains(QStringLiteral("Simulated units are included: no device was written for them.")),
                         qPrintable(text.left(400)));
        }
    }

    void paneFollowsTheRunAsUnitsFinish()
    {
        QTemporaryDir dir;
        // Declared before the pane, as the functions in live hold references to it and the pane
        // may call them for as long as it exists.
        Recorder recorder;
        Recorder::Options options;
        options.databasePath = dir.filePath(QStringLiteral("Tessellwright.db"));
        options.statisticsPath = dir.filePath(QStringLiteral("ResultStatistic.csv"));
        QVERIFY(recorder.open(options));
        YieldPane::Live live;
        live.stationId = [&] { return recorder.stationId(); };
        // 0 tells the pane that no run is in progress.
        live.currentRunId = [&] { return recorder.running() ? recorder.currentRunId() : 0; };
        live.unitsWritten = [&] { return recorder.unitsWritten(); };
        YieldPane pane({options.databasePath, QString()}, live);
        pane.show();
        recorder.beginRun(RunInfo());

        // For each slot the first report starts a unit and the second ends it. Slot 2 ends with
        // StateAbortProcess and fails, slots 1 and 3 pass, which gives 2 passed of 3.
        for (int slot = 1; slot <= 3; ++slot) {
            const QString address = QStringLiteral("1-1.%1").arg(slot);
            recorder.onReport(slot, *makeReport(1, StateConnectionEstablishing, 0, QString(), address));
            recorder.onReport(slot, *makeReport(1, slot == 2 ? StateAbortProcess : StatePassedSuccessfully, 0,
                                                QStringLiteral("USB transfer timed out"), address));
        }
        // Nobody presses Refresh: the pane picks the finished units up by itself.
        QTRY_COMPARE_WITH_TIMEOUT(pane.summary().units(), qint64(3), 30000);
        QCOMPARE(pane.summary().passed, qint64(2));
        // The pane shows the run in progress and not the whole file. That is why the second run
        // below brings the count back to 1, although the file then holds four units.
        QCOMPARE(pane.summary().runId, recorder.currentRunId());

        // A new run starts from nothing.
        recorder.beginRun(RunInfo());
        recorder.onReport(1, *makeReport(1, StateConnectionEstablishing, 0, QString(), QStringLiteral("1-1.1")));
        recorder.onReport(1, *makeReport(1, StatePassedSuccessfully, 0, QString(), QStringLiteral("1-1.1")));
        // The run id is waited for as well as the count, so the single unit is known to be that of
        // the new run.
        QTRY_COMPARE_WITH_TIMEOUT(pane.summary().runId, recorder.currentRunId(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(pane.summary().units(), qint64(1), 30000);
        recorder.close(0);
    }

    void viewMenuTogglesThePaneAndFileMenuExports()
    {
        TestAppFolder folder;
        folder.linkEngine();
        // Takes the place of real message boxes, which would wait for a person to close them, and
        // keeps their texts for the check below.
        RecordingMessageService messages;
        RecordingFileDialogService dialogs;
        CMainFrame frame;
        QVERIFY(frame.Create());
        frame.show();
        YieldPane* pane = frame.GetYieldPane();
        QVERIFY(pane != nullptr);
        QVERIFY(pane->isHidden());
        auto* action = frame.findChild<QAction*>(QStringLiteral("yieldAction"));
        QCOMPARE(action->shortcut(), QKeySequence(QStringLiteral("Ctrl+Y")));
        action->trigger();
        QVERIFY(pane->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(pane->summary().units(), qint64(0), 10000);

        const QString pdf = folder.filePath(QStringLiteral("out.pdf"));
        // The answer is queued before the action is triggered, because the file name is asked for
        // during trigger().
        dialogs.answers.enqueue(pdf);
        frame.findChild<QAction*>(QStringLiteral("exportYieldReportAction"))->trigger();
        // The whole list is compared, so a second message, such as an error, would fail the test
        // too.
        QCOMPARE(messages.texts(), QStringList{QStringLiteral("Yield report written to ") + pdf});
        QVERIFY(QFileInfo::exists(pdf));
        action->trigger();
        QVERIFY(pane->isHidden());
        frame.close();
    }

    // Ctrl+Y docked the pane beside the device list, which shrank until the banner, the Progress
    // and Status headings and the work-information labels were cut. Whether it floats (as it
    // first opens) or is docked below, the station keeps them whole, in either language.
    void paneNeverSqueezesTheStation_data()
    {
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<bool>("docked");
        QTest::newRow("English, own window") << QByteArray("en_US.UTF-8") << false;
        QTest::newRow("English, docked below") << QByteArray("en_US.UTF-8") << true;
        QTest::newRow("Chinese, own window") << QByteArray("zh_CN.UTF-8") << false;
        QTest::newRow("Chinese, docked below") << QByteArray("zh_CN.UTF-8") << true;
    }
    void paneNeverSqueezesTheStation()
    {
        QFETCH(QByteArray, lang);
        QFETCH(bool, docked);
        // Set before the frame is created, so that the texts measured below are in the language of
        // the row.
        ScopedEnv language("LANG", lang);
        // As on a station where the pane was never opened.
        QSettings(CMainFrame::ProfileOrganization(), CMainFrame::ProfileApplication()).clear();
        TestAppFolder folder;
        folder.linkEngine();
        RecordingMessageService messages;
        CMainFrame frame;
        QVERIFY(frame.Create());
        frame.InitialUpdateAllViews();
        // A fixed size, since the width of the window decides whether the texts fit.
        frame.resize(1280, 800);
        frame.show();
        // The widths are read after the window is on the screen, as widgets that have not been
        // laid out yet do not have their final size.
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        frame.findChild<QAction*>(QStringLiteral("yieldAction"))->trigger();
        YieldPane* pane = frame.GetYieldPane();
        QVERIFY(pane->isVisible());
        // With the settings cleared, the pane opens as a window of its own; the docked rows then
        // put it into the main frame by hand.
        QVERIFY(pane->isFloating());
        if (docked) {
            pane->setFloating(false);
            QCOMPARE(frame.dockWidgetArea(pane), Qt::BottomDockWidgetArea);
        }
        QTRY_COMPARE_WITH_TIMEOUT(pane->summary().units(), qint64(0), 10000);
        // Lets pending layout events run, so that the sizes below are those the operator would
        // see.
        QCoreApplication::processEvents();

        auto* banner = frame.findChild<QLabel*>(QStringLiteral("simulatedEngineBannerLabel"));
        QVERIFY(banner->isVisible());
        const bool chinese = lang.startsWith("zh");
        QCOMPARE(banner->text(), chinese ? QStringLiteral("模拟引擎 — 不会烧写任何设备")
                                         : QStringLiteral("SIMULATED ENGINE — no device is written"));
        // The text is whole when the label is at least as wide as the text drawn in the label's
        // own font.
        QVERIFY2(banner->width() >= banner->fontMetrics().horizontalAdvance(banner->text()),
                 qPrintable(QString::number(banner->width())));

        CTessellwrightView* list = frame.GetDeviceView();
        QHeaderView* header = list->horizontalHeader();
        for (int column = 0; column < CTessellwrightView::ColumnCount; ++column) {
            const QString heading = list->horizontalHeaderItem(column)->text();
            // sectionSizeHint is the width that the heading needs. The check after it compares the
            // right edge of the column with the viewport, so a column that can be reached by
            // scrolling alone fails as well.
            QVERIFY2(header->sectionSize(column) >= header->sectionSizeHint(column), qPrintable(heading));
            QVERIFY2(list->columnViewportPosition(column) + list->columnWidth(column) <= list->viewport()->width(),
                     qPrintable(heading));
        }

        CGridCtrl* grid = frame.GetWorkInfoView()->GetGrid();
        const QFontMetrics metrics(grid->font());
        // The seven labels in column 0 must fit with at least a pixel to spare. The check after
        // the loop makes sure that the column does not fill the whole view, where the values would
        // have no room beside it.
        for (int row = 0; row < 7; ++row) {
            const QString label = grid->GetItemText(row, 0);
            QVERIFY2(metrics.horizontalAdvance(label) < grid->GetColumnWidth(0), qPrintable(label));
        }
        QVERIFY(grid->GetColumnWidth(0) < frame.GetWorkInfoView()->width());

        // The pane's own controls: every span whole, and the charts inside the pane's width.
        auto* span = pane->findChild<QComboBox*>(QStringLiteral("yieldSpanCombo"));
        // All entries are measured and not just the chosen one, so that picking another span does
        // not cut its text.
        for (int i = 0; i < span->count(); ++i)
            QVERIFY2(span->width() > span->fontMetrics().horizontalAdvance(span->itemText(i)),
                     qPrintable(span->itemText(i)));
        auto* charts = pane->findChild<QScrollArea*>(QStringLiteral("yieldChartsScrollArea"));
        const auto chartsFit = [&] {
            for (QChartView* view : pane->findChildren<QChartView*>()) {
                // The last pixel column of the view, width - 1, is turned into coordinates of the
                // scroll area's viewport. mapTo needs the viewport to be an ancestor of the view,
                // so the chart views of the pane must stay inside this scroll area.
                if (view->mapTo(charts->viewport(), QPoint(view->width() - 1, 0)).x() >= charts->viewport()->width())
                    return false;
            }
            return true;
        };
        // Laid out once the charts of the refresh are placed.
        QTRY_VERIFY(chartsFit());
        // Closed before the second frame is made, which is expected to find the pane's place as it
        // was left here.
        frame.close();

        // From then on Ctrl+Y shows the pane where the operator left it.
        CMainFrame again;
        QVERIFY(again.Create());
        again.InitialUpdateAllViews();
        again.show();
        again.findChild<QAction*>(QStringLiteral("yieldAction"))->trigger();
        // A pane left docked comes back docked, and one left floating comes back as a window of
        // its own.
        QCOMPARE(again.GetYieldPane()->isFloating(), !docked);
        again.close();
        // Clears what the two frames stored, so that a test that runs later does not start with
        // this placement.
        QSettings(CMainFrame::ProfileOrganization(), CMainFrame::ProfileApplication()).clear();
    }

    // Two causes that begin alike were cut by the axis to the same "Burning flash error …":
    // pointing at a cause names it whole, and so do the table's cells.
    void cutTextsAreWholeInTheirTooltips()
    {
        FixturePane fixture;
        YieldPane& pane = *fixture.pane;
        waitRefreshed(pane);
        QChartView* view = pane.findChild<QChartView*>(QStringLiteral("causeChartView"));
        QVERIFY(view != nullptr);
        QChart* chart = view->chart();
        const QStringList categories = qobject_cast<QBarCategoryAxis*>(chart->axes(Qt::Vertical).first())->categories();
        for (int index = 0; index < categories.size(); ++index) {
            // In a horizontal bar chart x is the value and y the index of the category. The point
            // at 0.5 lies inside the bar, as the shortest bar has the length 1. It is then taken
            // from the chart to the scene and from the scene to the view.
            const QPointF at = chart->mapToPosition(QPointF(0.5, index), chart->series().first());
            const QPoint inView = view->mapFromScene(chart->mapToScene(at));
            QHelpEvent help(QEvent::ToolTip, inView, view->viewport()->mapToGlobal(inView));
            // Sent to the viewport, as this is the widget under the pointer in a graphics view,
            // and the position is given in its coordinates.
            QCoreApplication::sendEvent(view->viewport(), &help);
            QTRY_VERIFY(QToolTip::isVisible());
            // categories() returns the full text however much of it the axis draws, so it can
            // serve as the expected value.
            QVERIFY2(QToolTip::text().startsWith(categories.at(index) + QStringLiteral(": ")),
                     qPrintable(QToolTip::text()));
            QToolTip::hideText();
        }
        auto* table = pane.findChild<QTableWidget*>(QStringLiteral("yieldFailedUnitsTable"));
        QCOMPARE(table->item(6, 5)->toolTip(), QStringLiteral("Burning flash error 0x1f"));
        auto* package = pane.findChild<QComboBox*>(QStringLiteral("yieldPackageCombo"));
        // The box may cut a long entry too, so its tooltip has to repeat the chosen one whole.
        QCOMPARE(package->toolTip(), package->currentText());
    }
};

// Runs with a QApplication, which the widgets and charts need, unlike a test that just reads
// databases.
QTEST_MAIN(TestYieldPane)
#include "tst_yield_pane.moc"
