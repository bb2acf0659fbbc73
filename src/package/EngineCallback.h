#pragma once

#include "package/EngineContract.h"

// The callback installed in the instance-parameter block. The context is the device list view
// (a QObject). Runs on an engine thread: touches no QObject; allocates, copies, posts, returns.
extern "C" int EngineCallback(void* context, int32_t value, const DeviceStatusRecord* report);
