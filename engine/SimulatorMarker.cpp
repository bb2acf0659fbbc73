// Tells the program that this library is our simulated device farm and not the device maker's
// engine: the program looks this export up by name and warns that no device is written.

#include "EngineExport.h"

ENGINE_EXPORT const char* TessellwrightSimulatedEngine()
{
    return "Tessellwright simulated device farm";
}
