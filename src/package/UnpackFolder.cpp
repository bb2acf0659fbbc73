#include "package/UnpackFolder.h"

#include "core/FolderListing.h"
#include "package/FolderRemoval.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRandomCharacters = 6;

// A lock on the folder itself: held through this descriptor, released by the kernel when the
// program ends however it ends. The descriptor is closed on exec, so 7-Zip never holds it.
int lockFolder(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool isPrivateName(const std::string& name)
{
    const std::string prefix = QFile::encodeName(UnpackFolder::namePrefix()).toStdString();
    return name.size() == prefix.size() + kRandomCharacters && name.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

UnpackFolder::UnpackFolder(QString applicationFolder) : m_applicationFolder(std::move(applicationFolder)) {}

UnpackFolder::~UnpackFolder()
{
    remove();
}

int UnpackFolder::create()
{
    release();
    // Another Start's clean-up may take a folder in the moment between making and locking it:
    // then the folder is gone and a new one is made.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QByteArray pattern = QFile::encodeName(m_applicationFolder + QLatin1Char('/') + namePrefix()) +
                             QByteArray(kRandomCharacters, 'X');
        if (::mkdtemp(pattern.data()) == nullptr)
            return errno;
        const std::string made = pattern.toStdString();
        const int fd = lockFolder(made);
        struct stat locked {};
        struct stat there {};
        if (fd >= 0 && ::fstat(fd, &locked) == 0 && ::lstat(made.c_str(), &there) == 0 &&
            locked.st_dev == there.st_dev && locked.st_ino == there.st_ino) {
            m_lockFd = fd;
            m_path = QFile::decodeName(pattern);
            return 0;
        }
        if (fd >= 0)
            ::close(fd);
    }
    return EEXIST;
}

int UnpackFolder::moveTo(const QString& target)
{
    if (m_path.isEmpty())
        return ENOENT;
    const QByteArray from = QFile::encodeName(m_path);
    const QByteArray to = QFile::encodeName(target);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0)
        return errno;
    // The folder is the run's now: nothing of ours to remove or hold any more.
    m_path.clear();
    release();
    return 0;
}

void UnpackFolder::remove()
{
    if (!m_path.isEmpty())
        removeFolderTree(m_path);
    m_path.clear();
    release();
}

void UnpackFolder::release()
{
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    m_lockFd = -1;
}

void UnpackFolder::removeStale(const QString& applicationFolder)
{
    const std::string folder = QFile::encodeName(applicationFolder).toStdString();
    std::vector<std::string> names = FolderListing(folder).names();
    for (const std::string& name : names) {
        if (!isPrivateName(name))
            continue;
        const std::string path = folder + '/' + name;
        const int fd = lockFolder(path);
        if (fd < 0)
            continue;
        removeFolderTree(QFile::decodeName(path.c_str()));
        ::close(fd);
    }
}
