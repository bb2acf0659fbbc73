#include "core/StationLock.h"

#include "core/OperatorMessages.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// "user\nISO time\npid\n", small enough to read and write in one call.
QByteArray describe(const QString& user, const QDateTime& since)
{
    return user.toUtf8() + '\n' + since.toString(Qt::ISODate).toUtf8() + '\n' + QByteArray::number(qint64(::getpid())) +
           '\n';
}

QByteArray readFd(int fd)
{
    QByteArray bytes(4096, '\0');
    const ssize_t got = ::pread(fd, bytes.data(), size_t(bytes.size()), 0);
    bytes.resize(got > 0 ? int(got) : 0);
    return bytes;
}

} // namespace

StationLock::~StationLock()
{
    release();
}

StationLock::Result StationLock::acquire(const QString& folder)
{
    release();
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(fileName()));
    // Close-on-exec: 7-Zip and anything else the program starts must not inherit the lock.
    int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0664);
    if (fd < 0)
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Result::Unavailable;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        const QList<QByteArray> lines = readFd(fd).split('\n');
        ::close(fd);
        if (error != EWOULDBLOCK)
            return Result::Unavailable;
        m_holder = lines.value(0).isEmpty() ? QStringLiteral("another user") : QString::fromUtf8(lines.value(0));
        m_since = QDateTime::fromString(QString::fromUtf8(lines.value(1)), Qt::ISODate);
        return Result::Busy;
    }
    m_fd = fd;
    m_holder = currentUser();
    m_since = QDateTime::currentDateTime();
    const QByteArray text = describe(m_holder, m_since);
    // A lock file another operator made and this one may not write still locks; only the
    // "who and since when" is then stale.
    if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, text.constData(), size_t(text.size()), 0) == text.size())
        ::fsync(fd);
    return Result::Acquired;
}

void StationLock::release()
{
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

QString StationLock::currentUser()
{
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_name != nullptr)
        return QString::fromLocal8Bit(entry->pw_name);
    return QStringLiteral("uid %1").arg(::getuid());
}
