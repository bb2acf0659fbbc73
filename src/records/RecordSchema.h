#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// The tables every station keeps (runs, units, unit_lines), in the station's own file and in the
// line database alike, and the forward steps from each schema version to the next. The version
// lives in the meta table under "schema_version".
namespace RecordSchema {

constexpr int kCurrentVersion = 9;

enum class Dialect { Sqlite, Postgres };

// Brings the database to kCurrentVersion, one version at a time, each step in its own
// transaction. A database newer than this program is left alone and refused.
// The columns of a unit that leave the station (the line database, an export), station_id and
// the station's own bookkeeping aside, in table order.
QStringList unitColumns();

// upTo stops at an earlier version: a test rebuilds a database as an older program left it.
bool migrate(QSqlDatabase& db, Dialect dialect, QString* error, int upTo = kCurrentVersion);
int version(QSqlDatabase& db);

// The stage a unit that did not pass is put under, as an SQL expression over a unit row of the
// line database (its columns prefixed with prefix): the numbers of FailureStage.
QString failureStageSql(const QString& prefix);

// The line database's counts made anew from its units, as the migration first made them: for a
// database whose counts someone changed by hand, and for tests that check them.
bool recountLine(QSqlDatabase& db, QString* error);

// The line database's partitions for a month ("2026-12") of units and their lines, made unless
// they exist or the earliest partition holds that month. Each month in its own short transaction.
bool makeLinePartitions(QSqlDatabase& db, const QStringList& months, QString* error);

// The months whose partitions hold nothing from `before` on, oldest first.
QStringList lineMonthsBefore(QSqlDatabase& db, const QString& before, QString* error);

// Takes a month's units away from the line's counts and drops its partitions, in the caller's
// transaction; units and lines tell how many rows went.
bool dropLineMonth(QSqlDatabase& db, const QString& month, qint64* units, qint64* lines, QString* error);

// The month of a record time ("2026-12-18T09:35:43.123Z" is "2026-12").
QString monthOf(const QString& recordTime);

// The first schema version exactly as it was released, so a station's old file can be rebuilt
// in a test and migrated.
bool createVersion1(QSqlDatabase& db, Dialect dialect, QString* error);

} // namespace RecordSchema
