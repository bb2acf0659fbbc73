#pragma once

// The instance-parameter block as both of our engine libraries see it. Tallowgate allocates it
// and fills our part; Ferrowind reads it at InitializeBL. Bytes 32 to 47 belong to the program
// (callback and context); everything else is ours. Plain C types only, so the layout does not
// depend on anything but the compiler's basic types.

#include "engine/EngineContract.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace engine {

inline constexpr std::size_t kBlockSize = 64;
inline constexpr uint32_t kBlockMagic = 0x4B4C4254;   // "TBLK"
inline constexpr uint32_t kPackageMagic = 0x4B475054; // "TPGK"

inline constexpr std::size_t kMagicOffset = 0;
inline constexpr std::size_t kEraseFlagOffset = 4;
inline constexpr std::size_t kPackageOffset = 8;
static_assert(kPackageOffset + sizeof(void*) <= EngineContract::kCallbackOffset);
static_assert(kBlockSize >= EngineContract::kMinimumBlockSize);

enum class PackageKind : uint32_t {
    Blf = 1,
    Fbf = 2,
};

inline constexpr std::size_t kImageNameBytes = 260;

// One image a device downloads: a byte range of a file, with the CRC-32 those bytes had when
// the package was read.
struct EngineImage {
    char* path; // UTF-8, owned by the package
    char name[kImageNameBytes];
    uint64_t offset;
    uint64_t size;
    uint32_t crc;
};

struct EnginePackage {
    uint32_t magic;
    PackageKind kind;
    uint32_t imageCount;
    EngineImage* images; // owned; only enabled images, in download order
};

inline uint32_t blockMagic(const void* block)
{
    uint32_t magic = 0;
    std::memcpy(&magic, static_cast<const char*>(block) + kMagicOffset, sizeof magic);
    return magic;
}

inline bool isOurBlock(const void* block)
{
    return block != nullptr && blockMagic(block) == kBlockMagic;
}

inline EnginePackage* blockPackage(const void* block)
{
    EnginePackage* package = nullptr;
    std::memcpy(&package, static_cast<const char*>(block) + kPackageOffset, sizeof package);
    return package;
}

inline void setBlockPackage(void* block, EnginePackage* package)
{
    std::memcpy(static_cast<char*>(block) + kPackageOffset, &package, sizeof package);
}

inline int32_t blockEraseFlag(const void* block)
{
    int32_t flag = 0;
    std::memcpy(&flag, static_cast<const char*>(block) + kEraseFlagOffset, sizeof flag);
    return flag;
}

inline void setBlockEraseFlag(void* block, int32_t flag)
{
    std::memcpy(static_cast<char*>(block) + kEraseFlagOffset, &flag, sizeof flag);
}

} // namespace engine
