#pragma once

// A broken property ends the run at once: libFuzzer keeps the input that did it, and the
// regression test that replays saved inputs fails with the same message.

#include <cstdio>
#include <cstdlib>

#define TW_FUZZ_CHECK(condition, what)                                                                                 \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "%s:%d: fuzz check failed: %s (%s)\n", __FILE__, __LINE__, #condition, what);         \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)
