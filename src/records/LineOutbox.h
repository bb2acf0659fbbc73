#pragma once

#include <QDateTime>

#include <functional>
#include <mutex>

// How many records wait in the station's outbox (table pending) for the line database, and since
// when: counted once when the file opens, then kept as the writer queues records and the sender
// takes them out, so nobody counts the outbox again while it grows during an outage. Shared by
// the Recorder's writer thread and the LineSender's thread; every function is thread-safe.
class LineOutbox {
public:
    // The file's own count, once, when it opens.
    void reset(qint64 waiting, const QDateTime& since);
    // Records queued (net: a record queued again while it waits counts once) by a commit.
    void added(qint64 records, const QDateTime& at);
    // Records the server committed and the file let go; oldestLeft is the queue time of the
    // first record still waiting (invalid when none).
    void removed(qint64 records, const QDateTime& oldestLeft);

    bool counted() const;
    qint64 waiting() const;
    QDateTime since() const;

    // Called after every change, outside the count's lock: wakes a sender that sleeps.
    void setListener(std::function<void()> listener);

private:
    void notify();

    mutable std::mutex m_mutex;
    bool m_bCounted = false;
    qint64 m_nWaiting = 0;
    QDateTime m_since;
    std::mutex m_listenerMutex;
    std::function<void()> m_listener;
};
