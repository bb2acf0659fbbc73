/*
 * Answers a yield filter with a summary read from the unit records. Where tables of counts exist,
 * the whole hours of the span come from them and the part hours at its ends from the units
 * themselves; the ranges are half-open, so no unit is counted twice. summarize() first resolves
 * the run, then leaves a line database with counts to summarizeLine() or does the queries itself,
 * and both fill the same structure. The queries stand on their own: one that fails leaves its part
 * of the summary unfilled, and the first error text is the one reported. Single unit records and
 * the filter choices are read separately.
 */
#include "yield/YieldQuery.h"

#include "engine/DeviceStatusRecord.h"
#include "records/RecordSchema.h"
#include "records/UnitRecord.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimeZone>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace YieldQuery {

namespace {

// A condition and the values for its question marks. Binding is by position, so whoever joins
// conditions must join the values in the same order.
struct Where {
    QString sql;
    QVariantList binds;
};

// The filters every source shares: run, station, product and package.
void addFilters(const YieldFilter& filter, QStringList& parts, QVariantList& binds)
{
    // Text and value are added in one step so that the two lists cannot fall out of order.
    auto add = [&](const QString& sql, const QVariant& value) {
        parts << sql;
        binds << value;
    };
    // 0 means any run, and summarize() has already replaced a negative id. The station id narrows
    // a run only; the station chosen as a filter is the separate condition below.
    if (filter.runId != 0) {
        add(QStringLiteral("run_id = ?"), filter.runId);
        if (!filter.stationId.isEmpty())
            add(QStringLiteral("station_id = ?"), filter.stationId);
    }
    if (!filter.station.isEmpty())
        add(QStringLiteral("station = ?"), filter.station);
    if (!filter.product.isEmpty())
        add(QStringLiteral("product = ?"), filter.product);
    if (!filter.sha256.isEmpty())
        add(QStringLiteral("package_sha256 = ?"), filter.sha256);
    if (!filter.simulated)
        parts << QStringLiteral("simulated_engine = 0");
}

// The whole hours of the span the counts table answers for: [first, last), "YYYY-MM-DDTHH".
struct HourWindow {
    // While this is false the two keys say nothing, and the whole span is read from the units.
    bool used = false;
    QString first;
    QString last;
};

// In UTC, and equal to the first 13 characters of a unit's start time, which is how the queries
// group units by hour.
QString hourKey(const QDateTime& time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH"));
}

// Compared as text with results of recordTime(), so it must keep the same shape, down to the
// milliseconds and the Z.
QString hourStart(const QString& key)
{
    return key + QStringLiteral(":00:00.000Z");
}

// Rounds the start up and the end down to whole hours. A span from 08:20 to 11:45 gives first 09
// and last 11, that is the hours 09 and 10; from 08:20 to 08:50 first is 09 and last 08, so no
// whole hour is left and the window stays unused.
HourWindow hourWindow(const YieldFilter& filter, bool tableThere)
{
    HourWindow window;
    if (!tableThere)
        return window;
    // The first whole hour at or after the start; an open start takes every hour before.
    QString first = QStringLiteral("0000");
    if (filter.from.isValid()) {
        const QDateTime utc = filter.from.toUTC();
        // Minutes, seconds and milliseconds are all dropped, so the comparison below holds only
        // for a start exactly on the hour, which keeps its own hour; a start a millisecond later
        // moves on to the next.
        const QDateTime floor(utc.date(), QTime(utc.time().hour(), 0), QTimeZone::utc());
        first = hourKey(floor == utc ? floor : floor.addSecs(3600));
    }
    // Sorts as text after the hours of any four-digit year before it, as "0000" sorts before them,
    // so an open end needs no condition of its own.
    QString last = QStringLiteral("9999");
    if (filter.to.isValid())
        last = hourKey(filter.to);
    if (first >= last)
        return window;
    window.used = true;
    window.first = first;
    window.last = last;
    return window;
}

// Finished units only: an open one has no verdict yet. from and to bound the start as text;
// empty for none.
Where whereOf(const YieldFilter& filter, const QString& from, const QString& to)
{
    // The values go in as start, end, then filters, the same order as the conditions; the two
    // tests of the result bring no value.
    Where where;
    QStringList parts{QStringLiteral("result IS NOT NULL"), QStringLiteral("result <> ''")};
    // ISO 8601 times of one fixed shape order as text exactly as they order in time.
    if (!from.isEmpty()) {
        parts << QStringLiteral("started >= ?");
        where.binds << from;
    }
    // The end is exclusive, so a unit starting exactly on the border of two neighbouring ranges
    // belongs to the later one alone.
    if (!to.isEmpty()) {
        parts << QStringLiteral("started < ?");
        where.binds << to;
    }
    addFilters(filter, parts, where.binds);
    where.sql = parts.join(QStringLiteral(" AND "));
    return where;
}

// The span as a whole, for queries that read units without any counts; an invalid time becomes an
// empty text and so an open end.
Where whereOf(const YieldFilter& filter)
{
    return whereOf(filter, filter.from.isValid() ? recordTime(filter.from) : QString(),
                   filter.to.isValid() ? recordTime(filter.to) : QString());
}

// The parts of the span the counts table does not answer for: before its first whole hour and
// from its last on. Each is a plain range, so the time index finds its units.
QList<Where> edgesOf(const YieldFilter& filter, const HourWindow& window)
{
    // For 08:20 to 11:45 the edges are 08:20 to 09:00 and 11:00 to 11:45. A start exactly on the
    // hour gives a first edge that matches nothing. The result means something only when the
    // window is used, which callers check before they take it.
    QList<Where> edges;
    if (window.first != QLatin1String("0000") && filter.from.isValid())
        edges << whereOf(filter, recordTime(filter.from), hourStart(window.first));
    if (window.last != QLatin1String("9999") && filter.to.isValid() && recordTime(filter.to) > hourStart(window.last))
        edges << whereOf(filter, hourStart(window.last), recordTime(filter.to));
    return edges;
}

// The shared filters name the same columns here as on the units, so a counts table must have those
// columns for the filters in use. The column is put into the SQL as text; the callers pass the
// literals "hour" and "day".
Where tableWhereOf(const YieldFilter& filter, const QString& column, const QString& first, const QString& last)
{
    Where where;
    QStringList parts{column + QStringLiteral(" >= ?"), column + QStringLiteral(" < ?")};
    where.binds << first << last;
    addFilters(filter, parts, where.binds);
    where.sql = parts.join(QStringLiteral(" AND "));
    return where;
}

Where tableWhereOf(const YieldFilter& filter, const HourWindow& window)
{
    return tableWhereOf(filter, QStringLiteral("hour"), window.first, window.last);
}

// The whole days of the hour window ("YYYY-MM-DD"), where the line keeps day counts.
struct DayWindow {
    bool used = false;
    QString first;
    QString last;
};

// A span from 2 March 08:20 to 5 March 06:10 UTC gives the days 3 and 4 March, with 5 March as the
// exclusive end. A start at midnight keeps its own day. Where no whole day fits, first is not
// below last and the window stays unused.
DayWindow dayWindow(const YieldFilter& filter, const HourWindow& hours)
{
    DayWindow window;
    if (!hours.used)
        return window;
    QString first = QStringLiteral("0000");
    if (filter.from.isValid()) {
        const QDateTime utc = filter.from.toUTC();
        const QDate day = utc.time() == QTime(0, 0) ? utc.date() : utc.date().addDays(1);
        first = day.toString(Qt::ISODate);
    }
    const QString last = filter.to.isValid() ? filter.to.toUTC().date().toString(Qt::ISODate) : QStringLiteral("9999");
    window.used = first < last;
    window.first = first;
    window.last = last;
    return window;
}

// type: "table" or "index".
bool schemaHas(QSqlDatabase& db, const QString& type, const QString& name)
{
    // Reads SQLite's own catalogue, so callers ask it for a station's file and not for the line
    // database. A failed query counts as "not there", which leaves the caller with the plain
    // units.
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = ? AND name = ?"));
    query.addBindValue(type);
    query.addBindValue(name);
    return query.exec() && query.next();
}

// Prepares, binds by position and executes. Only the first error is stored, because later failures
// often follow from it; error may be null when the caller does not want the text.
bool run(QSqlQuery& query, const QString& sql, const QVariantList& binds, QString* error)
{
    // Must be set before the query runs; it spares the driver from keeping the rows already read.
    query.setForwardOnly(true);
    if (!query.prepare(sql)) {
        if (error != nullptr && error->isEmpty())
            *error = query.lastError().text();
        return false;
    }
    for (const QVariant& bind : binds)
        query.addBindValue(bind);
    if (query.exec())
        return true;
    if (error != nullptr && error->isEmpty())
        *error = query.lastError().text();
    return false;
}

// Decides which failures count as one cause: by flash code if there is one, else by message, else
// by stage. Two units with code 5 are one cause whatever their messages say. The leading letter
// keeps the kinds apart, so code 5 is "c5" and a message "5" is "m5".
QString causeKey(const YieldCause& cause)
{
    if (cause.flashCode >= 0)
        return QStringLiteral("c") + QString::number(cause.flashCode);
    if (!cause.message.isEmpty())
        return QStringLiteral("m") + cause.message;
    return QStringLiteral("s") + QString::number(static_cast<int>(cause.stage));
}

// The histogram's bin: a round number of seconds giving at most 20 bins.
qint64 binWidth(qint64 spanMs)
{
    // The list ascends and the first width that fits is taken: a span of 90 seconds gives 90 for 1
    // s, 45 for 2 s and 18 for 5 s, so 5 s is chosen.
    static constexpr qint64 kWidths[] = {1000, 2000, 5000, 10000, 15000, 30000, 60000, 120000, 300000, 600000, 1800000};
    for (qint64 width : kWidths) {
        if (spanMs / width < 20)
            return width;
    }
    // For spans of ten hours and more, in whole hours: 25 hours divided by 20 is one hour and a
    // quarter, cut to 1 and raised to 2.
    return (spanMs / 20 / 3600000 + 1) * 3600000;
}

// Expects the steps in ascending order, because the first and last are taken as the shortest and
// longest time. Without passed units it returns early and the summary's times keep their initial
// values.
void fillTimes(const QList<QPair<qint64, qint64>>& steps, qint64 total, YieldSummary& summary)
{
    if (steps.isEmpty() || total == 0)
        return;
    summary.medianMs = percentile(steps, total, 50);
    summary.p95Ms = percentile(steps, total, 95);
    const qint64 lowMs = steps.first().first * YieldSummary::kTimeStepMs;
    const qint64 highMs = steps.last().first * YieldSummary::kTimeStepMs;
    summary.binMs = binWidth(highMs - lowMs);
    // Rounded down to a multiple of the width, so the bins have round borders and no index is
    // negative. Times from 62 s to 152 s give 5 s bins starting at 60 s, 19 in all; a time of 71 s
    // falls into bin 2.
    summary.firstBinMs = lowMs / summary.binMs * summary.binMs;
    summary.histogram.fill(0, static_cast<qsizetype>((highMs - summary.firstBinMs) / summary.binMs + 1));
    for (const auto& [step, count] : steps)
        summary.histogram[static_cast<qsizetype>((step * YieldSummary::kTimeStepMs - summary.firstBinMs) /
                                                 summary.binMs)] += count;
}

// One query over the units, or a counts table and the units of the span's edges together.
std::pair<QString, QVariantList> countsAndEdges(const HourWindow& window, const Where& units, const Where& table,
                                                const QList<Where>& edges, const QString& tableSql,
                                                const QString& unitsSql, const QString& outer)
{
    // Without a whole hour the units alone answer for the span, inside the same outer query, so
    // the caller reads the same columns either way.
    if (!window.used)
        return {outer.arg(unitsSql.arg(units.sql)), units.binds};
    // Both inner queries must give the same columns in the same order. The values follow the order
    // of the parts: the table's first, then each edge's.
    QString sql = tableSql.arg(table.sql);
    QVariantList binds = table.binds;
    for (const Where& edge : edges) {
        // UNION ALL, not UNION: many units give identical rows, such as the same step with a count
        // of 1, and UNION would fold them into one.
        sql += QStringLiteral(" UNION ALL ") + unitsSql.arg(edge.sql);
        binds += edge.binds;
    }
    return {outer.arg(sql), binds};
}

// Steps of kTimeStepMs and their counts, in order, as a query of (step, count) gives them.
void readTimes(QSqlQuery& times, YieldSummary& summary)
{
    QList<QPair<qint64, qint64>> steps;
    qint64 total = 0;
    while (times.next()) {
        // A clock set back during a download gives a negative time: counted as none.
        const qint64 step = std::max<qint64>(0, times.value(0).toLongLong());
        const qint64 count = times.value(1).toLongLong();
        // Several negative steps may come before the real 0, and all become 0. Rows of (-3, 1),
        // (0, 2) and (5, 4) end as (0, 3) and (5, 4).
        if (!steps.isEmpty() && steps.last().first == step)
            steps.last().second += count;
        else
            steps.append({step, count});
        total += count;
    }
    fillTimes(steps, total, summary);
}

// The causes, most frequent first, those beyond the ranked ones summed as "other".
QList<YieldCause> ranked(QList<YieldCause> causes)
{
    // Equal counts are ordered by key, so the ranking does not depend on the order in which the
    // database returned the causes.
    std::stable_sort(causes.begin(), causes.end(), [](const YieldCause& a, const YieldCause& b) {
        return a.count != b.count ? a.count > b.count : causeKey(a) < causeKey(b);
    });
    if (causes.size() > YieldSummary::kRankedCauses) {
        // The collected entry comes after the ranked ones, whatever its count, so the list can be
        // one longer than kRankedCauses.
        YieldCause other;
        other.other = true;
        for (qsizetype i = YieldSummary::kRankedCauses; i < causes.size(); ++i)
            other.count += causes.at(i).count;
        causes.resize(YieldSummary::kRankedCauses);
        causes.append(other);
    }
    return causes;
}

// Adds count units of a cause to causes, merging those of one key.
void addCause(QList<YieldCause>& causes, QHash<QString, qsizetype>& index, const YieldCause& cause, qint64 count)
{
    // The index maps a key to a position in the list, so the two belong together and causes may
    // only be appended while it is in use. A merged cause keeps the stage of the one seen first.
    const QString key = causeKey(cause);
    if (const auto known = index.constFind(key); known != index.constEnd()) {
        causes[*known].count += count;
        return;
    }
    index.insert(key, causes.size());
    causes.append(cause);
    causes.last().count = count;
}

// to_regclass gives null for an unknown table and raises no error, so an older schema simply
// answers false. Only the hour counts are looked for; they stand for the other line tables as
// well.
bool lineCountsThere(QSqlDatabase& db)
{
    QSqlQuery query(db);
    return query.exec(QStringLiteral("SELECT to_regclass('line_hours') IS NOT NULL")) && query.next() &&
           query.value(0).toBool();
}

// Reads columns by position, so the two queries for failed units must select them in the same
// order. The callers work out stage and code from columns 8, 10, 11 and 12 and pass them in.
YieldFailedUnit failedUnit(const QSqlQuery& row, FailureStage stage, const QVariant& code)
{
    YieldFailedUnit unit;
    unit.stationId = row.value(0).toString();
    unit.id = row.value(1).toLongLong();
    unit.fileId = row.value(13).toString();
    unit.station = row.value(2).toString();
    unit.started = parseRecordTime(row.value(3).toString());
    unit.finished = parseRecordTime(row.value(4).toString());
    unit.slot = row.value(5).toInt();
    unit.bootRomAddress = row.value(6).toString();
    unit.bootLoaderAddress = row.value(7).toString();
    unit.cause.stage = stage;
    unit.cause.flashCode = code.isNull() ? -1 : code.toLongLong();
    // With a flash code the message is left out, in keeping with causeKey(), which goes by the
    // code alone.
    unit.cause.message = unit.cause.flashCode >= 0 ? QString() : row.value(9).toString();
    unit.cause.count = 1;
    return unit;
}

// The line database's summary: whole hours from the counts its triggers keep, the span's ragged
// edges from the units themselves, and the listed failures (the newest, a bounded number) read
// through their own index, so a month of a whole line reads thousands of rows, not millions.
void summarizeLine(QSqlDatabase& db, const YieldFilter& filter, YieldSummary& summary, QString* error)
{
    // The caller has checked that the counts are there. It also comes here only without a run, so
    // the filters carry no run or station id.
    const HourWindow window = hourWindow(filter, true);
    const Where units = whereOf(filter);
    const Where table = tableWhereOf(filter, window);
    const QList<Where> edges = edgesOf(filter, window);
    const auto both = [&](const QString& tableSql, const QString& unitsSql, const QString& outer) {
        return countsAndEdges(window, units, table, edges, tableSql, unitsSql, outer);
    };
    // Ends in AND because it is put in front of a further condition. A first try counts only for a
    // unit that can be recognised again, by serial or by device id.
    const QString identified = QStringLiteral("attempt = 1 AND COALESCE(unit_serial, device_id) IS NOT NULL AND ");

    // Totals, hours, stations, first tries, slots and download times, summed here: a month of a
    // line is some ten thousand rows of hour counts, and the slots and times of its whole days
    // come from the day counts. The units of the span's part hours (or of a span shorter than
    // any whole hour) are read once for all of them.
    struct Station {
        // Carries what the finished entry does not: the units of every result and the distinct
        // hours in which the station worked, from which its rate is computed.
        YieldStation counts;
        qint64 units = 0;
        QSet<QString> hours;
    };
    QHash<QString, Station> stations;
    // The maps for hours, slots and steps iterate in key order, so their results come out sorted,
    // which fillTimes() relies on for the steps.
    QMap<QString, qint64> perHour;
    QMap<int, QPair<qint64, qint64>> perSlot;
    QMap<qint64, qint64> steps;
    // Takes one unit, as ones and zeros, or a whole row of hour counts, so the edges and the
    // counts add up in the same totals.
    const auto addHour = [&](const QString& hour, const QString& stationId, const QString& name, qint64 passed,
                             qint64 failed, qint64 interrupted, qint64 lost, qint64 firstTries, qint64 firstPassed) {
        const qint64 n = passed + failed + interrupted + lost;
        // An empty row would still add an hour to the summary and to the station, and so lower
        // both rates.
        if (n == 0)
            return;
        summary.passed += passed;
        summary.failed += failed;
        summary.interrupted += interrupted;
        summary.lost += lost;
        summary.identitiesFirstSeen += firstTries;
        summary.firstPassPassed += firstPassed;
        perHour[hour] += n;
        Station& station = stations[stationId];
        station.counts.stationId = stationId;
        // One station id may have appeared under several names; the last in text order is shown,
        // whatever order the rows come in.
        station.counts.station = std::max(station.counts.station, name);
        station.counts.passed += passed;
        station.counts.failed += failed;
        station.units += n;
        station.hours.insert(hour);
    };
    // A clock set back during a download gives a negative time: counted as none.
    const auto addStep = [&](qint64 step, qint64 count) { steps[std::max<qint64>(0, step)] += count; };

    // With a window only the edges remain to be read, and none may be left; without one the whole
    // span is read here, and the counts tables below are skipped.
    QList<Where> raw = window.used ? edges : QList<Where>{units};
    if (!raw.isEmpty()) {
        QStringList parts;
        QVariantList binds;
        for (const Where& part : raw) {
            parts << QStringLiteral("SELECT substr(started, 1, 13), station_id, COALESCE(station, ''), result, CASE "
                                    "WHEN ") +
                         identified +
                         QStringLiteral("result IN ('passed', 'failed') THEN 1 ELSE 0 END, device_number, "
                                        "elapsed_ms FROM units WHERE ") +
                         part.sql;
            // Added in the same order as the parts, since the joined query takes its values by
            // position.
            binds += part.binds;
        }
        QSqlQuery edgeUnits(db);
        if (run(edgeUnits, parts.join(QStringLiteral(" UNION ALL ")), binds, error)) {
            while (edgeUnits.next()) {
                const QString result = edgeUnits.value(3).toString();
                const bool passed = result == QLatin1String("passed");
                const bool failed = result == QLatin1String("failed");
                const qint64 firstTry = edgeUnits.value(4).toLongLong();
                // The comparisons become 1 or 0, so a single unit counts as one in exactly one of
                // the results. The first try is already 0 for interrupted and lost units.
                addHour(edgeUnits.value(0).toString(), edgeUnits.value(1).toString(), edgeUnits.value(2).toString(),
                        passed, failed, result == QLatin1String("interrupted"), result == QLatin1String("lost"),
                        firstTry, passed ? firstTry : 0);
                if (passed || failed) {
                    auto& slot = perSlot[edgeUnits.value(5).toInt()];
                    slot.first += passed;
                    slot.second += failed;
                }
                // Whole seconds, the same grain as the "second" column of the counts: 83400 ms
                // goes to step 83. Only passed units have a download time worth charting.
                if (passed && !edgeUnits.value(6).isNull())
                    addStep(edgeUnits.value(6).toLongLong() / 1000, 1);
            }
        }
    }

    if (window.used) {
        QSqlQuery hours(db);
        // Its range starts and ends where the edges stop, so these rows add to the units already
        // counted without overlap.
        if (run(hours,
                QStringLiteral("SELECT hour, station_id, station, passed, failed, interrupted, lost, first_tries, "
                               "first_passed FROM line_hours WHERE ") +
                    table.sql,
                table.binds, error)) {
            while (hours.next())
                addHour(hours.value(0).toString(), hours.value(1).toString(), hours.value(2).toString(),
                        hours.value(3).toLongLong(), hours.value(4).toLongLong(), hours.value(5).toLongLong(),
                        hours.value(6).toLongLong(), hours.value(7).toLongLong(), hours.value(8).toLongLong());
        }
        // Whole days from the day counts, the hours around them from the hour counts.
        const DayWindow days = dayWindow(filter, window);
        QList<std::pair<QString, Where>> tiers;
        if (days.used) {
            tiers.append({QStringLiteral("day"), tableWhereOf(filter, QStringLiteral("day"), days.first, days.last)});
            // The hours before the first whole day and after the last. Days and hours compare as
            // text: "2024-03-05" sorts before "2024-03-05T06", so the pair of last day and last
            // hour covers that day's hours 00 to 05. An empty stretch adds no query.
            for (const auto& [first, last] : {std::pair{window.first, days.first}, std::pair{days.last, window.last}}) {
                if (first < last)
                    tiers.append({QStringLiteral("hour"), tableWhereOf(filter, QStringLiteral("hour"), first, last)});
            }
        } else {
            // No whole day in the span: the hour counts answer for the entire window.
            tiers.append({QStringLiteral("hour"), table});
        }
        // Joins one query per stretch, each from the day or the hour table, and wraps them in the
        // grouping query. The stretches do not overlap, so the sums can be added to what the edges
        // have put into the maps.
        const auto tiered = [&](const QString& hourTable, const QString& dayTable, const QString& columns,
                                const QString& groups) {
            QStringList parts;
            QVariantList binds;
            for (const auto& [grain, where] : tiers) {
                parts << QStringLiteral("SELECT %1 FROM %2 WHERE ")
                                 .arg(columns, grain == QLatin1String("day") ? dayTable : hourTable) +
                             where.sql;
                binds += where.binds;
            }
            return std::pair{groups.arg(parts.join(QStringLiteral(" UNION ALL "))), binds};
        };
        QSqlQuery slotCounts(db);
        const auto [slotSql, slotBinds] =
            tiered(QStringLiteral("line_slots"), QStringLiteral("line_slot_days"),
                   QStringLiteral("device_number AS slot, passed AS p, failed AS f"),
                   QStringLiteral("SELECT slot, SUM(p), SUM(f) FROM (%1) counted GROUP BY slot"));
        if (run(slotCounts, slotSql, slotBinds, error)) {
            while (slotCounts.next()) {
                auto& slot = perSlot[slotCounts.value(0).toInt()];
                slot.first += slotCounts.value(1).toLongLong();
                slot.second += slotCounts.value(2).toLongLong();
            }
        }
        QSqlQuery times(db);
        const auto [timeSql, timeBinds] = tiered(QStringLiteral("line_times"), QStringLiteral("line_time_days"),
                                                 QStringLiteral("second AS step, units AS n"),
                                                 QStringLiteral("SELECT step, SUM(n) FROM (%1) counted GROUP BY step"));
        if (run(times, timeSql, timeBinds, error)) {
            while (times.next())
                addStep(times.value(0).toLongLong(), times.value(1).toLongLong());
        }
    }

    qint64 total = 0;
    for (auto it = perHour.cbegin(); it != perHour.cend(); ++it) {
        // The key is an hour in UTC; minutes, seconds and the Z are added so that it is read as
        // such and not as local time.
        summary.hours.append({QDateTime::fromString(it.key() + QStringLiteral(":00:00Z"), Qt::ISODate), it.value()});
        total += it.value();
    }
    // Divides by the hours that have units, not by the length of the span: 120 units made in 3
    // hours of an 8-hour span give 40 an hour.
    if (!summary.hours.isEmpty())
        summary.unitsPerHour = static_cast<double>(total) / static_cast<double>(summary.hours.size());
    // Each station is divided by its own working hours, so one that ran for part of the span is
    // not rated lower for it.
    for (Station& station : stations) {
        station.counts.unitsPerHour =
            static_cast<double>(station.units) / static_cast<double>(std::max<qsizetype>(1, station.hours.size()));
        summary.stations.append(station.counts);
    }
    // The hash gives the stations in no fixed order. Sorted by name and then by id, the order
    // matches that of the query in summarize().
    std::sort(summary.stations.begin(), summary.stations.end(), [](const YieldStation& a, const YieldStation& b) {
        return a.station != b.station ? a.station < b.station : a.stationId < b.stationId;
    });
    // A slot without a passed or failed unit has no verdict to show and is left out.
    for (auto it = perSlot.cbegin(); it != perSlot.cend(); ++it) {
        if (it.value().first + it.value().second > 0)
            summary.slotCounts.append({it.key(), it.value().first, it.value().second});
    }
    QList<QPair<qint64, qint64>> stepCounts;
    qint64 passedTimed = 0;
    // Steps with a count of 0 are dropped, because as first or last step they would stretch the
    // histogram over times that no unit took.
    for (auto it = steps.cbegin(); it != steps.cend(); ++it) {
        if (it.value() == 0)
            continue;
        stepCounts.append({it.key(), it.value()});
        passedTimed += it.value();
    }
    fillTimes(stepCounts, passedTimed, summary);

    QSqlQuery causes(db);
    // The units yield the same columns as the counts: the stage worked out in SQL, -1 for no flash
    // code, and a message only for failed units without a code.
    const auto [causeSql, causeBinds] = both(
        QStringLiteral("SELECT result, stage, flash_code, message, units AS n FROM line_causes WHERE %1"),
        QStringLiteral("SELECT result, ") + RecordSchema::failureStageSql(QString()) +
            QStringLiteral(" AS stage, COALESCE(flash_code, -1) AS flash_code, CASE WHEN result = 'failed' AND "
                           "flash_code IS NULL THEN COALESCE(failure_message, '') ELSE '' END AS message, 1 AS n "
                           "FROM units WHERE %1 AND result IN ('failed', 'interrupted', 'lost')"),
        QStringLiteral("SELECT result, stage, flash_code, message, SUM(n) FROM (%1) counted GROUP BY result, stage, "
                       "flash_code, message"));
    if (run(causes, causeSql, causeBinds, error)) {
        QHash<QString, qsizetype> index;
        QList<YieldCause> found;
        while (causes.next()) {
            const int stage = causes.value(1).toInt();
            const qint64 count = causes.value(4).toLongLong();
            // The stage is used as an array index below, so a value outside the known stages is
            // skipped.
            if (stage < 0 || stage >= kFailureStageCount || count == 0)
                continue;
            summary.stages[static_cast<size_t>(stage)] += count;
            // The causes rank what failed the yield; a download cut short is no cause of it.
            if (causes.value(0).toString() != QLatin1String("failed"))
                continue;
            YieldCause cause;
            cause.stage = static_cast<FailureStage>(stage);
            cause.flashCode = causes.value(2).toLongLong();
            cause.message = cause.flashCode >= 0 ? QString() : causes.value(3).toString();
            // The query groups by stage too, so one flash code may come in several rows; merging
            // by key makes one cause of them.
            addCause(found, index, cause, count);
        }
        summary.causes = ranked(found);
    }

    // The newest failures only, found through their own partial index; what made each fail is
    // kept on its row.
    QSqlQuery failures(db);
    // Ordered by start and then by id, so units started at the same moment keep a fixed order and
    // the limit cuts at the same place each time. The columns stand in the order failedUnit()
    // expects.
    if (run(failures,
            QStringLiteral("SELECT station_id, id, station, started, finished, device_number, boot_rom_address, "
                           "boot_loader_address, result, failure_message, last_progress_state, flash_code, "
                           "stalled, file_id FROM units WHERE %1 AND result IN ('failed', 'interrupted', 'lost') "
                           "ORDER BY started DESC, id DESC LIMIT %2")
                .arg(units.sql)
                .arg(YieldSummary::kListedFailures),
            units.binds, error)) {
        while (failures.next()) {
            const QVariant code = failures.value(11);
            const int progress = failures.value(10).isNull() ? -1 : failures.value(10).toInt();
            const FailureStage stage = stageOf(failures.value(8).toString(), failures.value(12).toBool(),
                                               !code.isNull(), progress, failures.value(7).toString());
            summary.failedUnits.append(failedUnit(failures, stage, code));
        }
    }

    // Which units passed in the end needs each unit's newest try in the span: read from the
    // identified units alone, which their own index finds.
    QSqlQuery identities(db);
    // Numbers each unit's tries from the newest back and asks whether number 1 passed. A unit that
    // failed and then passed adds 1 to the identities, 2 to the tries and 1 to those passed in the
    // end.
    if (run(identities,
            QStringLiteral("SELECT COUNT(*), COALESCE(SUM(last_passed), 0), COALESCE(SUM(tries), 0) FROM (SELECT "
                           "MAX(CASE WHEN newest = 1 AND result = 'passed' THEN 1 ELSE 0 END) AS last_passed, "
                           "COUNT(*) AS tries FROM (SELECT COALESCE(unit_serial, device_id) AS identity, result, "
                           "ROW_NUMBER() OVER (PARTITION BY COALESCE(unit_serial, device_id) ORDER BY started DESC, "
                           "id DESC) AS newest FROM units WHERE %1 AND result IN ('passed', 'failed') AND "
                           "COALESCE(unit_serial, device_id) IS NOT NULL) tries GROUP BY identity) seen")
                .arg(units.sql),
            units.binds, error) &&
        identities.next()) {
        summary.identities = identities.value(0).toLongLong();
        summary.finalPassed = identities.value(1).toLongLong();
        // Relies on the totals counted above, so it has to come after them: with 100 units and 90
        // tries by identified ones, 10 are without identity. If no unit is identified the field is
        // left alone.
        if (summary.identities > 0)
            summary.withoutIdentity = summary.units() - identities.value(2).toLongLong();
    }
}
} // namespace

// The kind of database decides the rest: PostgreSQL is treated as the line database, anything else
// as a station's own file.
bool isPostgres(const QSqlDatabase& db)
{
    return db.driver() != nullptr && db.driver()->dbmsType() == QSqlDriver::PostgreSQL;
}

// Expects the steps in ascending order and returns milliseconds, or -1 for no values. With 3 units
// at step 10 and 4 at step 12, the median of 7 has rank (350 + 99) / 100 = 4; the count reaches 3
// and then 7, so step 12 is the answer.
qint64 percentile(const QList<QPair<qint64, qint64>>& stepCounts, qint64 total, int percent)
{
    if (total <= 0)
        return -1;
    // Nearest rank: the smallest value with at least percent of all values at or below it.
    const qint64 rank = std::max<qint64>(1, (total * percent + 99) / 100);
    qint64 seen = 0;
    for (const auto& [step, count] : stepCounts) {
        seen += count;
        if (seen >= rank)
            return step * YieldSummary::kTimeStepMs;
    }
    // Reached only when the counts add up to less than total; the longest time then stands in.
    return stepCounts.isEmpty() ? -1 : stepCounts.last().first * YieldSummary::kTimeStepMs;
}

// The first test that matches decides, so their order is the rule: a stalled unit that was then
// interrupted is Stalled, while a lost one is Lost even after a stall. On the line database the
// stage chart takes its stages from SQL, which has to rank them alike for chart and table to
// agree.
FailureStage stageOf(const QString& result, bool stalled, bool flashError, int lastProgressState,
                     const QString& bootLoaderAddress)
{
    if (result == QLatin1String("lost"))
        return FailureStage::Lost;
    // A stall explains whatever ended the download afterwards, the operator pulling it included.
    if (stalled)
        return FailureStage::Stalled;
    if (result == QLatin1String("interrupted"))
        return FailureStage::Interrupted;
    if (flashError)
        return FailureStage::FlashError;
    if (lastProgressState == StateBurningFlash || lastProgressState == StateErasingAllFlash)
        return FailureStage::Burning;
    // Without a flash error or a burning state, the address tells how far the download came: a
    // known boot loader address means that it got past the boot ROM.
    if (!bootLoaderAddress.isEmpty())
        return FailureStage::BootLoader;
    return FailureStage::BootRom;
}

// Works on a copy of the filter, in which the newest run is replaced by its id and the start is
// moved up to the run's start. The other queries use that copy, so they all speak of the same
// units.
YieldSummary summarize(QSqlDatabase& db, const YieldFilter& filter, QString* error)
{
    YieldSummary summary;
    summary.lineDatabase = isPostgres(db);
    YieldFilter resolved = filter;
    if (resolved.runId < 0) {
        QSqlQuery newest(db);
        const bool station = !filter.stationId.isEmpty();
        // MAX over no rows gives a null, which reads as 0, the same as after a failed query; both
        // end in the early return below.
        resolved.runId = run(newest,
                             station ? QStringLiteral("SELECT MAX(id) FROM runs WHERE station_id = ?")
                                     : QStringLiteral("SELECT MAX(id) FROM runs"),
                             station ? QVariantList{filter.stationId} : QVariantList{}, error) &&
                                 newest.next()
                             ? newest.value(0).toLongLong()
                             : 0;
        // No run yet: nothing to count, rather than everything.
        if (resolved.runId == 0)
            return summary;
    }
    // The pane compares this with the id of the run in progress to tell whether it already shows
    // that run.
    summary.runId = resolved.runId;
    if (resolved.runId > 0) {
        // A run's units start after it does: the bound lets the time index find them.
        QSqlQuery start(db);
        const bool station = !filter.stationId.isEmpty();
        if (run(start,
                station ? QStringLiteral("SELECT started FROM runs WHERE id = ? AND station_id = ?")
                        : QStringLiteral("SELECT started FROM runs WHERE id = ?"),
                station ? QVariantList{resolved.runId, filter.stationId} : QVariantList{resolved.runId}, error) &&
            start.next()) {
            const QDateTime started = parseRecordTime(start.value(0).toString());
            // The start only ever moves later: a filter that begins within the run keeps its own
            // start, and a run time that cannot be read changes nothing.
            if (started.isValid() && (!resolved.from.isValid() || resolved.from < started))
                resolved.from = started;
        }
    }
    // The resolved span, so for a run the summary names the run's start even though the filter had
    // none.
    summary.from = resolved.from;
    summary.to = resolved.to;
    // The line's counts are used only when no run is asked for; a run there is counted from its
    // units below.
    if (summary.lineDatabase && resolved.runId == 0 && lineCountsThere(db)) {
        summarizeLine(db, resolved, summary, error);
        return summary;
    }
    // The station's file keeps counts by the hour; the edges of the span are counted from the
    // units themselves.
    const bool indexed = !summary.lineDatabase && schemaHas(db, QStringLiteral("table"), QStringLiteral("yield_hours"));
    // Without the counts table the window stays unused, and each of the combined queries below
    // reads the units of the whole span.
    const HourWindow window = hourWindow(resolved, indexed);
    const Where units = whereOf(resolved);
    const Where table = tableWhereOf(resolved, window);
    const QList<Where> edges = edgesOf(resolved, window);
    const auto both = [&](const QString& tableSql, const QString& unitsSql, const QString& outer) {
        return countsAndEdges(window, units, table, edges, tableSql, unitsSql, outer);
    };

    QSqlQuery slotCounts(db);
    // Each unit becomes a row of ones and zeros in the shape of a counts row, so the outer query
    // sums both kinds without telling them apart.
    const auto [slotSql, slotBinds] = both(
        QStringLiteral("SELECT device_number AS slot, passed AS p, failed AS f, interrupted AS i, lost AS l "
                       "FROM yield_hours WHERE %1"),
        QStringLiteral("SELECT device_number AS slot, CASE WHEN result = 'passed' THEN 1 ELSE 0 END AS p, "
                       "CASE WHEN result = 'failed' THEN 1 ELSE 0 END AS f, "
                       "CASE WHEN result = 'interrupted' THEN 1 ELSE 0 END AS i, "
                       "CASE WHEN result = 'lost' THEN 1 ELSE 0 END AS l FROM units WHERE %1"),
        QStringLiteral("SELECT slot, SUM(p), SUM(f), SUM(i), SUM(l) FROM (%1) counted GROUP BY slot ORDER BY slot"));
    if (run(slotCounts, slotSql, slotBinds, error)) {
        while (slotCounts.next()) {
            const YieldSlot slot{slotCounts.value(0).toInt(), slotCounts.value(1).toLongLong(),
                                 slotCounts.value(2).toLongLong()};
            // The totals are summed from this query before the check below, so units of a slot
            // that is not charted still count.
            summary.passed += slot.passed;
            summary.failed += slot.failed;
            summary.interrupted += slotCounts.value(3).toLongLong();
            summary.lost += slotCounts.value(4).toLongLong();
            // A slot whose every download was cut short has no verdict to chart.
            if (slot.passed + slot.failed > 0)
                summary.slotCounts.append(slot);
        }
    }

    QSqlQuery times(db);
    // Passed units only, in whole seconds. The order by step is required: readTimes() merges
    // neighbours, and the percentiles count upwards.
    const auto [timeSql, timeBinds] =
        both(QStringLiteral("SELECT second AS step, units AS n FROM yield_times WHERE %1"),
             QStringLiteral("SELECT elapsed_ms / 1000 AS step, 1 AS n FROM units WHERE %1 AND result = 'passed' "
                            "AND elapsed_ms IS NOT NULL"),
             QStringLiteral("SELECT step, SUM(n) FROM (%1) counted GROUP BY step ORDER BY step"));
    if (run(times, timeSql, timeBinds, error))
        readTimes(times, summary);

    QSqlQuery hours(db);
    // Cutting the start to 13 characters gives the same key as the counts table, so an hour that
    // is split between an edge and the table would still be one group.
    const auto [hourSql, hourBinds] =
        both(QStringLiteral("SELECT hour, passed + failed + interrupted + lost AS n FROM yield_hours WHERE %1"),
             QStringLiteral("SELECT substr(started, 1, 13) AS hour, 1 AS n FROM units WHERE %1"),
             QStringLiteral("SELECT hour, SUM(n) FROM (%1) counted GROUP BY hour ORDER BY hour"));
    if (run(hours, hourSql, hourBinds, error)) {
        qint64 total = 0;
        while (hours.next()) {
            const QDateTime hour =
                QDateTime::fromString(hours.value(0).toString() + QStringLiteral(":00:00Z"), Qt::ISODate);
            summary.hours.append({hour, hours.value(1).toLongLong()});
            total += summary.hours.last().units;
        }
        if (!summary.hours.isEmpty())
            summary.unitsPerHour = static_cast<double>(total) / static_cast<double>(summary.hours.size());
    }

    QSqlQuery failures(db);
    // The flash code is that of the unit's first error line, and one "stalled" line is enough to
    // mark a stall. Unlike the line's query this has no limit, because stages and causes are
    // counted from these rows. The forced index is named only where the station's counts table
    // exists.
    if (run(failures,
            QStringLiteral("SELECT station_id, id, station, started, finished, device_number, boot_rom_address, "
                           "boot_loader_address, result, failure_message, last_progress_state, "
                           "(SELECT code FROM unit_lines l WHERE l.station_id = u.station_id AND l.unit_id = u.id "
                           "%3AND l.kind = 'error' ORDER BY line_no LIMIT 1), "
                           "EXISTS (SELECT 1 FROM unit_lines s WHERE s.station_id = u.station_id AND s.unit_id = u.id "
                           "%4AND s.kind = 'stalled'), file_id "
                           "FROM units u %2 WHERE %1 AND result IN ('failed', 'interrupted', 'lost') ORDER BY started "
                           "DESC, id DESC")
                .arg(units.sql,
                     // Failures are few: found by result and time even where a station's index
                     // looks cheaper to the planner.
                     indexed ? QStringLiteral("INDEXED BY units_result_started") : QString(),
                     // On the line database two files of one station may share ids: a unit's
                     // lines are those of its own file.
                     summary.lineDatabase ? QStringLiteral("AND l.file_id = u.file_id ") : QString(),
                     summary.lineDatabase ? QStringLiteral("AND s.file_id = u.file_id ") : QString()),
            units.binds, error)) {
        QHash<QString, qsizetype> index;
        QList<YieldCause> causes;
        while (failures.next()) {
            const QString result = failures.value(8).toString();
            const QVariant code = failures.value(11);
            const int progress = failures.value(10).isNull() ? -1 : failures.value(10).toInt();
            const FailureStage stage =
                stageOf(result, failures.value(12).toBool(), !code.isNull(), progress, failures.value(7).toString());
            // Built for each row, even when the list is full, since the stage and the cause are
            // still counted.
            YieldFailedUnit unit = failedUnit(failures, stage, code);
            summary.stages[static_cast<size_t>(unit.cause.stage)] += 1;
            // The causes rank what failed the yield; a download cut short is no cause of it.
            if (result == QLatin1String("failed"))
                addCause(causes, index, unit.cause, 1);
            // The rows come newest first, so the list keeps the newest failures. The move has to
            // stay last: the stage and the cause are read from the unit before it.
            if (summary.failedUnits.size() < YieldSummary::kListedFailures)
                summary.failedUnits.append(std::move(unit));
        }
        summary.causes = ranked(causes);
    }

    // Each unit's tries in the span, newest first: its first try says whether it passed first
    // time, its newest whether it passed in the end.
    {
        QSqlQuery identities(db);
        // A unit that failed at attempt 1 and passed at attempt 2 counts as first seen and as
        // passed in the end, but not as passed first time. If attempt 1 lies before the span, the
        // unit counts among the identities but not among those first seen.
        const QString sql = QStringLiteral(
            "SELECT COUNT(*), COALESCE(SUM(first_try), 0), COALESCE(SUM(first_passed), 0), COALESCE(SUM(last_passed), "
            "0) "
            "FROM (SELECT MAX(CASE WHEN attempt = 1 THEN 1 ELSE 0 END) AS first_try, "
            "MAX(CASE WHEN attempt = 1 AND result = 'passed' THEN 1 ELSE 0 END) AS first_passed, "
            "MAX(CASE WHEN newest = 1 AND result = 'passed' THEN 1 ELSE 0 END) AS last_passed "
            "FROM (SELECT COALESCE(unit_serial, device_id) AS identity, attempt, result, ROW_NUMBER() OVER "
            "(PARTITION BY COALESCE(unit_serial, device_id) ORDER BY started DESC, id DESC) AS newest FROM units %2"
            "WHERE %1 AND result IN ('passed', 'failed') AND COALESCE(unit_serial, device_id) IS NOT NULL) tries "
            "GROUP BY identity) seen");
        // SQLite would read every unit of the span by result rather than the few identified.
        const bool partial = indexed && schemaHas(db, QStringLiteral("index"), QStringLiteral("units_identified"));
        // SQLite rejects a query that names an index which does not exist, so the index is looked
        // up first and left out of the SQL otherwise.
        if (run(identities, sql.arg(units.sql, partial ? QStringLiteral("INDEXED BY units_identified ") : QString()),
                units.binds, error) &&
            identities.next()) {
            summary.identities = identities.value(0).toLongLong();
            summary.identitiesFirstSeen = identities.value(1).toLongLong();
            summary.firstPassPassed = identities.value(2).toLongLong();
            summary.finalPassed = identities.value(3).toLongLong();
        }
        QSqlQuery anonymous(db);
        // The units without serial and device id matter only beside identified ones; with none
        // identified the extra query is spared.
        if (summary.identities > 0 &&
            run(anonymous,
                QStringLiteral("SELECT COUNT(*) FROM units WHERE %1 AND result IN ('passed', 'failed') AND "
                               "COALESCE(unit_serial, device_id) IS NULL")
                    .arg(units.sql),
                units.binds, error) &&
            anonymous.next())
            summary.withoutIdentity = anonymous.value(0).toLongLong();
    }

    if (summary.lineDatabase) {
        QSqlQuery stations(db);
        // Read from the units, ordered by name and then by id. COUNT(*) takes in the interrupted
        // and lost units too, so the rate covers everything the station finished.
        if (run(stations,
                QStringLiteral("SELECT station_id, MAX(station), SUM(CASE WHEN result = 'passed' THEN 1 ELSE 0 END), "
                               "SUM(CASE WHEN result = 'failed' THEN 1 ELSE 0 END), COUNT(*), "
                               "COUNT(DISTINCT substr(started, 1, 13)) FROM units WHERE %1 "
                               "GROUP BY station_id ORDER BY 2, 1")
                    .arg(units.sql),
                units.binds, error)) {
            while (stations.next()) {
                YieldStation station;
                station.stationId = stations.value(0).toString();
                station.station = stations.value(1).toString();
                station.passed = stations.value(2).toLongLong();
                station.failed = stations.value(3).toLongLong();
                // Distinct hours in which the station started a unit: 90 units in 3 such hours
                // give 30 an hour, idle hours left out.
                const qint64 active = stations.value(5).toLongLong();
                station.unitsPerHour =
                    active == 0 ? 0.0
                                : static_cast<double>(stations.value(4).toLongLong()) / static_cast<double>(active);
                summary.stations.append(station);
            }
        }
    }
    return summary;
}

// Reads one unit with its lines and works out its cause from them. A missing unit and a failed
// query both return with found still false; the error text is not passed on.
YieldUnitDetail unitDetail(QSqlDatabase& db, const QString& stationId, qint64 unitId, const QString& fileId)
{
    // On the line database a station's restored or copied file gave its units ids another file
    // of the station had used: the file, when the caller knows it, tells them apart.
    const bool byFile = isPostgres(db) && !fileId.isEmpty();
    const QString sameFile = byFile ? QStringLiteral(" AND file_id = ?") : QString();
    // Used for both queries below, which name station, unit and file in this order.
    QVariantList keys{stationId, unitId};
    if (byFile)
        keys << fileId;
    YieldUnitDetail detail;
    QSqlQuery unit(db);
    if (!run(unit,
             QStringLiteral("SELECT station, started, finished, device_number, boot_rom_address, boot_loader_address, "
                            "result, failure_message, operator, product, package_path, package_sha256, "
                            "last_progress_state FROM units WHERE station_id = ? AND id = ?") +
                 sameFile,
             keys, nullptr) ||
        !unit.next())
        return detail;
    detail.found = true;
    detail.unit.stationId = stationId;
    detail.unit.id = unitId;
    detail.unit.fileId = fileId;
    detail.unit.station = unit.value(0).toString();
    detail.unit.started = parseRecordTime(unit.value(1).toString());
    detail.unit.finished = parseRecordTime(unit.value(2).toString());
    detail.unit.slot = unit.value(3).toInt();
    detail.unit.bootRomAddress = unit.value(4).toString();
    detail.unit.bootLoaderAddress = unit.value(5).toString();
    detail.result = unit.value(6).toString();
    // Taken over for now; once the lines are read it is cleared again if a flash code turns up.
    detail.unit.cause.message = unit.value(7).toString();
    detail.operatorName = unit.value(8).toString();
    detail.product = unit.value(9).toString();
    detail.packagePath = unit.value(10).toString();
    detail.sha256 = unit.value(11).toString();
    const int progress = unit.value(12).isNull() ? -1 : unit.value(12).toInt();

    QSqlQuery lines(db);
    bool stalled = false;
    if (run(lines,
            QStringLiteral("SELECT kind, code, message, at FROM unit_lines WHERE station_id = ? AND unit_id = ?") +
                sameFile + QStringLiteral(" ORDER BY line_no"),
            keys, nullptr)) {
        // The lines come in the order of their numbers and supply what the unit's row is not asked
        // for here: the flash code and whether the download stalled.
        while (lines.next()) {
            YieldUnitLine line;
            line.kind = lines.value(0).toString();
            line.code = lines.value(1).isNull() ? -1 : lines.value(1).toLongLong();
            line.message = lines.value(2).toString();
            line.at = parseRecordTime(lines.value(3).toString());
            stalled = stalled || line.kind == QLatin1String("stalled");
            // The first error line that carries a code decides; later ones stay in the list but do
            // not change the cause.
            if (line.kind == QLatin1String("error") && detail.unit.cause.flashCode < 0)
                detail.unit.cause.flashCode = line.code;
            detail.lines.append(line);
        }
    }
    if (detail.unit.cause.flashCode >= 0)
        detail.unit.cause.message.clear();
    // Has to wait until the lines are read, because the stall and the flash code are two of its
    // inputs.
    detail.unit.cause.stage =
        stageOf(detail.result, stalled, detail.unit.cause.flashCode >= 0, progress, detail.unit.bootLoaderAddress);
    return detail;
}

// Reads three lists of distinct values, leaving out null and empty ones. An empty choice would be
// the same as no filter.
YieldChoices choices(QSqlDatabase& db)
{
    // From the runs: every unit carries its run's station, product and package.
    YieldChoices result;
    // Pairs each column with the list it fills. The names are literals placed in the SQL as text,
    // since a column name cannot be bound as a value.
    const QList<QPair<QString, QStringList*>> columns{{QStringLiteral("station"), &result.stations},
                                                      {QStringLiteral("product"), &result.products},
                                                      {QStringLiteral("package_sha256"), &result.packages}};
    for (const auto& [column, list] : columns) {
        QSqlQuery query(db);
        // A query that fails leaves its own list empty and the other lists are still read; no
        // error is reported.
        if (!run(
                query,
                QStringLiteral("SELECT DISTINCT %1 FROM runs WHERE %1 IS NOT NULL AND %1 <> '' ORDER BY 1").arg(column),
                {}, nullptr))
            continue;
        while (query.next())
            list->append(query.value(0).toString());
    }
    return result;
}

} // namespace YieldQuery
