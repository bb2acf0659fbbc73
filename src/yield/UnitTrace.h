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
};

// Oldest first; empty with error set when the records cannot be read.
QList<Attempt> find(QSqlDatabase& db, const QString& identity, QString* error);

// One line per attempt: tab-separated text, or a JSON object.
QString line(const Attempt& attempt, bool json);

// Whether the program was started as tessellwright --unit ...
bool isCommand(int argc, char* argv[]);
// tessellwright --unit ID [--json]: prints every attempt; exit 0 when the unit was found, 1 when
// not, 2 when the records cannot be read, 5 for bad arguments.
int command(const QStringList& arguments, const YieldSourceOptions& source, QString* out, QString* err);

} // namespace UnitTrace
