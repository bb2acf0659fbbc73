#pragma once

#include "yield/YieldQuery.h"

#include <QList>

class QChart;

// Builds the yield charts from a summary: the one place both the pane and the PDF report take
// them from, so the two always agree. Each chart has an objectName: slotChart, causeChart,
// stageChart, cycleChart, hourChart and, from the line database, stationChart.
namespace YieldCharts {

// The caller owns the charts.
QList<QChart*> build(const YieldSummary& summary, bool chinese);

} // namespace YieldCharts
