/*
 * Turns one YieldSummary into a list of Qt charts, with one builder function for each chart and
 * build() setting their order. A builder fills its bars or points while tracking the highest
 * value, adds the series to the chart and only then attaches the axes, with the count axis scaled
 * to that highest value. Nothing is kept between calls, so new figures or another language mean
 * building again. The charts are created without a parent, so whoever takes the list must place or
 * delete them.
 */
#include "yield/YieldCharts.h"

#include "yield/YieldTexts.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QDateTimeAxis>
#include <QHorizontalBarSeries>
#include <QLineSeries>
#include <QLocale>
#include <QStackedBarSeries>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace YieldCharts {

namespace {

// The device list's own colours for a passed and a failed download.
const QColor kPassed(0x00, 0xCE, 0x00);
const QColor kFailed(0xFF, 0x00, 0x00);
// For figures that are neither a pass nor a failure: units by hour and rates.
const QColor kNeutral(0x32, 0x7A, 0xC8);

// The object name lets a chart be found whatever language its title is in. The legend starts
// hidden; the slot and station charts, which have two sets each, turn it on again.
QChart* newChart(const QString& name, const QString& title)
{
    auto* chart = new QChart;
    chart->setObjectName(name);
    chart->setTitle(title);
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->legend()->setVisible(false);
    chart->setMargins(QMargins(4, 4, 4, 4));
    return chart;
}

// darker(120) divides the brightness by 1.2, which gives each bar an edge in a deeper shade of its
// own colour.
QBarSet* newSet(const QString& label, const QColor& colour)
{
    auto* set = new QBarSet(label);
    set->setColor(colour);
    set->setBorderColor(colour.darker(120));
    return set;
}

// Counts are whole: a small range gets one tick per unit rather than repeated labels.
QValueAxis* countAxis(double highest)
{
    auto* counts = new QValueAxis;
    counts->setLabelFormat(QStringLiteral("%d"));
    // At least 1, so a chart without data still gets a range that isn't empty. A highest value of
    // 0 gives 0 to 1 with two ticks, and 3 gives 0 to 3 with four ticks, one per unit.
    const double top = std::max(1.0, std::ceil(highest));
    if (top <= 5) {
        counts->setRange(0, top);
        counts->setTickCount(static_cast<int>(top) + 1);
    } else {
        // A tenth of headroom keeps the tallest bar off the top edge: 12 asks for 13.2, and
        // applyNiceNumbers() then widens the range to a round step.
        counts->setRange(0, top * 1.1);
        counts->applyNiceNumbers();
    }
    return counts;
}

// The axis the bars or points stand along (below, or left when it runs upwards) and a count
// axis that starts at zero and shows whole numbers.
void attachAxes(QChart* chart, QAbstractSeries* series, QAbstractAxis* along, double highest,
                Qt::Orientation alongIs = Qt::Horizontal)
{
    // The series must already be in the chart, and both axes must be added to it before the series
    // is attached to them; Qt refuses to attach an axis otherwise. The chart owns the axes from
    // then on.
    QValueAxis* counts = countAxis(highest);
    const bool horizontal = alongIs == Qt::Horizontal;
    chart->addAxis(along, horizontal ? Qt::AlignBottom : Qt::AlignLeft);
    chart->addAxis(counts, horizontal ? Qt::AlignLeft : Qt::AlignBottom);
    series->attachAxis(along);
    series->attachAxis(counts);
}

// Names and bars are matched by position, so a builder has to append one name and one value per
// set in each round of its loop. The category axis is returned for callers that hide its labels or
// reverse it.
QBarCategoryAxis* addAxes(QChart* chart, QAbstractSeries* series, const QStringList& categories, double highest,
                          Qt::Orientation categoriesAlong = Qt::Horizontal)
{
    auto* names = new QBarCategoryAxis;
    names->append(categories);
    attachAxes(chart, series, names, highest, categoriesAlong);
    return names;
}

QChart* slotChart(const YieldSummary& summary, bool chinese)
{
    QChart* chart = newChart(QStringLiteral("slotChart"), YieldTexts::text(YieldText::SlotChart, chinese));
    auto* series = new QStackedBarSeries;
    QBarSet* passed = newSet(YieldTexts::text(YieldText::Passed, chinese), kPassed);
    QBarSet* failed = newSet(YieldTexts::text(YieldText::Failed, chinese), kFailed);
    QStringList slotNames;
    double highest = 0;
    for (const YieldSlot& slot : summary.slotCounts) {
        // A slot that failed is named in brackets too, so it stands out where the red is thin.
        slotNames << (slot.failed > 0 ? QStringLiteral("[%1]").arg(slot.slot) : QString::number(slot.slot));
        *passed << static_cast<double>(slot.passed);
        *failed << static_cast<double>(slot.failed);
        // The two sets are stacked, so the bar's height is their sum: 8 passed and 2 failed need
        // an axis up to 10, not 8.
        highest = std::max(highest, static_cast<double>(slot.passed + slot.failed));
    }
    // The order of appending is the order of stacking: passed at the foot of the bar, failed above
    // it.
    series->append(passed);
    series->append(failed);
    series->setBarWidth(0.8);
    chart->addSeries(series);
    QBarCategoryAxis* slotAxis = addAxes(chart, series, slotNames, highest);
    // Past a couple of dozen slots Qt cuts every number to "…" (and an axis title too); the
    // chart's title then names the range and the failed slots instead, as the cycle chart's
    // title carries its figures.
    if (slotNames.size() > 24) {
        // 24 slots still show their numbers; from 25 on the labels are hidden.
        slotAxis->setLabelsVisible(false);
        chart->setTitle(chart->title() + QStringLiteral(": ") + YieldTexts::slotAxis(summary, chinese));
    }
    chart->legend()->setVisible(true);
    chart->legend()->setAlignment(Qt::AlignTop);
    return chart;
}

QChart* causeChart(const YieldSummary& summary, bool chinese)
{
    QChart* chart = newChart(QStringLiteral("causeChart"), YieldTexts::text(YieldText::CauseChart, chinese));
    auto* series = new QHorizontalBarSeries;
    QBarSet* set = newSet(YieldTexts::text(YieldText::Failed, chinese), kFailed);
    QStringList causes;
    double highest = 0;
    // The most frequent cause on top: a horizontal chart fills from the bottom.
    for (auto cause = summary.causes.crbegin(); cause != summary.causes.crend(); ++cause) {
        // Labels over 48 characters are cut to exactly 48: the first 23, the ellipsis and the last
        // 24. One of 60 characters loses 13 from its middle.
        QString label = YieldTexts::cause(*cause, chinese);
        // Cut in the middle: causes often differ only at their end (a block, a code).
        if (label.size() > 48)
            label = label.left(23) + QChar(0x2026) + label.right(24);
        causes << label;
        *set << static_cast<double>(cause->count);
        // The causes are not stacked, so the largest single count sets the scale.
        highest = std::max(highest, static_cast<double>(cause->count));
    }
    series->append(set);
    chart->addSeries(series);
    addAxes(chart, series, causes, highest, Qt::Vertical);
    return chart;
}

QChart* stageChart(const YieldSummary& summary, bool chinese)
{
    QChart* chart = newChart(QStringLiteral("stageChart"), YieldTexts::text(YieldText::StageChart, chinese));
    // Bars lying down leave the stage names the width they need.
    auto* series = new QHorizontalBarSeries;
    QBarSet* set = newSet(YieldTexts::text(YieldText::Failed, chinese), kFailed);
    QStringList stages;
    double highest = 0;
    // Every stage gets a row, even with no failures, so the rows stay the same from one summary to
    // the next. The index serves both as the FailureStage value and as the position in
    // summary.stages, so the two must keep the same order.
    for (int i = 0; i < kFailureStageCount; ++i) {
        stages << YieldTexts::stage(static_cast<FailureStage>(i), chinese);
        *set << static_cast<double>(summary.stages.at(static_cast<size_t>(i)));
        highest = std::max(highest, static_cast<double>(summary.stages.at(static_cast<size_t>(i))));
    }
    series->append(set);
    chart->addSeries(series);
    // The stages top to bottom in the order a download passes them.
    addAxes(chart, series, stages, highest, Qt::Vertical)->setReverse(true);
    return chart;
}

QChart* cycleChart(const YieldSummary& summary, bool chinese)
{
    // The figures join the title only when the median isn't negative; a negative one stands for no
    // cycle times. A median of 0 still counts as a figure.
    QString title = YieldTexts::text(YieldText::CycleChart, chinese);
    if (summary.medianMs >= 0)
        title += QStringLiteral(": ") + YieldTexts::cycleTimes(summary, chinese);
    QChart* chart = newChart(QStringLiteral("cycleChart"), title);
    auto* series = new QBarSeries;
    QBarSet* set = newSet(YieldTexts::text(YieldText::Passed, chinese), kPassed);
    QStringList bins;
    double highest = 0;
    for (qsizetype i = 0; i < summary.histogram.size(); ++i) {
        // The lower edge of the bin: with a first bin at 30000 ms and bins of 5000 ms, the third
        // (i = 2) starts at 40000 ms and is labelled "40".
        const qint64 fromMs = summary.firstBinMs + i * summary.binMs;
        // Whole seconds, rounded down: 42500 ms reads "42".
        bins << QString::number(fromMs / 1000);
        *set << static_cast<double>(summary.histogram.at(i));
        highest = std::max(highest, static_cast<double>(summary.histogram.at(i)));
    }
    series->append(set);
    // Bars nearly touch, since the bins are neighbouring stretches of time rather than separate
    // things.
    series->setBarWidth(0.95);
    chart->addSeries(series);
    addAxes(chart, series, bins, highest);
    // The bins' axis is the only horizontal one, as the counts stand on the left. It exists only
    // once addAxes() has run, so this has to stay after it.
    chart->axes(Qt::Horizontal).first()->setTitleText(YieldTexts::text(YieldText::Seconds, chinese));
    return chart;
}

QChart* hourChart(const YieldSummary& summary, bool chinese)
{
    QString title = YieldTexts::text(YieldText::HourChart, chinese);
    // The rate is left out when there are no hours to draw. The C locale writes it with a decimal
    // point whatever the system uses, as in "12.5".
    if (!summary.hours.isEmpty())
        title += QStringLiteral(": ") + QLocale::c().toString(summary.unitsPerHour, 'f', 1);
    QChart* chart = newChart(QStringLiteral("hourChart"), title);
    auto* series = new QLineSeries;
    series->setName(YieldTexts::text(YieldText::Units, chinese));
    series->setColor(kNeutral);
    series->setPointsVisible(true);
    double highest = 0;
    for (const YieldHour& hour : summary.hours) {
        // QDateTimeAxis places points by milliseconds since the epoch, so the hour goes in as that
        // number and only the axis range is turned into local time.
        series->append(static_cast<double>(hour.hour.toMSecsSinceEpoch()), static_cast<double>(hour.units));
        highest = std::max(highest, static_cast<double>(hour.units));
    }
    chart->addSeries(series);
    auto* time = new QDateTimeAxis;
    const QDateTime first = summary.hours.isEmpty() ? QDateTime::currentDateTime() : summary.hours.first().hour;
    // Without any hours both ends are the present moment, which leaves an empty chart spanning
    // half an hour either side of now. A single hour of 14:00 gives 13:30 to 14:30.
    const QDateTime last = summary.hours.isEmpty() ? first : summary.hours.last().hour;
    // A single hour still needs a span to draw in.
    time->setRange(first.addSecs(-1800).toLocalTime(), last.addSecs(1800).toLocalTime());
    // daysTo() counts changes of date, not spans of 24 hours: 23:00 to 01:00 is already one day,
    // so the date is shown and the hours can't be mistaken for the same day's.
    time->setFormat(first.daysTo(last) >= 1 ? QStringLiteral("MM-dd HH:mm") : QStringLiteral("HH:mm"));
    // Goes straight to attachAxes(), since time is a continuous axis and has no categories to
    // name.
    attachAxes(chart, series, time, highest);
    return chart;
}

QChart* stationChart(const YieldSummary& summary, bool chinese)
{
    QChart* chart = newChart(QStringLiteral("stationChart"), YieldTexts::text(YieldText::StationChart, chinese));
    auto* series = new QBarSeries;
    QBarSet* yield = newSet(YieldTexts::text(YieldText::YieldPercent, chinese), kPassed);
    QBarSet* rate = newSet(YieldTexts::text(YieldText::UnitsPerHour, chinese), kNeutral);
    QStringList stations;
    // Percentages and rates share one axis. Starting at 100 keeps the yield bars on the same scale
    // for every summary until a rate passes it: 140 units per hour raises the top above 140.
    double highest = 100;
    for (const YieldStation& station : summary.stations) {
        // A station without a name is shown by the first 8 characters of its ID.
        stations << (station.station.isEmpty() ? station.stationId.left(8) : station.station);
        // A station with no finished units gets a yield of 0 instead of a division by zero; 45
        // passed and 5 failed give 90.
        const qint64 units = station.passed + station.failed;
        *yield << (units == 0 ? 0.0 : 100.0 * static_cast<double>(station.passed) / static_cast<double>(units));
        *rate << station.unitsPerHour;
        highest = std::max(highest, station.unitsPerHour);
    }
    series->append(yield);
    series->append(rate);
    chart->addSeries(series);
    addAxes(chart, series, stations, highest);
    chart->legend()->setVisible(true);
    chart->legend()->setAlignment(Qt::AlignTop);
    return chart;
}

} // namespace

// Five charts always come in this order. The station comparison is added at the end only for a
// summary of the line database, so callers can't count on a sixth.
QList<QChart*> build(const YieldSummary& summary, bool chinese)
{
    QList<QChart*> charts{slotChart(summary, chinese), causeChart(summary, chinese), stageChart(summary, chinese),
                          cycleChart(summary, chinese), hourChart(summary, chinese)};
    if (summary.lineDatabase)
        charts << stationChart(summary, chinese);
    return charts;
}

} // namespace YieldCharts
