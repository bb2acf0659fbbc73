#pragma once

#include "engine/EngineContract.h"

// The callback installed in the instance-parameter block. The context is the device list view
// (a QObject). Runs on an engine thread: touches no QObject; hands the report to the list's bounded
// queue (or, for another receiver, copies and posts it) and returns.
extern "C" int EngineCallback(void* context, int32_t value, const DeviceStatusRecord* report);
