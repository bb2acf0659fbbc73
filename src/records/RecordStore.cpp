#include "records/RecordStore.h"

#include "monitor/DeviceReportRules.h"
#include "monitor/ResultStatistics.h"
#include "records/RecordSchema.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace {

QVariant nullable(const QString& text)
{
    return text.isNull() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(text);
}

QVariant nullableInt(qint64 value, bool present)
{
    return present ? QVariant(value) : QVariant(QMetaType(QMetaType::LongLong));
}

QString stateNameOf(int32_t state)
{
    // Code 15 and codes beyond the table have no name of their own.
    return state >= 0 && state <= StateErasingAllFlash ? DeviceReportRules::stateName(state) : QString();
}

} // namespace

RecordStore::RecordStore(QString connectionName) : m_strConnection(std::move(connectionName)) {}

RecordStore::~RecordStore()
{
    close();
}

bool RecordStore::open(const QString& path)
{
    // As for the log: a file (or, for a new file, a folder) whose owner may not write it is
    // read-only here, whoever runs the program.
    const QFileInfo info(path);
    const QFileInfo where = info.exists() ? info : QFileInfo(info.absolutePath());
    if (!where.permissions().testFlag(QFileDevice::WriteOwner)) {
        m_strError = QStringLiteral("%1 is read-only").arg(where.absoluteFilePath());
        return false;
    }
    // Operators share a station: the file, and the journal files SQLite makes with the same
    // mode, must stay writable for the group whoever created them.
    if (!QFileInfo::exists(path)) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.close();
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ReadGroup | QFileDevice::WriteGroup);
    }
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_strConnection);
    m_db.setDatabaseName(path);
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    if (!m_db.open()) {
        m_strError = m_db.lastError().text();
        return false;
    }
    QSqlQuery pragma(m_db);
    pragma.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    // WAL with normal syncing survives a killed program; only a power cut may lose the last
    // moments, never the file.
    pragma.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    if (!RecordSchema::migrate(m_db, RecordSchema::Dialect::Sqlite, &m_strError))
        return false;

    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("SELECT value FROM meta WHERE key = 'station_id'"));
    if (exec(query) && query.next()) {
        m_strStationId = query.value(0).toString();
    } else {
        m_strStationId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        query.prepare(QStringLiteral("INSERT INTO meta (key, value) VALUES ('station_id', ?)"));
        query.addBindValue(m_strStationId);
        if (!exec(query))
            return false;
    }
    // The identity under which this file's new runs and units reach the line database; the
    // sender renews it when the server shows that another file made the same ids.
    query.prepare(QStringLiteral("INSERT INTO meta (key, value) SELECT 'file_id', ? WHERE NOT EXISTS "
                                 "(SELECT 1 FROM meta WHERE key = 'file_id')"));
    query.addBindValue(QUuid::createUuid().toString(QUuid::WithoutBraces));
    return exec(query);
}

void RecordStore::close()
{
    if (!m_db.isValid())
        return;
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_strConnection);
}

bool RecordStore::exec(QSqlQuery& query)
{
    if (query.exec())
        return true;
    m_strError = query.lastError().text();
    return false;
}

bool RecordStore::transaction()
{
    return m_db.transaction();
}

bool RecordStore::commit()
{
    if (m_db.commit())
        return true;
    m_strError = m_db.lastError().text();
    m_db.rollback();
    return false;
}

qint64 RecordStore::nextRunId()
{
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("SELECT COALESCE(MAX(id), 0) + 1 FROM runs"));
    return exec(query) && query.next() ? query.value(0).toLongLong() : 1;
}

qint64 RecordStore::nextUnitId()
{
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("SELECT COALESCE(MAX(id), 0) + 1 FROM units"));
    return exec(query) && query.next() ? query.value(0).toLongLong() : 1;
}

qint64 RecordStore::beginSession(const QDateTime& launched)
{
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("INSERT INTO sessions (launched) VALUES (?)"));
    query.addBindValue(recordTime(launched));
    if (!exec(query))
        return 0;
    m_nSessionId = query.lastInsertId().toLongLong();
    return m_nSessionId;
}

void RecordStore::closeSession(const QDateTime& closed)
{
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("UPDATE sessions SET closed = ? WHERE id = ?"));
    query.addBindValue(recordTime(closed));
    query.addBindValue(m_nSessionId);
    exec(query);
}

bool RecordStore::queue(const QString& kind, qint64 rowId)
{
    // Without a line database nothing is kept for one: naming one later sends what comes from
    // then on, not a surprise back-fill of the months before.
    if (!m_bQueueing)
        return true;
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("INSERT INTO pending (kind, row_id, queued) VALUES (?, ?, ?)"));
    query.addBindValue(kind);
    query.addBindValue(rowId);
    query.addBindValue(recordTime(QDateTime::currentDateTimeUtc()));
    return exec(query);
}

bool RecordStore::insertRun(const RunInfo& run, const QString& sha256)
{
    m_run = run;
    m_strRunSha = sha256;
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("INSERT INTO runs (id, station_id, session_id, started, station, product, operator, "
                                 "package_path, package_type, package_sha256, simulated_engine, file_id, uid) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                                 "(SELECT value FROM meta WHERE key = 'file_id'), lower(hex(randomblob(16))))"));
    query.addBindValue(run.id);
    query.addBindValue(m_strStationId);
    query.addBindValue(m_nSessionId);
    query.addBindValue(recordTime(run.started));
    query.addBindValue(run.station);
    query.addBindValue(run.product);
    query.addBindValue(run.operatorName);
    query.addBindValue(run.packagePath);
    query.addBindValue(run.packageType);
    query.addBindValue(nullable(sha256));
    query.addBindValue(run.simulatedEngine ? 1 : 0);
    return exec(query) && queue(QStringLiteral("run"), run.id);
}

bool RecordStore::endRun(qint64 runId, RunEnd end, const QDateTime& stopped)
{
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("UPDATE runs SET stopped = ?, ended = ? WHERE id = ?"));
    query.addBindValue(recordTime(stopped));
    query.addBindValue(runEndText(end));
    query.addBindValue(runId);
    return exec(query) && queue(QStringLiteral("run"), runId);
}

bool RecordStore::insertUnit(const UnitRecord& unit)
{
    QSqlQuery query(m_db);
    // A unit goes under its run's file identity, as it is when the unit is written.
    query.prepare(QStringLiteral("INSERT INTO units (id, station_id, run_id, station, product, operator, package_path, "
                                 "package_type, package_sha256, device_number, started, simulated_engine, file_id, "
                                 "uid) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                                 "COALESCE((SELECT file_id FROM runs WHERE id = ?), ''), lower(hex(randomblob(16))))"));
    query.addBindValue(unit.id);
    query.addBindValue(m_strStationId);
    query.addBindValue(m_run.id);
    query.addBindValue(m_run.station);
    query.addBindValue(m_run.product);
    query.addBindValue(m_run.operatorName);
    query.addBindValue(m_run.packagePath);
    query.addBindValue(m_run.packageType);
    query.addBindValue(nullable(m_strRunSha));
    query.addBindValue(unit.deviceNumber);
    query.addBindValue(recordTime(unit.started));
    query.addBindValue(m_run.simulatedEngine ? 1 : 0);
    query.addBindValue(m_run.id);
    return exec(query) && queue(QStringLiteral("unit"), unit.id);
}

bool RecordStore::finishUnit(const UnitRecord& unit)
{
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("UPDATE units SET boot_rom_address = ?, boot_loader_address = ?, finished = ?, "
                                 "elapsed_ms = ?, result = ?, last_state = ?, last_state_name = ?, "
                                 "failure_message = ?, last_progress_state = ?, last_progress_percent = ?, "
                                 "device_seconds = ? WHERE id = ?"));
    query.addBindValue(nullable(unit.bootRomAddress));
    query.addBindValue(nullable(unit.bootLoaderAddress));
    query.addBindValue(recordTime(unit.finished));
    query.addBindValue(unit.started.msecsTo(unit.finished));
    query.addBindValue(unitResultText(unit.result));
    query.addBindValue(nullableInt(unit.lastState, unit.lastState >= 0));
    query.addBindValue(unit.lastState >= 0 ? QVariant(stateNameOf(unit.lastState))
                                           : QVariant(QMetaType(QMetaType::QString)));
    query.addBindValue(nullable(unit.failureMessage));
    query.addBindValue(nullableInt(unit.lastProgressState, unit.lastProgressState >= 0));
    query.addBindValue(nullableInt(unit.lastProgressPercent, unit.lastProgressState >= 0));
    query.addBindValue(unit.deviceSeconds);
    query.addBindValue(unit.id);
    if (!exec(query))
        return false;

    if (!unit.lines.isEmpty()) {
        QSqlQuery line(m_db);
        line.prepare(QStringLiteral("INSERT INTO unit_lines (station_id, unit_id, line_no, kind, code, message, at) "
                                    "VALUES (?, ?, ?, ?, ?, ?, ?)"));
        for (qsizetype i = 0; i < unit.lines.size(); ++i) {
            const UnitLine& entry = unit.lines.at(i);
            const bool error = entry.kind == UnitLine::Kind::Error;
            line.addBindValue(m_strStationId);
            line.addBindValue(unit.id);
            line.addBindValue(static_cast<int>(i + 1));
            line.addBindValue(error                                   ? QStringLiteral("error")
                              : entry.kind == UnitLine::Kind::Stalled ? QStringLiteral("stalled")
                                                                      : QStringLiteral("debug"));
            line.addBindValue(nullableInt(entry.code, error));
            line.addBindValue(entry.message);
            line.addBindValue(recordTime(entry.at));
            if (!exec(line))
                return false;
        }
    }

    // The run's counts move with every unit, so a run the program never closed still tells
    // how far it got.
    const bool passed = unit.result == UnitResult::Passed;
    const bool failed = unit.result == UnitResult::Failed;
    const bool interrupted = unit.result == UnitResult::Interrupted;
    QSqlQuery counts(m_db);
    counts.prepare(QStringLiteral("UPDATE runs SET downloads = downloads + ?, passed = passed + ?, "
                                  "failed = failed + ?, interrupted = interrupted + ? WHERE id = ?"));
    counts.addBindValue(passed || failed ? 1 : 0);
    counts.addBindValue(passed ? 1 : 0);
    counts.addBindValue(failed ? 1 : 0);
    counts.addBindValue(interrupted ? 1 : 0);
    counts.addBindValue(m_run.id);
    return exec(counts) && queue(QStringLiteral("unit"), unit.id) && queue(QStringLiteral("run"), m_run.id);
}

RecordStore::Recovery RecordStore::recover(const QString& statisticsPath)
{
    Recovery recovery;
    if (!m_db.transaction())
        return recovery;

    // Runs first: each ends at the time of its own last record.
    QSqlQuery openRuns(m_db);
    openRuns.prepare(QStringLiteral("SELECT id, started FROM runs WHERE ended IS NULL"));
    QList<QPair<qint64, QString>> runs;
    if (exec(openRuns)) {
        while (openRuns.next())
            runs.append({openRuns.value(0).toLongLong(), openRuns.value(1).toString()});
    }
    for (const auto& [runId, started] : runs) {
        QSqlQuery last(m_db);
        last.prepare(QStringLiteral("SELECT MAX(t) FROM (SELECT started AS t FROM units WHERE run_id = ? "
                                    "UNION ALL SELECT finished FROM units WHERE run_id = ? "
                                    "UNION ALL SELECT at FROM unit_lines WHERE unit_id IN "
                                    "(SELECT id FROM units WHERE run_id = ?))"));
        last.addBindValue(runId);
        last.addBindValue(runId);
        last.addBindValue(runId);
        QString stopped = started;
        if (exec(last) && last.next() && !last.value(0).isNull())
            stopped = qMax(stopped, last.value(0).toString());

        QSqlQuery lostUnits(m_db);
        lostUnits.prepare(QStringLiteral("SELECT id FROM units WHERE run_id = ? AND result IS NULL"));
        lostUnits.addBindValue(runId);
        QList<qint64> lost;
        if (exec(lostUnits)) {
            while (lostUnits.next())
                lost.append(lostUnits.value(0).toLongLong());
        }
        for (qint64 unitId : lost) {
            QSqlQuery mark(m_db);
            mark.prepare(QStringLiteral("UPDATE units SET result = 'lost' WHERE id = ?"));
            mark.addBindValue(unitId);
            exec(mark);
            queue(QStringLiteral("unit"), unitId);
        }
        QSqlQuery close(m_db);
        close.prepare(QStringLiteral("UPDATE runs SET ended = 'lost', stopped = ?, lost = lost + ? WHERE id = ?"));
        close.addBindValue(stopped);
        close.addBindValue(static_cast<int>(lost.size()));
        close.addBindValue(runId);
        exec(close);
        queue(QStringLiteral("run"), runId);
        recovery.runs += 1;
        recovery.units += static_cast<int>(lost.size());
    }

    // Then the program sessions that never closed, with the statistics line each owes.
    QSqlQuery sessions(m_db);
    sessions.prepare(QStringLiteral("SELECT id, launched FROM sessions WHERE closed IS NULL AND id <> ?"));
    sessions.addBindValue(m_nSessionId);
    QList<QPair<qint64, QString>> dead;
    if (exec(sessions)) {
        while (sessions.next())
            dead.append({sessions.value(0).toLongLong(), sessions.value(1).toString()});
    }
    for (const auto& [sessionId, launched] : dead) {
        QSqlQuery last(m_db);
        last.prepare(QStringLiteral("SELECT MAX(stopped) FROM runs WHERE session_id = ?"));
        last.addBindValue(sessionId);
        QString closed = launched;
        if (exec(last) && last.next() && !last.value(0).isNull())
            closed = qMax(closed, last.value(0).toString());
        appendStatistics(statisticsPath, sessionId, parseRecordTime(launched), parseRecordTime(closed), recovery);
        QSqlQuery mark(m_db);
        mark.prepare(QStringLiteral("UPDATE sessions SET closed = ? WHERE id = ?"));
        mark.addBindValue(closed);
        mark.addBindValue(sessionId);
        exec(mark);
    }
    commit();
    return recovery;
}

void RecordStore::appendStatistics(const QString& path, qint64 sessionId, const QDateTime& launched,
                                   const QDateTime& last, Recovery& recovery)
{
    QSqlQuery counts(m_db);
    counts.prepare(
        QStringLiteral("SELECT COALESCE(SUM(CASE WHEN u.result IN ('passed', 'failed') THEN 1 ELSE 0 END), 0), "
                       "COALESCE(SUM(CASE WHEN u.result = 'passed' THEN 1 ELSE 0 END), 0), "
                       "COALESCE(SUM(CASE WHEN u.result = 'passed' THEN u.device_seconds ELSE 0 END), 0) "
                       "FROM units u JOIN runs r ON u.run_id = r.id WHERE r.session_id = ?"));
    counts.addBindValue(sessionId);
    if (!exec(counts) || !counts.next())
        return;
    const int downloads = counts.value(0).toInt();
    if (downloads == 0)
        return;
    const int successes = counts.value(1).toInt();
    const qint64 seconds = counts.value(2).toLongLong();

    // The same file, header and line the device list writes at a normal exit.
    const bool isNew = !QFileInfo::exists(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    if (isNew) {
        file.write(ResultStatistics::kHeader);
        file.write("\r\n");
    }
    const QString line = ResultStatistics::timeText(launched.toLocalTime()) + QLatin1Char(',') +
                         ResultStatistics::timeText(last.toLocalTime()) + QLatin1Char(',') +
                         ResultStatistics::countsText(downloads, successes, seconds) + QStringLiteral("\r\n");
    file.write(line.toLatin1());
    recovery.statisticsLines += 1;
}
