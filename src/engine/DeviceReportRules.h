#pragma once

#include "engine/DeviceStatusRecord.h"

#include <QString>

#include <cstdint>

// What the device list does with one report, and the texts it shows and logs, kept apart from
// the widgets so they can be checked without a window.
namespace DeviceReportRules {

// The first step of handling a report, chosen by its state code.
enum class Step { Connection, Progress, DebugLine, BurningFlashError, None };
Step stepFor(int32_t state);

// How a progress or end-of-download report leaves the bar.
enum class BarOutcome { Running, Passed, Aborted };
BarOutcome barOutcomeFor(int32_t state);

// A finished (6), passed (8) or removed (9) device shows the idle icon; every other report the
// connected one.
bool showsIdleIcon(int32_t state);

// A record's text field, up to its terminator or the end of the field, never beyond.
QString fieldText(const char16_t* field, std::size_t capacity);
inline QString messageText(const DeviceStatusRecord& record)
{
    return fieldText(record.message, kDeviceMessageUnits);
}
inline QString addressText(const DeviceStatusRecord& record)
{
    return fieldText(record.usbAddress, kDeviceAddressUnits);
}
// The same texts in place, valid as long as the record: most reports only compare them.
inline QStringView fieldView(const char16_t* field, std::size_t capacity)
{
    // A search for one character is vectorised: every report's two fields are scanned for their
    // terminators.
    const QStringView whole(field, static_cast<qsizetype>(capacity));
    const qsizetype end = whole.indexOf(u'\0');
    return end < 0 ? whole : whole.first(end);
}
inline QStringView messageView(const DeviceStatusRecord& record)
{
    return fieldView(record.message, kDeviceMessageUnits);
}
inline QStringView addressView(const DeviceStatusRecord& record)
{
    return fieldView(record.usbAddress, kDeviceAddressUnits);
}

// The state-name table, by position. Only codes 0 to 15 have a position.
QString stateName(int32_t state);

QString progressText(int32_t value, int32_t state);
QString statusText(QStringView message);
// Whether status is what statusText(message) gives, without making that text.
bool isStatusText(const QString& status, QStringView message);
QString debugLogText(const QString& message);
// The Status cell of a download that has not reported for the given seconds.
QString stalledText(qint64 seconds);
// The Status cell of a device whose download the operator's Stop cut short.
QString interruptedText();
// deviceNumber 0: the address is in no stage's numbering, and the text names no device.
QString burningFlashText(int deviceNumber, const QString& address, const QString& message, int32_t errorCode);
// "Device 3" or "设备 3"; rowIndex counts from 0.
QString portName(int rowIndex, bool chinese);

// Hours within the day, minutes and seconds: whole days are dropped, as the Time column is only
// eight characters wide. A negative span (the clock stepped back during a download) shows as
// 00:00:00.
QString elapsedText(int64_t seconds);
// now - start, held at the ends of the range: a record's start time is whatever the engine
// wrote, and the difference of two arbitrary times does not always fit.
int64_t elapsedSeconds(int64_t now, int64_t start);

} // namespace DeviceReportRules
