#include "package/EngineCallback.h"

#include "monitor/DeviceReportEvent.h"

#include <QCoreApplication>
#include <new>

// Runs on an engine thread: touches no QObject.
extern "C" int EngineCallback(void* context, int32_t value, const DeviceStatusRecord* report)
{
    if (context == nullptr || report == nullptr)
        return 0;
    auto* event = new (std::nothrow) DeviceReportEvent(value, *report);
    if (event == nullptr)
        return 0;
    // postEvent takes ownership in every case: an event whose receiver is gone is deleted, so a
    // copy that cannot be delivered is freed, never leaked.
    QCoreApplication::postEvent(static_cast<QObject*>(context), event);
    return 1;
}
