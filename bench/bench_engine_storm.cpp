// Reports per second our engine's storm mode delivers to a callback that only copies the report
// and counts it, for a few port and thread counts. Prints one line per configuration.
// Usage: bench_engine_storm [seconds per configuration, default 2]

#include "monitor/DeviceStatusRecord.h"
#include "package/EngineContract.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::atomic<long long> g_reports{0};

int copyAndCount(void*, int32_t, const DeviceStatusRecord* report)
{
    thread_local DeviceStatusRecord copy;
    std::memcpy(&copy, report, sizeof copy);
    g_reports.fetch_add(1, std::memory_order_relaxed);
    return 1;
}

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

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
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
        std::ofstream(config) << "[Ferrowind]\nStorm=1\nSeed=1\nPorts=" << setup[0] << "\nThreads=" << setup[1] << "\n";
        g_reports = 0;
        if (initializeBl(block) == 0) {
            std::fprintf(stderr, "InitializeBL failed\n");
            return 1;
        }
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        terminateBl();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%8d %8d %16.0f\n", setup[0], setup[1], static_cast<double>(g_reports.load()) / elapsed);
        std::fflush(stdout);
    }
    freeParams(block);
    std::filesystem::remove_all(folder);
    return 0;
}
