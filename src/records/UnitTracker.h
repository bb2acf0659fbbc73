#pragma once

#include "monitor/DeviceStatusRecord.h"
#include "records/UnitRecord.h"

#include <QHash>

#include <functional>

// Follows each numbered device through its download and hands over a whole record when it ends.
// The device list calls it after numbering a report, so a device keeps the number the operator
// sees. Lives on the GUI thread; a report costs a hash lookup and, for the few reports that
// carry something to keep, a copy of a text.
class UnitTracker {
public:
    struct Sink {
        std::function<void(const UnitRecord&)> started;
        std::function<void(UnitRecord&&)> finished;
    };

    explicit UnitTracker(Sink sink);

    // Gives the records a starting id: ids count on from the records already stored.
    void setNextId(qint64 id) { m_nNextId = id; }
    // Reports count only while a run is on.
    void beginRun();
    // Every download still open ends "interrupted" at now.
    void endRun(const QDateTime& now);
    bool running() const { return m_bRunning; }
    int openUnits() const { return static_cast<int>(m_units.size()); }

    // deviceNumber 0 is a report the device list could not place; it belongs to no download.
    // deviceSeconds is what the list would add to the statistics if this report passed.
    // The clock is read only for the few reports that start, end or add to a download.
    void onReport(int deviceNumber, const DeviceStatusRecord& record, const std::function<QDateTime()>& clock,
                  qint64 deviceSeconds);

private:
    void finish(QHash<int, UnitRecord>::iterator unit, UnitResult result, const QDateTime& now);

    Sink m_sink;
    QHash<int, UnitRecord> m_units;
    qint64 m_nNextId = 1;
    bool m_bRunning = false;
};
