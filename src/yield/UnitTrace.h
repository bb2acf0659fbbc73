#pragma once

#include "yield/YieldSource.h"

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// Every download of one unit, by its serial or device ID: where, when, with what package, how
// it ended and which try it was. Read from the line database when the settings name one (a unit
// may have been tried at several stations), else from this station's records file. Used by
// --unit; needs no window.
namespace UnitTrace {

inline constexpr char kOption[] = "--unit";

struct Attempt {
    QString stationId;
    QString station;
    int slot = 0;
    QString bootRomAddress;
    QString bootLoaderAddress;
    QDateTime started;
    QDateTime finished;
    QString result;
    QString cause;
    QString packageSha256;
    QString operatorName;
    QString workOrder;
    int attempt = 0;
    QString serial;
    QString deviceId;
    // The record's own keys, to read its lines by.
    qint64 unitId = 0;
    QString fileId = {};
};

// An attempt with the lines its download left (debug lines, flash errors, stalls), oldest first.
struct TracedAttempt {
    Attempt attempt;
    QList<YieldUnitLine> lines;
};

// What one look-up found: attempts oldest first, or why the records could not be read.
struct Lookup {
    QString identity;
    QList<TracedAttempt> attempts;
    QString error;
    // Read from the line database rather than this station's file.
    bool fromLine = false;
};

// Oldest first; empty with error set when the records cannot be read.
QList<Attempt> find(QSqlDatabase& db, const QString& identity, QString* error);

// Every attempt with its lines, read start to end on the calling thread with a connection of its
// own: the line database when the source names one, else the station's file. A line server that
// does not answer within the read's time-out ends it with an error that says so; guard (when
// given) lets another thread cut the read short.
Lookup lookup(const YieldSourceOptions& source, const QString& identity, LineGuard* guard = nullptr);

// One line per attempt: tab-separated text, or a JSON object.
QString line(const Attempt& attempt, bool json);

// Whether the program was started as tessellwright --unit ...
bool isCommand(int argc, char* argv[]);
// tessellwright --unit ID [--json]: prints every attempt; exit 0 when the unit was found, 1 when
// not, 2 when the records cannot be read, 5 for bad arguments.
int command(const QStringList& arguments, const YieldSourceOptions& source, QString* out, QString* err);

} // namespace UnitTrace
