#include "FuzzTargets.h"

const FuzzTarget kFuzzTargets[] = {
    {"profilefile", fuzzProfileFile},
    {"platforminfo", fuzzPlatformInfo},
    {"imagelist", fuzzImageList},
};
const size_t kFuzzTargetCount = sizeof(kFuzzTargets) / sizeof(kFuzzTargets[0]);
