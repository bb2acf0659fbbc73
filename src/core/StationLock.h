#pragma once

#include <QDateTime>
#include <QString>

// The station lock: one running copy of the program per application folder, whoever runs it.
// Taken before the program touches anything beside itself; held (an exclusive flock on
// "Tessellwright.lock") until the process ends, so a crashed copy never leaves it taken. The
// file says who holds it and since when, for the copy that finds it taken. Owned by the
// application object.
class StationLock {
public:
    enum class Result {
        Acquired,
        // Another process holds it: holder() and since() tell who and when.
        Busy,
        // The lock file cannot be made or opened (a folder nobody may write, for instance): the
        // program goes on without it, as it always did, and its log tells the rest.
        Unavailable,
    };

    StationLock() = default;
    ~StationLock();
    StationLock(const StationLock&) = delete;
    StationLock& operator=(const StationLock&) = delete;

    Result acquire(const QString& folder);
    void release();

    QString holder() const { return m_holder; }
    QDateTime since() const { return m_since; }

    static QString fileName() { return QStringLiteral("Tessellwright.lock"); }
    // The box of the copy that finds the station taken.
    static QString alreadyRunningMessage(const QString& holder, const QDateTime& since);
    // The name of the user running this process.
    static QString currentUser();

private:
    int m_fd = -1;
    QString m_holder;
    QDateTime m_since;
};
