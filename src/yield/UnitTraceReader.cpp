#include "yield/UnitTraceReader.h"

#include "records/LineConnection.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <pthread.h>

namespace {

// The longest the reader's owner waits for a look-up when it goes.
constexpr int kLongestStopMs = 2000;

} // namespace

// What the GUI thread and a look-up share; the look-up keeps it alive as long as it runs.
struct UnitTraceReader::Shared {
    std::mutex mutex;
    std::condition_variable finished;
    bool running = false;
    // Null once the reader is gone: answers are then dropped.
    UnitTraceReader* owner = nullptr;
    std::optional<UnitTrace::Lookup> answer;
    LineGuard guard;
};

UnitTraceReader::UnitTraceReader(YieldSourceOptions source, QObject* parent)
    : QObject(parent), m_source(std::move(source)), m_shared(std::make_shared<Shared>())
{
    m_shared->owner = this;
}

UnitTraceReader::~UnitTraceReader()
{
    std::unique_lock lock(m_shared->mutex);
    m_shared->owner = nullptr;
    // What waits on the server returns at once; only a connect under way keeps the look-up.
    m_shared->guard.cutForGood();
    m_shared->finished.wait_for(lock, std::chrono::milliseconds(kLongestStopMs), [this] { return !m_shared->running; });
}

void UnitTraceReader::request(const QString& identity)
{
    m_strNext = identity;
    m_bWaiting = true;
    if (!m_bBusy)
        startNext();
}

void UnitTraceReader::startNext()
{
    if (!m_bWaiting)
        return;
    m_bWaiting = false;
    m_bBusy = true;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->running = true;
    }
    // Runs on a thread of its own: the connection is made and freed there.
    std::thread([shared = m_shared, source = m_source, identity = m_strNext] {
        pthread_setname_np(pthread_self(), "unit-trace");
        UnitTrace::Lookup lookup = UnitTrace::lookup(source, identity, &shared->guard);
        std::lock_guard lock(shared->mutex);
        shared->running = false;
        shared->finished.notify_all();
        // A reader gone by then takes its queued call with it; one going now waits for this.
        if (shared->owner == nullptr)
            return;
        shared->answer = std::move(lookup);
        QMetaObject::invokeMethod(shared->owner, &UnitTraceReader::deliver, Qt::QueuedConnection);
    }).detach();
}

void UnitTraceReader::deliver()
{
    std::optional<UnitTrace::Lookup> answer;
    {
        std::lock_guard lock(m_shared->mutex);
        answer.swap(m_shared->answer);
    }
    if (!answer)
        return;
    m_bBusy = false;
    // A newer request makes this answer stale: only the newest is shown.
    if (!m_bWaiting)
        emit found(*answer);
    startNext();
}
