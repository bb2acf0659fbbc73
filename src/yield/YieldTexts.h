#pragma once

#include "yield/YieldQuery.h"

#include <QString>

// Every text the yield pane and report show, in English or, on a Chinese system, in Chinese.
// The caller asks the system's language at each use and passes it in.
enum class YieldText {
    PaneTitle,
    ThisRun,
    Today,
    Last7Days,
    Range,
    Station,
    Product,
    Package,
    All,
    Refresh,
    SlotChart,
    CauseChart,
    StageChart,
    CycleChart,
    HourChart,
    StationChart,
    Passed,
    Failed,
    Units,
    YieldPercent,
    UnitsPerHour,
    Seconds,
    Other,
    FailedUnits,
    Time,
    Slot,
    BootRomAddress,
    BootLoaderAddress,
    Cause,
    ReportTitle,
    UnitTitle,
    Result,
    Operator,
    Lines,
    NoRecords,
    Simulated,
    SimulatedIncluded,
    Made,
    Page,
};

namespace YieldTexts {

QString text(YieldText id, bool chinese);
QString stage(FailureStage stage, bool chinese);
QString cause(const YieldCause& cause, bool chinese);
// "1,234 units, 1,200 passed, 34 failed, yield 97.2 %, 55.0 units per hour"
QString totals(const YieldSummary& summary, bool chinese);
// "Slots 1-64; failed: 7, 23": what the slot chart's title adds when the slots are too many to
// name each under its bar.
QString slotAxis(const YieldSummary& summary, bool chinese);
// "Median 42.0 s, 95th percentile 57.5 s"
QString cycleTimes(const YieldSummary& summary, bool chinese);
// The span and filters, as the report's heading states them. The summary's own bounds name the
// dates and times of a span given as "this run" or left open.
QString span(const YieldFilter& filter, bool chinese);
QString span(const YieldFilter& filter, const YieldSummary& summary, const QDateTime& made, bool chinese);
QString filters(const YieldFilter& filter, bool chinese);
// "Newest 1000 of 2345 failed units" when the table does not hold them all; empty otherwise.
QString listedFailures(const YieldSummary& summary, bool chinese);
// Local time as the tables show it.
QString timeText(const QDateTime& time);

} // namespace YieldTexts
