#pragma once

// The boundary between the program and the two engine libraries. Both sides include this
// header; the maker's libraries honour the same names and signatures, so nothing here may
// change without them.

#include "engine/DeviceStatusRecord.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {
// Runs on an engine thread.
typedef int (*EngineCallbackFn)(void* context, int32_t value, const DeviceStatusRecord* report);

typedef void* (*MallocInstanceParamsFn)(void);
typedef void (*FreeInstanceParamsFn)(void* block);
typedef int (*ReadBLFFn)(void* block, const char16_t* blfPath);
typedef int (*DownloadWithPackageFn)(const char16_t* packagePath, void* block);
typedef int (*SetEraseFlashStatusFn)(void* block, int32_t flag);
typedef int (*InitializeBLFn)(void* block);
typedef int (*TerminateBLFn)(void);
}

namespace EngineContract {

inline constexpr char kMallocInstanceParams[] = "MallocInstanceParams";
inline constexpr char kFreeInstanceParams[] = "FreeInstanceParams";
inline constexpr char kReadBLF[] = "ReadBLF";
inline constexpr char kDownloadWithPackage[] = "DownloadWithPackage";
inline constexpr char kSetEraseFlashStatus[] = "SetEraseFlashStatus";
inline constexpr char kInitializeBL[] = "InitializeBL";
inline constexpr char kTerminateBL[] = "TerminateBL";

inline constexpr char kParamsLibraryFile[] = "libTallowgate.so";
inline constexpr char kEngineLibraryFile[] = "libFerrowind.so";

// The two slots the program writes into the instance-parameter block before every Start.
inline constexpr std::size_t kCallbackOffset = 32;
inline constexpr std::size_t kContextOffset = 32 + sizeof(void*);
inline constexpr std::size_t kMinimumBlockSize = 64;
static_assert(kContextOffset + sizeof(void*) <= kMinimumBlockSize);

// Results whose low byte carries the answer (ReadBLF, DownloadWithPackage, SetEraseFlashStatus).
constexpr bool lowByteOk(int result)
{
    return (result & 0xFF) != 0;
}

inline void writeCallbackSlots(void* block, EngineCallbackFn callback, void* context)
{
    std::memcpy(static_cast<char*>(block) + kCallbackOffset, &callback, sizeof callback);
    std::memcpy(static_cast<char*>(block) + kContextOffset, &context, sizeof context);
}

inline EngineCallbackFn readCallback(const void* block)
{
    EngineCallbackFn callback = nullptr;
    std::memcpy(&callback, static_cast<const char*>(block) + kCallbackOffset, sizeof callback);
    return callback;
}

inline void* readContext(const void* block)
{
    void* context = nullptr;
    std::memcpy(&context, static_cast<const char*>(block) + kContextOffset, sizeof context);
    return context;
}

} // namespace EngineContract
