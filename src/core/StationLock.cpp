/*
 * Takes, checks and gives up an exclusive flock on a file in the station folder, and words the
 * messages for a station that is taken or unusable. acquire opens the file, checks its type and
 * owner, locks it, then confirms that the path still names the locked inode. Only after that does
 * it record the descriptor, device and inode that stillHeld and release depend on. A Busy result
 * fills holder and since from the file's text, an Unavailable one fills the failure text.
 */
#include "core/StationLock.h"

#include "core/OperatorMessages.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// "user\nISO time\npid\n", small enough to read and write in one call.
QByteArray describe(const QString& user, const QDateTime& since)
{
    return user.toUtf8() + '\n' + since.toString(Qt::ISODate).toUtf8() + '\n' + QByteArray::number(qint64(::getpid())) +
           '\n';
}

// Reads at offset 0 whatever the descriptor's position; a failed or empty read gives an empty
// array, which the caller sees as missing lines.
QByteArray readFd(int fd)
{
    QByteArray bytes(4096, '\0');
    const ssize_t got = ::pread(fd, bytes.data(), size_t(bytes.size()), 0);
    bytes.resize(got > 0 ? int(got) : 0);
    return bytes;
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString groupName(gid_t gid)
{
    if (const group* entry = ::getgrgid(gid); entry != nullptr && entry->gr_name != nullptr)
        return QString::fromLocal8Bit(entry->gr_name);
    return QStringLiteral("group %1").arg(gid);
}

} // namespace

StationLock::~StationLock()
{
    release();
}

StationLock::Result StationLock::unavailable(const QString& reason)
{
    m_failure = reason;
    return Result::Unavailable;
}

StationLock::Result StationLock::acquire(const QString& folder)
{
    // A lock held from an earlier call goes first, so a failed attempt leaves this object holding
    // nothing.
    release();
    m_failure.clear();
    m_path = QDir(folder).filePath(fileName());
    const QByteArray path = QFile::encodeName(m_path);
    struct stat station {};
    // The folder's own user and group are the measure for the lock file's ownership below.
    if (::stat(QFile::encodeName(folder).constData(), &station) != 0)
        return unavailable(systemReason(errno));
    // Never through a link (a dangling one or a loop included), never blocking on a FIFO, and
    // close-on-exec: 7-Zip and anything else the program starts must not inherit the lock.
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(path.constData(), O_RDWR | O_CREAT | kFlags, 0664);
    // flock needs no write access, so a file this user may only read can still be locked. Without
    // O_CREAT the second open succeeds only if the file exists.
    if (fd < 0 && (errno == EACCES || errno == EROFS))
        fd = ::open(path.constData(), O_RDONLY | kFlags);
    if (fd < 0) {
        return unavailable(errno == ELOOP
                               ? QStringLiteral("%1 is a symbolic link").arg(QDir::toNativeSeparators(m_path))
                               : QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(m_path), systemReason(errno)));
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return unavailable(QStringLiteral("%1 is not a regular file").arg(QDir::toNativeSeparators(m_path)));
    }
    // Refused only when all three tests fail: a file of another user still passes if its group is
    // the folder's group.
    if (opened.st_uid != station.st_uid && opened.st_uid != ::geteuid() && opened.st_gid != station.st_gid) {
        ::close(fd);
        return unavailable(QStringLiteral("%1 belongs to neither the station's user nor its group")
                               .arg(QDir::toNativeSeparators(m_path)));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Kept at once, because the read and the close that follow may overwrite errno.
        const int error = errno;
        const QList<QByteArray> lines = readFd(fd).split('\n');
        ::close(fd);
        // EWOULDBLOCK alone means that someone else holds the lock; other errors say nothing about
        // a holder.
        if (error != EWOULDBLOCK)
            return unavailable(systemReason(error));
        m_holder = lines.value(0).isEmpty() ? QStringLiteral("another user") : QString::fromUtf8(lines.value(0));
        // A missing or malformed time gives an invalid QDateTime, which alreadyRunningMessage
        // shows as "an unknown time".
        m_since = QDateTime::fromString(QString::fromUtf8(lines.value(1)), Qt::ISODate);
        return Result::Busy;
    }
    // Removed or replaced between the open and the lock: what this copy locked guards nothing.
    struct stat there {};
    // flock belongs to the inode, not the name. If the path now leads to another inode, a second
    // copy could lock that one and both would run.
    if (::lstat(path.constData(), &there) != 0 || there.st_dev != opened.st_dev || there.st_ino != opened.st_ino) {
        ::close(fd);
        return unavailable(QStringLiteral("%1 was replaced while it was taken").arg(QDir::toNativeSeparators(m_path)));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    m_fd = fd;
    m_device = opened.st_dev;
    m_inode = opened.st_ino;
    m_holder = currentUser();
    m_since = QDateTime::currentDateTime();
    const QByteArray text = describe(m_holder, m_since);
    // Written only now that it is held. A lock file another operator made and this one may not
    // write still locks; only the "who and since when" is then stale.
    if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, text.constData(), size_t(text.size()), 0) == text.size())
        ::fsync(fd);
    return Result::Acquired;
}

bool StationLock::stillHeld() const
{
    if (m_fd < 0)
        return false;
    struct stat there {};
    return ::lstat(QFile::encodeName(m_path).constData(), &there) == 0 && there.st_dev == m_device &&
           there.st_ino == m_inode;
}

void StationLock::release()
{
    // Closing the descriptor drops the flock. The file itself stays: removing it would let one
    // copy lock a new inode while another still holds the old one.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

QString StationLock::alreadyRunningMessage(const QString& holder, const QDateTime& since)
{
    const QString when =
        since.isValid() ? since.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QStringLiteral("an unknown time");
    return OperatorMessages::text(MessageId::StationInUse, {holder, when});
}

QString StationLock::unavailableMessage() const
{
    return OperatorMessages::text(MessageId::StationLockUnavailable, {m_failure});
}

QString StationLock::folderProblem(const QString& folder)
{
    const QByteArray native = QFile::encodeName(folder);
    // Creating a file in a folder takes both write and search permission, hence the two flags
    // together.
    if (::access(native.constData(), W_OK | X_OK) == 0)
        return QString();
    struct stat status {};
    // If the folder cannot be examined, the message still goes out, with "?" for the group.
    const QString group = ::stat(native.constData(), &status) == 0 ? groupName(status.st_gid) : QStringLiteral("?");
    return OperatorMessages::text(MessageId::StationFolderNotWritable,
                                  {QDir::toNativeSeparators(folder), currentUser(), group});
}

QString StationLock::currentUser()
{
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_name != nullptr)
        return QString::fromLocal8Bit(entry->pw_name);
    return QStringLiteral("uid %1").arg(::getuid());
}
