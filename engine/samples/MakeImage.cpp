// Build-time helper: writes an image file of the given size filled with reproducible
// pseudo-random bytes, so sample packages need no binaries in the repository.
// Usage: MakeImage <output> <bytes> <seed>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <output> <bytes> <seed>\n", argv[0]);
        return 2;
    }
    const unsigned long long size = std::strtoull(argv[2], nullptr, 10);
    uint64_t state = std::strtoull(argv[3], nullptr, 10) * 0x9E3779B97F4A7C15ULL + 1;
    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<unsigned char> buffer(4096);
    unsigned long long left = size;
    while (left > 0) {
        for (auto& byte : buffer) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            byte = static_cast<unsigned char>(state >> 24);
        }
        const std::size_t chunk = left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
        if (std::fwrite(buffer.data(), 1, chunk, file) != chunk) {
            std::perror(argv[1]);
            std::fclose(file);
            return 1;
        }
        left -= chunk;
    }
    return std::fclose(file) == 0 ? 0 : 1;
}
