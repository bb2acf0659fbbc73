// The whole report path under load: engine threads calling the engine callback, the device list's
// report queue, the list with its bars, the totals event. Prints throughput, GUI CPU per report,
// latency from callback to handled (for the bare table; the list takes its reports in batches and
// shows 0), the longest gap between two paints, memory per row and after a million reports, and
// the floor of the design (post, dispatch and free of bare records into a 64-row table).
//
//   bench_report_path [--reports N] [--window N] [--hidden] [--engine-only] [--records-only]
//                     [--records-reports N]
//
// The producers keep at most --window reports in flight, as a real engine is held back by its
// devices; the storm run at the end posts without any limit and shows what an unbounded backlog
// costs. No report is ever dropped: every run ends when every report has been handled.
//
// The records comparison drives the same lists with the unit records off and on by turns (on: a
// run begun on the frame's own Recorder, which writes a real SQLite file in the bench's folder)
// and prints the ratio of on to off, in GUI CPU per report and in throughput.

#include "BenchFolder.h"
#include "BenchMeasures.h"
#include "DeviceScript.h"
#include "app/CMainFrame.h"
#include "engine/DeviceReportEvent.h"
#include "engine/EngineCallback.h"
#include "engine/EngineContract.h"
#include "monitor/CTessellwrightView.h"
#include "records/Recorder.h"
#include "workinfo/CWorkInfoView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLibrary>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// VmRSS now, or VmHWM for the peak so far.
double rssMiB(const char* key = "VmRSS:")
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// What every receiver shares: counts handled reports, keeps their latency, notes paints.
struct Meter {
    std::atomic<int64_t> posted{0};
    std::atomic<int64_t> handled{0};
    int64_t target = 0;
    std::vector<uint32_t> latencyUs;
    int64_t lastPaintNs = 0;
    int64_t longestPaintGapNs = 0;
    int64_t paints = 0;
    int64_t maxBacklog = 0;
    QEventLoop* loop = nullptr;

    void reset(int64_t reports)
    {
        posted = 0;
        handled = 0;
        target = reports;
        latencyUs.clear();
        latencyUs.reserve(static_cast<size_t>(reports));
        lastPaintNs = nowNs();
        longestPaintGapNs = 0;
        paints = 0;
        maxBacklog = 0;
    }
    void onHandled(const DeviceStatusRecord& record)
    {
        const int64_t stamp = (int64_t{record.reservedB} << 32) | record.reservedC;
        latencyUs.push_back(static_cast<uint32_t>(std::min<int64_t>((nowNs() - stamp) / 1000, UINT32_MAX)));
        onHandledCount(1);
    }
    // The device list takes its reports from its queue, not one event each: it is metered by its
    // count of reports handled or replaced by a newer one of the same device, without latency.
    void onHandledCount(int64_t count)
    {
        if (count <= 0)
            return;
        const int64_t done = handled.fetch_add(count) + count;
        const int64_t backlog = posted.load(std::memory_order_relaxed) - done;
        maxBacklog = std::max(maxBacklog, backlog);
        if (done >= target && loop != nullptr)
            loop->quit();
    }
    void onPaint()
    {
        const int64_t t = nowNs();
        longestPaintGapNs = std::max(longestPaintGapNs, t - lastPaintNs);
        lastPaintNs = t;
        ++paints;
    }
};

Meter meter;

class PaintWatcher : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            meter.onPaint();
        return false;
    }
};

// The device list as the program has it, with a session of its own, plus the meter.
class MeteredView : public CTessellwrightView {
public:
    MeteredView(DownloadSession& session, QObject* totalsTarget) : CTessellwrightView(session, totalsTarget)
    {
        connect(&session, &DownloadSession::reportsTaken, this, [this] {
            const int64_t taken = ReportsHandled() + static_cast<int64_t>(Queue().coalesced());
            meter.onHandledCount(taken - m_counted);
            m_counted = taken;
        });
    }

    // What the list handled before a run is not the run's.
    void startCounting() { m_counted = ReportsHandled() + static_cast<int64_t>(Queue().coalesced()); }

private:
    int64_t m_counted = 0;
};

// The floor: a 64-row table that takes each record and lets it go.
class FloorTable : public QTableWidget {
public:
    FloorTable() : QTableWidget(64, 6) {}

protected:
    void customEvent(QEvent* event) override
    {
        if (event->type() == DeviceReportEvent::kType)
            meter.onHandled(static_cast<DeviceReportEvent*>(event)->record());
    }
};

struct RunResult {
    double reportsPerSecond = 0;
    // CPU time of the GUI thread per report: what the report path costs there, whatever else the
    // machine is doing.
    double guiCpuUs = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    double longestPaintGapMs = 0;
    int64_t paints = 0;
    int64_t maxBacklog = 0;
    double seconds = 0;
};

// Drives reports into target from threads; window 0 posts without limit; a rate (reports per
// second per device) paces every device instead of running flat out.
RunResult drive(QObject* target, int devices, int threads, int64_t reports, int64_t window, double ratePerDevice = 0)
{
    meter.reset(reports);
    // The engine's callback hands a list's reports to its session.
    if (auto* list = dynamic_cast<MeteredView*>(target)) {
        list->startCounting();
        target = &list->Session();
    }
    QEventLoop loop;
    meter.loop = &loop;
    std::atomic<bool> go{false};
    std::vector<std::thread> producers;
    const int64_t perThread = reports / threads;
    const int64_t start = nowNs();
    for (int t = 0; t < threads; ++t) {
        const int64_t count = t == threads - 1 ? reports - perThread * (threads - 1) : perThread;
        producers.emplace_back([=, &go] {
            std::vector<DeviceScript> scripts;
            for (int d = t; d < devices; d += threads)
                scripts.emplace_back(d);
            while (!go.load())
                std::this_thread::yield();
            const int64_t periodNs = ratePerDevice > 0 ? static_cast<int64_t>(1e9 / ratePerDevice) : 0;
            int64_t sent = 0;
            for (int64_t round = 0; sent < count; ++round) {
                if (periodNs > 0)
                    std::this_thread::sleep_until(
                        Clock::time_point(std::chrono::nanoseconds(start + round * periodNs)));
                for (DeviceScript& script : scripts) {
                    if (sent == count)
                        break;
                    while (window > 0 && meter.posted.load() - meter.handled.load() >= window)
                        std::this_thread::sleep_for(std::chrono::microseconds(20));
                    DeviceStatusRecord& record = script.next();
                    const int64_t stamp = nowNs();
                    record.reservedB = static_cast<uint32_t>(stamp >> 32);
                    record.reservedC = static_cast<uint32_t>(stamp);
                    meter.posted.fetch_add(1);
                    EngineCallback(target, 0, &record);
                    ++sent;
                }
            }
        });
    }
    QElapsedTimer timer;
    timer.start();
    const int64_t cpuStart = threadCpuNs();
    go = true;
    loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    const int64_t cpu = threadCpuNs() - cpuStart;
    for (std::thread& producer : producers)
        producer.join();
    meter.loop = nullptr;

    RunResult result;
    result.seconds = seconds;
    result.reportsPerSecond = reports / seconds;
    result.guiCpuUs = cpu / 1e3 / reports;
    result.p50Ms = percentile(meter.latencyUs, 0.50) / 1000.0;
    result.p99Ms = percentile(meter.latencyUs, 0.99) / 1000.0;
    result.longestPaintGapMs = meter.longestPaintGapNs / 1e6;
    result.paints = meter.paints;
    result.maxBacklog = meter.maxBacklog;
    return result;
}

void print(const char* name, const RunResult& r)
{
    std::printf("%-34s %8.0f reports/s  GUI CPU %5.2f us/report  p50 %7.2f ms  p99 %7.2f ms  longest paint gap "
                "%7.1f ms  paints %5lld  max backlog %7lld  (%.2f s)\n",
                name, r.reportsPerSecond, r.guiCpuUs, r.p50Ms, r.p99Ms, r.longestPaintGapMs,
                static_cast<long long>(r.paints), static_cast<long long>(r.maxBacklog), r.seconds);
    std::fflush(stdout);
}

// --hidden keeps every window off the screen: the handling of reports alone, without painting.
bool g_hidden = false;

struct ShownView {
    explicit ShownView(CMainFrame* frame)
    {
        session = std::make_unique<DownloadSession>(frame->GetStation());
        view = new MeteredView(*session, frame->GetWorkInfoView());
        view->resize(1280, 700);
        view->OnInitialUpdate();
        view->viewport()->installEventFilter(&watcher);
        if (!g_hidden)
            view->show();
        QCoreApplication::processEvents();
    }
    ~ShownView()
    {
        view->OnDestroy();
        delete view;
        QCoreApplication::processEvents();
    }
    PaintWatcher watcher;
    std::unique_ptr<DownloadSession> session;
    MeteredView* view;
};

// Our engine in storm mode: its own threads report as fast as the callback returns. The bench's
// callback stamps the time into the copy's reserved words (the engine's report counter is lost,
// nothing reads it) and stops feeding once the run has its reports; the engine ignores answers.
std::atomic<int64_t> g_engineLimit{0};

extern "C" int stampingCallback(void* context, int32_t value, const DeviceStatusRecord* report)
{
    if (meter.posted.load() >= g_engineLimit.load())
        return 0;
    DeviceStatusRecord stamped = *report;
    const int64_t stamp = nowNs();
    stamped.reservedB = static_cast<uint32_t>(stamp >> 32);
    stamped.reservedC = static_cast<uint32_t>(stamp);
    meter.posted.fetch_add(1);
    return EngineCallback(context, value, &stamped);
}

bool runEngineStorm(const QString& folder, QObject* target, int ports, int64_t reports, RunResult* result)
{
    const QString config = folder + QStringLiteral("/Ferrowind-storm.ini");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(
        QStringLiteral("[Ferrowind]\nPorts=%1\nThreads=2\nStorm=1\nBurnErrorRate=0\nSeed=7\n").arg(ports).toLatin1());
    file.close();
    qputenv("FERROWIND_CONFIG", QFile::encodeName(config));

    QLibrary params(QStringLiteral(TW_BIN_DIR "/libTallowgate.so"));
    QLibrary engine(QStringLiteral(TW_BIN_DIR "/libFerrowind.so"));
    auto mallocParams = reinterpret_cast<MallocInstanceParamsFn>(params.resolve(EngineContract::kMallocInstanceParams));
    auto freeParams = reinterpret_cast<FreeInstanceParamsFn>(params.resolve(EngineContract::kFreeInstanceParams));
    auto withPackage = reinterpret_cast<DownloadWithPackageFn>(params.resolve(EngineContract::kDownloadWithPackage));
    auto initialize = reinterpret_cast<InitializeBLFn>(engine.resolve(EngineContract::kInitializeBL));
    auto terminate = reinterpret_cast<TerminateBLFn>(engine.resolve(EngineContract::kTerminateBL));
    if (!mallocParams || !freeParams || !withPackage || !initialize || !terminate)
        return false;
    void* block = mallocParams();
    const QString package = QStringLiteral(TW_SAMPLES_DIR "/GoodFbfPackage.zip");
    if (block == nullptr || withPackage(reinterpret_cast<const char16_t*>(package.utf16()), block) == 0)
        return false;
    EngineCallbackFn callback = stampingCallback;
    meter.reset(reports);
    if (auto* list = dynamic_cast<MeteredView*>(target)) {
        list->startCounting();
        target = &list->Session();
    }
    std::memcpy(static_cast<char*>(block) + EngineContract::kCallbackOffset, &callback, sizeof callback);
    std::memcpy(static_cast<char*>(block) + EngineContract::kCallbackOffset + sizeof(void*), &target, sizeof target);

    g_engineLimit = reports;
    QEventLoop loop;
    meter.loop = &loop;
    QElapsedTimer timer;
    timer.start();
    const int64_t cpuStart = threadCpuNs();
    if ((initialize(block) & 0xFF) == 0)
        return false;
    loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    const int64_t cpu = threadCpuNs() - cpuStart;
    terminate();
    meter.loop = nullptr;
    QCoreApplication::processEvents();
    freeParams(block);
    qunsetenv("FERROWIND_CONFIG");

    result->seconds = seconds;
    result->reportsPerSecond = reports / seconds;
    result->guiCpuUs = cpu / 1e3 / reports;
    result->p50Ms = percentile(meter.latencyUs, 0.50) / 1000.0;
    result->p99Ms = percentile(meter.latencyUs, 0.99) / 1000.0;
    result->longestPaintGapMs = meter.longestPaintGapNs / 1e6;
    result->paints = meter.paints;
    result->maxBacklog = meter.maxBacklog;
    return true;
}

// The device lists with the records off and on, by turns, three rounds; the best of each counts.
// The records run is stopped after each drive and its writer drained outside the measure, so the
// next drive starts with no backlog on the writer thread.
void compareRecords(CMainFrame& frame, int64_t reports, int64_t window, int producerThreads)
{
    Recorder& recorder = frame.GetRecorder();
    if (!recorder.isOpen()) {
        std::printf("records: the records file could not be opened: %s\n", qPrintable(recorder.lastError()));
        return;
    }
    ShownView list64(&frame);
    ShownView list1000(&frame);
    struct Case {
        MeteredView* view;
        int devices;
        const char* name;
    };
    for (int d = 0; d < 1000; ++d) {
        DeviceScript script(d);
        list1000.view->OnDeviceReport(script.next());
    }
    QCoreApplication::processEvents();
    const Case cases[] = {{list64.view, 64, "64 devices"}, {list1000.view, 1000, "1,000 devices"}};
    RunResult best[2][2];
    bool first[2][2] = {{true, true}, {true, true}};
    std::printf("records on against off, %lld reports a run\n", static_cast<long long>(reports));
    for (int round = 0; round < 3; ++round) {
        for (int c = 0; c < 2; ++c) {
            // Odd rounds start with the records on, so neither side always runs second.
            for (int turn = 0; turn < 2; ++turn) {
                const int on = (turn + round) % 2;
                if (on)
                    recorder.beginRun({});
                const RunResult run = drive(cases[c].view, cases[c].devices, producerThreads, reports, window);
                if (on) {
                    recorder.endRun(RunEnd::Stopped);
                    recorder.waitWritten(120000);
                }
                char name[64];
                std::snprintf(name, sizeof name, "%s, records %s", cases[c].name, on ? "on" : "off");
                print(name, run);
                RunResult& kept = best[c][on];
                if (first[c][on] || run.reportsPerSecond > kept.reportsPerSecond)
                    kept.reportsPerSecond = run.reportsPerSecond;
                if (first[c][on] || run.guiCpuUs < kept.guiCpuUs)
                    kept.guiCpuUs = run.guiCpuUs;
                first[c][on] = false;
            }
        }
    }
    for (int c = 0; c < 2; ++c) {
        std::printf("records on/off at %s: GUI CPU %.2f us -> %.2f us per report, ratio %.3f; throughput %.0f -> %.0f "
                    "reports/s, ratio %.3f\n",
                    cases[c].name, best[c][0].guiCpuUs, best[c][1].guiCpuUs, best[c][1].guiCpuUs / best[c][0].guiCpuUs,
                    best[c][0].reportsPerSecond, best[c][1].reportsPerSecond,
                    best[c][0].reportsPerSecond / best[c][1].reportsPerSecond);
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int64_t reports = 1'000'000;
    int64_t window = 1024;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--reports"))
            reports = args.at(i + 1).toLongLong();
        else if (args.at(i) == QLatin1String("--window"))
            window = args.at(i + 1).toLongLong();
    }
    g_hidden = args.contains(QLatin1String("--hidden"));
    const bool engineOnly = args.contains(QLatin1String("--engine-only"));
    const bool recordsOnly = args.contains(QLatin1String("--records-only"));
    int64_t recordsReports = std::min<int64_t>(reports, 300'000);
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--records-reports"))
            recordsReports = args.at(i + 1).toLongLong();
    }

    BenchFolder folder;
    CMainFrame frame;
    frame.Create();

    const int producerThreads = 2;
    std::printf("report path, %lld reports a run, %d producer threads, at most %lld reports in flight\n",
                static_cast<long long>(reports), producerThreads, static_cast<long long>(window));

    if (!engineOnly)
        compareRecords(frame, recordsReports, window, producerThreads);
    if (recordsOnly)
        return 0;

    if (!engineOnly) {
        // The machine is shared, so floor and list take turns, three rounds, and the best of each
        // counts; the GUI thread's CPU time per report is the steadier measure of the two.
        FloorTable table;
        PaintWatcher tableWatcher;
        table.viewport()->installEventFilter(&tableWatcher);
        table.resize(1280, 700);
        if (!g_hidden)
            table.show();
        ShownView list64(&frame);
        ShownView list1000(&frame);
        {
            const double before = rssMiB();
            for (int d = 0; d < 1000; ++d) {
                DeviceScript script(d);
                list1000.view->OnDeviceReport(script.next());
            }
            QCoreApplication::processEvents();
            const double after = rssMiB();
            std::printf("resident memory per device row: %.2f KiB (1,000 rows: %.1f MiB -> %.1f MiB)\n",
                        (after - before) * 1024.0 / 1000.0, before, after);
        }
        RunResult best[3];
        const char* names[3] = {"floor, 64-row bare table", "device list, 64 devices", "device list, 1,000 devices"};
        for (int round = 0; round < 3; ++round) {
            const RunResult runs[3] = {drive(&table, 64, producerThreads, reports, window),
                                       drive(list64.view, 64, producerThreads, reports, window),
                                       drive(list1000.view, 1000, producerThreads, reports, window)};
            for (int i = 0; i < 3; ++i) {
                print(names[i], runs[i]);
                if (round == 0 || runs[i].reportsPerSecond > best[i].reportsPerSecond)
                    best[i].reportsPerSecond = runs[i].reportsPerSecond;
                if (round == 0 || runs[i].guiCpuUs < best[i].guiCpuUs)
                    best[i].guiCpuUs = runs[i].guiCpuUs;
            }
        }
        std::printf("resident memory after %lld reports through the device lists: %.1f MiB\n",
                    static_cast<long long>(reports) * 6, rssMiB());
        std::printf("best of three: floor %.0f, 64 devices %.0f, 1,000 devices %.0f reports/s\n",
                    best[0].reportsPerSecond, best[1].reportsPerSecond, best[2].reportsPerSecond);
        std::printf("ratio to the floor in throughput: %.2fx at 64 devices, %.2fx at 1,000 devices\n",
                    best[0].reportsPerSecond / best[1].reportsPerSecond,
                    best[0].reportsPerSecond / best[2].reportsPerSecond);
        std::printf("ratio to the floor in GUI CPU per report: %.2fx at 64 devices (%.2f us), %.2fx at 1,000 devices "
                    "(%.2f us), floor %.2f us\n",
                    best[1].guiCpuUs / best[0].guiCpuUs, best[1].guiCpuUs, best[2].guiCpuUs / best[0].guiCpuUs,
                    best[2].guiCpuUs, best[0].guiCpuUs);

        {
            ShownView shown(&frame);
            const RunResult paced = drive(shown.view, 64, producerThreads, 64 * 50 * 10, 0, 50.0);
            print("paced, 64 devices x 50 reports/s", paced);
        }

        {
            ShownView shown(&frame);
            const double before = rssMiB();
            const int64_t burst = std::min<int64_t>(reports, 200'000);
            const RunResult storm = drive(shown.view, 64, producerThreads, burst, 0);
            print("storm, no limit in flight", storm);
            std::printf("resident memory: %.1f MiB before the storm, %.1f MiB after, peak of the process %.1f MiB\n",
                        before, rssMiB(), rssMiB("VmHWM:"));
        }
    }

    // Our engine's debug lines go to the log and its output pane, which costs far more per line
    // than the list does per report; the runs without the log show the list's own share.
    struct EngineRun {
        int ports;
        bool withLog;
        int64_t reports;
        const char* name;
    };
    const EngineRun engineRuns[] = {
        {64, true, std::min<int64_t>(reports, 10'000), "engine storm, 64 ports, with the log"},
        {64, false, std::min<int64_t>(reports, 200'000), "engine storm, 64 ports, log muted"},
        {1000, false, std::min<int64_t>(reports, 200'000), "engine storm, 1,000 ports, log muted"},
    };
    for (const EngineRun& run : engineRuns) {
        ShownView shown(&frame);
        int64_t logEntries = 0;
        if (!run.withLog)
            shown.view->SetLogSink([&logEntries](int, const QString&) { ++logEntries; });
        const double before = rssMiB();
        RunResult storm;
        if (!runEngineStorm(folder.path(), shown.view, run.ports, run.reports, &storm)) {
            std::printf("our engine in storm mode could not be started (is build/samples built?)\n");
            break;
        }
        print(run.name, storm);
        std::printf("resident memory: %.1f MiB before, %.1f MiB after, peak of the process %.1f MiB\n", before,
                    rssMiB(), rssMiB("VmHWM:"));
    }

    return 0;
}
