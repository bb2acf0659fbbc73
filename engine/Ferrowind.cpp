// The download engine: serves the attached devices until TerminateBL.

#include "EngineExport.h"
#include "package/EngineContract.h"

ENGINE_EXPORT int InitializeBL(void* block)
{
    return block != nullptr ? 1 : 0;
}

ENGINE_EXPORT int TerminateBL(void)
{
    return 1;
}
