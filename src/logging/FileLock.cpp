/*
 * Takes an exclusive flock on an open QFile without waiting, retrying only when a signal
 * interrupts the call.
 */
#include "logging/FileLock.h"

#include <QFile>

#include <cerrno>
#include <sys/file.h>

bool FileLock::tryLockExclusive(QFile& file)
{
    const int fd = file.handle();
    if (fd < 0)
        return false;
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}
