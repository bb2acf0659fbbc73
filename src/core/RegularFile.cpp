#include "core/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

RegularFile::Opened openChecked(QFile& file, const QString& path, int flags, QIODevice::OpenMode mode)
{
    const QByteArray native = QFile::encodeName(path);
    int fd;
    do {
        fd = ::open(native.constData(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A FIFO opened for writing without a reader answers ENXIO instead of waiting for one.
        if (errno == ENOENT)
            return RegularFile::Opened::Missing;
        if (errno == ENXIO || errno == EISDIR)
            return RegularFile::Opened::NotRegular;
        return RegularFile::Opened::Failed;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return RegularFile::Opened::NotRegular;
    }
    // Reads and writes of a plain file never wait anyway; the flag goes so that QFile sees the
    // descriptor as it would have opened it.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return RegularFile::Opened::Failed;
    }
    return RegularFile::Opened::Ok;
}

} // namespace

RegularFile::Opened RegularFile::openForReading(QFile& file, const QString& path)
{
    return openChecked(file, path, O_RDONLY, QIODevice::ReadOnly);
}

RegularFile::Opened RegularFile::openForAppending(QFile& file, const QString& path, QIODevice::OpenMode extraMode)
{
    return openChecked(file, path, O_WRONLY | O_APPEND | O_CREAT, QIODevice::WriteOnly | QIODevice::Append | extraMode);
}

RegularFile::Opened RegularFile::kindOf(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return errno == ENOENT ? Opened::Missing : Opened::Failed;
    return S_ISREG(status.st_mode) ? Opened::Ok : Opened::NotRegular;
}
