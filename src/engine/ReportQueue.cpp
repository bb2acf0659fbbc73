#include "engine/ReportQueue.h"

#include <chrono>
#include <cstring>

namespace {

// Drained, the ring goes back to this size, so a storm leaves no memory behind.
constexpr std::size_t kRestingRing = 64;

bool sameDevice(const DeviceStatusRecord& a, const DeviceStatusRecord& b)
{
    if (a.stage != b.stage)
        return false;
    for (std::size_t i = 0; i < kDeviceAddressUnits; ++i) {
        if (a.usbAddress[i] != b.usbAddress[i])
            return false;
        if (a.usbAddress[i] == 0)
            return true;
    }
    return true;
}

} // namespace

ReportQueue::ReportQueue(std::function<void()> wake) : m_wake(std::move(wake)), m_ring(kRestingRing)
{
    m_pendingProgress.reserve(1024);
}

bool ReportQueue::isProgress(int32_t state)
{
    return state == StateDownloadingData || state == StateBurningFlash || state == StateErasingAllFlash;
}

uint64_t ReportQueue::deviceKey(const DeviceStatusRecord& record)
{
    // FNV-1a over the stage and the address up to its terminator.
    uint64_t hash = 14695981039346656037ULL ^ static_cast<uint32_t>(record.stage);
    hash *= 1099511628211ULL;
    for (std::size_t i = 0; i < kDeviceAddressUnits && record.usbAddress[i] != 0; ++i) {
        hash ^= record.usbAddress[i];
        hash *= 1099511628211ULL;
    }
    return hash;
}

// Runs on an engine thread: touches no QObject but through m_wake.
bool ReportQueue::push(int32_t value, const DeviceStatusRecord& record)
{
    const bool progress = isProgress(record.state);
    const uint64_t key = deviceKey(record);
    bool wake = false;
    {
        std::unique_lock lock(m_mutex);
        if (m_closed)
            return false;
        // Beyond the soft cap the engine waits in short slices, so a GUI thread that is busy
        // elsewhere (an engine call of its own) cannot hold it for long; beyond the hard cap it
        // waits for room. A report that would only replace a waiting one waits too: otherwise a
        // storm of them keeps every core busy and starves the GUI thread that should take them.
        while (!m_released && !m_closed && sizeLocked() >= kSoftCap) {
            const auto status = m_room.wait_for(lock, std::chrono::milliseconds(kWaitSliceMs));
            if (status == std::cv_status::timeout && sizeLocked() < kHardCap)
                break;
        }
        if (m_closed)
            return false;
        if (progress && m_coalescing) {
            const auto found = m_pendingProgress.find(key);
            if (found != m_pendingProgress.end() && found->second >= m_head) {
                Entry& waiting = at(found->second);
                // Only the same step's progress: a change of step (erasing to downloading, say)
                // is news of its own, which the headless run prints and a reader of the log expects.
                if (waiting.record.state == record.state && sameDevice(waiting.record, record)) {
                    waiting.value = value;
                    std::memcpy(&waiting.record, &record, sizeof record);
                    replaceLoneSurrogates(waiting.record);
                    ++m_coalesced;
                    return true;
                }
            }
        }
        if (sizeLocked() == m_ring.size())
            growLocked();
        const uint64_t sequence = m_tail++;
        Entry& entry = at(sequence);
        entry.value = value;
        entry.key = key;
        entry.sequence = sequence;
        std::memcpy(&entry.record, &record, sizeof record);
        replaceLoneSurrogates(entry.record);
        // A later progress report of this device may replace only a progress report that is still
        // its newest: it must not jump over anything else the device said.
        if (progress)
            m_pendingProgress[key] = sequence;
        else
            m_pendingProgress.erase(key);
        m_highWater = std::max(m_highWater, sizeLocked());
        if (!m_wakePending) {
            m_wakePending = true;
            wake = true;
        }
    }
    if (wake && m_wake)
        m_wake();
    return true;
}

void ReportQueue::growLocked()
{
    std::vector<Entry> larger(m_ring.size() * 2);
    for (uint64_t sequence = m_head; sequence != m_tail; ++sequence)
        larger[sequence & (larger.size() - 1)] = at(sequence);
    m_ring.swap(larger);
}

std::size_t ReportQueue::take(std::vector<Entry>& out, std::size_t max)
{
    out.clear();
    std::lock_guard lock(m_mutex);
    const std::size_t count = std::min(max, sizeLocked());
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Entry& entry = at(m_head);
        const auto found = m_pendingProgress.find(entry.key);
        if (found != m_pendingProgress.end() && found->second == m_head)
            m_pendingProgress.erase(found);
        out.push_back(entry);
        ++m_head;
    }
    if (sizeLocked() == 0) {
        m_wakePending = false;
        if (m_ring.size() > kRestingRing) {
            std::vector<Entry>(kRestingRing).swap(m_ring);
            m_head = m_tail = 0;
            m_pendingProgress.clear();
        }
    }
    if (count > 0)
        m_room.notify_all();
    return count;
}

std::size_t ReportQueue::size() const
{
    std::lock_guard lock(m_mutex);
    return sizeLocked();
}

void ReportQueue::setReleased(bool released)
{
    {
        std::lock_guard lock(m_mutex);
        m_released = released;
    }
    m_room.notify_all();
}

void ReportQueue::setCoalescing(bool coalescing)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_coalescing = coalescing;
}

void ReportQueue::setClosed(bool closed)
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = closed;
    }
    m_room.notify_all();
}

uint64_t ReportQueue::coalesced() const
{
    std::lock_guard lock(m_mutex);
    return m_coalesced;
}

std::size_t ReportQueue::highWater() const
{
    std::lock_guard lock(m_mutex);
    return m_highWater;
}
