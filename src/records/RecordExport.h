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

// Units whose download started in [from, to). Returns the number of units written, or -1 with
// error set.
int exportCsv(const QString& databasePath, const QDateTime& from, const QDateTime& to, const QString& csvPath,
              QString* error);

// One CSV field, quoted when it must be.
QString csvField(const QString& text);

// The header line's columns, in order.
QStringList columns();

} // namespace RecordExport
