// The instance-parameter library: allocates the block the program hands to every export.

#include "EngineExport.h"
#include "package/EngineContract.h"

#include <cstdlib>

ENGINE_EXPORT void* MallocInstanceParams(void)
{
    return std::calloc(1, 256);
}

ENGINE_EXPORT void FreeInstanceParams(void* block)
{
    std::free(block);
}

ENGINE_EXPORT int ReadBLF(void* block, const char16_t* blfPath)
{
    return block != nullptr && blfPath != nullptr ? 1 : 0;
}

ENGINE_EXPORT int DownloadWithPackage(const char16_t* packagePath, void* block)
{
    return block != nullptr && packagePath != nullptr ? 1 : 0;
}

ENGINE_EXPORT int SetEraseFlashStatus(void* block, int32_t)
{
    return block != nullptr ? 1 : 0;
}
