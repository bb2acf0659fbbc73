// The libFuzzer entry of one target; TW_FUZZ_BODY names the target's body.

#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return TW_FUZZ_BODY(data, size);
}
