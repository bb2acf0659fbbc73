// Our engine's storm mode, two ways. First the engine alone: reports per second it delivers to a
// callback that only copies the report and counts it, for a few port and thread counts. Then the
// whole program under the storm: the main frame starts the engine on the sample BLF package, the
// storm runs, Stop is pressed, the storm runs again and SIGTERM arrives; per port count it prints
// the highest resident memory, the time Stop and SIGTERM took, and what the device list handled.
// Usage: bench_engine_storm [seconds per configuration, default 2] [--program-only]

#include "app/CMainFrame.h"
#include "core/AppPaths.h"
#include "core/SignalHandler.h"
#include "engine/DeviceStatusRecord.h"
#include "engine/EngineContract.h"
#include "gui/FileDialogService.h"
#include "gui/MessageService.h"
#include "logging/CLog.h"
#include "monitor/CFileProcessView.h"
#include "monitor/CTessellwrightView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Raised on the engine's threads and read by main() after the engine has stopped; main() sets it
// back to 0 before each setup, while no engine runs.
std::atomic<long long> g_reports{0};

// Runs on the engine's threads, possibly several at once, so it touches only what is per thread or
// atomic.
int copyAndCount(void*, int32_t, const DeviceStatusRecord* report)
{
    // One copy per thread: with a shared one, several threads would write the same memory at once,
    // and the cores contending for it would be measured along with the engine.
    thread_local DeviceStatusRecord copy;
    std::memcpy(&copy, report, sizeof copy);
    g_reports.fetch_add(1, std::memory_order_relaxed);
    return 1;
}

// T must be the function pointer type of the export: dlsym gives an untyped address and nothing
// checks the cast. A missing name ends the process, so callers need no null check.
template <typename T> T lookUp(void* library, const char* name)
{
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "missing export %s\n", name);
        std::exit(1);
    }
    return reinterpret_cast<T>(symbol);
}

std::u16string u16(const std::string& text)
{
    return std::u16string(text.begin(), text.end()); // ASCII paths only
}

// A line such as "VmRSS:   204800 kB" loses its key, is trimmed and split at blanks, and 204800 /
// 1024 gives 200.0. An unreadable file or an absent key gives 0.
double residentMiB(const char* key = "VmRSS:")
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(static_cast<int>(std::strlen(key))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// Answers every box at once and picks the sample package: a benchmark never waits on a dialog.
class Answers : public MessageService, public FileDialogService {
public:
    MessageAnswer show(const MessageRequest&) override { return MessageAnswer::Ok; }
    QString openFile(const FileDialogRequest&) override { return QStringLiteral(TW_SAMPLES_DIR "/GoodBlfPackage.zip"); }
    QString saveFile(const FileDialogRequest&) override { return {}; }
};

// Lets the event loop run for a while, as the operator's program would between two looks.
void pause(int ms)
{
    // Timers, posted events and queued clicks are still served here; a plain sleep would freeze
    // the GUI thread whose work is being timed.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Waits until done() or the limit; answers the milliseconds it took, or -1.
template <typename Done> qint64 waitFor(Done done, qint64 limitMs)
{
    QElapsedTimer waited;
    waited.start();
    // done() is asked before the limit, so a condition that already holds answers about 0 ms. The
    // looks are 5 ms apart, and the results are no finer than that.
    while (!done()) {
        if (waited.elapsed() > limitMs)
            return -1;
        pause(5);
    }
    return waited.elapsed();
}

// Lets the storm run for the given time while keeping the highest resident memory seen.
void storm(double seconds, double& peak)
{
    QElapsedTimer running;
    running.start();
    // Sampled every 50 ms, so a shorter spike can be missed. peak is only ever raised, so one
    // variable serves both storms of a port count.
    while (running.elapsed() < seconds * 1000) {
        pause(50);
        peak = std::max(peak, residentMiB());
    }
}

void programUnderStorm(double seconds)
{
    std::printf("\nthe whole program under the storm, %.1f s of storm before Stop and before SIGTERM\n", seconds);
    std::printf("%6s %12s %12s %10s %12s %14s %12s %10s\n", "ports", "MiB before", "MiB highest", "Stop ms",
                "SIGTERM ms", "handled", "coalesced", "queue max");
    Answers answers;
    MessageService::install(&answers);
    FileDialogService::install(&answers);
    for (const int ports : {64, 512, 1000}) {
        QTemporaryDir folder;
        for (const char* name : {"libTallowgate.so", "libFerrowind.so", "7z"})
            QFile::link(QStringLiteral(TW_BIN_DIR "/") + QLatin1String(name), folder.filePath(QLatin1String(name)));
        const QString config = folder.filePath(QStringLiteral("Ferrowind.ini"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QStringLiteral("[Ferrowind]\nPorts=%1\nThreads=8\nStorm=1\nSeed=5\n").arg(ports).toLatin1());
        file.close();
        qputenv("FERROWIND_CONFIG", QFile::encodeName(config));
        AppPaths::setApplicationFolderForTesting(folder.path());
        QDir::setCurrent(folder.path());

        // Taken before the frame exists. Later port counts start from whatever the process still
        // holds from earlier ones, so the highest value is to be read against this one on the same
        // row.
        const double before = residentMiB();
        double peak = before;
        auto frame = std::make_unique<CMainFrame>();
        frame->Create();
        frame->InitialUpdateAllViews();
        frame->show();
        // Turns the signal into a close of the window, so SIGTERM ends this round and not the
        // whole process.
        SignalHandler handler;
        QObject::connect(&handler, &SignalHandler::terminationRequested, frame.get(), &QWidget::close);
        CFileProcessView* form = frame->GetPackageForm();
        form->OnBrowse();
        form->OnStartStop();
        // Starting goes on while events are handled, so they are run here until it is over.
        while (form->IsStarting())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!form->Run().running()) {
            std::printf("%6d the engine did not start\n", ports);
            continue;
        }
        storm(seconds, peak);
        // The press comes as a queued click, as the operator's would.
        QMetaObject::invokeMethod(frame->findChild<QAbstractButton*>(QStringLiteral("startButton")), "click",
                                  Qt::QueuedConnection);
        // The click is only queued so far; waitFor() runs the event loop that delivers it, so the
        // time covers the press and the whole stop. A -1 in the table means 60 s were not enough.
        const qint64 stopMs = waitFor([&] { return !form->Run().running(); }, 60000);
        form->OnStartStop();
        while (form->IsStarting())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        storm(seconds, peak);
        std::raise(SIGTERM);
        const qint64 termMs = waitFor([&] { return !frame->isVisible(); }, 60000);
        peak = std::max(peak, residentMiB());
        // The view belongs to the frame, so its counts are printed before the frame is reset.
        const CTessellwrightView* list = frame->GetDeviceView();
        std::printf("%6d %12.1f %12.1f %10lld %12lld %14lld %12llu %10zu\n", ports, before, peak,
                    static_cast<long long>(stopMs), static_cast<long long>(termMs),
                    static_cast<long long>(list->ReportsHandled()),
                    static_cast<unsigned long long>(list->Queue().coalesced()), list->Queue().highWater());
        std::fflush(stdout);
        frame.reset();
        // No event loop runs between two port counts, so objects left to deleteLater() are deleted
        // by sending their events by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The log stays with its folder and pane; the next port count gets its own.
        CLog::ResetForTesting();
    }
    MessageService::install(nullptr);
    FileDialogService::install(nullptr);
    qunsetenv("FERROWIND_CONFIG");
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The seconds count only as the first argument: "5 --program-only" gives 5, while
    // "--program-only" alone keeps 2.
    const double seconds = argc > 1 && argv[1][0] != '-' ? std::atof(argv[1]) : 2.0;
    const bool programOnly = app.arguments().contains(QStringLiteral("--program-only"));
    void* params = dlopen(TW_BIN_DIR "/libTallowgate.so", RTLD_NOW | RTLD_LOCAL);
    void* engine = dlopen(TW_BIN_DIR "/libFerrowind.so", RTLD_NOW | RTLD_LOCAL);
    if (params == nullptr || engine == nullptr) {
        std::fprintf(stderr, "cannot load the engine libraries from %s\n", TW_BIN_DIR);
        return 1;
    }
    auto mallocParams = lookUp<MallocInstanceParamsFn>(params, EngineContract::kMallocInstanceParams);
    auto freeParams = lookUp<FreeInstanceParamsFn>(params, EngineContract::kFreeInstanceParams);
    auto readBlf = lookUp<ReadBLFFn>(params, EngineContract::kReadBLF);
    auto initializeBl = lookUp<InitializeBLFn>(engine, EngineContract::kInitializeBL);
    auto terminateBl = lookUp<TerminateBLFn>(engine, EngineContract::kTerminateBL);

    const auto folder = std::filesystem::temp_directory_path() / ("bench_engine_storm." + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "boot.bin") << std::string(4096, 'b');
    std::ofstream(folder / "sys.bin") << std::string(8192, 's');
    std::ofstream(folder / "Package.blf") << "[TIM_Configuration]\nNumber_of_Images=2\n[Image_List]\n"
                                             "1_Image_ID_Name=BOOT\n1_Image_Path=boot.bin\n"
                                             "2_Image_ID_Name=SYS0\n2_Image_Path=sys.bin\n";
    void* block = mallocParams();
    int dummyContext = 0;
    // Only the low byte of the answer decides; whatever the upper bits hold is masked off.
    if (block == nullptr || (readBlf(block, u16((folder / "Package.blf").string()).c_str()) & 0xFF) == 0) {
        std::fprintf(stderr, "ReadBLF failed\n");
        return 1;
    }
    EngineContract::writeCallbackSlots(block, &copyAndCount, &dummyContext);

    const std::string config = (folder / "Ferrowind.ini").string();
    setenv("FERROWIND_CONFIG", config.c_str(), 1);
    std::printf("storm mode, callback copies %zu bytes and counts; %.1f s per line\n", sizeof(DeviceStatusRecord),
                seconds);
    std::printf("%8s %8s %16s\n", "ports", "threads", "reports/s");
    const int setups[][2] = {{1, 1}, {16, 1}, {16, 2}, {64, 4}, {1000, 4}, {1000, 8}};
    for (const auto& setup : setups) {
        if (programOnly)
            break;
        std::ofstream(config) << "[Ferrowind]\nStorm=1\nSeed=1\nPorts=" << setup[0] << "\nThreads=" << setup[1] << "\n";
        // Reset before InitializeBL, because reports may arrive before that call returns.
        g_reports = 0;
        if (initializeBl(block) == 0) {
            std::fprintf(stderr, "InitializeBL failed\n");
            return 1;
        }
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        terminateBl();
        // The clock is read after TerminateBL has returned, so reports delivered while the engine
        // winds down have their time counted too: 10,000,000 reports in 2.5 s print as 4,000,000.
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%8d %8d %16.0f\n", setup[0], setup[1], static_cast<double>(g_reports.load()) / elapsed);
        std::fflush(stdout);
    }
    freeParams(block);
    std::filesystem::remove_all(folder);
    unsetenv("FERROWIND_CONFIG");
    // The program part gets at least 2 s per storm, even if the engine part was run with less: 0.5
    // on the command line means 0.5 above and 2.0 here.
    programUnderStorm(std::max(seconds, 2.0));
    return 0;
}
