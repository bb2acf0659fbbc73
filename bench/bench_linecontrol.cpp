// Line control under a busy line: 64 devices report at 50 reports a second each through the engine
// callback into a real main frame's session (offscreen), while a PLC and an MES poll the station.
// The PLC is a Modbus TCP client reading the status inputs and registers and the 64 slots' busy,
// OK, NG, state and percent, one request at a time; the MES an HTTP client asking GET
// /api/v1/status with its bearer token over one kept-alive connection. Both run on plain threads
// with blocking sockets, so the only Qt they touch is the servers' answers, and each request's time
// is taken from its first byte sent to its last byte read. Phases with the servers off (no line
// control at all) and on (line control started from [Line_Control], both clients polling) take
// turns in one run, on the same frame and rows; for each the GUI thread's CPU time per report
// (CLOCK_THREAD_CPUTIME_ID on the GUI thread over every report the session took, so the servers'
// own work on that thread counts) is printed, and at the end the ratio of the medians, with the
// latencies (p50, p99, max) per protocol and a PASS or FAIL for each target: p99 under 5 ms, GUI
// CPU per report within 10 % of the servers off. Load on the machine moves the latencies more than
// the CPU per report; the load average is printed at the start and the end, and so are the events
// that held the GUI thread 2 ms or more at once (a request waits behind them), with the share of
// that time the thread was on the CPU: a low share is the machine's load, not the code. Last, each
// server alone with no device reporting gives the GUI thread's CPU per request.
//
//   bench_linecontrol [--seconds N] [--rounds N] [--poll N] [--staggered] [--hidden]
//
// --seconds is each phase's length (10), --rounds the number of off/on pairs (3), --poll each
// client's requests a second (50). The devices go through their cycle in step, as a batch started
// at once does, so all 64 pass or fail in the same round; --staggered spreads them over the cycle.
// --hidden keeps the frame off the (offscreen) screen, so nothing is painted.

#include "BenchFolder.h"
#include "BenchMeasures.h"
#include "DeviceScript.h"
#include "app/CMainFrame.h"
#include "core/ProfileFile.h"
#include "engine/EngineCallback.h"
#include "engine/ReportQueue.h"
#include "linecontrol/LineControl.h"
#include "session/DownloadSession.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMetaEnum>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kDevices = 64;
constexpr double kReportsPerDevice = 50;
constexpr int kProducerThreads = 2;
constexpr double kLatencyTargetMs = 5.0;
constexpr double kCpuTolerance = 0.10;

// --staggered: the devices spread over their cycle instead of going through it in step.
bool g_staggered = false;

std::string loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "unknown";
    return file.readAll().trimmed().split(' ').mid(0, 3).join(' ').toStdString();
}

// The devices of the line: each reports at its own fixed rate, from threads of their own, through
// the engine callback into the session, until stopped. A producer that falls behind its schedule
// catches up, as an engine's queued reports would.
class PacedDevices {
public:
    PacedDevices(DownloadSession& session, int devices, double perSecond, bool staggered)
    {
        const int64_t start = nowNs();
        const auto periodNs = static_cast<int64_t>(1e9 / perSecond);
        for (int t = 0; t < kProducerThreads; ++t) {
            m_threads.emplace_back([this, &session, devices, start, periodNs, t, staggered] {
                std::vector<DeviceScript> scripts;
                for (int d = t; d < devices; d += kProducerThreads)
                    scripts.emplace_back(d, staggered ? d * DeviceScript::kCycle / devices : 0);
                for (int64_t round = 0; !m_stop.load(); ++round) {
                    std::this_thread::sleep_until(
                        std::chrono::steady_clock::time_point(std::chrono::nanoseconds(start + round * periodNs)));
                    for (DeviceScript& script : scripts) {
                        EngineCallback(&session, 0, &script.next());
                        m_posted.fetch_add(1);
                    }
                }
            });
        }
    }
    ~PacedDevices() { stop(); }
    PacedDevices(const PacedDevices&) = delete;
    PacedDevices& operator=(const PacedDevices&) = delete;

    void stop()
    {
        m_stop = true;
        for (std::thread& thread : m_threads) {
            if (thread.joinable())
                thread.join();
        }
    }
    int64_t posted() const { return m_posted.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int64_t> m_posted{0};
    std::vector<std::thread> m_threads;
};

// Times each event the GUI thread dispatches from its loop and keeps those that held the thread
// long enough to hold up a request waiting behind them: where a latency above the target comes
// from, when it is not the machine's load.
class TimedApplication : public QApplication {
public:
    static constexpr int64_t kLongNs = 2'000'000;

    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (m_depth++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --m_depth;
            return handled;
        }
        const int64_t start = nowNs();
        const int64_t cpuStart = threadCpuNs();
        const bool handled = QApplication::notify(receiver, event);
        --m_depth;
        const int64_t took = nowNs() - start;
        if (m_recording && took >= kLongNs) {
            const char* type = QMetaEnum::fromType<QEvent::Type>().valueToKey(event->type());
            Long& entry = m_long[std::string(receiver->metaObject()->className()) + " " +
                                 (type ? type : std::to_string(int(event->type())))];
            ++entry.count;
            entry.totalNs += took;
            entry.totalCpuNs += threadCpuNs() - cpuStart;
            entry.mostNs = std::max(entry.mostNs, took);
        }
        return handled;
    }

    void record(bool on) { m_recording = on; }
    void printLongest() const
    {
        std::vector<std::pair<std::string, Long>> sorted(m_long.begin(), m_long.end());
        std::sort(sorted.begin(), sorted.end(),
                  [](const auto& a, const auto& b) { return a.second.count > b.second.count; });
        std::printf("events that held the GUI thread %.0f ms or more at once:%s\n", kLongNs / 1e6,
                    sorted.empty() ? " none" : "");
        for (size_t i = 0; i < std::min<size_t>(sorted.size(), 6); ++i)
            std::printf("  %-40s %5lld times, longest %6.2f ms, on the CPU %3.0f %% of their time\n",
                        sorted[i].first.c_str(), static_cast<long long>(sorted[i].second.count),
                        sorted[i].second.mostNs / 1e6, 100.0 * sorted[i].second.totalCpuNs / sorted[i].second.totalNs);
    }

private:
    struct Long {
        int64_t count = 0;
        int64_t mostNs = 0;
        int64_t totalNs = 0;
        int64_t totalCpuNs = 0;
    };
    int m_depth = 0;
    bool m_recording = false;
    std::map<std::string, Long> m_long;
};

// Every report the session took off its queue: handled, or replaced by a newer one of its device.
int64_t reportsTaken(const DownloadSession& session)
{
    return session.reportsHandled() + static_cast<int64_t>(session.queue().coalesced());
}

// ---- the clients: blocking POSIX sockets on threads of their own ----

// A connection to a port on this machine, without Nagle's delay and with a time limit on every
// send and receive, so a server that stops answering fails a request instead of hanging the bench.
int connectLoopback(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Reads until buffer holds at least count bytes.
bool receiveAtLeast(int fd, std::string& buffer, size_t count)
{
    char chunk[4096];
    while (buffer.size() < count) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffer.append(chunk, static_cast<size_t>(n));
    }
    return true;
}

// One protocol's requests: the time of each, in microseconds, and what failed.
struct Latencies {
    std::vector<uint32_t> us;
    int64_t failures = 0;
    std::string firstFailure;
};

// A client that sends one request at a time at a steady rate over one connection, opened again
// after a failure. The request itself is the subclass's; it runs on the client's thread.
class PollingClient {
public:
    PollingClient(quint16 port, double perSecond) : m_port(port), m_perSecond(perSecond) {}
    virtual ~PollingClient() = default;
    PollingClient(const PollingClient&) = delete;
    PollingClient& operator=(const PollingClient&) = delete;

    void start()
    {
        m_stop = false;
        m_done = false;
        m_thread = std::thread([this] { run(); });
    }
    // Asks the thread to finish its request and end; the GUI thread must keep answering until
    // finished() says so, then join().
    void requestStop() { m_stop = true; }
    bool finished() const { return m_done.load(); }
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    // What the phase measured, handed over and forgotten.
    Latencies takeLatencies()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_latencies, {});
    }

protected:
    // One request and its whole answer on fd; false, with the reason, when it failed.
    virtual bool exchange(int fd, std::string* failure) = 0;

private:
    void run()
    {
        const auto periodNs = static_cast<int64_t>(1e9 / m_perSecond);
        int64_t next = nowNs();
        int fd = -1;
        while (!m_stop.load()) {
            std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(next)));
            // A client that fell behind does not send a burst to catch up, as a PLC's cycle would not.
            next = std::max(next + periodNs, nowNs());
            if (fd < 0)
                fd = connectLoopback(m_port);
            std::string failure;
            const int64_t began = nowNs();
            const bool ok = fd >= 0 && exchange(fd, &failure);
            const int64_t took = nowNs() - began;
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (ok) {
                m_latencies.us.push_back(static_cast<uint32_t>(std::min<int64_t>(took / 1000, UINT32_MAX)));
                continue;
            }
            if (m_latencies.failures++ == 0)
                m_latencies.firstFailure = fd < 0 ? "cannot connect" : failure;
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
        if (fd >= 0)
            ::close(fd);
        m_done = true;
    }

    quint16 m_port;
    double m_perSecond;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    std::mutex m_mutex;
    Latencies m_latencies;
};

// A PLC's cycle, one read a tick: the station's inputs and registers, then the 64 slots' busy,
// OK and NG inputs and their state and percent registers.
class ModbusPoller : public PollingClient {
public:
    using PollingClient::PollingClient;

    // The highest slot register 7 last showed: the server reads the live board.
    int slotCountSeen() const { return m_slotCount.load(); }

protected:
    bool exchange(int fd, std::string* failure) override
    {
        struct Read {
            uint8_t function;
            uint16_t address;
            uint16_t count;
        };
        static constexpr Read reads[] = {{2, 0, 6},           {4, 0, 8},           {2, 1001, kDevices},
                                         {2, 2001, kDevices}, {2, 3001, kDevices}, {4, 1001, kDevices},
                                         {4, 2001, kDevices}};
        const Read& read = reads[m_nRequest % std::size(reads)];
        const auto transaction = static_cast<uint16_t>(++m_nRequest);
        // MBAP header (transaction, protocol 0, length 6, unit 1), then function, address, count.
        const auto word = [](unsigned value) { return std::string{char(value >> 8), char(value & 0xFF)}; };
        const std::string request = word(transaction) + word(0) + word(6) + char(1) + char(read.function) +
                                    word(read.address) + word(read.count);
        std::string answer;
        if (!sendAll(fd, request) || !receiveAtLeast(fd, answer, 7)) {
            *failure = "connection lost";
            return false;
        }
        const auto byte = [&answer](size_t at) { return static_cast<uint8_t>(answer[at]); };
        const size_t length = size_t{byte(4)} << 8 | byte(5);
        if (length < 2 || !receiveAtLeast(fd, answer, 6 + length)) {
            *failure = "short answer";
            return false;
        }
        if ((uint16_t(byte(0) << 8) | byte(1)) != transaction) {
            *failure = "answer to another transaction";
            return false;
        }
        if (byte(7) != read.function) {
            *failure = "exception " + std::to_string(byte(8)) + " to function " + std::to_string(read.function);
            return false;
        }
        const size_t expected = read.function == 2 ? (read.count + 7u) / 8u : 2u * read.count;
        if (byte(8) != expected || answer.size() != 9 + expected) {
            *failure = "answer of the wrong size";
            return false;
        }
        if (read.function == 4 && read.address == 0)
            m_slotCount = int(byte(9 + 14)) << 8 | byte(9 + 15);
        return true;
    }

private:
    unsigned m_nRequest = 0;
    std::atomic<int> m_slotCount{0};
};

// An MES asking for the station's status over one kept-alive connection.
class HttpPoller : public PollingClient {
public:
    HttpPoller(quint16 port, double perSecond, const std::string& token)
        : PollingClient(port, perSecond),
          m_request("GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nAuthorization: Bearer " + token +
                    "\r\nConnection: keep-alive\r\nAccept: application/json\r\n\r\n")
    {}

    // The last status body read, for a look at what the server saw.
    std::string lastBody() const
    {
        const std::lock_guard<std::mutex> lock(m_bodyMutex);
        return m_lastBody;
    }

protected:
    bool exchange(int fd, std::string* failure) override
    {
        std::string answer;
        if (!sendAll(fd, m_request)) {
            *failure = "connection lost";
            return false;
        }
        size_t headerEnd = std::string::npos;
        while ((headerEnd = answer.find("\r\n\r\n")) == std::string::npos) {
            if (!receiveAtLeast(fd, answer, answer.size() + 1)) {
                *failure = "connection lost in the headers";
                return false;
            }
        }
        std::string header = answer.substr(0, headerEnd + 2);
        std::transform(header.begin(), header.end(), header.begin(), [](char c) { return char(std::tolower(c)); });
        if (header.compare(0, 13, "http/1.1 200 ") != 0) {
            *failure = header.substr(0, header.find('\r'));
            return false;
        }
        const size_t field = header.find("\r\ncontent-length:");
        if (field == std::string::npos) {
            *failure = "no Content-Length";
            return false;
        }
        const size_t bodyBytes = std::strtoull(header.c_str() + field + 17, nullptr, 10);
        if (!receiveAtLeast(fd, answer, headerEnd + 4 + bodyBytes)) {
            *failure = "connection lost in the body";
            return false;
        }
        if (answer.size() != headerEnd + 4 + bodyBytes) {
            *failure = "bytes after the body";
            return false;
        }
        if (header.find("\r\nconnection: close") != std::string::npos) {
            *failure = "the server closes the connection";
            return false;
        }
        const std::lock_guard<std::mutex> lock(m_bodyMutex);
        m_lastBody = answer.substr(headerEnd + 4);
        return true;
    }

private:
    const std::string m_request;
    mutable std::mutex m_bodyMutex;
    std::string m_lastBody;
};

// Two ports nobody listens on, taken from the system and given back at once.
std::pair<quint16, quint16> freePorts()
{
    int fds[2];
    quint16 ports[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        fds[i] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fds[i] >= 0 && ::bind(fds[i], reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::getsockname(fds[i], reinterpret_cast<sockaddr*>(&address), &size) == 0)
            ports[i] = ntohs(address.sin_port);
    }
    for (const int fd : fds) {
        if (fd >= 0)
            ::close(fd);
    }
    return {ports[0], ports[1]};
}

// Runs the event loop until done() holds or the time is up.
template <typename Done> bool waitOnGui(Done done, int mostMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > mostMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

struct Phase {
    bool serversOn = false;
    int64_t reports = 0;
    double seconds = 0;
    int64_t cpuNs = 0;
    int64_t requests = 0;
    double guiCpuUs() const { return reports > 0 ? cpuNs / 1e3 / double(reports) : 0; }
};

// One phase: the devices report for the given time, then the session takes what is left; the GUI
// thread's CPU over that whole span counts.
bool measure(DownloadSession& session, int seconds, Phase* phase, int devices = kDevices)
{
    const int64_t takenBefore = reportsTaken(session);
    const int64_t wallStart = nowNs();
    const int64_t cpuStart = threadCpuNs();
    int64_t posted = 0;
    {
        PacedDevices line(session, devices, kReportsPerDevice, g_staggered);
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
        line.stop();
        posted = line.posted();
    }
    QEventLoop drain;
    const QMetaObject::Connection watch = QObject::connect(&session, &DownloadSession::reportsTaken, &drain, [&] {
        if (reportsTaken(session) - takenBefore >= posted)
            drain.quit();
    });
    QTimer::singleShot(10000, &drain, &QEventLoop::quit);
    if (reportsTaken(session) - takenBefore < posted)
        drain.exec();
    QObject::disconnect(watch);
    phase->cpuNs = threadCpuNs() - cpuStart;
    phase->seconds = (nowNs() - wallStart) / 1e9;
    phase->reports = reportsTaken(session) - takenBefore;
    if (phase->reports < posted) {
        std::printf("the session took %lld of %lld reports within 10 s of the end\n",
                    static_cast<long long>(phase->reports), static_cast<long long>(posted));
        return false;
    }
    return true;
}

// Starts line control from [Line_Control] over the session and lets the clients poll while body
// runs on the GUI thread; ends both after it. False when the servers did not start or body failed.
bool withServers(DownloadSession& session, std::initializer_list<PollingClient*> clients,
                 const std::function<bool()>& body)
{
    LineControl control(session);
    const QStringList problems = control.start();
    if (control.modbusPort() == 0 || control.httpPort() == 0) {
        std::printf("line control did not start: %s\n", qPrintable(problems.join(QStringLiteral("; "))));
        return false;
    }
    for (PollingClient* client : clients)
        client->start();
    // The connections are taken before anything counts.
    waitOnGui([] { return false; }, 200);
    for (PollingClient* client : clients)
        (void)client->takeLatencies();
    const bool done = body();
    for (PollingClient* client : clients)
        client->requestStop();
    // A client waits on the GUI thread's answer to its last request.
    waitOnGui(
        [&] { return std::all_of(clients.begin(), clients.end(), [](PollingClient* c) { return c->finished(); }); },
        10000);
    for (PollingClient* client : clients)
        client->join();
    return done;
}

struct Summary {
    Latencies modbus;
    Latencies http;
    std::vector<Phase> phases;
};

void append(Latencies& into, Latencies&& from)
{
    if (into.failures == 0 && from.failures > 0)
        into.firstFailure = from.firstFailure;
    into.failures += from.failures;
    into.us.insert(into.us.end(), from.us.begin(), from.us.end());
}

void printPhase(int round, const Phase& phase, const Latencies* modbus, const Latencies* http)
{
    std::printf("round %d, servers %-3s  %6lld reports in %5.2f s (%4.0f/s)  GUI CPU %6.2f us/report, %5.1f %% of a "
                "core",
                round, phase.serversOn ? "on" : "off", static_cast<long long>(phase.reports), phase.seconds,
                phase.reports / phase.seconds, phase.guiCpuUs(), phase.cpuNs / 1e7 / phase.seconds);
    if (modbus != nullptr && http != nullptr) {
        std::vector<uint32_t> m = modbus->us;
        std::vector<uint32_t> h = http->us;
        std::printf("  Modbus %4zu p99 %6.2f ms  HTTP %4zu p99 %6.2f ms", m.size(), percentile(m, 0.99) / 1000.0,
                    h.size(), percentile(h, 0.99) / 1000.0);
    }
    std::printf("\n");
    std::fflush(stdout);
}

bool printLatencies(const char* name, Latencies& latencies)
{
    const size_t count = latencies.us.size();
    const double p50 = percentile(latencies.us, 0.50) / 1000.0;
    const double p99 = percentile(latencies.us, 0.99) / 1000.0;
    const double most = count > 0 ? *std::max_element(latencies.us.begin(), latencies.us.end()) / 1000.0 : 0;
    const bool pass = count > 0 && latencies.failures == 0 && p99 < kLatencyTargetMs;
    std::printf("%-6s %6zu requests  p50 %6.2f ms  p99 %6.2f ms  max %7.2f ms  failed %lld%s%s   %s (p99 < %.0f ms)\n",
                name, count, p50, p99, most, static_cast<long long>(latencies.failures),
                latencies.failures > 0 ? ", first: " : "", latencies.firstFailure.c_str(), pass ? "PASS" : "FAIL",
                kLatencyTargetMs);
    return pass;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    if (n == 0)
        return 0;
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    int seconds = 10;
    int rounds = 3;
    double poll = 50;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--seconds"))
            seconds = std::max(1, args.at(i + 1).toInt());
        else if (args.at(i) == QLatin1String("--rounds"))
            rounds = std::max(1, args.at(i + 1).toInt());
        else if (args.at(i) == QLatin1String("--poll"))
            poll = std::clamp(args.at(i + 1).toDouble(), 0.1, 1000.0);
    }
    const bool hidden = args.contains(QLatin1String("--hidden"));
    g_staggered = args.contains(QLatin1String("--staggered"));
    const std::string loadBefore = loadAverage();

    BenchFolder folder;
    CMainFrame frame;
    frame.Create();
    if (!hidden)
        frame.show();
    QCoreApplication::processEvents();
    DownloadSession& session = frame.GetSession();

    // Written after Create, so the frame's own line control stays off and the bench starts and
    // ends one of its own over the frame's session for each phase.
    const std::string token = "bench-" + std::to_string(nowNs());
    const QString tokenPath = folder.filePath(QStringLiteral("line-token"));
    {
        QFile file(tokenPath);
        if (!file.open(QIODevice::WriteOnly) || file.write((token + "\n").c_str()) < 0 ||
            !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)) {
            std::printf("the token file cannot be written\n");
            return 1;
        }
    }
    const auto [modbusPort, httpPort] = freePorts();
    // Above the client's rate, so no request of its is answered 429 instead of the status.
    ProfileFile::writeTexts(frame.GetSettingsPath(), QStringLiteral("Line_Control"),
                            {{QStringLiteral("Modbus_Port"), QString::number(modbusPort)},
                             {QStringLiteral("Http_Port"), QString::number(httpPort)},
                             {QStringLiteral("Http_Token_File"), tokenPath},
                             {QStringLiteral("Http_Requests_Per_Second"), QString::number(std::ceil(poll * 4))}});

    std::printf("line control: %d devices x %.0f reports/s, Modbus and HTTP clients at %.0f requests/s each, %d s a "
                "phase, %d rounds; load average at the start %s\n",
                kDevices, kReportsPerDevice, poll, seconds, rounds, loadBefore.c_str());
    std::fflush(stdout);

    // The rows are made and the first paints are done before anything counts.
    Phase warmUp;
    if (!measure(session, 2, &warmUp))
        return 1;

    Summary summary;
    app.record(true);
    ModbusPoller modbus(modbusPort, poll);
    HttpPoller http(httpPort, poll, token);
    int slotCount = 0;
    std::string lastStatus;
    for (int round = 1; round <= rounds; ++round) {
        // Odd rounds start with the servers off, even ones with them on, so neither side always
        // runs second.
        for (int turn = 0; turn < 2; ++turn) {
            Phase phase;
            phase.serversOn = (turn + round + 1) % 2 == 1;
            if (!phase.serversOn) {
                if (!measure(session, seconds, &phase))
                    return 1;
                printPhase(round, phase, nullptr, nullptr);
                summary.phases.push_back(phase);
                continue;
            }
            if (!withServers(session, {&modbus, &http}, [&] { return measure(session, seconds, &phase); }))
                return 1;
            slotCount = modbus.slotCountSeen();
            lastStatus = http.lastBody();
            Latencies m = modbus.takeLatencies();
            Latencies h = http.takeLatencies();
            phase.requests = int64_t(m.us.size() + h.us.size());
            printPhase(round, phase, &m, &h);
            summary.phases.push_back(phase);
            append(summary.modbus, std::move(m));
            append(summary.http, std::move(h));
        }
    }

    std::printf("\nwhat the servers saw last: Modbus register 7 (highest slot) %d; HTTP status %s\n", slotCount,
                lastStatus.c_str());
    app.record(false);
    app.printLongest();
    std::printf("load average at the end %s\n\n", loadAverage().c_str());
    const bool modbusPass = printLatencies("Modbus", summary.modbus);
    const bool httpPass = printLatencies("HTTP", summary.http);

    std::vector<double> off;
    std::vector<double> on;
    int64_t onCpuNs = 0;
    int64_t onReports = 0;
    int64_t requests = 0;
    for (const Phase& phase : summary.phases) {
        (phase.serversOn ? on : off).push_back(phase.guiCpuUs());
        if (phase.serversOn) {
            onCpuNs += phase.cpuNs;
            onReports += phase.reports;
            requests += phase.requests;
        }
    }
    const double offMedian = median(off);
    const double onMedian = median(on);
    const double ratio = offMedian > 0 ? onMedian / offMedian : 0;
    const bool cpuPass = ratio > 0 && std::abs(ratio - 1.0) <= kCpuTolerance;
    std::printf("GUI CPU per report: servers off %.2f us, on %.2f us (medians), ratio %.3f   %s (within +-%.0f %%)\n",
                offMedian, onMedian, ratio, cpuPass ? "PASS" : "FAIL", kCpuTolerance * 100);
    if (requests > 0)
        std::printf("GUI CPU per request answered, estimated from the difference: %.1f us\n",
                    (onCpuNs / 1e3 - offMedian * double(onReports)) / double(requests));

    // Where the servers' share goes: each client alone, no device reporting, less what the GUI
    // thread spends idle in the same time.
    const int idleSeconds = std::min(seconds, 5);
    Phase quiet;
    if (!measure(session, idleSeconds, &quiet, 0))
        return 1;
    for (PollingClient* client : {static_cast<PollingClient*>(&modbus), static_cast<PollingClient*>(&http)}) {
        Phase idle;
        if (!withServers(session, {client}, [&] { return measure(session, idleSeconds, &idle, 0); }))
            return 1;
        const Latencies alone = client->takeLatencies();
        std::printf("%s alone, no device reporting: GUI CPU %.1f us per request (%zu requests; idle GUI thread %.1f %% "
                    "of a core)\n",
                    client == &modbus ? "Modbus" : "HTTP",
                    (idle.cpuNs - quiet.cpuNs * idle.seconds / quiet.seconds) / 1e3 /
                        double(std::max<size_t>(1, alone.us.size())),
                    alone.us.size(), quiet.cpuNs / 1e7 / quiet.seconds);
    }
    std::printf("\n%s\n", modbusPass && httpPass && cpuPass ? "PASS" : "FAIL");
    return modbusPass && httpPass && cpuPass ? 0 : 2;
}
