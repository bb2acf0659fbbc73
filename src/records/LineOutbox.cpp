/*
 * Keeps the number of waiting records and the time of the oldest in step under one mutex, and
 * tells a listener about changes. The count's lock is released before notify(), so the listener
 * may read the count without a deadlock.
 */
#include "records/LineOutbox.h"

#include <algorithm>

void LineOutbox::reset(qint64 waiting, const QDateTime& since)
{
    {
        std::lock_guard lock(m_mutex);
        m_bCounted = true;
        m_nWaiting = std::max<qint64>(0, waiting);
        m_since = m_nWaiting > 0 ? since : QDateTime();
    }
    notify();
}

void LineOutbox::added(qint64 records, const QDateTime& at)
{
    if (records == 0)
        return;
    {
        std::lock_guard lock(m_mutex);
        // Only an empty queue takes the new time: 3 records at 10:00 and 2 at 10:05 give 5 waiting
        // since 10:00.
        if (m_nWaiting == 0)
            m_since = at;
        m_nWaiting = std::max<qint64>(0, m_nWaiting + records);
        if (m_nWaiting == 0)
            m_since = QDateTime();
    }
    notify();
}

void LineOutbox::removed(qint64 records, const QDateTime& oldestLeft)
{
    {
        std::lock_guard lock(m_mutex);
        m_nWaiting = std::max<qint64>(0, m_nWaiting - records);
        m_since = m_nWaiting > 0 ? oldestLeft : QDateTime();
    }
    notify();
}

bool LineOutbox::counted() const
{
    std::lock_guard lock(m_mutex);
    return m_bCounted;
}

qint64 LineOutbox::waiting() const
{
    std::lock_guard lock(m_mutex);
    return m_nWaiting;
}

QDateTime LineOutbox::since() const
{
    std::lock_guard lock(m_mutex);
    return m_since;
}

void LineOutbox::setListener(std::function<void()> listener)
{
    // Waits for a running listener to finish, so a listener must not call setListener() itself.
    std::lock_guard lock(m_listenerMutex);
    m_listener = std::move(listener);
}

void LineOutbox::notify()
{
    // Called under its own lock, so a listener taken away is never called after: its owner may
    // be gone the moment setListener() returns.
    std::lock_guard lock(m_listenerMutex);
    if (m_listener)
        m_listener();
}
