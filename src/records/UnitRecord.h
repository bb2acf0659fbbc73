#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>

// How a device download ended. Stored as text in the records, so readers of the line database
// need no code table.
enum class UnitResult { Open, Passed, Failed, Interrupted, Lost };
QString unitResultText(UnitResult result);

// How a run ended.
enum class RunEnd { Open, Stopped, Closed, Lost };
QString runEndText(RunEnd end);

// What a target said during one download: a debug line (state 10) or a burning-flash error
// (state 15, with its code).
struct UnitLine {
    // Stalled: the device list saw the download fall silent (its text is the row's status).
    // Note: what the station itself noticed about the unit (a duplicate, one already programmed).
    enum class Kind { Debug, Error, Stalled, Note };
    Kind kind = Kind::Debug;
    uint32_t code = 0;
    QString message;
    QDateTime at;
};

// One device download, from its first report to its end. Built on the GUI thread by the tracker
// and handed whole to the record writer; nothing in it is shared.
struct UnitRecord {
    qint64 id = 0;
    int deviceNumber = 0;
    QString bootRomAddress;
    QString bootLoaderAddress;
    QDateTime started;
    QDateTime finished;
    UnitResult result = UnitResult::Open;
    // The state of the last report before the one that ended the download.
    int32_t lastState = -1;
    QString failureMessage;
    int32_t lastProgressState = -1;
    int32_t lastProgressPercent = -1;
    // The elapsed seconds the device list adds to the statistics for a passed download, on the
    // engine's own clock, so a recovered statistics line adds up exactly as the lost one would.
    qint64 deviceSeconds = 0;
    QList<UnitLine> lines;
    // Which unit it was: the ID the device reported of itself (empty when none matched), the
    // scanned serial (empty when none was bound), and which download of that unit this was (0
    // until the writer has counted it; never counted without an identity).
    QString deviceId = {};
    QString serial = {};
    int attempt = 0;
};

// What a Start knows about the run it begins.
struct RunInfo {
    qint64 id = 0;
    QDateTime started;
    QString station;
    QString product;
    QString operatorName;
    QString packagePath;
    int packageType = 0;
    // Filled when the Start already hashed the package; otherwise the writer hashes it.
    QString sha256;
    // Our simulated engine served the run: no device was really written.
    bool simulatedEngine = false;
    // A debug line of a download that matches it gives the unit's device ID (its first capture);
    // empty: device IDs are not read.
    QString deviceIdPattern = {};
    // The work order and batch the run's units are made for; empty for none.
    QString workOrder = {};
    QString batch = {};
};

// The identity a download's unit is known by: its serial, else its device ID; empty for none.
inline QString unitIdentity(const UnitRecord& unit)
{
    return unit.serial.isEmpty() ? unit.deviceId : unit.serial;
}

// Times in the records: UTC, ISO 8601 with milliseconds.
QString recordTime(const QDateTime& time);
QDateTime parseRecordTime(const QString& text);
