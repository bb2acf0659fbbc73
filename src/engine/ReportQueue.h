#pragma once

#include "engine/DeviceStatusRecord.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

// The reports on their way from the engine's threads to the device list. A storm of reports must
// neither fill memory nor bury the operator's input, so the queue is bounded:
// - a progress report (5, 11, 14) that finds the same device's previous progress report of the
//   same state still waiting takes its place, since nobody could have seen the older one;
// - every other report is kept, in order; once kSoftCap reports wait, every push waits
//   until the list has taken some, at most kWaitSlice at a time, and beyond kHardCap until there is
//   room, unless the queue is released (the engine is being stopped) or closed.
// Owned by the device list view; push runs on the engine's threads, everything else on the GUI
// thread.
class ReportQueue {
public:
    static constexpr std::size_t kSoftCap = 2048;
    static constexpr std::size_t kHardCap = 8192;
    static constexpr int kWaitSliceMs = 20;

    struct Entry {
        int32_t value = 0;
        uint64_t key = 0;
        uint64_t sequence = 0;
        DeviceStatusRecord record;
    };

    // wake is called, on the pushing thread, when the first report arrives in an empty queue: it
    // asks the GUI thread to take.
    explicit ReportQueue(std::function<void()> wake);
    ReportQueue(const ReportQueue&) = delete;
    ReportQueue& operator=(const ReportQueue&) = delete;

    // Runs on an engine thread. False when the queue is closed: the report is dropped.
    bool push(int32_t value, const DeviceStatusRecord& record);

    // Copies up to max waiting reports into out, oldest first, and frees their places. When that
    // empties the queue, the next push wakes the list again.
    std::size_t take(std::vector<Entry>& out, std::size_t max);
    std::size_t size() const;
    // Released, no push waits: the engine's threads must be able to finish while the GUI thread
    // is inside TerminateBL.
    void setReleased(bool released);
    // Closed, every push is refused at once.
    void setClosed(bool closed);
    // Off, no report replaces another: whoever reads every step's first percent (the headless
    // run's progress lines) gets it, and a storm is held by the caps alone.
    void setCoalescing(bool coalescing);

    // Progress reports that replaced an older one of the same device.
    uint64_t coalesced() const;
    // The most the queue ever held at once.
    std::size_t highWater() const;

    // The key a report is coalesced under: its stage and address.
    static uint64_t deviceKey(const DeviceStatusRecord& record);
    static bool isProgress(int32_t state);

private:
    std::size_t sizeLocked() const { return static_cast<std::size_t>(m_tail - m_head); }
    Entry& at(uint64_t sequence) { return m_ring[sequence & (m_ring.size() - 1)]; }
    void growLocked();

    std::function<void()> m_wake;
    mutable std::mutex m_mutex;
    std::condition_variable m_room;
    // A ring of a power-of-two size; sequences count every report ever queued.
    std::vector<Entry> m_ring;
    uint64_t m_head = 0;
    uint64_t m_tail = 0;
    // Device key to the sequence of its progress report still waiting, if that is its newest.
    std::unordered_map<uint64_t, uint64_t> m_pendingProgress;
    bool m_wakePending = false;
    bool m_released = false;
    bool m_closed = false;
    bool m_coalescing = true;
    uint64_t m_coalesced = 0;
    std::size_t m_highWater = 0;
};
