/*
 * Removes the units that started before a given time from the line database, with their lines, the
 * runs left without units and the totals left at zero. command() checks the arguments, opens a
 * connection of its own and words the outcome; prune() does the work in one transaction, so a
 * failure at any step undoes all of it. A shared ok flag carries the first failure past the
 * remaining steps to the rollback.
 */
#include "records/LinePrune.h"

#include "records/LineConnection.h"
#include "records/RecordExport.h"
#include "records/RecordSchema.h"
#include "records/RecordSettings.h"
#include "records/UnitRecord.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <cstring>

namespace LinePrune {

bool isCommand(int argc, char** argv)
{
    // The option counts only as the first argument after the program's name.
    return argc >= 2 && std::strcmp(argv[1], kOption) == 0;
}

bool prune(QSqlDatabase& db, const QDateTime& before, Removed* removed, QString* error)
{
    *removed = Removed();
    const QString cut = recordTime(before);
    if (!db.transaction()) {
        *error = db.lastError().text();
        return false;
    }
    bool ok = true;
    // Once a step has failed, later calls do nothing and return 0, so *error keeps the text of the
    // first failure.
    const auto run = [&](const QString& sql, const QVariantList& binds) -> qint64 {
        if (!ok)
            return 0;
        QSqlQuery query(db);
        ok = query.prepare(sql);
        for (const QVariant& bind : binds)
            query.addBindValue(bind);
        ok = ok && query.exec();
        if (!ok)
            *error = query.lastError().text();
        return ok ? query.numRowsAffected() : 0;
    };
    // Whole months go as tables; the rest of the span row by row.
    QString listed;
    const QStringList months = RecordSchema::lineMonthsBefore(db, cut, &listed);
    // An empty month list can also mean that the listing failed; only the text in "listed" tells
    // the two apart.
    if (!listed.isEmpty()) {
        ok = false;
        *error = listed;
    }
    for (const QString& month : months) {
        qint64 units = 0;
        qint64 lines = 0;
        // The test of ok comes first, so after one failed month no further table is dropped.
        ok = ok && RecordSchema::dropLineMonth(db, month, &units, &lines, error);
        removed->units += units;
        removed->lines += lines;
    }
    // Lines go before their units, because the start time that selects them is read from the units
    // row.
    removed->lines += run(QStringLiteral("DELETE FROM unit_lines l USING units u WHERE l.station_id = u.station_id AND "
                                         "l.file_id = u.file_id AND l.unit_id = u.id AND l.unit_started = u.started "
                                         "AND u.started < ?"),
                          {cut});
    removed->units += run(QStringLiteral("DELETE FROM units WHERE started < ?"), {cut});
    // A run that started before the cut stays while any unit still refers to it, such as one begun
    // at 09:20 whose last unit started after a cut at 09:30.
    removed->runs = run(QStringLiteral("DELETE FROM runs r WHERE r.started < ? AND NOT EXISTS (SELECT 1 FROM units u "
                                       "WHERE u.station_id = r.station_id AND u.file_id = r.file_id AND "
                                       "u.run_id = r.id)"),
                        {cut});
    // The counts of the removed units went with them; the rows left at nought go too.
    QSqlQuery counted(db);
    // Asked first because a DELETE on a table that does not exist would fail and make PostgreSQL
    // abort the whole transaction. The one table line_hours stands for all the totals tables.
    if (ok && counted.exec(QStringLiteral("SELECT to_regclass('line_hours') IS NOT NULL")) && counted.next() &&
        counted.value(0).toBool()) {
        // The cut's text is shortened to the hour and the day: 2026-03-14T09:30 gives
        // 2026-03-14T09 and 2026-03-14. As the comparison is "less than", the rows of the cut's
        // own hour and day stay.
        const QString hour = cut.left(13);
        const QString day = cut.left(10);
        run(QStringLiteral("DELETE FROM line_hours WHERE hour < ? AND passed = 0 AND failed = 0 AND interrupted = 0 "
                           "AND lost = 0"),
            {hour});
        run(QStringLiteral("DELETE FROM line_slots WHERE hour < ? AND passed = 0 AND failed = 0"), {hour});
        run(QStringLiteral("DELETE FROM line_slot_days WHERE day < ? AND passed = 0 AND failed = 0"), {day});
        run(QStringLiteral("DELETE FROM line_times WHERE hour < ? AND units = 0"), {hour});
        run(QStringLiteral("DELETE FROM line_time_days WHERE day < ? AND units = 0"), {day});
        run(QStringLiteral("DELETE FROM line_causes WHERE hour < ? AND units = 0"), {hour});
    }
    if (!ok || !db.commit()) {
        // Only a failed commit still needs its text fetched; an earlier failure has already set
        // *error.
        if (ok)
            *error = db.lastError().text();
        // After this the counts in *removed describe work that was undone, so they mean something
        // only when true is returned.
        db.rollback();
        return false;
    }
    return true;
}

int command(const QStringList& arguments, const QString& lineUrl, const QString& passwordFile, QString* out,
            QString* err)
{
    // The program, the option and BEFORE make three; a bad count or date returns its own status,
    // and later failures return 1.
    if (arguments.size() != 3) {
        *err = QStringLiteral("Usage: tessellwright --prune-line-records BEFORE\n"
                              "BEFORE: 2026-03-14 or 2026-03-14T09:30[:00][Z]; units whose download started before "
                              "it are removed from the line database.\n");
        return RecordSettings::kBadArgumentsStatus;
    }
    const QDateTime before = RecordExport::parseRangeStart(arguments.at(2));
    if (!before.isValid()) {
        *err = QStringLiteral("Not a date or time: %1\n").arg(arguments.at(2));
        return RecordSettings::kBadArgumentsStatus;
    }
    if (lineUrl.isEmpty()) {
        *err = QStringLiteral("No line database is set ([Records_Setting] Database_Url).\n");
        return 1;
    }
    const QString name = QStringLiteral("tessellwright-prune");
    // Stays 1 unless prune() succeeds, which covers a refused address, a failed open and a failed
    // removal.
    int status = 1;
    {
        // The inner block ends the life of db before removeDatabase(), since Qt warns and leaves
        // queries unusable when a connection is removed while a handle to it remains.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        QString error;
        // Months of a whole line take the server a while: no statement time-out here.
        if (!LineConnection::configure(db, lineUrl, passwordFile, 0, QStringLiteral("tessellwright-prune"), &error)) {
            *err = error + QLatin1Char('\n');
        } else if (!db.open()) {
            *err = QStringLiteral("The line database cannot be reached: %1\n").arg(db.lastError().text());
        } else {
            Removed removed;
            if (prune(db, before, &removed, &error)) {
                *out = QStringLiteral("Removed %1 units, %2 lines and %3 runs that started before %4 from the line "
                                      "database.\n")
                           .arg(removed.units)
                           .arg(removed.lines)
                           .arg(removed.runs)
                           .arg(before.toString(Qt::ISODate));
                status = 0;
            } else {
                *err = QStringLiteral("Nothing was removed: %1\n").arg(error);
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return status;
}

} // namespace LinePrune
