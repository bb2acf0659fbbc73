// The yield pane over a large records file: a million units over the last seven days on one
// station (64 slots, 3 % failures, a third of them with a burning-flash code), then
//   - the read of a summary (every chart's numbers and the failed units) for the whole span,
//     for one station and for the newest run, and the pane's whole refresh (read and charts);
//   - what following a run live costs the report path: units driven through the Recorder into
//     the same file, as fast as it writes them, in rounds with the pane hidden and shown by
//     turns (shown: span "this run", refreshing as units finish); prints units written per
//     second and GUI CPU per unit for both, and the ratio of each pair.
//
//   bench_yield [--units N] [--rounds N] [--round-ms N] [--file PATH (kept, and read again if there)]

#include "engine/DeviceStatusRecord.h"
#include "records/RecordStore.h"
#include "records/Recorder.h"
#include "yield/YieldPane.h"
#include "yield/YieldSource.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace {

// Counts only the calling thread's CPU time, so sleeping and the work of other threads stay out. A
// reading of 2 s and 500000000 ns gives 2500 ms; callers use the difference of two readings.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// An empty list gives 0, as when --rounds 1 leaves no shown round. An even count takes the upper
// of the two middle values: the third of four.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Writes the runs, then the units with their error lines, through prepared statements with
// positional values, so the order of the bind calls must match the question marks. A failed unit
// insert returns before the commit.
bool fill(const QString& path, int units)
{
    RecordStore store(QStringLiteral("bench-fill"));
    if (!store.open(path))
        return false;
    QSqlDatabase& db = store.database();
    const QString stationId = store.stationId();
    const QDateTime end = QDateTime::currentDateTimeUtc();
    const QDateTime begin = end.addDays(-7);
    const qint64 spanMs = begin.msecsTo(end);
    constexpr int kRuns = 100;
    // One transaction holds all rows; without it each insert would commit by itself.
    db.transaction();
    QSqlQuery run(db);
    run.prepare(QStringLiteral("INSERT INTO runs (id, station_id, started, ended, station, product, package_sha256) "
                               "VALUES (?, ?, ?, 'stopped', 'Line 1', 'P', 'abc')"));
    for (int r = 1; r <= kRuns; ++r) {
        run.addBindValue(r);
        run.addBindValue(stationId);
        // Run starts are spread evenly: run 1 at the beginning, run 51 exactly 3.5 days later.
        run.addBindValue(recordTime(begin.addMSecs(spanMs * (r - 1) / kRuns)));
        run.exec();
    }
    QSqlQuery unit(db);
    unit.prepare(
        QStringLiteral("INSERT INTO units (id, station_id, run_id, station, product, package_sha256, device_number, "
                       "boot_rom_address, boot_loader_address, started, finished, elapsed_ms, result, failure_message, "
                       "last_progress_state) VALUES (?, ?, ?, 'Line 1', 'P', 'abc', ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    QSqlQuery line(db);
    line.prepare(QStringLiteral("INSERT INTO unit_lines (station_id, unit_id, line_no, kind, code, message, at) "
                                "VALUES (?, ?, 1, 'error', ?, 'Erase failed', ?)"));
    for (int i = 1; i <= units; ++i) {
        const int slot = (i - 1) % 64 + 1;
        // A million units start 604.8 ms apart. The span is 64 bits wide, so the product is not
        // computed as an int.
        const QDateTime started = begin.addMSecs(spanMs * (i - 1) / units);
        const bool failed = i % 33 == 0;
        const qint64 elapsed = 30000 + (i * 7919) % 30000;
        unit.addBindValue(i);
        unit.addBindValue(stationId);
        // Uses the same proportion as the run starts, so a unit begins within its run's time: of a
        // million, unit 10000 is in run 1, and unit 10001, which starts when run 2 does, is in run
        // 2.
        unit.addBindValue(static_cast<qint64>(i - 1) * kRuns / units + 1);
        unit.addBindValue(slot);
        unit.addBindValue(QStringLiteral("1-1.%1").arg(slot));
        unit.addBindValue(QStringLiteral("3-1.%1").arg(slot));
        unit.addBindValue(recordTime(started));
        unit.addBindValue(recordTime(started.addMSecs(elapsed)));
        unit.addBindValue(elapsed);
        unit.addBindValue(failed ? QStringLiteral("failed") : QStringLiteral("passed"));
        // Failed units have numbers divisible by 33, so the remainder takes five values (3, 6, 9,
        // 12, 0) and the failures share five messages.
        unit.addBindValue(failed ? QStringLiteral("Failure %1").arg(i % 15) : QString());
        unit.addBindValue(StateBurningFlash);
        if (!unit.exec())
            return false;
        if (failed && i % 3 == 0) {
            line.addBindValue(stationId);
            line.addBindValue(i);
            line.addBindValue(i % 7);
            line.addBindValue(recordTime(started));
            line.exec();
        }
    }
    return db.commit();
}

std::unique_ptr<DeviceStatusRecord> report(int state, const QString& address)
{
    auto record = std::make_unique<DeviceStatusRecord>();
    // The zeros also end the address, since the copy below brings no terminator.
    std::memset(record.get(), 0, sizeof(DeviceStatusRecord));
    record->stage = 1;
    record->state = state;
    // Two bytes per UTF-16 unit: 1-1.64 is 6 units, 12 bytes. The address must be shorter than the
    // field, so that a zero remains behind it.
    std::memcpy(record->usbAddress, address.utf16(), static_cast<std::size_t>(address.size()) * 2);
    return record;
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before QApplication, which picks its platform plugin when constructed; a value
    // already set wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int units = 1000000;
    int rounds = 8;
    int roundMs = 3000;
    const QStringList args = QCoreApplication::arguments();
    // Options come as pairs of name and value; a last name without a value is ignored here, and
    // --file is looked up separately below.
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--units"))
            units = args.at(i + 1).toInt();
        else if (args.at(i) == QLatin1String("--rounds"))
            rounds = args.at(i + 1).toInt();
        else if (args.at(i) == QLatin1String("--round-ms"))
            roundMs = args.at(i + 1).toInt();
    }

    // Deleted with its contents on return; it holds the statistics file even when --file names
    // another database.
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("Tessellwright.db"));
    const qsizetype keep = args.indexOf(QStringLiteral("--file"));
    if (keep > 0 && keep + 1 < args.size())
        path = args.at(keep + 1);
    QElapsedTimer timer;
    timer.start();
    // A kept file from an earlier run is read as it is.
    if (QFileInfo::exists(path)) {
        std::printf("reading the kept file %s\n", qPrintable(path));
    } else if (!fill(path, units)) {
        std::fprintf(stderr, "bench_yield: cannot write %s\n", qPrintable(path));
        return 1;
    }
    std::printf("%d units written in %.1f s\n", units, static_cast<double>(timer.elapsed()) / 1000.0);

    const YieldSourceOptions source{path, QString()};
    YieldFilter week;
    week.from = QDateTime::currentDateTime().addDays(-7);
    YieldFilter station = week;
    station.station = QStringLiteral("Line 1");
    YieldFilter newest;
    newest.runId = -1;
    for (const auto& [name, filter] :
         {std::pair{"last 7 days", week}, std::pair{"station in 7 days", station}, std::pair{"newest run", newest}}) {
        std::vector<double> times;
        YieldSummary summary;
        // The first read may wait for the disk where later ones find the data cached, so the
        // fastest can lie well below it.
        for (int i = 0; i < 3; ++i) {
            timer.restart();
            QString error;
            summary = YieldSource::read(source, filter, &error);
            times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        }
        std::printf("read, %s: %lld units, median %.0f ms, fastest %.0f ms\n", name,
                    static_cast<long long>(summary.units()), median(times),
                    *std::min_element(times.begin(), times.end()));
    }

    Recorder recorder;
    Recorder::Options options;
    options.databasePath = path;
    options.statisticsPath = dir.filePath(QStringLiteral("ResultStatistic.csv"));
    if (!recorder.open(options)) {
        std::fprintf(stderr, "bench_yield: %s\n", qPrintable(recorder.lastError()));
        return 1;
    }
    // The callbacks hold references to the recorder, so it is declared before the pane and
    // outlives it. Outside a run the run id is given as 0.
    YieldPane::Live live;
    live.stationId = [&] { return recorder.stationId(); };
    live.currentRunId = [&] { return recorder.running() ? recorder.currentRunId() : 0; };
    live.unitsWritten = [&] { return recorder.unitsWritten(); };
    YieldPane pane(source, live);
    pane.resize(1400, 1000);
    pane.setSpan(YieldPane::Span::Last7Days);
    pane.show();
    {
        std::vector<double> times;
        for (int i = 0; i < 3; ++i) {
            // The signal is connected before the refresh starts and ends the loop, so each time
            // runs until the pane reports it is done.
            QEventLoop loop;
            QObject::connect(&pane, &YieldPane::refreshed, &loop, &QEventLoop::quit);
            timer.restart();
            pane.refresh();
            loop.exec();
            times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        }
        std::printf("pane refresh, last 7 days (read and charts): median %.0f ms, fastest %.0f ms\n", median(times),
                    *std::min_element(times.begin(), times.end()));
    }

    pane.setSpan(YieldPane::Span::ThisRun);
    recorder.beginRun(RunInfo());
    std::vector<double> ratesOff, ratesOn, cpuOff, cpuOn;
    int refreshes = 0;
    // Connected only now, so the refreshes timed above are not counted.
    QObject::connect(&pane, &YieldPane::refreshed, [&] { ++refreshes; });
    for (int r = 0; r < rounds; ++r) {
        // Even rounds are hidden and odd ones shown, four of each by default; taking turns spreads
        // the file's growth over both groups.
        const bool shown = r % 2 == 1;
        pane.setVisible(shown);
        QCoreApplication::processEvents();
        // Lets units still queued from the round before reach the file first, so they do not count
        // into this one.
        recorder.waitWritten(60000);
        const qint64 before = recorder.unitsWritten();
        const double cpu = threadCpuMs();
        timer.restart();
        // The clock is checked once per batch of 64 slots, so a round can run past its length; the
        // rate therefore divides by the measured time.
        while (timer.elapsed() < roundMs) {
            for (int slot = 1; slot <= 64; ++slot) {
                const QString address = QStringLiteral("1-1.%1").arg(slot);
                // An opening and a final report make one unit per slot. Each record is a
                // temporary, freed at the end of its statement.
                recorder.onReport(slot, *report(StateConnectionEstablishing, address));
                recorder.onReport(slot, *report(StatePassedSuccessfully, address));
            }
            // As fast as the file takes them: the writer is the report path's end.
            recorder.waitWritten(60000);
            // Refresh work the pane does on this thread runs here, within the measured CPU time.
            QCoreApplication::processEvents();
        }
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        // For 6000 units in 3 s with 120 ms of CPU time, the round gives 2000 units/s and 120 *
        // 1000 / 6000 = 20 us per unit.
        const double written = static_cast<double>(recorder.unitsWritten() - before);
        (shown ? ratesOn : ratesOff).push_back(written / seconds);
        (shown ? cpuOn : cpuOff).push_back((threadCpuMs() - cpu) * 1000.0 / written);
    }
    recorder.endRun(RunEnd::Stopped);
    recorder.close(0);
    const double off = median(ratesOff);
    const double on = median(ratesOn);
    // Both ratios rise above 1 when showing the pane costs something: the rate is hidden over
    // shown (2000 / 1900 = 1.053), the CPU time shown over hidden.
    std::printf("live, %d rounds of %d ms: hidden %.0f units/s, shown %.0f units/s, ratio %.3f; GUI CPU %.1f us -> "
                "%.1f us per unit, ratio %.3f; %d live refreshes\n",
                rounds, roundMs, off, on, off / on, median(cpuOff), median(cpuOn), median(cpuOn) / median(cpuOff),
                refreshes);
    return 0;
}
