/*
 * Reads sizes, byte ranges and CRC-32 values from files given by path. Each operation opens its
 * own descriptor and closes it on return, so calls share no file position and keep no state
 * between them. The whole-file check splits a large file into parts, runs the range check on them
 * in parallel and joins the values in file order with the combine step.
 */
#include "EngineFile.h"

#include "EngineText.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace engine {

namespace {

// Owns one descriptor for its scope; copying is deleted because two owners would close the same
// number twice. A failed open leaves -1, which callers test through get().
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

// Loops because pread may return fewer bytes than asked. An interrupted call is repeated; end of
// file (0) or another error fails, and the buffer may then be partly filled.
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
    // Works on a copy, so crc changes only when the whole range was read.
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

namespace {

// The CRC as a linear map over GF(2): a 32x32 matrix, one column per bit.
uint32_t matrixTimes(const uint32_t* matrix, uint32_t vector)
{
    uint32_t sum = 0;
    for (; vector != 0; vector >>= 1, ++matrix) {
        if ((vector & 1) != 0)
            sum ^= *matrix;
    }
    return sum;
}

// Applying the matrix to its own columns gives the operator for twice as many zero bits.
void matrixSquare(uint32_t* square, const uint32_t* matrix)
{
    for (int n = 0; n < 32; ++n)
        square[n] = matrixTimes(matrix, matrix[n]);
}

} // namespace

// Moves crcA past lengthB zero bytes, then XORs in crcB. For a length of 5 (binary 101) the
// one-byte and four-byte operators are applied and the two-byte one is skipped.
uint32_t crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB)
{
    if (lengthB == 0)
        return crcA;
    // The operator for one zero bit, then squared to two and four bits; each further square
    // doubles it, applied for every bit set in the length in bytes.
    uint32_t even[32];
    uint32_t odd[32];
    // One zero bit moves bit n to n - 1, and a set bit 0 that falls out brings in the polynomial.
    odd[0] = 0xEDB88320U;
    uint32_t row = 1;
    for (int n = 1; n < 32; ++n, row <<= 1)
        odd[n] = row;
    matrixSquare(even, odd);
    matrixSquare(odd, even);
    for (;;) {
        matrixSquare(even, odd);
        if ((lengthB & 1) != 0)
            crcA = matrixTimes(even, crcA);
        lengthB >>= 1;
        if (lengthB == 0)
            break;
        matrixSquare(odd, even);
        if ((lengthB & 1) != 0)
            crcA = matrixTimes(odd, crcA);
        lengthB >>= 1;
        if (lengthB == 0)
            break;
    }
    return crcA ^ crcB;
}

bool crcOfFile(const std::string& path, uint64_t size, uint32_t& crc)
{
    // Parts below this size are not worth a thread.
    constexpr uint64_t kSmallestPart = 16 * 1024 * 1024;
    const uint64_t cores = std::max(1U, std::thread::hardware_concurrency());
    // 100 MiB on 8 cores gives min(8, 6) = 6 parts; below 32 MiB there is one part and no extra
    // thread.
    const uint64_t parts = std::max<uint64_t>(1, std::min(cores, size / kSmallestPart));
    if (parts == 1) {
        crc = 0;
        return crcOfRange(path, 0, size, crc);
    }
    const uint64_t partSize = size / parts;
    std::vector<uint32_t> crcs(parts, 0);
    // Chars, because a bool vector packs its elements into shared bytes that threads could not
    // write at the same time.
    std::vector<char> read(parts, 0);
    auto part = [&](uint64_t index) {
        const uint64_t offset = index * partSize;
        // The last part takes the remainder: 104857600 bytes in 6 parts are five of 17476266 and
        // one of 17476270.
        const uint64_t length = index + 1 == parts ? size - offset : partSize;
        read[index] = crcOfRange(path, offset, length, crcs[index]) ? 1 : 0;
    };
    std::vector<std::thread> threads;
    for (uint64_t index = 1; index < parts; ++index)
        threads.emplace_back(part, index);
    // The calling thread reads part 0 itself; the joins below must finish before the results are
    // looked at.
    part(0);
    for (std::thread& thread : threads)
        thread.join();
    uint32_t value = crcs[0];
    for (uint64_t index = 1; index < parts; ++index) {
        if (read[index] == 0 || read[0] == 0)
            return false;
        const uint64_t length = index + 1 == parts ? size - index * partSize : partSize;
        value = crc32Combine(value, crcs[index], length);
    }
    crc = value;
    return read[0] != 0;
}

} // namespace engine
