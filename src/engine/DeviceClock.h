#pragma once

// The clock both sides of the engine boundary stamp device times with: the current UTC calendar
// fields converted as if they were local time. Only differences of two readings are ever used,
// so the odd scale is harmless, but the engine and the program must agree on it.

#include <cstdint>
#include <ctime>

inline int64_t deviceClockNow()
{
    // mktime reads the time-zone file on every call; within one second the answer is the same,
    // and a storm of finished downloads asks many times a second.
    thread_local std::time_t cachedSecond = -1;
    thread_local int64_t cachedReading = 0;
    const std::time_t now = std::time(nullptr);
    if (now == cachedSecond)
        return cachedReading;
    std::tm utc{};
    gmtime_r(&now, &utc);
    utc.tm_isdst = -1;
    cachedReading = static_cast<int64_t>(std::mktime(&utc));
    cachedSecond = now;
    return cachedReading;
}
