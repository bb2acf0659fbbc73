#pragma once

#include "engine/DeviceStatusRecord.h"

#include <QEvent>

// Event 1025: one device report on its way from an engine thread to the device list view. The
// record lives inside the event, so posting costs one allocation and one copy; Qt deletes the
// event, and the record with it, after delivery or when the receiver is gone.
class DeviceReportEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = QEvent::Type(1025);

    DeviceReportEvent(int32_t engineValue, const DeviceStatusRecord& source)
        : QEvent(kType), m_engineValue(engineValue), m_record(source)
    {
        replaceLoneSurrogates(m_record);
    }

    // The integer the engine passed beside the record; carried, never read.
    int32_t engineValue() const { return m_engineValue; }
    const DeviceStatusRecord& record() const { return m_record; }

private:
    int32_t m_engineValue;
    DeviceStatusRecord m_record;
};

// A receiver of engine reports that takes them without an event each: the device list, whose
// queue bounds what a storm of reports can cost. The engine callback hands a report to its
// context this way when the context is one, and posts event 1025 otherwise.
class DeviceReportSink {
public:
    // Runs on an engine thread. False when the report was not taken (the receiver is closing).
    virtual bool submitReport(int32_t engineValue, const DeviceStatusRecord& record) = 0;

protected:
    ~DeviceReportSink() = default;
};
