#include "package/PackageFingerprint.h"

#include <QCryptographicHash>
#include <QEventLoop>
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

} // namespace

PackageFingerprint::Result PackageFingerprint::hashAndCopy(const QString& path, const QString& copyPath,
                                                           const std::atomic<bool>* cancelled)
{
    Result result;
    // A run begun without a package has no path.
    if (path.isEmpty())
        return result;
    // Not blocking on open: a FIFO would wait there for a writer. What is not a plain file is
    // refused before a byte is read (a device such as /dev/zero would never end).
    int fd;
    do {
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        result.status = errno == ENXIO ? Status::NotRegular : Status::CannotRead;
        return result;
    }
    Descriptor source(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        result.status = Status::CannotRead;
        return result;
    }
    if (!S_ISREG(status.st_mode)) {
        result.status = Status::NotRegular;
        return result;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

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
    auto failCopy = [&](Status why) {
        copy.reset();
        ::unlink(QFile::encodeName(copyPath).constData());
        result.status = why;
        return result;
    };

    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray slice(kSlice, Qt::Uninitialized);
    for (;;) {
        if (cancelled != nullptr && cancelled->load())
            return copy ? failCopy(Status::Cancelled) : Result{Status::Cancelled, {}, {}};
        const ssize_t read = ::read(fd, slice.data(), size_t(slice.size()));
        if (read < 0) {
            if (errno == EINTR)
                continue;
            return copy ? failCopy(Status::CannotRead) : Result{Status::CannotRead, {}, {}};
        }
        if (read == 0)
            break;
        hash.addData(QByteArrayView(slice.constData(), read));
        int error = 0;
        if (copy && !writeAll(copy->get(), slice.constData(), read, error))
            return failCopy(writeError(error));
    }
    if (copy) {
        // The bytes must really be on the disk before 7-Zip or the engine is handed the copy: a
        // full disk may only show at the sync or the close.
        if (::fsync(copy->get()) != 0 || copy->close() != 0)
            return failCopy(writeError(errno));
        result.copyPath = copyPath;
    }
    result.status = Status::Ok;
    result.sha256 = QString::fromLatin1(hash.result().toHex());
    return result;
}

QString PackageFingerprint::sha256Hex(const QString& path, const std::atomic<bool>* cancelled)
{
    return hashAndCopy(path, QString(), cancelled).sha256;
}

PackageFingerprint::Result PackageFingerprint::take(const QString& path, const QString& copyFolder)
{
    const QString copyPath = path.isEmpty() ? QString() : copyFolder + QLatin1Char('/') + QFileInfo(path).fileName();
    Result result;
    std::unique_ptr<QThread> thread(
        QThread::create([this, path, copyPath, &result] { result = hashAndCopy(path, copyPath, &m_cancelled); }));
    thread->setObjectName(QStringLiteral("package-fingerprint"));
    QEventLoop loop;
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    // The thread may be done before the loop runs; finished() is then already queued.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    thread->wait();
    if (m_cancelled)
        result = Result{Status::Cancelled, {}, {}};
    return result;
}
