#pragma once

// The simulated device farm: virtual USB ports served by a small fixed pool of threads. Every
// port (and a scenario, when one is configured) is a source of reports with a due time; the
// workers take the earliest due source from one queue, let it make its next report and put it
// back, so a thousand ports need no more threads than a handful. One source is never served by
// two workers at once, so each device's reports stay in order.

#include "FarmConfig.h"
#include "engine/EngineContract.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace engine {

using FarmClock = std::chrono::steady_clock;

struct FarmImage {
    std::string path;
    std::string name;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t crc = 0;
};

// Everything a source needs while it reports; lives as long as the farm.
struct FarmSetup {
    FarmConfig config;
    std::vector<FarmImage> images;
    bool eraseAll = false;
    EngineCallbackFn callback = nullptr;
    void* context = nullptr;
};

class ReportSource {
public:
    virtual ~ReportSource() = default;
    // Runs on an engine thread. Makes the next report into record and calls the callback, or
    // returns false when the source has nothing more to report.
    virtual bool step(DeviceStatusRecord& record) = 0;

    FarmClock::time_point due;
};

class Farm {
public:
    explicit Farm(FarmSetup setup);
    ~Farm();
    Farm(const Farm&) = delete;
    Farm& operator=(const Farm&) = delete;

    // Starts the workers; false when a thread cannot be created (nothing runs then).
    bool start();
    // Returns after every worker has left, so no callback runs any more.
    void stop();

    const FarmSetup& setup() const { return m_setup; }

    // True on the farm's own worker threads.
    static bool onWorkerThread();

private:
    void work();
    void push(ReportSource* source);

    FarmSetup m_setup;
    std::vector<std::unique_ptr<ReportSource>> m_sources;
    std::vector<ReportSource*> m_queue; // a min-heap on due
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<bool> m_stopping{false};
    std::vector<std::thread> m_workers;
};

} // namespace engine
