#pragma once

#include <QDateTime>
#include <QString>

// Writes the units of a time range from the station's records file as CSV: one line per unit,
// UTF-8 with a byte-order mark (spreadsheet programs read it as UTF-8 then), RFC 4180 quoting,
// CR LF line ends. Used by File > "Export Records..." and by --export-records; needs no window.
namespace RecordExport {

// A range end as the operator types it: "2026-03-14", "2026-03-14T09:30", "2026-03-14T09:30:00Z"
// and the like. Without a zone it is local time. A bare date as the end of a range takes that
// whole day in.
QDateTime parseRangeStart(const QString& text);
QDateTime parseRangeEnd(const QString& text);

// Empty for a range that holds time; otherwise why not: it ends where or before it begins (a
// TO date before the FROM date, the two given the wrong way round). The texts name the ends as
// the operator gave them.
QString rangeProblem(const QDateTime& from, const QDateTime& to, const QString& fromText, const QString& toText);

// Units whose download started in [from, to). Returns the number of units written, or -1 with
// error set.
int exportCsv(const QString& databasePath, const QDateTime& from, const QDateTime& to, const QString& csvPath,
              QString* error);

// One CSV field, quoted when it must be. A cell a spreadsheet would take for a formula (it
// begins with =, +, -, @, a tab or a carriage return) gets a leading apostrophe.
QString csvField(const QString& text);

// Empty when target may be written; otherwise why not: the records file, its journal files
// (-wal, -shm, -journal) and the station lock beside it are never a report's or an export's
// target, by name or through a link.
QString refusedTarget(const QString& target, const QString& databasePath);

// Opens the records file read-only (never creating it) and checks it is a records database;
// false with the reason otherwise ("No records file: …", "… is not a records file").
bool checkRecordsFile(const QString& databasePath, QString* error);

// The header line's columns, in order.
QStringList columns();

} // namespace RecordExport
