/*
 * Turns the station's units into CSV text and guards the files involved. exportCsv runs the whole
 * path: it refuses a bad range or a target that belongs to the records file, has checkRecordsFile
 * probe the database, then reads units and, for each, its lines over a read-only connection of its
 * own. Every cell passes through csvField before its row goes to a temporary file. The header, the
 * SELECT and the row loop share one column list, so their order stays in step. The range parsers
 * produce the half-open bounds the query expects.
 */
#include "records/RecordExport.h"

#include "records/RecordSchema.h"

#include "records/UnitRecord.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <atomic>

namespace RecordExport {

namespace {

// The id must stay the first column: exportCsv takes value 0 of a unit's row as the key to its
// lines.
const QStringList kUnitColumns = RecordSchema::unitColumns();

// Text that fits no format comes back as an invalid time, which exportCsv refuses.
QDateTime parse(const QString& text, bool* dateOnly)
{
    const QString trimmed = text.trimmed();
    const QDate date = QDate::fromString(trimmed, Qt::ISODate);
    // The length test matters because Qt can also read a date from the front of a longer text:
    // without it "2026-03-14T09:30" would lose its time.
    if (date.isValid() && trimmed.size() == 10) {
        *dateOnly = true;
        // The first moment of the local day, which is not midnight where a clock change skips it.
        return date.startOfDay();
    }
    *dateOnly = false;
    QDateTime time = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!time.isValid())
        time = QDateTime::fromString(trimmed, Qt::ISODate);
    return time;
}

} // namespace

QDateTime parseRangeStart(const QString& text)
{
    bool dateOnly = false;
    return parse(text, &dateOnly);
}

// The end is exclusive, so the bare date "2026-03-14" becomes the start of 2026-03-15. A text with
// a time is taken exactly as given.
QDateTime parseRangeEnd(const QString& text)
{
    bool dateOnly = false;
    const QDateTime time = parse(text, &dateOnly);
    return dateOnly ? time.addDays(1) : time;
}

// The last two columns are not in the units table; exportCsv gathers them from unit_lines and
// appends them in this same order.
QStringList columns()
{
    return kUnitColumns + QStringList{QStringLiteral("burning_flash_errors"), QStringLiteral("debug_lines")};
}

// The apostrophe goes in before quoting, so it ends up inside the quotes: =A1,"x" becomes
// "'=A1,""x""". A plain value such as -5 gets one too and leaves as '-5.
QString csvField(const QString& text)
{
    QString cell = text;
    if (!cell.isEmpty()) {
        const QChar first = cell.front();
        if (first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' || first == u'\r')
            cell.prepend(QLatin1Char('\''));
    }
    if (!cell.contains(QLatin1Char(',')) && !cell.contains(QLatin1Char('"')) && !cell.contains(QLatin1Char('\n')) &&
        !cell.contains(QLatin1Char('\r')))
        return cell;
    cell.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + cell + QLatin1Char('"');
}

QString refusedTarget(const QString& target, const QString& databasePath)
{
    const QFileInfo database(databasePath);
    const QString folder = database.absolutePath();
    const QStringList kept{database.fileName(), database.fileName() + QStringLiteral("-wal"),
                           database.fileName() + QStringLiteral("-shm"),
                           database.fileName() + QStringLiteral("-journal"), QStringLiteral("Tessellwright.lock")};
    const QFileInfo wanted(target);
    // The name as given, and what a link or a second path to the same file leads to.
    const QString wantedPath = wanted.absoluteFilePath();
    // Only an existing file has a canonical path; for a new target this stays empty and the folder
    // comparison below has to do.
    const QString wantedCanonical = wanted.exists() ? wanted.canonicalFilePath() : QString();
    const QString wantedFolder = QFileInfo(wanted.absolutePath()).canonicalFilePath();
    for (const QString& name : kept) {
        const QFileInfo file(folder + QLatin1Char('/') + name);
        // Three ways to be the same file: the same absolute path, the same existing file behind
        // links, or the same name in the same real folder. The last one catches a companion that
        // does not exist yet, such as a -journal file, reached through a linked folder.
        const bool same =
            wantedPath == file.absoluteFilePath() ||
            (!wantedCanonical.isEmpty() && file.exists() && wantedCanonical == file.canonicalFilePath()) ||
            (!wantedFolder.isEmpty() && wantedFolder == QFileInfo(folder).canonicalFilePath() &&
             wanted.fileName() == name);
        if (same)
            return QStringLiteral("%1 is the station's records file or one of its companions; choose another file")
                .arg(target);
    }
    return QString();
}

bool checkRecordsFile(const QString& databasePath, QString* error)
{
    if (!QFileInfo::exists(databasePath)) {
        *error = QStringLiteral("No records file: %1").arg(databasePath);
        return false;
    }
    // Qt replaces a connection when its name is used again, so each check takes a fresh number and
    // concurrent ones leave each other alone.
    static std::atomic<int> checks{0};
    const QString name = QStringLiteral("tessellwright-records-check-%1").arg(checks.fetch_add(1));
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(databasePath);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"));
        if (!db.open()) {
            *error = QStringLiteral("%1 cannot be opened: %2").arg(databasePath, db.lastError().text());
        } else {
            QSqlQuery query(db);
            // SQLite opens a file of another kind without complaint and fails at the first read,
            // so a query has to prove it. The version test also turns away a database that has a
            // units table but no schema version.
            ok = query.exec(QStringLiteral("SELECT COUNT(*) FROM units")) && query.next() &&
                 RecordSchema::version(db) > 0;
            if (!ok)
                *error = QStringLiteral("%1 is not a records file (%2)").arg(databasePath, query.lastError().text());
            db.close();
        }
    }
    // The block above has ended by now, so no database or query object still holds the connection;
    // Qt warns and breaks the queries if one does.
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// Equal ends count as a problem here, while exportCsv lets them through and writes a file with the
// header alone.
QString rangeProblem(const QDateTime& from, const QDateTime& to, const QString& fromText, const QString& toText)
{
    if (to > from)
        return QString();
    return QStringLiteral("The time range is empty or reversed: from %1 to %2.").arg(fromText, toText);
}

int exportCsv(const QString& databasePath, const QDateTime& from, const QDateTime& to, const QString& csvPath,
              QString* error)
{
    if (!from.isValid() || !to.isValid()) {
        *error = QStringLiteral("The time range is not valid.");
        return -1;
    }
    // An empty range is a caller's to refuse (the command line does); one given the wrong way
    // round is nobody's intent.
    if (to < from) {
        *error = rangeProblem(from, to, from.toString(Qt::ISODate), to.toString(Qt::ISODate));
        return -1;
    }
    // This must come before the file is opened: the commit at the end would replace the records
    // database itself.
    if (const QString refused = refusedTarget(csvPath, databasePath); !refused.isEmpty()) {
        *error = refused;
        return -1;
    }
    if (!checkRecordsFile(databasePath, error))
        return -1;
    // Each export has a connection of its own, so it may run beside the writer and the sender.
    static std::atomic<int> exports{0};
    const QString name = QStringLiteral("tessellwright-records-export-%1").arg(exports.fetch_add(1));
    int written = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(databasePath);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=10000"));
        if (!db.open()) {
            *error = db.lastError().text();
        } else {
            // Written beside the target and renamed over it only when all of it is on disk: a
            // full disk or a failed query leaves the target as it was, never a short file.
            QSaveFile file(csvPath);
            bool wrote = true;
            // After one short write the later ones are skipped and wrote stays false, so the
            // outcome is tested once, after the last row.
            const auto put = [&](const QByteArray& bytes) { wrote = wrote && file.write(bytes) == bytes.size(); };
            if (!file.open(QIODevice::WriteOnly)) {
                *error = file.errorString();
            } else {
                put("\xEF\xBB\xBF");
                put(columns().join(QLatin1Char(',')).toUtf8() + "\r\n");
                QSqlQuery units(db);
                // The started column is text, so the bounds go through recordTime to be compared
                // as strings. The id settles the order of units that started at the same moment.
                units.prepare(
                    QStringLiteral("SELECT %1 FROM units WHERE started >= ? AND started < ? ORDER BY started, id")
                        .arg(kUnitColumns.join(QStringLiteral(", "))));
                units.addBindValue(recordTime(from));
                units.addBindValue(recordTime(to));
                QSqlQuery lines(db);
                lines.prepare(
                    QStringLiteral("SELECT kind, code, message FROM unit_lines WHERE unit_id = ? ORDER BY line_no"));
                bool ok = units.exec();
                // Tells which query to ask for its error: units if it would not run, otherwise
                // lines, the only one that can clear ok later.
                QSqlQuery* failed = ok ? &lines : &units;
                written = 0;
                while (ok && units.next()) {
                    QStringList fields;
                    for (int c = 0; c < kUnitColumns.size(); ++c)
                        fields << csvField(units.value(c).toString());
                    QStringList errors;
                    QStringList debug;
                    lines.addBindValue(units.value(0));
                    ok = lines.exec();
                    while (ok && lines.next()) {
                        // Error codes are cut to 32 bits and shown in hexadecimal: a stored 255
                        // reads 0xff and -1 reads 0xffffffff. Lines of every other kind go to the
                        // debug column.
                        if (lines.value(0).toString() == QLatin1String("error"))
                            errors << QStringLiteral("0x%1 %2")
                                          .arg(static_cast<quint32>(lines.value(1).toLongLong()), 0, 16)
                                          .arg(lines.value(2).toString());
                        else
                            debug << lines.value(2).toString();
                    }
                    // Lines are joined first and escaped as one cell, so several of them make a
                    // quoted field with line breaks inside.
                    fields << csvField(errors.join(QLatin1Char('\n'))) << csvField(debug.join(QLatin1Char('\n')));
                    put(fields.join(QLatin1Char(',')).toUtf8() + "\r\n");
                    ++written;
                }
                if (!ok) {
                    *error = failed->lastError().text();
                    written = -1;
                    // Drops the temporary file's content, so nothing is renamed over the target.
                    file.cancelWriting();
                } else if (!wrote || !file.flush() || !file.commit()) {
                    *error = QStringLiteral("cannot write %1: %2").arg(csvPath, file.errorString());
                    written = -1;
                    file.cancelWriting();
                }
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return written;
}

} // namespace RecordExport
