#pragma once

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <array>

// Where a unit's download went wrong, judged from its record.
enum class FailureStage { BootRom, BootLoader, Burning, FlashError, Stalled, Interrupted, Lost };
constexpr int kFailureStageCount = 7;

// Which units the yield views count. Every unset member means "any".
struct YieldFilter {
    // Units whose download started in [from, to).
    QDateTime from;
    QDateTime to;
    // One run of one station ("this run"); -1 is the station's newest run.
    QString stationId;
    qint64 runId = 0;
    QString station;
    QString product;
    QString sha256;
    // Units our simulated engine served wrote no device: left out unless asked for.
    bool simulated = false;
};

struct YieldSlot {
    int slot = 0;
    qint64 passed = 0;
    qint64 failed = 0;
};

// A cause of failure: a burning-flash code, else the failure message, else the stage alone.
struct YieldCause {
    qint64 flashCode = -1;
    QString message;
    FailureStage stage = FailureStage::BootRom;
    // The causes beyond the ranked ones, summed.
    bool other = false;
    qint64 count = 0;
};

struct YieldHour {
    // The start of the hour, UTC.
    QDateTime hour;
    qint64 units = 0;
};

struct YieldStation {
    QString stationId;
    QString station;
    qint64 passed = 0;
    qint64 failed = 0;
    double unitsPerHour = 0;
};

struct YieldFailedUnit {
    QString stationId;
    qint64 id = 0;
    // The records file that made the unit, as the line database keys it.
    QString fileId;
    QString station;
    QDateTime started;
    QDateTime finished;
    int slot = 0;
    QString bootRomAddress;
    QString bootLoaderAddress;
    YieldCause cause;
};

// What the yield pane and report show for one filter. Built by YieldQuery; a plain value.
struct YieldSummary {
    static constexpr int kRankedCauses = 10;
    // The failed-units table keeps the newest ones; the counts cover them all.
    static constexpr int kListedFailures = 1000;
    // Cycle times are counted in whole seconds.
    static constexpr qint64 kTimeStepMs = 1000;

    bool lineDatabase = false;
    // The run counted, when the filter asked for one.
    qint64 runId = 0;
    // The bounds of the span as counted: a run's start stands for "this run"; invalid when open.
    QDateTime from;
    QDateTime to;
    qint64 passed = 0;
    // Downloads the engine failed. Downloads cut short (Stop, a device pulled out) and those a
    // dead program left open have no verdict on the unit: they are counted beside the yield,
    // never in it.
    qint64 failed = 0;
    qint64 interrupted = 0;
    qint64 lost = 0;
    QList<YieldSlot> slotCounts;
    QList<YieldCause> causes;
    std::array<qint64, kFailureStageCount> stages{};
    // Passed units' elapsed times: histogram bins of binMs from firstBinMs.
    qint64 firstBinMs = 0;
    qint64 binMs = 0;
    QList<qint64> histogram;
    // Nearest rank, in kTimeStepMs steps; -1 without a passed unit.
    qint64 medianMs = -1;
    qint64 p95Ms = -1;
    // Finished units by the hour their download started in.
    QList<YieldHour> hours;
    // Finished units per hour in which any started.
    double unitsPerHour = 0;
    // Filled from the line database only.
    QList<YieldStation> stations;
    QList<YieldFailedUnit> failedUnits;

    // Units known by a serial or a device ID, among the downloads with a verdict: how many were
    // seen, how many were first seen here (their first try is in the span), how many of those
    // passed at the first try, and how many passed at their last try in the span. Downloads
    // without an identity count by download only.
    qint64 identities = 0;
    qint64 identitiesFirstSeen = 0;
    qint64 firstPassPassed = 0;
    qint64 finalPassed = 0;
    qint64 withoutIdentity = 0;

    // The units with a verdict, which make the yield.
    qint64 units() const { return passed + failed; }
    double firstPassYield() const
    {
        return identitiesFirstSeen == 0
                   ? 0.0
                   : static_cast<double>(firstPassPassed) / static_cast<double>(identitiesFirstSeen);
    }
    double finalYield() const
    {
        return identities == 0 ? 0.0 : static_cast<double>(finalPassed) / static_cast<double>(identities);
    }
    // Every unit the failed-units table and the stage chart cover.
    qint64 notPassed() const { return failed + interrupted + lost; }
    double yield() const { return units() == 0 ? 0.0 : static_cast<double>(passed) / static_cast<double>(units()); }
};

// One line of a unit's record, as the detail shows it.
struct YieldUnitLine {
    QString kind;
    qint64 code = -1;
    QString message;
    QDateTime at;
};

struct YieldUnitDetail {
    bool found = false;
    YieldFailedUnit unit;
    QString result;
    QString operatorName;
    QString product;
    QString packagePath;
    QString sha256;
    QList<YieldUnitLine> lines;
};

// The distinct values a filter can choose from.
struct YieldChoices {
    QStringList stations;
    QStringList products;
    QStringList packages;
};

// Reads the unit records (the station's file or the line database) into a YieldSummary. No
// widgets, no prompts; the caller owns the connection and the thread it runs on.
namespace YieldQuery {

YieldSummary summarize(QSqlDatabase& db, const YieldFilter& filter, QString* error = nullptr);
// fileId tells apart the units of one station that two of its files (a restored copy) gave one id;
// empty takes the unit of that id whatever file made it.
YieldUnitDetail unitDetail(QSqlDatabase& db, const QString& stationId, qint64 unitId,
                           const QString& fileId = QString());
YieldChoices choices(QSqlDatabase& db);
bool isPostgres(const QSqlDatabase& db);

// Nearest-rank percentile (0 < percent <= 100) of counts per kTimeStepMs step, the steps sorted.
qint64 percentile(const QList<QPair<qint64, qint64>>& stepCounts, qint64 total, int percent);
// The stage a failed unit is put under.
FailureStage stageOf(const QString& result, bool stalled, bool flashError, int lastProgressState,
                     const QString& bootLoaderAddress);

} // namespace YieldQuery
