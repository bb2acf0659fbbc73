/*
 * Plays the status reports of simulated devices through a callback, from a small pool of worker
 * threads. Farm::start() builds the sources and queues them in a heap ordered by due time; a
 * worker takes the earliest out, steps it with the mutex released and pushes it back. A port
 * source plans a device's whole visit in advance, failures included, and sends one planned report
 * per step() call, while a scenario source walks the configured lines. The sources have no lock of
 * their own: being out of the queue while served is what gives one worker sole use of them. They
 * refer to the farm's setup, so the workers must be joined before the farm's members go.
 */
#include "Farm.h"

#include "EngineFile.h"
#include "EngineText.h"
#include "engine/DeviceClock.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <pthread.h>

namespace engine {

namespace {

thread_local bool t_onWorker = false;

// mktime's time-zone state is guarded inside the C library, where race detectors cannot see
// the guard; our workers take turns so they never reach it at once.
std::mutex g_clockMutex;

int64_t stampNow()
{
    std::lock_guard lock(g_clockMutex);
    return deviceClockNow();
}

// Workers serve one source for at most this many reports before giving others a turn.
constexpr int kBatch = 64;
// At most 15 characters; engine/README.md names it too.
constexpr char kWorkerThreadName[] = "ferrowind-farm";
// Upper limits: addTransfer() uses fewer chunks when there are fewer bytes than chunks.
constexpr int kDownloadChunks = 20;
constexpr int kLoaderChunks = 10;
// Burn and erase loops run from 0 to the count inclusive, so 10 steps make eleven reports: 0, 10,
// up to 100 percent.
constexpr int kBurnSteps = 10;
constexpr int kEraseSteps = 10;
constexpr std::size_t kMaxReadBlock = 256 * 1024;

// splitmix64: small, fast and the same on every platform, so a seed replays a run anywhere.
class Random {
public:
    explicit Random(uint64_t seed) : m_state(seed) {}
    uint64_t next()
    {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Keeps the top 53 bits, as many as a double holds exactly, and scales them into 0 up to but
    // not including 1. Tests of the form uniform() < rate therefore never strike at rate 0 and
    // always strike at rate 1.
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    // A bound of 0 gives 0 without drawing a number, which planDevice() relies on when no report
    // lies between the banner and the pass.
    uint64_t below(uint64_t bound) { return bound == 0 ? 0 : next() % bound; }

private:
    uint64_t m_state;
};

// Cuts text that is too long and writes a terminator only if there is room, so a text of exactly
// capacity units fills the field unterminated.
void copyField(const std::u16string& text, char16_t* field, std::size_t capacity)
{
    const std::size_t n = std::min(text.size(), capacity);
    std::memcpy(field, text.data(), n * sizeof(char16_t));
    if (n < capacity)
        field[n] = u'\0';
}

// A worker reuses one record for every source it serves, so whatever the previous report left
// behind the terminators has to be wiped.
void clearRecord(DeviceStatusRecord& record)
{
    std::memset(&record, 0, sizeof record);
}

// What a report says; the text is made when it is sent.
enum class Say : uint8_t {
    Attached,
    ImageInit,
    RomInit,
    LoaderPrep,
    LoaderDownload,
    LoaderBanner,
    DeviceId,
    Erase,
    Download,
    Burn,
    Written,
    BurnError,
    Passed,
    Aborted,
    Removed,
};

enum class Why : uint8_t {
    Timeout,
    BurnFailed,
    Changed,
    Unreadable,
};

struct Step {
    double seconds = 0; // simulated time between the previous report and this one
    int32_t stage = 0;
    int32_t state = 0;
    int32_t value = 0;
    Say say = Say::Attached;
    // Index into the setup's images, or -1 for a report that concerns no image.
    int32_t image = -1;
    uint64_t readBytes = 0; // image bytes the device reads before this report
    bool lastChunk = false; // the image is complete after this read: check its CRC
    // Used by BurnError only: the percent for the message, because value carries the error code
    // there.
    uint32_t code = 0;
};

// One virtual USB port: a device arrives, goes through the boot-ROM and the boot-loader stage,
// passes or aborts, is removed, and after a pause the next device arrives.
class PortSource : public ReportSource {
public:
    // The multiplier is odd, so every port gets a different seed from the one configured. Each
    // port draws from its own generator, which keeps its plans independent of how the threads
    // interleave.
    PortSource(const FarmSetup& setup, int index, FarmClock::time_point start)
        : m_setup(setup), m_port(index + 1), m_random(setup.config.seed ^ (0xA24BAED4963EE407ULL * (index + 1)))
    {
        // Eight ports to a hub: index 9 gives hub 2, port 2, hence "1-2.2" in stage 1 and "3-2.2"
        // in stage 2.
        const int hub = index / 8 + 1;
        const int port = index % 8 + 1;
        // The boot loader re-enumerates on the high-speed bus, so its port path differs.
        m_romAddress = "1-" + std::to_string(hub) + "." + std::to_string(port);
        m_loaderAddress = "3-" + std::to_string(hub) + "." + std::to_string(port);
        // advance() adds to due, so the start time must be in place before the first wait is
        // added.
        due = start;
        planDevice();
        advance(m_plan.front().seconds);
    }

    // Sends the planned report at m_next, then sets the due time of the one after it. Due times
    // build on each other and not on the current time, so a source served late catches up instead
    // of drifting.
    bool step(DeviceStatusRecord& record) override
    {
        // A copy, because abortNow() cuts and extends m_plan while this step is still in use.
        Step current = m_plan[m_next];
        // An empty image has a single last chunk of 0 bytes, so lastChunk alone must also lead to
        // the checksum test.
        if (current.readBytes > 0 || current.lastChunk) {
            if (!readChunk(current)) {
                abortNow();
                // The abort now stands at the same index, in place of the report whose read
                // failed.
                current = m_plan[m_next];
            }
        }
        // These states carry a percentage. The last one is kept for the abort, state 6, which is
        // planned with value 0: a download lost after 35 percent reports 35 with its abort.
        if (current.state == 5 || current.state == 11 || current.state == 14)
            m_lastValue = current.value;
        if (current.state == 6)
            current.value = m_lastValue;
        send(record, current);
        ++m_next;
        if (m_next == m_plan.size()) {
            // m_devices already includes the device just finished, and a retried unit counts
            // again. Returning false keeps the source out of the queue for good.
            const int64_t limit = m_setup.config.devicesPerPort;
            if (limit > 0 && m_devices >= limit)
                return false;
            // Resets m_next to 0, so the advance below applies the new device's arrival wait.
            planDevice();
        }
        advance(m_plan[m_next].seconds);
        return true;
    }

private:
    void advance(double seconds)
    {
        // In a storm due stays at the start time, so every report is due at once. Otherwise a time
        // scale of 10 turns 0.3 seconds into 30 milliseconds.
        if (!m_setup.config.storm)
            due += std::chrono::duration_cast<FarmClock::duration>(
                std::chrono::duration<double>(seconds / m_setup.config.timeScale));
    }

    void add(double seconds, int32_t stage, int32_t state, int32_t value, Say say, int32_t image = -1)
    {
        Step step;
        step.seconds = seconds;
        step.stage = stage;
        step.state = state;
        step.value = value;
        step.say = say;
        step.image = image;
        m_plan.push_back(step);
    }

    // Progress 0 first, then one report per chunk with the percent reached.
    void addTransfer(int32_t stage, uint64_t bytes, double rate, int chunks, Say say, int32_t image, bool reads)
    {
        add(0.05, stage, 5, 0, say, image);
        // At least one chunk, so that an empty image still reaches 100 percent, and at most one
        // per byte, so that no chunk of a non-empty transfer is empty.
        const uint64_t n = std::max<uint64_t>(1, std::min<uint64_t>(chunks, bytes));
        for (uint64_t k = 1; k <= n; ++k) {
            // The difference of two running totals, so rounding never loses a byte: 25 bytes in 20
            // chunks go as 1, 1, 1, 2 and so on, 25 in all.
            const uint64_t piece = bytes * k / n - bytes * (k - 1) / n;
            add(static_cast<double>(piece) / rate, stage, 5, static_cast<int32_t>(k * 100 / n), say, image);
            if (reads) {
                m_plan.back().readBytes = piece;
                m_plan.back().lastChunk = k == n;
            }
        }
    }

    // Lays out the visit as if the device passed, then cuts the plan where a failure strikes and
    // appends the abort. The random numbers are drawn in a fixed order, so changing that order
    // changes what a given seed replays.
    void planDevice()
    {
        const FarmConfig& config = m_setup.config;
        m_plan.clear();
        m_next = 0;
        // The previous device may have aborted in the middle of an image, leaving a partial
        // position and checksum.
        m_readPosition = 0;
        m_crc = 0;
        m_lastValue = 0;
        ++m_devices;
        if (!m_bRetry)
            ++m_unitNumber;
        m_bRetry = false;

        // The first arrival takes 50 to 100 percent of the configured time, later ones 50 to 150
        // percent of the pause: 3 seconds become 1.5 to 4.5.
        const double wait = m_devices == 1 ? config.arrivalSeconds * (0.5 + 0.5 * m_random.uniform())
                                           : config.pauseSeconds * (0.5 + m_random.uniform());
        // Stage 1 takes the same time on every port, so the boot-loader addresses appear in the
        // order of the boot-ROM addresses and the program pairs them into the same rows.
        add(wait, 1, 4, 0, Say::Attached);
        add(0.3, 1, 1, 0, Say::ImageInit);
        add(0.3, 1, 2, 0, Say::RomInit);
        add(0.3, 1, 3, 0, Say::LoaderPrep);
        addTransfer(1, config.loaderBytes, config.rateBytesPerSecond, kLoaderChunks, Say::LoaderDownload, -1, false);

        add(0.5, 2, 4, 0, Say::Attached);
        // Index of the banner report. Random failures are placed after it.
        const std::size_t stage2 = m_plan.size();
        add(0.1, 2, 10, 0, Say::LoaderBanner);
        if (config.deviceIds)
            add(0.05, 2, 10, 0, Say::DeviceId);
        if (m_setup.eraseAll) {
            for (int k = 0; k <= kEraseSteps; ++k)
                add(k == 0 ? 0.05 : 0.2, 2, 14, k * 100 / kEraseSteps, Say::Erase);
        }
        std::size_t burnErrorAt = SIZE_MAX;
        uint32_t burnCode = 0;
        for (std::size_t i = 0; i < m_setup.images.size(); ++i) {
            const FarmImage& image = m_setup.images[i];
            const auto index = static_cast<int32_t>(i);
            // A storm reads nothing from disk, so the images' checksums are not compared then.
            addTransfer(2, image.size, config.rateBytesPerSecond, kDownloadChunks, Say::Download, index, !config.storm);
            const double burnSeconds = static_cast<double>(image.size) / config.burnBytesPerSecond / kBurnSteps;
            const std::size_t burnStart = m_plan.size();
            for (int k = 0; k <= kBurnSteps; ++k)
                add(k == 0 ? 0.05 : burnSeconds, 2, 11, k * 100 / kBurnSteps, Say::Burn, index);
            add(0.05, 2, 10, 0, Say::Written, index);
            // All three numbers are drawn for each image whether or not the burn fails, so the
            // outcome of one image does not shift the draws for the next.
            const bool burnError = m_random.uniform() < config.burnErrorRate;
            // burnStart is the 0 percent report, which is never hit: a draw of 3 gives burnStart +
            // 4, the 40 percent report.
            const std::size_t where = burnStart + 1 + m_random.below(kBurnSteps);
            const uint32_t code = 0xE0000000U | static_cast<uint32_t>(m_random.below(0x10000));
            // Only the first failing image counts, since the device never gets to the later ones.
            if (burnError && burnErrorAt == SIZE_MAX) {
                burnErrorAt = where;
                burnCode = code;
            }
        }
        add(0.2, 2, 8, 100, Say::Passed);
        const std::size_t passed = m_plan.size() - 1;
        add(0.5, 2, 9, 0, Say::Removed);

        // Random failures strike only in stage 2: a device lost in stage 1 would shift the
        // program's pairing of boot-ROM and boot-loader addresses.
        const bool timeout = m_random.uniform() < config.failRate;
        // Falls after the banner and before the pass. With no images, erase or device ID the bound
        // is 0, and the timeout takes the place of the pass itself.
        const std::size_t timeoutAt = stage2 + 1 + m_random.below(passed - stage2 - 1);
        // The earlier failure wins, and a burn error wins a tie.
        if (burnErrorAt != SIZE_MAX && (!timeout || burnErrorAt <= timeoutAt)) {
            // Copied before the resize destroys it. The error report takes over its time and
            // image, and its percent moves to code.
            const Step at = m_plan[burnErrorAt];
            m_plan.resize(burnErrorAt);
            add(at.seconds, 2, 15, static_cast<int32_t>(burnCode), Say::BurnError, at.image);
            m_plan.back().code = static_cast<uint32_t>(at.value);
            m_why = Why::BurnFailed;
            m_whyImage = at.image;
            addAbort(0.1);
            m_bRetry = true;
        } else if (timeout) {
            const double seconds = m_plan[timeoutAt].seconds;
            m_plan.resize(timeoutAt);
            // Chosen now but read only when the abort is sent; a failed image read before then
            // replaces both the plan's end and this reason.
            m_why = Why::Timeout;
            addAbort(seconds);
            m_bRetry = true;
        }
    }

    // The value 0 is a placeholder that step() overwrites with the last percentage sent.
    void addAbort(double seconds)
    {
        add(seconds, 2, 6, 0, Say::Aborted);
        add(0.5, 2, 9, 0, Say::Removed);
    }

    // The device's image read failed or did not match: it aborts at once.
    void abortNow()
    {
        // Drops the failed step itself as well as everything after it. The abort inherits the due
        // time already reached for that slot.
        m_plan.resize(m_next);
        addAbort(0);
    }

    // Carries m_crc from chunk to chunk, so the value compared at the last chunk covers the whole
    // image. False means the abort reason has been set and the caller must abort.
    bool readChunk(const Step& current)
    {
        const FarmImage& image = m_setup.images[static_cast<std::size_t>(current.image)];
        uint64_t left = current.readBytes;
        while (left > 0) {
            // A chunk of 600 KiB is read as 256, 256 and 88 KiB.
            const uint64_t block = std::min<uint64_t>(left, kMaxReadBlock);
            if (!crcOfRange(image.path, image.offset + m_readPosition, block, m_crc)) {
                m_why = Why::Unreadable;
                m_whyImage = current.image;
                return false;
            }
            m_readPosition += block;
            left -= block;
        }
        if (current.lastChunk) {
            const bool match = m_crc == image.crc;
            // The next image starts at its own offset with a fresh checksum.
            m_readPosition = 0;
            m_crc = 0;
            if (!match) {
                m_why = Why::Changed;
                m_whyImage = current.image;
                return false;
            }
        }
        return true;
    }

    const char* imageName(int32_t image) const
    {
        if (image < 0)
            return "";
        return m_setup.images[static_cast<std::size_t>(image)].name.c_str();
    }

    void describe(const Step& current, char* text, std::size_t size) const
    {
        const char* name = imageName(current.image);
        switch (current.say) {
        case Say::Attached:
            std::snprintf(text, size, "%s connected at %s", current.stage == 1 ? "BootROM" : "BootLoader",
                          current.stage == 1 ? m_romAddress.c_str() : m_loaderAddress.c_str());
            break;
        case Say::ImageInit:
            std::snprintf(text, size, "Image initialization");
            break;
        case Say::RomInit:
            std::snprintf(text, size, "BootROM initialization");
            break;
        case Say::LoaderPrep:
            std::snprintf(text, size, "BootLoader preparation");
            break;
        case Say::LoaderDownload:
            std::snprintf(text, size, "Downloading boot loader");
            break;
        case Say::LoaderBanner:
            std::snprintf(text, size, "BootLoader 2.1 running, %zu image(s) to write", m_setup.images.size());
            break;
        case Say::DeviceId:
            // Port 3 with unit 7 reads "TW03000007"; a retried unit keeps its number and so its
            // ID.
            std::snprintf(text, size, "Unique device ID: TW%02d%06lld", m_port, static_cast<long long>(m_unitNumber));
            break;
        case Say::Erase:
            std::snprintf(text, size, "Erasing all flash");
            break;
        case Say::Download:
            std::snprintf(text, size, "Downloading %s", name);
            break;
        case Say::Burn:
            std::snprintf(text, size, "Burning %s", name);
            break;
        case Say::Written: {
            const FarmImage& image = m_setup.images[static_cast<std::size_t>(current.image)];
            std::snprintf(text, size, "%s: %llu bytes written, CRC32 0x%08X", name,
                          static_cast<unsigned long long>(image.size), image.crc);
            break;
        }
        case Say::BurnError:
            std::snprintf(text, size, "%s: flash write failed at %u%%", name, current.code);
            break;
        case Say::Passed:
            std::snprintf(text, size, "Download passed");
            break;
        case Say::Aborted:
            switch (m_why) {
            case Why::Timeout:
                std::snprintf(text, size, "USB transfer timed out");
                break;
            case Why::BurnFailed:
                std::snprintf(text, size, "Burning %s failed", imageName(m_whyImage));
                break;
            case Why::Changed:
                std::snprintf(text, size, "%s changed on disk: checksum mismatch", imageName(m_whyImage));
                break;
            case Why::Unreadable:
                std::snprintf(text, size, "%s could not be read", imageName(m_whyImage));
                break;
            }
            break;
        case Say::Removed:
            std::snprintf(text, size, "USB device removed");
            break;
        }
    }

    void send(DeviceStatusRecord& record, const Step& current)
    {
        // Taken once, at the boot-ROM attach, and repeated in every later report, so both stages
        // of one visit share a start time.
        if (current.say == Say::Attached && current.stage == 1)
            m_startTime = stampNow();
        char text[1024];
        describe(current, text, sizeof text);
        clearRecord(record);
        record.reservedA = static_cast<uint32_t>(m_port);
        record.stage = current.stage;
        record.value = current.value;
        utf8ToField(text, record.message, kDeviceMessageUnits);
        utf8ToField(current.stage == 1 ? m_romAddress : m_loaderAddress, record.usbAddress, kDeviceAddressUnits);
        record.state = current.state;
        // Runs on across devices and is never reset, so it numbers all of this port's reports in
        // order.
        record.reservedB = m_sequence++;
        record.startTime = m_startTime;
        record.reservedC = static_cast<uint32_t>(m_devices);
        // Runs without the farm's mutex held. The record is the worker's own and is overwritten by
        // its next report, so its contents hold only during the call.
        m_setup.callback(m_setup.context, m_port, &record);
    }

    const FarmSetup& m_setup;
    int m_port;
    Random m_random;
    std::string m_romAddress;
    std::string m_loaderAddress;
    std::vector<Step> m_plan;
    std::size_t m_next = 0;
    int64_t m_devices = 0;
    // The unit on the port: a new one after a pass, the same one again after a failure.
    int64_t m_unitNumber = 0;
    bool m_bRetry = false;
    int64_t m_startTime = 0;
    uint32_t m_sequence = 0;
    uint64_t m_readPosition = 0;
    uint32_t m_crc = 0;
    int32_t m_lastValue = 0;
    Why m_why = Why::Timeout;
    int32_t m_whyImage = -1;
};

// Plays a scenario file's reports exactly as written.
class ScenarioSource : public ReportSource {
public:
    // The scenario must have at least one line, because advance() reads the first delay here;
    // Farm::start() makes this source only then.
    ScenarioSource(const FarmSetup& setup, FarmClock::time_point start) : m_setup(setup)
    {
        due = start;
        advance();
    }

    bool step(DeviceStatusRecord& record) override
    {
        const ScenarioLine& line = m_setup.config.scenario[m_next++];
        clearRecord(record);
        record.reservedA = 0;
        record.stage = line.stage;
        record.value = line.value;
        copyField(line.message, record.message, kDeviceMessageUnits);
        copyField(line.address, record.usbAddress, kDeviceAddressUnits);
        record.state = line.state;
        record.reservedB = static_cast<uint32_t>(line.lineNumber);
        // The offset counts from the moment of sending, so each report gets a start time of its
        // own.
        record.startTime = stampNow() + line.startOffset;
        record.reservedC = 0;
        m_setup.callback(m_setup.context, line.lineNumber, &record);
        // Checked before advance(), which would otherwise read past the last line.
        if (m_next == m_setup.config.scenario.size())
            return false;
        advance();
        return true;
    }

private:
    void advance()
    {
        const double ms = static_cast<double>(m_setup.config.scenario[m_next].delayMs);
        due += std::chrono::duration_cast<FarmClock::duration>(
            std::chrono::duration<double, std::milli>(ms / m_setup.config.timeScale));
    }

    const FarmSetup& m_setup;
    std::size_t m_next = 0;
};

// The standard heap functions keep the greatest element in front; comparing the other way round
// puts the earliest due time there.
bool laterDue(const ReportSource* a, const ReportSource* b)
{
    return a->due > b->due;
}

} // namespace

Farm::Farm(FarmSetup setup) : m_setup(std::move(setup)) {}

Farm::~Farm()
{
    // Destroying a thread that is still joinable ends the program, and the workers use the sources
    // and the setup until they leave.
    stop();
}

bool Farm::onWorkerThread()
{
    return t_onWorker;
}

bool Farm::start()
{
    const auto now = FarmClock::now();
    if (!m_setup.config.scenario.empty()) {
        m_sources.push_back(std::make_unique<ScenarioSource>(m_setup, now));
    } else if (!m_setup.config.scenarioPath.empty()) {
        // An empty scenario plays nothing.
    } else {
        for (int i = 0; i < m_setup.config.ports; ++i)
            m_sources.push_back(std::make_unique<PortSource>(m_setup, i, now));
    }
    // No worker exists yet, so the queue can be filled without the mutex.
    for (const auto& source : m_sources)
        push(source.get());
    // Each worker begins as soon as it is created, so callbacks may arrive before start() returns.
    // If creating a thread throws, stop() joins those already running.
    try {
        for (int i = 0; i < m_setup.config.threads; ++i)
            m_workers.emplace_back([this] {
                // Named so that a look at the process's threads tells the farm's apart.
                ::pthread_setname_np(::pthread_self(), kWorkerThreadName);
                work();
            });
    } catch (const std::exception&) {
        stop();
        return false;
    }
    return true;
}

// Must not be called on a worker, which cannot join itself. A second call finds no threads and
// does nothing.
void Farm::stop()
{
    {
        // The flag is atomic, yet it is set under the mutex: otherwise a worker between its check
        // and its wait would miss the wake-up and sleep on. The lock is released before joining
        // because workers need it to leave.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& worker : m_workers) {
        if (worker.joinable())
            worker.join();
    }
    m_workers.clear();
}

// Once workers run, the caller must hold m_mutex.
void Farm::push(ReportSource* source)
{
    m_queue.push_back(source);
    std::push_heap(m_queue.begin(), m_queue.end(), laterDue);
}

// Runs on an engine thread.
void Farm::work()
{
    t_onWorker = true;
    auto record = std::make_unique<DeviceStatusRecord>();
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        // An empty queue does not mean the end: other workers may be serving sources and will push
        // them back.
        if (m_queue.empty()) {
            m_wake.wait(lock);
            continue;
        }
        ReportSource* source = m_queue.front();
        if (source->due > FarmClock::now()) {
            // A copy: wait_until reads its time again after the lock is released, when another
            // worker may have taken this source and be moving its due time.
            const FarmClock::time_point due = source->due;
            // The source stays queued meanwhile. After any wake-up the loop looks at the front
            // again, as an earlier source may have arrived.
            m_wake.wait_until(lock, due);
            continue;
        }
        std::pop_heap(m_queue.begin(), m_queue.end(), laterDue);
        m_queue.pop_back();
        // Callbacks and disk reads run unlocked, so a slow one holds up only this worker.
        lock.unlock();
        bool keep = true;
        try {
            // The relaxed read only ends a batch sooner; the outer loop checks the flag again
            // under the mutex.
            for (int batch = 0; batch < kBatch && !m_stopping.load(std::memory_order_relaxed); ++batch) {
                keep = source->step(*record);
                if (!keep || source->due > FarmClock::now())
                    break;
            }
        } catch (const std::exception&) {
            keep = false; // a source that cannot go on falls silent; the others go on
        }
        lock.lock();
        if (keep) {
            push(source);
            // The source may be due before the one the waiting workers sleep for, so one of them
            // has to look again.
            m_wake.notify_one();
        }
    }
}

} // namespace engine
