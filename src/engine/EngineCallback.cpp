#include "engine/EngineCallback.h"

#include "engine/DeviceReportEvent.h"

#include <QCoreApplication>
#include <new>

// Runs on an engine thread: touches no QObject.
extern "C" int EngineCallback(void* context, int32_t value, const DeviceStatusRecord* report)
{
    if (context == nullptr || report == nullptr)
        return 0;
    auto* receiver = static_cast<QObject*>(context);
    // Only the object's type is read here, which never changes while the engine runs: the engine
    // is stopped before the device list goes.
    if (auto* sink = dynamic_cast<DeviceReportSink*>(receiver))
        return sink->submitReport(value, *report) ? 1 : 0;
    auto* event = new (std::nothrow) DeviceReportEvent(value, *report);
    if (event == nullptr)
        return 0;
    // postEvent takes ownership in every case: an event whose receiver is gone is deleted, so a
    // copy that cannot be delivered is freed, never leaked.
    QCoreApplication::postEvent(receiver, event);
    return 1;
}
