#pragma once

// A station's records file with every kind of ending a unit can have, written through the
// records' own store. Two runs:
//   run 1, station S1, product P1, package aaa, from 2026-03-10T08:00Z:
//     slot 1 passed in 30 s and in 40 s, slot 2 passed in 50 s and failed in the boot loader
//     ("USB transfer timed out"), slot 3 failed with burning-flash code 0x1f and while burning
//     ("Verify failed"), slot 4 was pulled out ("USB removed") and stalled, slot 5 was lost and
//     failed on the boot ROM ("USB transfer timed out"); one more unit on slot 6 is still open.
//   run 2, station S2, product P2, package bbb, from 2026-03-11T09:00Z:
//     slot 1 passed in 60 s and in 100 s, slot 2 failed in the boot loader ("USB transfer timed out").

#include "engine/DeviceStatusRecord.h"
#include "records/RecordStore.h"

#include <QDateTime>
#include <QTimeZone>

namespace YieldFixture {

inline QDateTime at(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

struct Unit {
    int slot;
    const char* started;
    int seconds;
    UnitResult result;
    const char* message;
    int lastProgressState;
    bool bootLoader;
    // 'e' a burning-flash error line with code 0x1f, 's' a stalled line, 0 none.
    char line;
};

inline bool writeRun(RecordStore& store, qint64 runId, const char* station, const char* product, const char* sha,
                     const char* started, const QList<Unit>& units, qint64& nextUnit)
{
    RunInfo run;
    run.id = runId;
    run.started = at(started);
    run.station = QString::fromLatin1(station);
    run.product = QString::fromLatin1(product);
    run.operatorName = QStringLiteral("ada");
    run.packagePath = QStringLiteral("/packages/") + QString::fromLatin1(product) + QStringLiteral(".zip");
    if (!store.insertRun(run, QString::fromLatin1(sha)))
        return false;
    for (const Unit& unit : units) {
        UnitRecord record;
        record.id = nextUnit++;
        record.deviceNumber = unit.slot;
        record.started = at(unit.started);
        if (!store.insertUnit(record))
            return false;
        if (unit.result == UnitResult::Open)
            continue;
        record.finished = record.started.addSecs(unit.seconds);
        record.result = unit.result;
        record.bootRomAddress = QStringLiteral("1-1.%1").arg(unit.slot);
        if (unit.bootLoader)
            record.bootLoaderAddress = QStringLiteral("3-1.%1").arg(unit.slot);
        record.failureMessage = QString::fromLatin1(unit.message);
        record.lastProgressState = unit.lastProgressState;
        record.lastProgressPercent = unit.lastProgressState >= 0 ? 50 : -1;
        record.lines.append({UnitLine::Kind::Debug, 0, QStringLiteral("Boot loader 2.3 ready"), record.started});
        if (unit.line == 'e')
            record.lines.append({UnitLine::Kind::Error, 0x1f, QStringLiteral("Erase failed"), record.finished});
        if (unit.line == 's')
            record.lines.append({UnitLine::Kind::Stalled, 0, QStringLiteral("No report for 30 s"), record.finished});
        if (!store.finishUnit(record))
            return false;
    }
    return true;
}

// Writes the fixture into a new records file at path.
inline bool write(const QString& path, const QString& connection = QStringLiteral("yield-fixture"))
{
    RecordStore store(connection);
    if (!store.open(path))
        return false;
    qint64 nextUnit = 1;
    store.transaction();
    const bool ok =
        writeRun(
            store, 1, "S1", "P1", "aaa", "2026-03-10T08:00:00Z",
            {
                {1, "2026-03-10T08:00:00Z", 30, UnitResult::Passed, "", StateBurningFlash, true, 0},
                {1, "2026-03-10T08:10:00Z", 40, UnitResult::Passed, "", StateBurningFlash, true, 0},
                {2, "2026-03-10T08:20:00Z", 50, UnitResult::Passed, "", StateBurningFlash, true, 0},
                {2, "2026-03-10T08:30:00Z", 20, UnitResult::Failed, "USB transfer timed out", StateDownloadingData,
                 true, 0},
                {3, "2026-03-10T08:40:00Z", 20, UnitResult::Failed, "Flash failed", StateBurningFlash, true, 'e'},
                {3, "2026-03-10T09:05:00Z", 20, UnitResult::Failed, "Verify failed", StateBurningFlash, true, 0},
                {4, "2026-03-10T09:10:00Z", 20, UnitResult::Interrupted, "USB removed", StateDownloadingData, true, 0},
                {4, "2026-03-10T09:20:00Z", 20, UnitResult::Failed, "", StateDownloadingData, true, 's'},
                {5, "2026-03-10T09:30:00Z", 20, UnitResult::Lost, "", -1, true, 0},
                {5, "2026-03-10T09:40:00Z", 5, UnitResult::Failed, "USB transfer timed out", -1, false, 0},
                {6, "2026-03-10T09:50:00Z", 0, UnitResult::Open, "", -1, false, 0},
            },
            nextUnit) &&
        writeRun(store, 2, "S2", "P2", "bbb", "2026-03-11T09:00:00Z",
                 {
                     {1, "2026-03-11T09:00:00Z", 60, UnitResult::Passed, "", StateBurningFlash, true, 0},
                     {1, "2026-03-11T09:10:00Z", 100, UnitResult::Passed, "", StateBurningFlash, true, 0},
                     {2, "2026-03-11T09:20:00Z", 20, UnitResult::Failed, "USB transfer timed out", StateDownloadingData,
                      true, 0},
                 },
                 nextUnit);
    return ok && store.commit();
}

} // namespace YieldFixture
