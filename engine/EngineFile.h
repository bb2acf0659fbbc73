#pragma once

// File access shared by both engine libraries: plain POSIX calls, each opening and closing the
// file, so a thousand virtual devices never hold a thousand descriptors.

#include <cstddef>
#include <cstdint>
#include <string>

namespace engine {

// The size of a regular file; false for a missing, unreadable or non-regular file.
bool regularFileSize(const std::string& path, uint64_t& size);

// Reads exactly size bytes at offset; false when the file cannot be opened or is shorter.
bool readAt(const std::string& path, uint64_t offset, void* buffer, std::size_t size);

// Continues crc over the bytes [offset, offset + size) of a file (start with crc = 0); false
// when they cannot all be read.
bool crcOfRange(const std::string& path, uint64_t offset, uint64_t size, uint32_t& crc);

// The CRC of the first size bytes of a file, its parts read on every core at once: a large
// image is checked in the time it takes the disk to hand it over. False when they cannot all
// be read.
bool crcOfFile(const std::string& path, uint64_t size, uint32_t& crc);

// The CRC of a followed by b, from the CRC of each and the length of b.
uint32_t crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB);

} // namespace engine
