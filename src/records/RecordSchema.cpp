#include "records/RecordSchema.h"

#include <QDate>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <algorithm>

namespace RecordSchema {

namespace {

// Stations sharing one line database may all start at once; one of them migrates, the others
// wait for it rather than race on the same tables.
constexpr qint64 kMigrationLock = 0x7e55e11;
// And one of them makes a month's partitions.
constexpr qint64 kPartitionLock = 0x7e55e12;

bool exec(QSqlDatabase& db, const QString& sql, QString* error)
{
    QSqlQuery query(db);
    if (query.exec(sql))
        return true;
    if (error != nullptr)
        *error = query.lastError().text();
    return false;
}

bool execAll(QSqlDatabase& db, const QStringList& statements, QString* error)
{
    for (const QString& sql : statements) {
        if (!exec(db, sql, error))
            return false;
    }
    return true;
}

QStringList version1(Dialect dialect)
{
    const bool pg = dialect == Dialect::Postgres;
    const QString id = pg ? QStringLiteral("id BIGINT NOT NULL") : QStringLiteral("id INTEGER PRIMARY KEY");
    const QString key = pg ? QStringLiteral(", PRIMARY KEY (station_id, id)") : QString();
    const QString big = pg ? QStringLiteral("BIGINT") : QStringLiteral("INTEGER");
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS runs (%1, station_id TEXT NOT NULL, started TEXT NOT NULL, "
                       "stopped TEXT, ended TEXT, station TEXT, product TEXT, operator TEXT, package_path TEXT, "
                       "package_type INTEGER, package_sha256 TEXT, downloads INTEGER NOT NULL DEFAULT 0, "
                       "passed INTEGER NOT NULL DEFAULT 0, failed INTEGER NOT NULL DEFAULT 0, "
                       "interrupted INTEGER NOT NULL DEFAULT 0, lost INTEGER NOT NULL DEFAULT 0%2)")
            .arg(id, key),
        QStringLiteral("CREATE TABLE IF NOT EXISTS units (%1, station_id TEXT NOT NULL, run_id %2 NOT NULL, "
                       "station TEXT, product TEXT, operator TEXT, package_path TEXT, package_type INTEGER, "
                       "package_sha256 TEXT, device_number INTEGER NOT NULL, boot_rom_address TEXT, "
                       "boot_loader_address TEXT, started TEXT NOT NULL, finished TEXT, elapsed_ms %2, "
                       "result TEXT, last_state INTEGER, last_state_name TEXT, failure_message TEXT, "
                       "last_progress_state INTEGER, last_progress_percent INTEGER%3)")
            .arg(id, big, key),
        QStringLiteral("CREATE INDEX IF NOT EXISTS units_started ON units (started)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS unit_lines (station_id TEXT NOT NULL, unit_id %1 NOT NULL, "
                       "line_no INTEGER NOT NULL, kind TEXT NOT NULL, code %1, message TEXT NOT NULL, at TEXT, "
                       "PRIMARY KEY (%2unit_id, line_no))")
            .arg(big, pg ? QStringLiteral("station_id, ") : QString()),
    };
}

// Version 2: the device's own elapsed seconds (for statistics recovered after a crash), the
// program sessions the statistics lines belong to, and the queue of records the line database
// has not acknowledged. The last two are the station's own business and stay out of the line
// database.
QStringList version2(Dialect dialect)
{
    const bool pg = dialect == Dialect::Postgres;
    QStringList steps{
        QStringLiteral("ALTER TABLE units ADD COLUMN device_seconds %1 NOT NULL DEFAULT 0")
            .arg(pg ? QStringLiteral("BIGINT") : QStringLiteral("INTEGER")),
        QStringLiteral("ALTER TABLE runs ADD COLUMN session_id %1")
            .arg(pg ? QStringLiteral("BIGINT") : QStringLiteral("INTEGER")),
    };
    if (!pg) {
        steps << QStringLiteral("CREATE TABLE sessions (id INTEGER PRIMARY KEY, launched TEXT NOT NULL, closed TEXT)")
              << QStringLiteral("CREATE TABLE pending (seq INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL, "
                                "row_id INTEGER NOT NULL, queued TEXT NOT NULL)");
    }
    return steps;
}

// Version 3: whether the run was served by our simulated engine, on every run and unit, so a
// record never passes for a written device when no device was written.
QStringList version3()
{
    return {
        QStringLiteral("ALTER TABLE runs ADD COLUMN simulated_engine INTEGER NOT NULL DEFAULT 0"),
        QStringLiteral("ALTER TABLE units ADD COLUMN simulated_engine INTEGER NOT NULL DEFAULT 0"),
    };
}

// Version 4: the yield views read units by time, station and slot over months of records.
QStringList version4()
{
    return {
        QStringLiteral("CREATE INDEX IF NOT EXISTS units_result_started ON units (result, started)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS units_station_started ON units (station, started)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS units_device_number ON units (device_number)"),
    };
}

// Version 5: the station's file keeps the finished units counted by the hour they started in,
// per slot and per whole second of download time, kept by triggers (and filled once from the
// units already there), so a refresh over a million units reads thousands of rows; the line
// database's server aggregates fast enough without. Each outcome has its own count, since only
// passed and failed units make the yield, and simulated units are counted apart from real ones.
// A file of version 4 had counts of "passed" and "everything else" alone: they are made anew.
QStringList version5(Dialect dialect)
{
    if (dialect == Dialect::Postgres)
        return {};
    const QString key = QStringLiteral("station_id, run_id, hour, %1, station, product, package_sha256, "
                                       "simulated_engine");
    const QString outcomes = QStringLiteral("CASE WHEN %1result = 'passed' THEN 1 ELSE 0 END, "
                                            "CASE WHEN %1result = 'failed' THEN 1 ELSE 0 END, "
                                            "CASE WHEN %1result = 'interrupted' THEN 1 ELSE 0 END, "
                                            "CASE WHEN %1result = 'lost' THEN 1 ELSE 0 END");
    const QString hourCounts =
        QStringLiteral("SELECT station_id, run_id, substr(started, 1, 13), device_number, station, product, "
                       "package_sha256, simulated_engine, ") +
        outcomes.arg(QString()) + QStringLiteral(" FROM units WHERE result IS NOT NULL AND result <> '' AND true");
    const QString timeCounts =
        QStringLiteral("SELECT station_id, run_id, substr(started, 1, 13), MAX(elapsed_ms, 0) / 1000, station, "
                       "product, package_sha256, simulated_engine, 1 FROM units WHERE result = 'passed' AND "
                       "elapsed_ms IS NOT NULL AND true");
    const QString hourUpsert = QStringLiteral("INSERT INTO yield_hours (") + key.arg(QStringLiteral("device_number")) +
                               QStringLiteral(", passed, failed, interrupted, lost) %1 ON CONFLICT DO UPDATE SET "
                                              "passed = passed + excluded.passed, failed = failed + excluded.failed, "
                                              "interrupted = interrupted + excluded.interrupted, "
                                              "lost = lost + excluded.lost");
    const QString timeUpsert = QStringLiteral("INSERT INTO yield_times (") + key.arg(QStringLiteral("second")) +
                               QStringLiteral(", units) %1 ON CONFLICT DO UPDATE SET units = units + excluded.units");
    // A unit counts once, when it first gets its verdict (on insert or on update).
    const QString unitValues = QStringLiteral("NEW.station_id, NEW.run_id, substr(NEW.started, 1, 13), %1, "
                                              "NEW.station, NEW.product, NEW.package_sha256, NEW.simulated_engine");
    const QString newHour = QStringLiteral("SELECT ") + unitValues.arg(QStringLiteral("NEW.device_number")) +
                            QStringLiteral(", ") + outcomes.arg(QStringLiteral("NEW.")) + QStringLiteral(" WHERE true");
    const QString newTime = QStringLiteral("SELECT ") +
                            unitValues.arg(QStringLiteral("MAX(NEW.elapsed_ms, 0) / 1000")) +
                            QStringLiteral(", 1 WHERE NEW.result = 'passed' AND NEW.elapsed_ms IS NOT NULL");
    const QString body = QStringLiteral("BEGIN ") + hourUpsert.arg(newHour) + QStringLiteral("; ") +
                         timeUpsert.arg(newTime) + QStringLiteral("; END");
    return {
        QStringLiteral("DROP TRIGGER IF EXISTS yield_unit_inserted"),
        QStringLiteral("DROP TRIGGER IF EXISTS yield_unit_finished"),
        QStringLiteral("DROP TABLE IF EXISTS yield_hours"),
        QStringLiteral("DROP TABLE IF EXISTS yield_times"),
        QStringLiteral("CREATE TABLE yield_hours (station_id TEXT NOT NULL, run_id INTEGER NOT NULL, "
                       "hour TEXT NOT NULL, device_number INTEGER NOT NULL, station TEXT, product TEXT, "
                       "package_sha256 TEXT, simulated_engine INTEGER NOT NULL, passed INTEGER NOT NULL, "
                       "failed INTEGER NOT NULL, interrupted INTEGER NOT NULL, lost INTEGER NOT NULL, "
                       "UNIQUE (station_id, run_id, hour, device_number, station, product, package_sha256, "
                       "simulated_engine))"),
        QStringLiteral("CREATE TABLE yield_times (station_id TEXT NOT NULL, run_id INTEGER NOT NULL, "
                       "hour TEXT NOT NULL, second INTEGER NOT NULL, station TEXT, product TEXT, "
                       "package_sha256 TEXT, simulated_engine INTEGER NOT NULL, units INTEGER NOT NULL, "
                       "UNIQUE (station_id, run_id, hour, second, station, product, package_sha256, "
                       "simulated_engine))"),
        QStringLiteral("CREATE INDEX yield_hours_hour ON yield_hours (hour)"),
        QStringLiteral("CREATE INDEX yield_times_hour ON yield_times (hour)"),
        hourUpsert.arg(hourCounts),
        timeUpsert.arg(timeCounts),
        QStringLiteral("CREATE TRIGGER yield_unit_inserted AFTER INSERT ON units WHEN NEW.result IS NOT NULL "
                       "AND NEW.result <> '' ") +
            body,
        QStringLiteral("CREATE TRIGGER yield_unit_finished AFTER UPDATE OF result ON units WHEN NEW.result IS "
                       "NOT NULL AND NEW.result <> '' AND (OLD.result IS NULL OR OLD.result = '') ") +
            body,
    };
}

// Version 6: a records file restored from a backup, or copied with a station folder, makes ids
// the server already has from the same station. Every run and unit now carries the identity of
// the file that made it (file_id, a UUID kept in meta and renewed when the server shows that
// another file used the same ids) and a uid of its own; the line database keys them on station,
// file and id, and takes a record again only from the record itself. Rows from before keep an
// empty file identity and uid, and behave as they did.
QStringList version6(Dialect dialect)
{
    QStringList steps;
    for (const char* table : {"runs", "units"}) {
        steps << QStringLiteral("ALTER TABLE %1 ADD COLUMN file_id TEXT NOT NULL DEFAULT ''").arg(QLatin1String(table))
              << QStringLiteral("ALTER TABLE %1 ADD COLUMN uid TEXT NOT NULL DEFAULT ''").arg(QLatin1String(table));
    }
    if (dialect == Dialect::Sqlite)
        return steps;
    steps << QStringLiteral("ALTER TABLE unit_lines ADD COLUMN file_id TEXT NOT NULL DEFAULT ''")
          << QStringLiteral("ALTER TABLE runs DROP CONSTRAINT runs_pkey")
          << QStringLiteral("ALTER TABLE runs ADD PRIMARY KEY (station_id, file_id, id)")
          << QStringLiteral("ALTER TABLE units DROP CONSTRAINT units_pkey")
          << QStringLiteral("ALTER TABLE units ADD PRIMARY KEY (station_id, file_id, id)")
          << QStringLiteral("ALTER TABLE unit_lines DROP CONSTRAINT unit_lines_pkey")
          << QStringLiteral("ALTER TABLE unit_lines ADD PRIMARY KEY (station_id, file_id, unit_id, line_no)");
    return steps;
}

// Made again on the partitioned tables by a later version, as the earlier one made them.
const QString kAttemptTrigger =
    QStringLiteral("CREATE TRIGGER units_attempt BEFORE INSERT OR UPDATE OF unit_serial, device_id, started ON units "
                   "FOR EACH ROW EXECUTE FUNCTION units_count_attempt()");
const QString kFlagsTrigger =
    QStringLiteral("CREATE TRIGGER units_flags BEFORE INSERT OR UPDATE ON units FOR EACH ROW WHEN (NEW.result IN "
                   "('failed', 'interrupted', 'lost')) EXECUTE FUNCTION units_flags()");

// What the line database lists of its units, found without reading the others.
QStringList lineListIndexes()
{
    return {
        // Few units fail: the newest of a span are found without reading the others.
        QStringLiteral("CREATE INDEX units_failures ON units (started) WHERE result IN ('failed', 'interrupted', "
                       "'lost')"),
        // And those of one station, which a span of one station lists.
        QStringLiteral("CREATE INDEX units_station_failures ON units (station, started) WHERE result IN ('failed', "
                       "'interrupted', 'lost')"),
        QStringLiteral("CREATE INDEX units_identified ON units (started) WHERE COALESCE(unit_serial, device_id) IS "
                       "NOT NULL"),
        QStringLiteral("CREATE INDEX unit_lines_flags ON unit_lines (station_id, file_id, unit_id, line_no) WHERE "
                       "kind IN ('error', 'stalled')"),
    };
}

// The count functions (below) run after every statement that changes units.
QStringList countTriggers()
{
    return {
        QStringLiteral("CREATE TRIGGER line_count_inserted AFTER INSERT ON units REFERENCING NEW TABLE AS new_units "
                       "FOR EACH STATEMENT EXECUTE FUNCTION line_count_inserted()"),
        QStringLiteral("CREATE TRIGGER line_count_updated AFTER UPDATE ON units REFERENCING OLD TABLE AS old_units "
                       "NEW TABLE AS new_units FOR EACH STATEMENT EXECUTE FUNCTION line_count_updated()"),
        QStringLiteral("CREATE TRIGGER line_count_deleted AFTER DELETE ON units REFERENCING OLD TABLE AS old_units "
                       "FOR EACH STATEMENT EXECUTE FUNCTION line_count_deleted()"),
    };
}

// Version 7: which unit a download wrote and which try it was. A unit is known by its serial
// (scanned) or else by the ID it reports of itself; "attempt" counts that unit's downloads. The
// identity is looked up at every finished download, so it is indexed as it is compared.
QStringList version7(Dialect dialect)
{
    QStringList steps{
        QStringLiteral("ALTER TABLE units ADD COLUMN unit_serial TEXT"),
        QStringLiteral("ALTER TABLE units ADD COLUMN device_id TEXT"),
        QStringLiteral("ALTER TABLE units ADD COLUMN attempt INTEGER"),
        QStringLiteral("ALTER TABLE units ADD COLUMN work_order TEXT"),
        QStringLiteral("ALTER TABLE runs ADD COLUMN work_order TEXT"),
        QStringLiteral("ALTER TABLE runs ADD COLUMN batch TEXT"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS units_identity ON units ((COALESCE(unit_serial, device_id)), id)"),
    };
    if (dialect == Dialect::Postgres) {
        // A unit may be tried at several stations: on the line, its tries are counted across
        // them, in the order they began, whatever each station counted in its own file.
        steps << QStringLiteral("CREATE OR REPLACE FUNCTION units_count_attempt() RETURNS trigger AS $$ "
                                "BEGIN "
                                "IF COALESCE(NEW.unit_serial, NEW.device_id) IS NOT NULL THEN "
                                "NEW.attempt := 1 + (SELECT COUNT(*) FROM units u "
                                "WHERE COALESCE(u.unit_serial, u.device_id) = COALESCE(NEW.unit_serial, NEW.device_id) "
                                "AND (u.started, u.station_id, u.file_id, u.id) < "
                                "(NEW.started, NEW.station_id, NEW.file_id, NEW.id)); "
                                "END IF; "
                                "RETURN NEW; "
                                "END $$ LANGUAGE plpgsql")
              << kAttemptTrigger;
    }
    return steps;
}

// The line's counts, by the hour a unit's download started: what every yield view of the line
// sums instead of its units. A unit is counted when it gets its verdict; a record sent again
// (the station died between the server's commit and its own) changes nothing, and a unit removed
// takes its counts with it, so the counts always equal a count of the units. Texts that may be
// missing are kept as '' so the rows of one key meet.
// Slots and download times are counted by the day as well: a month of twenty stations is then
// tens of thousands of rows, and the hours count only the span's first and last part day.
const QString kCountKey = QStringLiteral("station_id, hour, station, product, package_sha256, simulated_engine");
const QString kDayKey = QStringLiteral("station_id, day, station, product, package_sha256, simulated_engine");
const QString kCountValues =
    QStringLiteral("station_id, substr(started, 1, 13), COALESCE(station, ''), COALESCE(product, ''), "
                   "COALESCE(package_sha256, ''), simulated_engine");
const QString kDayValues =
    QStringLiteral("station_id, substr(started, 1, 10), COALESCE(station, ''), COALESCE(product, ''), "
                   "COALESCE(package_sha256, ''), simulated_engine");

// Adds (sign "") or takes away (sign "-") the units of source, a relation with the columns of
// units, from every count table.
QStringList countInto(const QString& source, const QString& sign)
{
    const QString verdict = QStringLiteral(" WHERE result IN ('passed', 'failed', 'interrupted', 'lost')");
    const auto upsert = [&](const QString& table, const QString& key, const QString& keyValues,
                            const QStringList& counts, const QStringList& sums, const QString& where) {
        QStringList sets;
        QStringList names;
        for (const QString& count : counts) {
            names << count;
            sets << QStringLiteral("%1 = t.%1 + EXCLUDED.%1").arg(count);
        }
        QStringList signedSums;
        for (const QString& sum : sums)
            signedSums << sign + sum;
        return QStringLiteral("INSERT INTO %1 AS t (%2, %3) SELECT %4, %5 FROM %6 judged%7 GROUP BY %8 "
                              "ON CONFLICT (%2) DO UPDATE SET %9")
            .arg(table, key, names.join(QStringLiteral(", ")), keyValues, signedSums.join(QStringLiteral(", ")), source,
                 where, keyValues, sets.join(QStringLiteral(", ")));
    };
    const QString identified = QStringLiteral("attempt = 1 AND COALESCE(unit_serial, device_id) IS NOT NULL AND ");
    return {
        upsert(
            QStringLiteral("line_hours"), kCountKey, kCountValues,
            {QStringLiteral("passed"), QStringLiteral("failed"), QStringLiteral("interrupted"), QStringLiteral("lost"),
             QStringLiteral("first_tries"), QStringLiteral("first_passed")},
            {QStringLiteral("COUNT(*) FILTER (WHERE result = 'passed')"),
             QStringLiteral("COUNT(*) FILTER (WHERE result = 'failed')"),
             QStringLiteral("COUNT(*) FILTER (WHERE result = 'interrupted')"),
             QStringLiteral("COUNT(*) FILTER (WHERE result = 'lost')"),
             QStringLiteral("COUNT(*) FILTER (WHERE ") + identified + QStringLiteral("result IN ('passed', 'failed'))"),
             QStringLiteral("COUNT(*) FILTER (WHERE ") + identified + QStringLiteral("result = 'passed')")},
            verdict),
        upsert(QStringLiteral("line_slots"), kCountKey + QStringLiteral(", device_number"),
               kCountValues + QStringLiteral(", device_number"), {QStringLiteral("passed"), QStringLiteral("failed")},
               {QStringLiteral("COUNT(*) FILTER (WHERE result = 'passed')"),
                QStringLiteral("COUNT(*) FILTER (WHERE result = 'failed')")},
               QStringLiteral(" WHERE result IN ('passed', 'failed')")),
        upsert(QStringLiteral("line_slot_days"), kDayKey + QStringLiteral(", device_number"),
               kDayValues + QStringLiteral(", device_number"), {QStringLiteral("passed"), QStringLiteral("failed")},
               {QStringLiteral("COUNT(*) FILTER (WHERE result = 'passed')"),
                QStringLiteral("COUNT(*) FILTER (WHERE result = 'failed')")},
               QStringLiteral(" WHERE result IN ('passed', 'failed')")),
        upsert(QStringLiteral("line_times"), kCountKey + QStringLiteral(", second"),
               kCountValues + QStringLiteral(", GREATEST(elapsed_ms, 0) / 1000"), {QStringLiteral("units")},
               {QStringLiteral("COUNT(*)")}, QStringLiteral(" WHERE result = 'passed' AND elapsed_ms IS NOT NULL")),
        upsert(QStringLiteral("line_time_days"), kDayKey + QStringLiteral(", second"),
               kDayValues + QStringLiteral(", GREATEST(elapsed_ms, 0) / 1000"), {QStringLiteral("units")},
               {QStringLiteral("COUNT(*)")}, QStringLiteral(" WHERE result = 'passed' AND elapsed_ms IS NOT NULL")),
        upsert(QStringLiteral("line_causes"), kCountKey + QStringLiteral(", result, stage, flash_code, message"),
               kCountValues + QStringLiteral(", result, ") + failureStageSql(QString()) +
                   QStringLiteral(", COALESCE(flash_code, -1), CASE WHEN result = 'failed' AND flash_code IS NULL "
                                  "THEN COALESCE(failure_message, '') ELSE '' END"),
               {QStringLiteral("units")}, {QStringLiteral("COUNT(*)")},
               QStringLiteral(" WHERE result IN ('failed', 'interrupted', 'lost')")),
    };
}

QString countFunction(const QString& name, const QStringList& statements)
{
    return QStringLiteral("CREATE OR REPLACE FUNCTION %1() RETURNS trigger AS $$ BEGIN %2; RETURN NULL; END $$ "
                          "LANGUAGE plpgsql")
        .arg(name, statements.join(QStringLiteral("; ")));
}

// Version 8. The station's outbox keeps one entry per record (the newest), so its count is the
// records that wait. The line database keeps the counts the yield views sum (above), a failed
// unit's first burning-flash error code and whether it stalled on the unit row itself (so its
// detail and cause need none of its lines), partial indexes for what is listed, and drops the
// indexes no read used.
QStringList version8(Dialect dialect)
{
    if (dialect == Dialect::Sqlite) {
        return {
            QStringLiteral("DELETE FROM pending WHERE seq NOT IN (SELECT MIN(seq) FROM pending GROUP BY kind, row_id)"),
            QStringLiteral("CREATE UNIQUE INDEX pending_record ON pending (kind, row_id)"),
        };
    }
    const QString changed = QStringLiteral(
        "(o.result, o.started, o.station, o.product, o.package_sha256, o.simulated_engine, o.device_number, "
        "o.elapsed_ms, o.attempt, o.unit_serial, o.device_id, o.failure_message, o.flash_code, o.stalled, "
        "o.last_progress_state, o.boot_loader_address) IS DISTINCT FROM (n.result, n.started, n.station, n.product, "
        "n.package_sha256, n.simulated_engine, n.device_number, n.elapsed_ms, n.attempt, n.unit_serial, n.device_id, "
        "n.failure_message, n.flash_code, n.stalled, n.last_progress_state, n.boot_loader_address)");
    const QString pairs = QStringLiteral("(SELECT %1.* FROM old_units o JOIN new_units n ON n.station_id = "
                                         "o.station_id AND n.file_id = o.file_id AND n.id = o.id WHERE ") +
                          changed + QStringLiteral(")");
    const QString lineOf = QStringLiteral("l.station_id = units.station_id AND l.file_id = units.file_id AND "
                                          "l.unit_id = units.id");
    QStringList steps{
        QStringLiteral("DROP INDEX IF EXISTS units_device_number"),
        QStringLiteral("DROP INDEX IF EXISTS units_station_started"),
        QStringLiteral("ALTER TABLE units ADD COLUMN flash_code BIGINT"),
        QStringLiteral("ALTER TABLE units ADD COLUMN stalled BOOLEAN NOT NULL DEFAULT false"),
    };
    steps += lineListIndexes();
    steps += QStringList{
        QStringLiteral("CREATE OR REPLACE FUNCTION units_flags() RETURNS trigger AS $$ BEGIN "
                       "NEW.flash_code := (SELECT code FROM unit_lines l WHERE l.station_id = NEW.station_id AND "
                       "l.file_id = NEW.file_id AND l.unit_id = NEW.id AND l.kind = 'error' ORDER BY line_no LIMIT 1); "
                       "NEW.stalled := EXISTS (SELECT 1 FROM unit_lines l WHERE l.station_id = NEW.station_id AND "
                       "l.file_id = NEW.file_id AND l.unit_id = NEW.id AND l.kind = 'stalled'); "
                       "RETURN NEW; END $$ LANGUAGE plpgsql"),
        // A unit's lines reach the server before it does (the sender writes them first).
        kFlagsTrigger,
        QStringLiteral("UPDATE units SET flash_code = (SELECT code FROM unit_lines l WHERE ") + lineOf +
            QStringLiteral(" AND l.kind = 'error' ORDER BY line_no LIMIT 1), stalled = EXISTS (SELECT 1 FROM "
                           "unit_lines l WHERE ") +
            lineOf + QStringLiteral(" AND l.kind = 'stalled') WHERE result IN ('failed', 'interrupted', 'lost')"),
        QStringLiteral("CREATE TABLE line_hours (station_id TEXT NOT NULL, hour TEXT NOT NULL, station TEXT NOT NULL, "
                       "product TEXT NOT NULL, package_sha256 TEXT NOT NULL, simulated_engine INTEGER NOT NULL, "
                       "passed BIGINT NOT NULL, failed BIGINT NOT NULL, interrupted BIGINT NOT NULL, "
                       "lost BIGINT NOT NULL, first_tries BIGINT NOT NULL, first_passed BIGINT NOT NULL, "
                       "UNIQUE (%1))")
            .arg(kCountKey),
        QStringLiteral("CREATE TABLE line_slots (station_id TEXT NOT NULL, hour TEXT NOT NULL, station TEXT NOT NULL, "
                       "product TEXT NOT NULL, package_sha256 TEXT NOT NULL, simulated_engine INTEGER NOT NULL, "
                       "device_number INTEGER NOT NULL, passed BIGINT NOT NULL, failed BIGINT NOT NULL, "
                       "UNIQUE (%1, device_number))")
            .arg(kCountKey),
        QStringLiteral("CREATE TABLE line_times (station_id TEXT NOT NULL, hour TEXT NOT NULL, station TEXT NOT NULL, "
                       "product TEXT NOT NULL, package_sha256 TEXT NOT NULL, simulated_engine INTEGER NOT NULL, "
                       "second BIGINT NOT NULL, units BIGINT NOT NULL, UNIQUE (%1, second))")
            .arg(kCountKey),
        QStringLiteral("CREATE TABLE line_slot_days (station_id TEXT NOT NULL, day TEXT NOT NULL, "
                       "station TEXT NOT NULL, product TEXT NOT NULL, package_sha256 TEXT NOT NULL, "
                       "simulated_engine INTEGER NOT NULL, device_number INTEGER NOT NULL, passed BIGINT NOT NULL, "
                       "failed BIGINT NOT NULL, UNIQUE (%1, device_number))")
            .arg(kDayKey),
        QStringLiteral("CREATE TABLE line_time_days (station_id TEXT NOT NULL, day TEXT NOT NULL, "
                       "station TEXT NOT NULL, product TEXT NOT NULL, package_sha256 TEXT NOT NULL, "
                       "simulated_engine INTEGER NOT NULL, second BIGINT NOT NULL, units BIGINT NOT NULL, "
                       "UNIQUE (%1, second))")
            .arg(kDayKey),
        QStringLiteral("CREATE TABLE line_causes (station_id TEXT NOT NULL, hour TEXT NOT NULL, "
                       "station TEXT NOT NULL, product TEXT NOT NULL, package_sha256 TEXT NOT NULL, "
                       "simulated_engine INTEGER NOT NULL, result TEXT NOT NULL, stage INTEGER NOT NULL, "
                       "flash_code BIGINT NOT NULL, message TEXT NOT NULL, units BIGINT NOT NULL, "
                       "UNIQUE (%1, result, stage, flash_code, message))")
            .arg(kCountKey),
        QStringLiteral("CREATE INDEX line_hours_hour ON line_hours (hour)"),
        QStringLiteral("CREATE INDEX line_slots_hour ON line_slots (hour)"),
        QStringLiteral("CREATE INDEX line_times_hour ON line_times (hour)"),
        QStringLiteral("CREATE INDEX line_causes_hour ON line_causes (hour)"),
        // A span of one station reads its own hours around the whole days.
        QStringLiteral("CREATE INDEX line_slots_station ON line_slots (station, hour)"),
        QStringLiteral("CREATE INDEX line_times_station ON line_times (station, hour)"),
        QStringLiteral("CREATE INDEX line_slot_days_day ON line_slot_days (day)"),
        QStringLiteral("CREATE INDEX line_time_days_day ON line_time_days (day)"),
        countFunction(QStringLiteral("line_count_inserted"), countInto(QStringLiteral("new_units"), QString())),
        countFunction(QStringLiteral("line_count_updated"),
                      countInto(pairs.arg(QStringLiteral("o")), QStringLiteral("-")) +
                          countInto(pairs.arg(QStringLiteral("n")), QString())),
        countFunction(QStringLiteral("line_count_deleted"),
                      countInto(QStringLiteral("old_units"), QStringLiteral("-"))),
    };
    steps += countTriggers();
    // The units already there, counted once.
    steps += countInto(QStringLiteral("units"), QString());
    return steps;
}

// Version 9: on the line database, a line's units and their lines, partitioned by the month the
// unit's download started in, so a month of a whole line is one table to read, and one to drop
// when it is old. PostgreSQL keys a partitioned table on its partition key as well: a unit's lines
// carry their unit's start. What the database held before stays as it was, in one partition for everything up
// to its newest month ("earlier"); the months after it are made as stations need them.
QStringList version9(Dialect dialect)
{
    // The station's file: which units passed in the end is read from the identified units of the
    // span alone, which need not be any of a million.
    if (dialect == Dialect::Sqlite) {
        return {QStringLiteral("CREATE INDEX IF NOT EXISTS units_identified ON units (started) WHERE "
                               "COALESCE(unit_serial, device_id) IS NOT NULL")};
    }
    const QString renameIndexes =
        QStringLiteral("DO $$ DECLARE r record; BEGIN FOR r IN SELECT indexname FROM pg_indexes WHERE schemaname = "
                       "current_schema() AND tablename IN ('units_earlier', 'unit_lines_earlier') LOOP EXECUTE "
                       "format('ALTER INDEX %I RENAME TO %I', r.indexname, 'earlier_' || r.indexname); END LOOP; "
                       "END $$");
    // The months are ISO texts: a month's rows are those from 'YYYY-MM' up to the next month.
    const QString keepEarlier = QStringLiteral(
        "DO $$ DECLARE upper text; BEGIN "
        "SELECT to_char(to_date(left(MAX(started), 7), 'YYYY-MM') + interval '1 month', 'YYYY-MM') INTO upper "
        "FROM units_earlier; "
        "IF upper IS NULL THEN DROP TABLE units_earlier; DROP TABLE unit_lines_earlier; RETURN; END IF; "
        "ALTER TABLE unit_lines_earlier ADD COLUMN unit_started TEXT; "
        "UPDATE unit_lines_earlier l SET unit_started = u.started FROM units_earlier u WHERE u.station_id = "
        "l.station_id AND u.file_id = l.file_id AND u.id = l.unit_id; "
        // Lines whose unit never arrived: kept with the earliest.
        "UPDATE unit_lines_earlier SET unit_started = '' WHERE unit_started IS NULL; "
        "ALTER TABLE unit_lines_earlier ALTER COLUMN unit_started SET NOT NULL; "
        "EXECUTE format('ALTER TABLE units ATTACH PARTITION units_earlier FOR VALUES FROM (MINVALUE) TO (%L)', "
        "upper); "
        "EXECUTE format('ALTER TABLE unit_lines ATTACH PARTITION unit_lines_earlier FOR VALUES FROM (MINVALUE) TO "
        "(%L)', upper); "
        "INSERT INTO meta (key, value) VALUES ('partitions_from', upper); "
        "END $$");
    // Called by every sender for the months it is about to send, and ahead for the next: two
    // stations asking for the same month at once make it once. Attaching a new table locks the
    // parent less than creating it as a partition, so the other stations keep writing meanwhile.
    const QString makeMonth =
        QStringLiteral(
            "CREATE OR REPLACE FUNCTION line_partition(month text) RETURNS void AS $$ "
            "DECLARE upper text; suffix text; "
            "BEGIN "
            "IF month IS NULL OR month !~ '^[0-9]{4}-(0[1-9]|1[0-2])$' THEN "
            "RAISE EXCEPTION 'not a month: %', month; END IF; "
            "IF month < COALESCE((SELECT value FROM meta WHERE key = 'partitions_from'), '') THEN RETURN; END IF; "
            "suffix := replace(month, '-', '_'); "
            "IF to_regclass('units_' || suffix) IS NOT NULL THEN RETURN; END IF; "
            "PERFORM pg_advisory_xact_lock(%1); "
            "IF to_regclass('units_' || suffix) IS NOT NULL THEN RETURN; END IF; "
            "upper := to_char(to_date(month, 'YYYY-MM') + interval '1 month', 'YYYY-MM'); "
            // The lock does not refresh this session's view of the catalog: a month another
            // station made while we waited may still look missing, and is found here instead.
            "BEGIN "
            "EXECUTE format('CREATE TABLE %I (LIKE units INCLUDING DEFAULTS)', 'units_' || suffix); "
            "EXCEPTION WHEN duplicate_table THEN RETURN; "
            "END; "
            "EXECUTE format('ALTER TABLE units ATTACH PARTITION %I FOR VALUES FROM (%L) TO (%L)', 'units_' || suffix, "
            "month, upper); "
            "EXECUTE format('CREATE TABLE %I (LIKE unit_lines INCLUDING DEFAULTS)', 'unit_lines_' || suffix); "
            "EXECUTE format('ALTER TABLE unit_lines ATTACH PARTITION %I FOR VALUES FROM (%L) TO (%L)', "
            "'unit_lines_' || suffix, month, upper); "
            "END $$ LANGUAGE plpgsql")
            .arg(kPartitionLock);
    QStringList steps{
        QStringLiteral("ALTER TABLE units RENAME TO units_earlier"),
        QStringLiteral("ALTER TABLE unit_lines RENAME TO unit_lines_earlier"),
        renameIndexes,
        // The parent's key has the start as well: attaching makes it on the earlier rows.
        QStringLiteral("DO $$ DECLARE r record; BEGIN FOR r IN SELECT conrelid::regclass::text AS t, conname FROM "
                       "pg_constraint WHERE contype = 'p' AND conrelid IN ('units_earlier'::regclass, "
                       "'unit_lines_earlier'::regclass) LOOP EXECUTE format('ALTER TABLE %I DROP CONSTRAINT %I', "
                       "r.t, r.conname); END LOOP; END $$"),
        // A trigger with transition tables belongs to the parent alone; they are made again there.
        QStringLiteral("DROP TRIGGER line_count_inserted ON units_earlier"),
        QStringLiteral("DROP TRIGGER line_count_updated ON units_earlier"),
        QStringLiteral("DROP TRIGGER line_count_deleted ON units_earlier"),
        QStringLiteral("DROP TRIGGER units_flags ON units_earlier"),
        QStringLiteral("DROP TRIGGER units_attempt ON units_earlier"),
        QStringLiteral("CREATE TABLE units (LIKE units_earlier INCLUDING DEFAULTS, PRIMARY KEY (station_id, file_id, "
                       "id, started)) PARTITION BY RANGE (started)"),
        QStringLiteral("CREATE TABLE unit_lines (LIKE unit_lines_earlier INCLUDING DEFAULTS, unit_started TEXT NOT "
                       "NULL, PRIMARY KEY (station_id, file_id, unit_id, line_no, unit_started)) PARTITION BY RANGE "
                       "(unit_started)"),
        keepEarlier,
        // Made on the parent after the earlier rows joined: their own indexes are taken as they are.
        QStringLiteral("CREATE INDEX units_started ON units (started)"),
        QStringLiteral("CREATE INDEX units_result_started ON units (result, started)"),
        QStringLiteral("CREATE INDEX units_identity ON units ((COALESCE(unit_serial, device_id)), id)"),
    };
    steps += lineListIndexes();
    steps += QStringList{
        // A unit's lines are looked for in its own month only.
        QStringLiteral("CREATE OR REPLACE FUNCTION units_flags() RETURNS trigger AS $$ BEGIN "
                       "NEW.flash_code := (SELECT code FROM unit_lines l WHERE l.station_id = NEW.station_id AND "
                       "l.file_id = NEW.file_id AND l.unit_id = NEW.id AND l.unit_started = NEW.started AND "
                       "l.kind = 'error' ORDER BY line_no LIMIT 1); "
                       "NEW.stalled := EXISTS (SELECT 1 FROM unit_lines l WHERE l.station_id = NEW.station_id AND "
                       "l.file_id = NEW.file_id AND l.unit_id = NEW.id AND l.unit_started = NEW.started AND "
                       "l.kind = 'stalled'); "
                       "RETURN NEW; END $$ LANGUAGE plpgsql"),
        kFlagsTrigger,
        kAttemptTrigger,
    };
    steps += countTriggers();
    steps += QStringList{
        makeMonth,
        // A station may log in with rights on the rows alone: it makes a month through this
        // function, with the rights of the tables' owner, and only where the owner granted it.
        QStringLiteral("DO $$ BEGIN EXECUTE format('ALTER FUNCTION line_partition(text) SECURITY DEFINER SET "
                       "search_path = %I, pg_temp', current_schema()); END $$"),
        QStringLiteral("REVOKE ALL ON FUNCTION line_partition(text) FROM PUBLIC"),
    };
    return steps;
}

bool setVersion(QSqlDatabase& db, int value, QString* error)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("DELETE FROM meta WHERE key = 'schema_version'"));
    if (!query.exec()) {
        if (error != nullptr)
            *error = query.lastError().text();
        return false;
    }
    query.prepare(QStringLiteral("INSERT INTO meta (key, value) VALUES ('schema_version', ?)"));
    query.addBindValue(QString::number(value));
    if (!query.exec()) {
        if (error != nullptr)
            *error = query.lastError().text();
        return false;
    }
    return true;
}

bool step(QSqlDatabase& db, Dialect dialect, int to, QString* error)
{
    if (!db.transaction()) {
        if (error != nullptr)
            *error = db.lastError().text();
        return false;
    }
    if (dialect == Dialect::Postgres) {
        exec(db, QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kMigrationLock), nullptr);
        // "Already exists, skipping" for every step is no news to the station's output.
        exec(db, QStringLiteral("SET LOCAL client_min_messages = warning"), nullptr);
    }
    // A failed statement spoils a whole PostgreSQL transaction: the version is read from a table
    // that surely exists.
    if (!exec(db, QStringLiteral("CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT)"), error)) {
        db.rollback();
        return false;
    }
    // Another station may have taken this step while we waited for the lock.
    if (version(db) >= to)
        return db.commit();
    const QStringList statements = to == 1   ? version1(dialect)
                                   : to == 2 ? version2(dialect)
                                   : to == 3 ? version3()
                                   : to == 4 ? version4()
                                   : to == 5 ? version5(dialect)
                                   : to == 6 ? version6(dialect)
                                   : to == 7 ? version7(dialect)
                                   : to == 8 ? version8(dialect)
                                             : version9(dialect);
    if (!execAll(db, statements, error) || !setVersion(db, to, error)) {
        db.rollback();
        return false;
    }
    return db.commit();
}

} // namespace

QString failureStageSql(const QString& prefix)
{
    // As YieldQuery::stageOf judges a unit, in its stage numbers.
    return QStringLiteral("CASE WHEN %1result = 'lost' THEN 6 WHEN %1stalled THEN 4 WHEN %1result = 'interrupted' "
                          "THEN 5 WHEN %1flash_code IS NOT NULL THEN 3 WHEN %1last_progress_state IN (11, 14) THEN 2 "
                          "WHEN COALESCE(%1boot_loader_address, '') <> '' THEN 1 ELSE 0 END")
        .arg(prefix);
}

QStringList unitColumns()
{
    return {
        QStringLiteral("id"),
        QStringLiteral("run_id"),
        QStringLiteral("station"),
        QStringLiteral("product"),
        QStringLiteral("operator"),
        QStringLiteral("package_path"),
        QStringLiteral("package_type"),
        QStringLiteral("package_sha256"),
        QStringLiteral("device_number"),
        QStringLiteral("boot_rom_address"),
        QStringLiteral("boot_loader_address"),
        QStringLiteral("started"),
        QStringLiteral("finished"),
        QStringLiteral("elapsed_ms"),
        QStringLiteral("result"),
        QStringLiteral("last_state"),
        QStringLiteral("last_state_name"),
        QStringLiteral("failure_message"),
        QStringLiteral("last_progress_state"),
        QStringLiteral("last_progress_percent"),
        QStringLiteral("simulated_engine"),
        QStringLiteral("unit_serial"),
        QStringLiteral("device_id"),
        QStringLiteral("attempt"),
        QStringLiteral("work_order"),
    };
}

int version(QSqlDatabase& db)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT value FROM meta WHERE key = 'schema_version'")) || !query.next())
        return 0;
    return query.value(0).toString().toInt();
}

bool recountLine(QSqlDatabase& db, QString* error)
{
    if (!db.transaction()) {
        if (error != nullptr)
            *error = db.lastError().text();
        return false;
    }
    if (!execAll(
            db,
            QStringList{QStringLiteral("LOCK TABLE units IN SHARE MODE"),
                        QStringLiteral("TRUNCATE line_hours, line_slots, line_slot_days, line_times, line_time_days, "
                                       "line_causes")} +
                countInto(QStringLiteral("units"), QString()),
            error)) {
        db.rollback();
        return false;
    }
    return db.commit();
}

bool makeLinePartitions(QSqlDatabase& db, const QStringList& months, QString* error)
{
    QSqlQuery query(db);
    if (!query.prepare(QStringLiteral("SELECT line_partition(?)"))) {
        if (error != nullptr)
            *error = query.lastError().text();
        return false;
    }
    for (const QString& month : months) {
        query.addBindValue(month);
        if (!query.exec()) {
            if (error != nullptr)
                *error = query.lastError().text();
            return false;
        }
    }
    return true;
}

QStringList lineMonthsBefore(QSqlDatabase& db, const QString& before, QString* error)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT c.relname FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid WHERE "
                                   "i.inhparent = to_regclass('units') AND c.relname ~ '^units_[0-9]{4}_[0-9]{2}$' "
                                   "ORDER BY c.relname"))) {
        if (error != nullptr)
            *error = query.lastError().text();
        return {};
    }
    QStringList months;
    while (query.next()) {
        const QString month = query.value(0).toString().mid(6).replace(QLatin1Char('_'), QLatin1Char('-'));
        const QDate first = QDate::fromString(month + QStringLiteral("-01"), Qt::ISODate);
        // Whole months only: the next month's first instant is not after the cut.
        if (first.isValid() && first.addMonths(1).toString(Qt::ISODate) <= before.left(10))
            months << month;
    }
    return months;
}

bool dropLineMonth(QSqlDatabase& db, const QString& month, qint64* units, qint64* lines, QString* error)
{
    static const QRegularExpression monthPattern(QStringLiteral("^[0-9]{4}-[0-9]{2}$"));
    if (!monthPattern.match(month).hasMatch()) {
        if (error != nullptr)
            *error = QStringLiteral("not a month: %1").arg(month);
        return false;
    }
    QString suffix = month;
    suffix.replace(QLatin1Char('-'), QLatin1Char('_'));
    const QString unitTable = QStringLiteral("units_") + suffix;
    const QString lineTable = QStringLiteral("unit_lines_") + suffix;
    QSqlQuery query(db);
    const auto count = [&](const QString& table, qint64* rows) {
        if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)) || !query.next())
            return false;
        *rows = query.value(0).toLongLong();
        return true;
    };
    // Dropping a table deletes no row: its units are taken from the counts as a delete would.
    if (!count(unitTable, units) || !count(lineTable, lines) ||
        !execAll(db, countInto(unitTable, QStringLiteral("-")), error) ||
        !execAll(db, {QStringLiteral("DROP TABLE %1").arg(lineTable), QStringLiteral("DROP TABLE %1").arg(unitTable)},
                 error)) {
        if (error != nullptr && error->isEmpty())
            *error = query.lastError().text();
        return false;
    }
    return true;
}

QString monthOf(const QString& recordTime)
{
    return recordTime.left(7);
}

bool createVersion1(QSqlDatabase& db, Dialect dialect, QString* error)
{
    return step(db, dialect, 1, error);
}

bool migrate(QSqlDatabase& db, Dialect dialect, QString* error, int upTo)
{
    int current = version(db);
    if (current > kCurrentVersion) {
        if (error != nullptr)
            *error =
                QStringLiteral("schema version %1 is newer than this program's %2").arg(current).arg(kCurrentVersion);
        return false;
    }
    while (current < std::min(upTo, kCurrentVersion)) {
        if (!step(db, dialect, current + 1, error))
            return false;
        current = version(db);
    }
    return true;
}

} // namespace RecordSchema
