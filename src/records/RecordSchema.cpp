#include "records/RecordSchema.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace RecordSchema {

namespace {

// Stations sharing one line database may all start at once; one of them migrates, the others
// wait for it rather than race on the same tables.
constexpr qint64 kMigrationLock = 0x7e55e11;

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
              << QStringLiteral(
                     "CREATE TRIGGER units_attempt BEFORE INSERT OR UPDATE OF unit_serial, device_id, started "
                     "ON units FOR EACH ROW EXECUTE FUNCTION units_count_attempt()");
    }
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
    if (dialect == Dialect::Postgres)
        exec(db, QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kMigrationLock), nullptr);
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
                                             : version7(dialect);
    if (!execAll(db, statements, error) || !setVersion(db, to, error)) {
        db.rollback();
        return false;
    }
    return db.commit();
}

} // namespace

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

bool createVersion1(QSqlDatabase& db, Dialect dialect, QString* error)
{
    return step(db, dialect, 1, error);
}

bool migrate(QSqlDatabase& db, Dialect dialect, QString* error)
{
    int current = version(db);
    if (current > kCurrentVersion) {
        if (error != nullptr)
            *error =
                QStringLiteral("schema version %1 is newer than this program's %2").arg(current).arg(kCurrentVersion);
        return false;
    }
    while (current < kCurrentVersion) {
        if (!step(db, dialect, current + 1, error))
            return false;
        current = version(db);
    }
    return true;
}

} // namespace RecordSchema
