#pragma once

#include <QDateTime>
#include <QString>

#include <sys/types.h>

// The station lock: one running copy of the program per application folder, whoever runs it.
// Taken before the program touches anything beside itself; held (an exclusive flock on
// "Tessellwright.lock") until the process ends, so a crashed copy never leaves it taken. The
// file says who holds it and since when, for the copy that finds it taken. Only a plain file of
// the station's user or group is taken, never through a link: anyone who may write the station
// folder could otherwise point the lock at the records and have it cut them short. Owned by the
// application object (or the run without a window).
class StationLock {
public:
    enum class Result {
        Acquired,
        // Another process holds it: holder() and since() tell who and when.
        Busy,
        // The lock file cannot be made, opened or trusted: failure() says why. The program
        // refuses to start rather than run beside another copy unguarded.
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
    // Why the lock is Unavailable.
    QString failure() const { return m_failure; }
    // The lock file at its path is still the one this lock holds (not removed or replaced).
    bool stillHeld() const;
    QString path() const { return m_path; }

    static QString fileName() { return QStringLiteral("Tessellwright.lock"); }
    // The box of the copy that finds the station taken.
    static QString alreadyRunningMessage(const QString& holder, const QDateTime& since);
    // "cannot take the station lock: <reason>"
    QString unavailableMessage() const;
    // Empty when this user may write the station's folder; else what to tell the operator: the
    // folder and the group to ask membership of.
    static QString folderProblem(const QString& folder);
    // The name of the user running this process.
    static QString currentUser();

private:
    Result unavailable(const QString& reason);

    int m_fd = -1;
    QString m_path;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    QString m_holder;
    QDateTime m_since;
    QString m_failure;
};
