#include "EngineFile.h"

#include "EngineText.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace engine {

namespace {

class Descriptor {
public:
    explicit Descriptor(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

bool readFully(int fd, uint64_t offset, void* buffer, std::size_t size)
{
    auto* out = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t got = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        out += got;
        offset += static_cast<uint64_t>(got);
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace

bool regularFileSize(const std::string& path, uint64_t& size)
{
    Descriptor file(path);
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    size = static_cast<uint64_t>(info.st_size);
    return true;
}

bool readAt(const std::string& path, uint64_t offset, void* buffer, std::size_t size)
{
    Descriptor file(path);
    return file.get() >= 0 && readFully(file.get(), offset, buffer, size);
}

bool crcOfRange(const std::string& path, uint64_t offset, uint64_t size, uint32_t& crc)
{
    Descriptor file(path);
    if (file.get() < 0)
        return false;
    std::vector<char> buffer(64 * 1024);
    uint32_t value = crc;
    while (size > 0) {
        const std::size_t chunk = size < buffer.size() ? static_cast<std::size_t>(size) : buffer.size();
        if (!readFully(file.get(), offset, buffer.data(), chunk))
            return false;
        value = crc32Update(value, buffer.data(), chunk);
        offset += chunk;
        size -= chunk;
    }
    crc = value;
    return true;
}

} // namespace engine
