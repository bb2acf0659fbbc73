#include "records/RecordStore.h"

#include "core/OperatorMessages.h"

#include "engine/DeviceReportRules.h"
#include "records/RecordSchema.h"
#include "records/ResultStatistics.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <algorithm>

#include <sys/stat.h>

namespace {

QVariant nullable(const QString& text)
{
    return text.isNull() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(text);
}

// A serial or device ID: an empty one is no identity, and must not make one unit of every
// download without one.
QVariant identityValue(const QString& text)
{
    return text.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(text);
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

// SQLite's primary result codes the operator gets a reason for.
constexpr int kBusy = 5;
constexpr int kLocked = 6;
constexpr int kReadOnly = 8;
constexpr int kIoError = 10;
constexpr int kCorrupt = 11;
constexpr int kFull = 13;
constexpr int kCantOpen = 14;
constexpr int kNotADatabase = 26;
constexpr int kBusyTimeoutMs = 400;

// A few failures reach us as text only (the schema steps report a message).
int codeOf(const QString& text)
{
    if (text.contains(QLatin1String("locked")))
        return kBusy;
    if (text.contains(QLatin1String("readonly")) || text.contains(QLatin1String("read-only")))
        return kReadOnly;
    if (text.contains(QLatin1String("disk is full")) || text.contains(QLatin1String("database or disk is full")))
        return kFull;
    if (text.contains(QLatin1String("not a database")))
        return kNotADatabase;
    if (text.contains(QLatin1String("disk I/O error")))
        return kIoError;
    if (text.contains(QLatin1String("unable to open")))
        return kCantOpen;
    return 0;
}

} // namespace

RecordStore::RecordStore(QString connectionName) : m_strConnection(std::move(connectionName)) {}

RecordStore::~RecordStore()
{
    close();
}

bool RecordStore::open(const QString& path)
{
    m_strPath = path;
    m_strError.clear();
    m_nErrorCode = 0;
    m_bPermanent = false;
    // As for the log: a file (or, for a new file, a folder) whose owner may not write it is
    // read-only here, whoever runs the program.
    const QFileInfo info(path);
    const QFileInfo where = info.exists() ? info : QFileInfo(info.absolutePath());
    if (!where.permissions().testFlag(QFileDevice::WriteOwner)) {
        m_strError = QStringLiteral("%1 is read-only").arg(where.absoluteFilePath());
        m_nErrorCode = kReadOnly;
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
    struct stat opened {};
    if (::stat(QFile::encodeName(path).constData(), &opened) == 0) {
        m_nDevice = static_cast<quint64>(opened.st_dev);
        m_nInode = static_cast<quint64>(opened.st_ino);
    }
    if (!m_db.isValid()) {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_strConnection);
        m_db.setDatabaseName(path);
        // Short: a file another program holds locked fails the batch, which waits and is tried
        // again, instead of holding the writer (and a closing window) for seconds.
        m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    }
    if (!m_db.open())
        return fail(m_db.lastError());
    QSqlQuery pragma(m_db);
    // WAL with normal syncing survives a killed program; only a power cut may lose the last
    // moments, never the file. The first statement reads the file: garbage fails here.
    if (!pragma.exec(QStringLiteral("PRAGMA journal_mode=WAL")))
        return fail(pragma.lastError());
    pragma.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    const int found = RecordSchema::version(m_db);
    if (!RecordSchema::migrate(m_db, RecordSchema::Dialect::Sqlite, &m_strError)) {
        m_bPermanent = found > RecordSchema::kCurrentVersion;
        m_nErrorCode = m_bPermanent ? 0 : codeOf(m_strError);
        return false;
    }

    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("SELECT value FROM meta WHERE key = 'station_id'"));
    if (!exec(query))
        return false;
    if (query.next()) {
        m_strStationId = query.value(0).toString();
    } else {
        if (m_strStationId.isEmpty())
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
    if (!exec(query))
        return false;
    // A file opened again after the first was removed gets this session's runs.
    m_bRestoreRuns = !m_runs.isEmpty();
    return true;
}

bool RecordStore::stillThere() const
{
    struct stat now {};
    if (::stat(QFile::encodeName(m_strPath).constData(), &now) != 0)
        return false;
    return static_cast<quint64>(now.st_dev) == m_nDevice && static_cast<quint64>(now.st_ino) == m_nInode;
}

QString RecordStore::lastReason() const
{
    switch (m_nErrorCode & 0xff) {
    case kBusy:
    case kLocked:
        return QStringLiteral("the records file is locked by another program");
    case kReadOnly:
        return QStringLiteral("the records file is read-only");
    case kFull:
        return QStringLiteral("the disk is full");
    case kNotADatabase:
    case kCorrupt:
        return QStringLiteral("the records file is not a records database");
    case kCantOpen:
        return QStringLiteral("the records file cannot be opened");
    case kIoError:
        return QStringLiteral("the records file cannot be written (input/output error)");
    default:
        break;
    }
    if (m_bPermanent)
        return QStringLiteral("the records file is from a newer program (%1)").arg(m_strError);
    return m_strError.isEmpty() ? QStringLiteral("unknown error") : m_strError;
}

void RecordStore::close()
{
    if (!m_db.isValid())
        return;
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_strConnection);
}

bool RecordStore::fail(const QSqlError& error)
{
    m_strError = error.text();
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    // The driver does not give every failure its code: the text tells the rest.
    m_nErrorCode = ok && code != 0 && code != 1 ? code : codeOf(m_strError);
    return false;
}

bool RecordStore::exec(QSqlQuery& query)
{
    if (query.exec())
        return true;
    return fail(query.lastError());
}

bool RecordStore::transaction()
{
    m_nQueued = 0;
    if (!m_db.transaction())
        return fail(m_db.lastError());
    return !m_bRestoreRuns || restoreRuns();
}

bool RecordStore::commit()
{
    if (m_db.commit()) {
        m_bRestoreRuns = false;
        return true;
    }
    fail(m_db.lastError());
    m_db.rollback();
    return false;
}

void RecordStore::rollback()
{
    m_db.rollback();
}

bool RecordStore::restoreRuns()
{
    for (auto it = m_runs.cbegin(); it != m_runs.cend(); ++it) {
        if (!writeRun(it->info, it->sha256, true))
            return false;
    }
    return true;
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

bool RecordStore::closeSession(const QDateTime& closed)
{
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("UPDATE sessions SET closed = ? WHERE id = ?"));
    query.addBindValue(recordTime(closed));
    query.addBindValue(m_nSessionId);
    return exec(query);
}

bool RecordStore::queue(const QString& kind, qint64 rowId)
{
    // Without a line database nothing is kept for one: naming one later sends what comes from
    // then on, not a surprise back-fill of the months before.
    if (!m_bQueueing)
        return true;
    // One entry per record: a record queued again while it waits moves behind what was queued
    // since, so the sender, which lets go only of the entries it read, sends it again as it is
    // now. It still counts once.
    QSqlQuery drop(m_db);
    drop.prepare(QStringLiteral("DELETE FROM pending WHERE kind = ? AND row_id = ?"));
    drop.addBindValue(kind);
    drop.addBindValue(rowId);
    if (!exec(drop))
        return false;
    const int moved = drop.numRowsAffected();
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("INSERT INTO pending (kind, row_id, queued) VALUES (?, ?, ?)"));
    query.addBindValue(kind);
    query.addBindValue(rowId);
    query.addBindValue(recordTime(QDateTime::currentDateTimeUtc()));
    if (!exec(query))
        return false;
    m_nQueued += 1 - std::max(0, moved);
    return true;
}

bool RecordStore::countPending(qint64* waiting, QDateTime* since)
{
    *waiting = 0;
    *since = QDateTime();
    QSqlQuery count(m_db);
    count.prepare(QStringLiteral("SELECT COUNT(*) FROM pending"));
    if (!exec(count) || !count.next())
        return false;
    *waiting = count.value(0).toLongLong();
    QSqlQuery first(m_db);
    first.prepare(QStringLiteral("SELECT queued FROM pending ORDER BY seq LIMIT 1"));
    if (exec(first) && first.next())
        *since = parseRecordTime(first.value(0).toString());
    return true;
}

bool RecordStore::insertRun(const RunInfo& run, const QString& sha256)
{
    m_runs.insert(run.id, {run, sha256});
    m_nLastRun = run.id;
    return writeRun(run, sha256, false);
}

bool RecordStore::writeRun(const RunInfo& run, const QString& sha256, bool restoring)
{
    // A run written again into a file that replaced a removed one may be there already. Either
    // way it takes the file's identity, as its units will.
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("INSERT %1INTO runs (id, station_id, session_id, started, station, product, operator, "
                                 "package_path, package_type, package_sha256, simulated_engine, work_order, batch, "
                                 "file_id, uid) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                                 "(SELECT value FROM meta WHERE key = 'file_id'), lower(hex(randomblob(16))))")
                      .arg(restoring ? QStringLiteral("OR IGNORE ") : QString()));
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
    query.addBindValue(nullable(run.workOrder));
    query.addBindValue(nullable(run.batch));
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

bool RecordStore::insertUnit(const UnitRecord& unit, qint64 runId)
{
    if (runId == 0)
        runId = m_nLastRun;
    const Run run = m_runs.value(runId);
    QSqlQuery query(m_db);
    // A unit goes under its run's file identity, as it is when the unit is written.
    query.prepare(QStringLiteral("INSERT INTO units (id, station_id, run_id, station, product, operator, package_path, "
                                 "package_type, package_sha256, device_number, boot_rom_address, "
                                 "boot_loader_address, started, simulated_engine, unit_serial, work_order, file_id, "
                                 "uid) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                                 "COALESCE((SELECT file_id FROM runs WHERE id = ?), ''), lower(hex(randomblob(16))))"));
    query.addBindValue(unit.id);
    query.addBindValue(m_strStationId);
    query.addBindValue(runId);
    query.addBindValue(run.info.station);
    query.addBindValue(run.info.product);
    query.addBindValue(run.info.operatorName);
    query.addBindValue(run.info.packagePath);
    query.addBindValue(run.info.packageType);
    query.addBindValue(nullable(run.sha256));
    query.addBindValue(unit.deviceNumber);
    query.addBindValue(nullable(unit.bootRomAddress));
    query.addBindValue(nullable(unit.bootLoaderAddress));
    query.addBindValue(recordTime(unit.started));
    query.addBindValue(run.info.simulatedEngine ? 1 : 0);
    query.addBindValue(identityValue(unit.serial));
    query.addBindValue(nullable(run.info.workOrder));
    query.addBindValue(runId);
    // Not queued yet: a unit goes to the line once, with its verdict and its lines.
    return exec(query);
}

bool RecordStore::setAddresses(qint64 unitId, const QString& bootRomAddress, const QString& bootLoaderAddress)
{
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("UPDATE units SET boot_rom_address = ?, boot_loader_address = ? WHERE id = ?"));
    query.addBindValue(nullable(bootRomAddress));
    query.addBindValue(nullable(bootLoaderAddress));
    query.addBindValue(unitId);
    return exec(query);
}

bool RecordStore::lookUpUnit(const QString& identity, qint64 unitId, qint64 runId, int* attempt, QString* programmed)
{
    programmed->clear();
    *attempt = 0;
    if (identity.isEmpty())
        return true;
    QSqlQuery earlier(m_db);
    earlier.prepare(QStringLiteral("SELECT COUNT(*) FROM units WHERE COALESCE(unit_serial, device_id) = ? AND id < ?"));
    earlier.addBindValue(identity);
    earlier.addBindValue(unitId);
    if (!exec(earlier) || !earlier.next())
        return false;
    *attempt = earlier.value(0).toInt() + 1;
    const QString sha256 = m_runs.value(runId == 0 ? m_nLastRun : runId).sha256;
    if (sha256.isEmpty())
        return true;
    QSqlQuery query(m_db);
    // The identity index finds the unit's downloads; only they are looked at.
    query.prepare(QStringLiteral("SELECT COALESCE(NULLIF(station, ''), station_id), finished FROM units "
                                 "WHERE COALESCE(unit_serial, device_id) = ? AND id < ? AND result = 'passed' "
                                 "AND package_sha256 = ? ORDER BY id DESC LIMIT 1"));
    query.addBindValue(identity);
    query.addBindValue(unitId);
    query.addBindValue(sha256);
    if (!exec(query))
        return false;
    if (query.next()) {
        const QDateTime finished = parseRecordTime(query.value(1).toString()).toLocalTime();
        *programmed = OperatorMessages::text(
            MessageId::AlreadyProgrammed,
            {query.value(0).toString(), finished.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))});
    }
    return true;
}

bool RecordStore::finishUnit(const UnitRecord& unit, qint64 runId)
{
    if (runId == 0)
        runId = m_nLastRun;
    QSqlQuery query(m_db);
    // Which download of its unit this was: the unit's earlier downloads in this file, by the
    // identity the index keeps.
    const QString identity = unitIdentity(unit);
    int attempt = 0;
    if (!identity.isEmpty()) {
        QSqlQuery earlier(m_db);
        earlier.prepare(
            QStringLiteral("SELECT COUNT(*) FROM units WHERE COALESCE(unit_serial, device_id) = ? AND id < ?"));
        earlier.addBindValue(identity);
        earlier.addBindValue(unit.id);
        if (!exec(earlier) || !earlier.next())
            return false;
        attempt = earlier.value(0).toInt() + 1;
    }
    query.prepare(QStringLiteral("UPDATE units SET boot_rom_address = ?, boot_loader_address = ?, finished = ?, "
                                 "elapsed_ms = ?, result = ?, last_state = ?, last_state_name = ?, "
                                 "failure_message = ?, last_progress_state = ?, last_progress_percent = ?, "
                                 "device_seconds = ?, unit_serial = ?, device_id = ?, attempt = ? WHERE id = ?"));
    const auto bind = [&] {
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
        query.addBindValue(identityValue(unit.serial));
        query.addBindValue(identityValue(unit.deviceId));
        query.addBindValue(nullableInt(attempt, attempt > 0));
        query.addBindValue(unit.id);
    };
    bind();
    if (!exec(query))
        return false;
    if (query.numRowsAffected() == 0) {
        // Its start went into a file that was removed since: the unit is written whole here.
        if (!insertUnit(unit, runId))
            return false;
        bind();
        if (!exec(query))
            return false;
    }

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
                              : entry.kind == UnitLine::Kind::Note    ? QStringLiteral("note")
                                                                      : QStringLiteral("debug"));
            line.addBindValue(nullableInt(entry.code, error));
            line.addBindValue(entry.message);
            line.addBindValue(recordTime(entry.at));
            if (!exec(line))
                return false;
        }
    }
    return queue(QStringLiteral("unit"), unit.id) && queue(QStringLiteral("run"), runId);
}

bool RecordStore::appendLine(qint64 unitId, const UnitLine& entry)
{
    const bool error = entry.kind == UnitLine::Kind::Error;
    QSqlQuery line(m_db);
    line.prepare(QStringLiteral("INSERT INTO unit_lines (station_id, unit_id, line_no, kind, code, message, at) "
                                "SELECT ?, ?, COALESCE(MAX(line_no), 0) + 1, ?, ?, ?, ? FROM unit_lines "
                                "WHERE unit_id = ?"));
    line.addBindValue(m_strStationId);
    line.addBindValue(unitId);
    line.addBindValue(error ? QStringLiteral("error") : QStringLiteral("debug"));
    line.addBindValue(nullableInt(entry.code, error));
    line.addBindValue(entry.message);
    line.addBindValue(recordTime(entry.at));
    line.addBindValue(unitId);
    return exec(line) && queue(QStringLiteral("unit"), unitId);
}

bool RecordStore::deriveCounts(qint64 runId, qint64 firstUnitId)
{
    // Counted from the units themselves, never added up as they come: a batch that failed and
    // was written again, or a unit marked lost later, cannot make the run disagree with them.
    QSqlQuery counts(m_db);
    counts.prepare(
        QStringLiteral("UPDATE runs SET (downloads, passed, failed, interrupted, lost) = (SELECT "
                       "COALESCE(SUM(result IN ('passed', 'failed')), 0), COALESCE(SUM(result = 'passed'), 0), "
                       "COALESCE(SUM(result = 'failed'), 0), COALESCE(SUM(result = 'interrupted'), 0), "
                       "COALESCE(SUM(result = 'lost'), 0) FROM units WHERE id >= ? AND run_id = ?) WHERE id = ?"));
    counts.addBindValue(firstUnitId);
    counts.addBindValue(runId);
    counts.addBindValue(runId);
    return exec(counts);
}

bool RecordStore::prune(const QDateTime& before, qint64* removed)
{
    *removed = 0;
    // On a whole hour: the counts by the hour go with their units, and none is left half.
    const QString cut = recordTime(before).left(13) + QStringLiteral(":00:00.000Z");
    const QString hour = cut.left(13);
    if (!transaction())
        return false;
    bool ok = true;
    // Every mark of a statement takes the same value.
    const auto run = [&](const QString& sql, const QString& value) -> qint64 {
        if (!ok)
            return 0;
        QSqlQuery query(m_db);
        query.prepare(sql);
        for (qsizetype i = sql.count(QLatin1Char('?')); i > 0; --i)
            query.addBindValue(value);
        ok = exec(query);
        return ok ? query.numRowsAffected() : 0;
    };
    const QString old = QStringLiteral("SELECT id FROM units WHERE started < ? AND result IS NOT NULL AND result <> '' "
                                       "AND id NOT IN (SELECT row_id FROM pending WHERE kind = 'unit')");
    run(QStringLiteral("DELETE FROM unit_lines WHERE unit_id IN (") + old + QStringLiteral(")"), cut);
    *removed = run(QStringLiteral("DELETE FROM units WHERE id IN (") + old + QStringLiteral(")"), cut);
    run(QStringLiteral("DELETE FROM runs WHERE started < ? AND ended IS NOT NULL AND ended <> '' AND NOT EXISTS "
                       "(SELECT 1 FROM units u WHERE u.run_id = runs.id) AND id NOT IN (SELECT row_id FROM pending "
                       "WHERE kind = 'run')"),
        cut);
    run(QStringLiteral("DELETE FROM yield_hours WHERE hour < ?"), hour);
    run(QStringLiteral("DELETE FROM yield_times WHERE hour < ?"), hour);
    if (!ok) {
        rollback();
        return false;
    }
    return commit();
}

bool RecordStore::recover(const QString& statisticsPath, Recovery* result)
{
    Recovery recovery;
    m_strError.clear();
    m_nErrorCode = 0;
    m_nQueued = 0;
    if (!m_db.transaction())
        return fail(m_db.lastError());
    bool ok = true;
    const auto run = [&](QSqlQuery& query) { return ok = ok && exec(query); };

    // Runs first: each ends at the time of its own last record.
    QSqlQuery openRuns(m_db);
    openRuns.prepare(QStringLiteral("SELECT id, started FROM runs WHERE ended IS NULL"));
    QList<QPair<qint64, QString>> runs;
    if (run(openRuns)) {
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
        if (run(last) && last.next() && !last.value(0).isNull())
            stopped = qMax(stopped, last.value(0).toString());
        QSqlQuery close(m_db);
        close.prepare(QStringLiteral("UPDATE runs SET ended = 'lost', stopped = ? WHERE id = ?"));
        close.addBindValue(stopped);
        close.addBindValue(runId);
        run(close);
        ok = ok && queue(QStringLiteral("run"), runId);
        recovery.runs += 1;
    }

    // Every download a past session left without a result is lost, whether its run ended or
    // not: a session that could not write the end of a unit closed its run all the same. This
    // session has written nothing yet.
    QSqlQuery openUnits(m_db);
    openUnits.prepare(QStringLiteral("SELECT id, run_id FROM units WHERE result IS NULL OR result = ''"));
    QList<QPair<qint64, qint64>> lost;
    if (run(openUnits)) {
        while (openUnits.next())
            lost.append({openUnits.value(0).toLongLong(), openUnits.value(1).toLongLong()});
    }
    QList<qint64> touched;
    for (const auto& [unitId, runId] : lost) {
        QSqlQuery mark(m_db);
        mark.prepare(QStringLiteral("UPDATE units SET result = 'lost' WHERE id = ?"));
        mark.addBindValue(unitId);
        run(mark);
        ok = ok && queue(QStringLiteral("unit"), unitId);
        if (!touched.contains(runId))
            touched.append(runId);
    }
    for (const auto& [runId, started] : runs) {
        if (!touched.contains(runId))
            touched.append(runId);
    }
    for (qint64 runId : touched)
        ok = ok && deriveCounts(runId, 0);
    recovery.units = static_cast<int>(lost.size());

    // Then the program sessions that never closed, with the statistics line each owes.
    QSqlQuery sessions(m_db);
    sessions.prepare(QStringLiteral("SELECT id, launched FROM sessions WHERE closed IS NULL AND id <> ?"));
    sessions.addBindValue(m_nSessionId);
    QList<QPair<qint64, QString>> dead;
    if (run(sessions)) {
        while (sessions.next())
            dead.append({sessions.value(0).toLongLong(), sessions.value(1).toString()});
    }
    for (const auto& [sessionId, launched] : dead) {
        if (!ok)
            break;
        QSqlQuery last(m_db);
        last.prepare(QStringLiteral("SELECT MAX(stopped) FROM runs WHERE session_id = ?"));
        last.addBindValue(sessionId);
        QString closed = launched;
        if (run(last) && last.next() && !last.value(0).isNull())
            closed = qMax(closed, last.value(0).toString());
        // The line goes before the session is marked closed: a recovery cut short here finds
        // the line in the file next time and does not write it twice.
        if (!appendStatistics(statisticsPath, sessionId, parseRecordTime(launched), parseRecordTime(closed),
                              recovery)) {
            ok = false;
            break;
        }
        QSqlQuery mark(m_db);
        mark.prepare(QStringLiteral("UPDATE sessions SET closed = ? WHERE id = ?"));
        mark.addBindValue(closed);
        mark.addBindValue(sessionId);
        run(mark);
    }
    // Committed here, not through commit(): the runs a new file still owes go with the next batch.
    if (!ok || !m_db.commit()) {
        if (ok)
            fail(m_db.lastError());
        m_db.rollback();
        if (m_strError.isEmpty())
            m_strError = QStringLiteral("the statistics file cannot be written");
        return false;
    }
    *result = recovery;
    return true;
}

bool RecordStore::appendStatistics(const QString& path, qint64 sessionId, const QDateTime& launched,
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
        return false;
    const int downloads = counts.value(0).toInt();
    if (downloads == 0)
        return true;
    const int successes = counts.value(1).toInt();
    const qint64 seconds = counts.value(2).toLongLong();

    // The same file, header and line the device list writes at a normal exit.
    const QString line = ResultStatistics::timeText(launched.toLocalTime()) + QLatin1Char(',') +
                         ResultStatistics::timeText(last.toLocalTime()) + QLatin1Char(',') +
                         ResultStatistics::countsText(downloads, successes, seconds);
    bool written = false;
    if (!appendStatisticsLine(path, line, &written))
        return false;
    if (written)
        recovery.statisticsLines += 1;
    return true;
}

bool RecordStore::appendStatisticsLine(const QString& path, const QString& line, bool* written)
{
    *written = false;
    const QByteArray bytes = line.toLatin1() + "\r\n";
    QFile file(path);
    const bool isNew = !file.exists();
    if (!isNew) {
        if (!file.open(QIODevice::ReadOnly))
            return false;
        // One line per program run: the file stays small enough to read whole.
        const QByteArray all = file.readAll();
        file.close();
        if (all.startsWith(bytes) || all.contains("\n" + bytes))
            return true;
    }
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    QByteArray out;
    if (isNew)
        out = QByteArray(ResultStatistics::kHeader) + "\r\n";
    out += bytes;
    if (file.write(out) != out.size() || !file.flush())
        return false;
    *written = true;
    return true;
}
