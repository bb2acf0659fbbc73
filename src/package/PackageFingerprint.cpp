#include "package/PackageFingerprint.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr qsizetype kSlice = 1 << 20;

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    // 0, or the errno of a failed close (a late write error of a network file system).
    int close()
    {
        const int fd = std::exchange(m_fd, -1);
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

private:
    int m_fd;
};

PackageFingerprint::Status writeError(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG ? PackageFingerprint::Status::NoSpace
                                                                : PackageFingerprint::Status::CannotWrite;
}

bool writeAll(int fd, const char* data, qsizetype size, int& error)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// Opens a package without blocking on a FIFO (it would wait there for a writer) and refuses what
// is no plain file before a byte is read (a device such as /dev/zero would never end). Returns
// the descriptor, or -1 with status set.
int openPlainFile(const QString& path, PackageFingerprint::Status& status, struct stat& info)
{
    int fd;
    do {
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        status = errno == ENXIO ? PackageFingerprint::Status::NotRegular : PackageFingerprint::Status::CannotRead;
        return -1;
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        status =
            S_ISREG(info.st_mode) ? PackageFingerprint::Status::CannotRead : PackageFingerprint::Status::NotRegular;
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    status = PackageFingerprint::Status::Ok;
    return fd;
}

qint64 nanoseconds(const struct timespec& time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// Reads fd from its current offset to the end through the hash, and into copyPath unless that
// is empty. done counts the bytes read.
PackageFingerprint::Result hashDescriptor(int fd, const QString& copyPath, const std::atomic<bool>* cancelled,
                                          std::atomic<qint64>* done)
{
    using Status = PackageFingerprint::Status;
    PackageFingerprint::Result result;
    std::unique_ptr<Descriptor> copy;
    if (!copyPath.isEmpty()) {
        const int out =
            ::open(QFile::encodeName(copyPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
        if (out < 0) {
            result.status = writeError(errno);
            return result;
        }
        copy = std::make_unique<Descriptor>(out);
    }
    auto fail = [&](Status why) {
        if (copy) {
            copy.reset();
            ::unlink(QFile::encodeName(copyPath).constData());
        }
        return PackageFingerprint::Result{why, {}, {}};
    };

    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray slice(kSlice, Qt::Uninitialized);
    for (;;) {
        if (cancelled != nullptr && cancelled->load())
            return fail(Status::Cancelled);
        const ssize_t read = ::read(fd, slice.data(), size_t(slice.size()));
        if (read < 0) {
            if (errno == EINTR)
                continue;
            return fail(Status::CannotRead);
        }
        if (read == 0)
            break;
        hash.addData(QByteArrayView(slice.constData(), read));
        int error = 0;
        if (copy && !writeAll(copy->get(), slice.constData(), read, error))
            return fail(writeError(error));
        if (done != nullptr)
            done->fetch_add(read, std::memory_order_relaxed);
    }
    if (copy) {
        // The bytes must really be on the disk before 7-Zip or the engine is handed the copy: a
        // full disk may only show at the sync or the close.
        if (::fsync(copy->get()) != 0 || copy->close() != 0)
            return fail(writeError(errno));
        result.copyPath = copyPath;
    }
    result.status = Status::Ok;
    result.sha256 = QString::fromLatin1(hash.result().toHex());
    return result;
}

} // namespace

PackageFingerprint::PackageFingerprint(QObject* parent) : QObject(parent) {}

PackageFingerprint::~PackageFingerprint()
{
    cancel();
    close();
}

void PackageFingerprint::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

PackageFingerprint::Status PackageFingerprint::open(const QString& path)
{
    cancel();
    close();
    m_path = path;
    m_done = 0;
    m_size = 0;
    // A run begun without a package has no path.
    if (path.isEmpty())
        return Status::CannotRead;
    Status status = Status::CannotRead;
    struct stat info {};
    m_fd = openPlainFile(path, status, info);
    if (m_fd < 0)
        return status;
    m_size = qint64(info.st_size);
    m_device = quint64(info.st_dev);
    m_inode = quint64(info.st_ino);
    m_modifiedNs = nanoseconds(info.st_mtim);
    return Status::Ok;
}

QString PackageFingerprint::openedPath() const
{
    if (m_fd < 0)
        return m_path;
    // The kernel's name for this very descriptor: a child process that opens it gets the file
    // this program opened, not whatever the path names by then.
    const QString own = QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(m_fd);
    struct stat info {};
    if (::stat(QFile::encodeName(own).constData(), &info) == 0 && quint64(info.st_dev) == m_device &&
        quint64(info.st_ino) == m_inode)
        return own;
    return m_path;
}

bool PackageFingerprint::unchangedSinceOpen() const
{
    struct stat now {};
    if (m_fd < 0 || ::fstat(m_fd, &now) != 0)
        return false;
    // Every write moves the modification time; the change time moves as well when a release is
    // published over the path, which leaves these bytes as they were.
    if (qint64(now.st_size) != m_size || nanoseconds(now.st_mtim) != m_modifiedNs)
        return false;
    // Read through its path (no name of the descriptor), the package must still be the file
    // that was hashed.
    if (openedPath() == m_path) {
        struct stat named {};
        return ::stat(QFile::encodeName(m_path).constData(), &named) == 0 && quint64(named.st_dev) == m_device &&
               quint64(named.st_ino) == m_inode;
    }
    return true;
}

void PackageFingerprint::start(const QString& copyFolder)
{
    cancel();
    m_cancelled = false;
    m_done = 0;
    const QString copyPath =
        copyFolder.isEmpty() ? QString() : copyFolder + QLatin1Char('/') + QFileInfo(m_path).fileName();
    auto result = std::make_shared<Result>();
    m_pResult = result;
    if (m_fd < 0 || ::lseek(m_fd, 0, SEEK_SET) != 0) {
        // Said in the loop's next turn, as a hash that ran would be.
        QMetaObject::invokeMethod(
            this, [this, result] { emit taken(*result); }, Qt::QueuedConnection);
        return;
    }
    const int fd = m_fd;
    m_pThread = QThread::create(
        [fd, copyPath, result, this] { *result = hashDescriptor(fd, copyPath, &m_cancelled, &m_done); });
    m_pThread->setObjectName(QStringLiteral("package-fingerprint"));
    connect(m_pThread, &QThread::finished, this, [this, result] {
        // A hash that was cancelled meanwhile has nothing to say.
        if (result != m_pResult || m_pThread == nullptr)
            return;
        QThread* thread = std::exchange(m_pThread, nullptr);
        thread->wait();
        thread->deleteLater();
        emit taken(*result);
    });
    m_pThread->start();
}

void PackageFingerprint::cancel()
{
    QThread* thread = std::exchange(m_pThread, nullptr);
    if (thread == nullptr)
        return;
    m_cancelled = true;
    // Within one slice: the hash looks at the flag before every read.
    thread->wait();
    thread->deleteLater();
    m_pResult.reset();
}

PackageFingerprint::Result PackageFingerprint::hashAndCopy(const QString& path, const QString& copyPath,
                                                           const std::atomic<bool>* cancelled)
{
    Result result;
    if (path.isEmpty())
        return result;
    struct stat info {};
    const int fd = openPlainFile(path, result.status, info);
    if (fd < 0)
        return result;
    Descriptor source(fd);
    return hashDescriptor(fd, copyPath, cancelled, nullptr);
}

QString PackageFingerprint::sha256Hex(const QString& path, const std::atomic<bool>* cancelled)
{
    return hashAndCopy(path, QString(), cancelled).sha256;
}
