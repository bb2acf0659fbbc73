/*
 * Pairs each fuzz body with its name and derives the count from the table.
 */
#include "FuzzTargets.h"

const FuzzTarget kFuzzTargets[] = {
    {"profilefile", fuzzProfileFile},
    {"platforminfo", fuzzPlatformInfo},
    {"imagelist", fuzzImageList},
    {"devicereport", fuzzDeviceReport},
};
const size_t kFuzzTargetCount = sizeof(kFuzzTargets) / sizeof(kFuzzTargets[0]);
