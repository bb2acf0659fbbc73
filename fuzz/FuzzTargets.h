#pragma once

// The body of every fuzz target, one call per input. Each is compiled into its libFuzzer
// executable (fuzz/, clang only) and into tst_fuzz_regressions, which replays every saved input
// under tests/data/fuzz/<target>/ in the normal suite. A body aborts when a property breaks.

#include <cstddef>
#include <cstdint>

int fuzzProfileFile(const uint8_t* data, size_t size);
int fuzzPlatformInfo(const uint8_t* data, size_t size);
int fuzzImageList(const uint8_t* data, size_t size);
int fuzzDeviceReport(const uint8_t* data, size_t size);

struct FuzzTarget {
    const char* name; // also the folder of its saved inputs
    int (*run)(const uint8_t* data, size_t size);
};

// Every target this build has.
extern const FuzzTarget kFuzzTargets[];
extern const size_t kFuzzTargetCount;
