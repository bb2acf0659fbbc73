#pragma once

// The clock both sides of the engine boundary stamp device times with: the current UTC calendar
// fields converted as if they were local time. Only differences of two readings are ever used,
// so the odd scale is harmless, but the engine and the program must agree on it.

#include <cstdint>
#include <ctime>

inline int64_t deviceClockNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    utc.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&utc));
}
