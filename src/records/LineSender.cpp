#include "records/LineSender.h"

#include "core/OperatorMessages.h"

#include "records/RecordSchema.h"
#include "records/UnitRecord.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QThread>
#include <QUuid>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace {

const QStringList kRunColumns{
    QStringLiteral("station_id"),   QStringLiteral("file_id"),
    QStringLiteral("id"),           QStringLiteral("uid"),
    QStringLiteral("session_id"),   QStringLiteral("started"),
    QStringLiteral("stopped"),      QStringLiteral("ended"),
    QStringLiteral("station"),      QStringLiteral("product"),
    QStringLiteral("operator"),     QStringLiteral("package_path"),
    QStringLiteral("package_type"), QStringLiteral("package_sha256"),
    QStringLiteral("downloads"),    QStringLiteral("passed"),
    QStringLiteral("failed"),       QStringLiteral("interrupted"),
    QStringLiteral("lost"),         QStringLiteral("simulated_engine"),
};

const QStringList kUnitColumns =
    QStringList{QStringLiteral("station_id"), QStringLiteral("file_id"), QStringLiteral("uid")} +
    RecordSchema::unitColumns() + QStringList{QStringLiteral("device_seconds")};

// Read from the station's file, which keeps a line under its unit's local id alone.
const QStringList kLocalLineColumns{
    QStringLiteral("station_id"), QStringLiteral("unit_id"), QStringLiteral("line_no"), QStringLiteral("kind"),
    QStringLiteral("code"),       QStringLiteral("message"), QStringLiteral("at"),
};
// Written with the file identity of its unit and its start: the lines follow the unit wherever it
// goes, into its month's partition.
const QStringList kLineColumns =
    QStringList{QStringLiteral("file_id")} + kLocalLineColumns + QStringList{QStringLiteral("unit_started")};

// The shortest wait before asking a server that failed again; it doubles up to kLongestRetryMs.
constexpr int kFirstRetryMs = 250;
// A statement the server has not answered by its own time-out and this much more is cut here:
// the network still carries packets but nobody answers them.
constexpr int kClientGraceMs = 2000;
// Bringing a line database of millions of units to a new schema counts them all once; the
// station sends nothing meanwhile, and a close cuts it (it is tried again at the next start).
constexpr int kMigrationMs = 30 * 60 * 1000;
// The sender's reads of the station's file wait this long for the writer at most, so a stop is
// never held by the file.
constexpr int kLocalBusyMs = 1000;
std::atomic<int> g_senders{0};

QString prefixed(const QStringList& columns, const QString& prefix)
{
    QStringList result;
    for (const QString& column : columns)
        result << prefix + column;
    return result.join(QStringLiteral(", "));
}

// A record's key: the station, the file that made it and its local id. The server takes it again
// only from the same record (same uid) and never back to an earlier state: a restored file sends
// its units and runs as they were at its backup. A batch of rows travels as one JSON array that
// the server reads as rows of the table itself, so every column gets the table's own type.
// A table keyed on its partition key as well (units, by their start) cannot refuse a second row
// under the same id by itself: unless checked, the batch goes in only where no other record holds
// one of its ids.
QString upsert(const QString& table, const QStringList& columns, const QString& key, const QString& guard,
               bool checked = false)
{
    QStringList sets;
    for (const QString& column : columns) {
        if (!key.split(QStringLiteral(", ")).contains(column))
            sets << QStringLiteral("%1 = EXCLUDED.%1").arg(column);
    }
    const QString list = columns.join(QStringLiteral(", "));
    const QString head =
        checked ? QStringLiteral("WITH j AS (SELECT * FROM json_populate_recordset(NULL::%1, ?::json)) INSERT INTO %1 "
                                 "(%2) SELECT %2 FROM j WHERE NOT EXISTS (SELECT 1 FROM j JOIN %1 s ON s.station_id = "
                                 "j.station_id AND s.file_id = j.file_id AND s.id = j.id AND s.uid <> j.uid) "
                                 "ON CONFLICT (%3) DO ")
                      .arg(table, list, key)
                : QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM json_populate_recordset(NULL::%1, ?::json) "
                                 "ON CONFLICT (%3) DO ")
                      .arg(table, list, key);
    if (guard.isEmpty())
        return head + QStringLiteral("NOTHING");
    return head + QStringLiteral("UPDATE SET ") + sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE ") + guard +
           QStringLiteral(" RETURNING id");
}

// The rows of a batch the server did not take whose key another record holds (another uid).
QString clashes(const QString& table)
{
    return QStringLiteral("SELECT s.id FROM %1 s JOIN json_populate_recordset(NULL::%1, ?::json) j ON "
                          "s.station_id = j.station_id AND s.file_id = j.file_id AND s.id = j.id WHERE s.uid <> j.uid")
        .arg(table);
}

const QString kRunKey = QStringLiteral("station_id, file_id, id");
const QString kUnitKey = QStringLiteral("station_id, file_id, id, started");
const QString kLineKey = QStringLiteral("station_id, file_id, unit_id, line_no, unit_started");
const QString kRunGuard =
    QStringLiteral("runs.uid = EXCLUDED.uid AND EXCLUDED.downloads + EXCLUDED.interrupted + EXCLUDED.lost >= "
                   "runs.downloads + runs.interrupted + runs.lost");
const QString kUnitGuard =
    QStringLiteral("units.uid = EXCLUDED.uid AND (COALESCE(units.result, '') = '' OR units.result = EXCLUDED.result)");

qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::chrono::steady_clock::time_point steadyAt(qint64 ms)
{
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms));
}

QJsonObject rowObject(const QSqlQuery& query, const QStringList& columns, int first = 0)
{
    QJsonObject row;
    for (qsizetype c = 0; c < columns.size(); ++c) {
        const QVariant value = query.value(static_cast<int>(first + c));
        row.insert(columns.at(c), value.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue::fromVariant(value));
    }
    return row;
}

QString json(const QJsonArray& rows)
{
    return QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Compact));
}

// One batch as the station's file holds it, in the order it was queued.
struct Batch {
    qint64 lastSeq = 0;
    qint64 entries = 0;
    QJsonArray runs;
    QList<qint64> runIds;
    QJsonArray units;
    QList<qint64> unitIds;
    QJsonArray lines;
};

} // namespace

LineSender::LineSender(QString localPath, QString url, QString stationId, QString passwordFile,
                       std::shared_ptr<LineOutbox> outbox)
    : m_strLocalPath(std::move(localPath)), m_strUrl(std::move(url)), m_strStationId(std::move(stationId)),
      m_strPasswordFile(std::move(passwordFile)),
      m_outbox(outbox != nullptr ? std::move(outbox) : std::make_shared<LineOutbox>())
{
    // Taken under the sender's own lock: a sender checking whether to sleep cannot miss it.
    m_outbox->setListener([this] {
        std::lock_guard lock(m_mutex);
        m_changed.notify_all();
    });
}

LineSender::~LineSender()
{
    stop(0);
    m_outbox->setListener({});
}

void LineSender::start()
{
    if (m_thread != nullptr)
        return;
    m_bStop = false;
    m_bFinished = false;
    m_thread = QThread::create([this] { loop(); });
    m_thread->setObjectName(QStringLiteral("records-sender"));
    m_thread->start();
}

bool LineSender::stop(int drainMs)
{
    if (m_thread == nullptr)
        return true;
    const qint64 begun = nowMs();
    const qint64 drainUntil = begun + std::clamp(drainMs, 0, kLongestStopMs - 250);
    {
        std::lock_guard lock(m_mutex);
        m_bStop = true;
        m_nDrainUntil = drainUntil;
    }
    m_changed.notify_all();
    bool finished = false;
    {
        std::unique_lock lock(m_mutex);
        finished = m_changed.wait_until(lock, steadyAt(drainUntil), [this] { return m_bFinished; });
    }
    if (!finished) {
        // Whatever waits on the server now returns with an error; the outbox keeps the rest.
        m_guard.cutForGood();
        std::unique_lock lock(m_mutex);
        finished = m_changed.wait_until(lock, steadyAt(begun + kLongestStopMs), [this] { return m_bFinished; });
    }
    if (!finished) {
        // Still inside libpq's connect (or a read of the file), which ends by its own time-out;
        // the thread keeps this object until then.
        m_thread = nullptr;
        return false;
    }
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    return true;
}

LineSender::Backlog LineSender::backlog() const
{
    Backlog backlog;
    backlog.waiting = m_outbox->waiting();
    backlog.since = m_outbox->since();
    std::lock_guard lock(m_mutex);
    backlog.fault = m_fault;
    backlog.error = m_strError;
    return backlog;
}

bool LineSender::waitDrained(int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_outbox->counted() && m_outbox->waiting() == 0; });
}

// Runs on the sender thread.
void LineSender::fail(const QString& error, const QString& state)
{
    const bool cut = m_guard.wasCut();
    std::lock_guard lock(m_mutex);
    // A cut connection reports only that it broke; the reason is that nobody answered.
    m_strError = cut ? QStringLiteral("the line database did not answer in time") : error;
    m_fault = cut ? LineConnection::Fault::Busy : LineConnection::classify(error, state);
}

// Runs on the sender thread.
bool LineSender::exec(QSqlQuery& query)
{
    const LineGuard::Bound bound(m_guard, LineConnection::kStatementMs + kClientGraceMs);
    m_nRoundTrips.fetch_add(1, std::memory_order_relaxed);
    if (query.exec())
        return true;
    fail(query.lastError().text(), query.lastError().nativeErrorCode());
    return false;
}

// Runs on the sender thread: one statement of a batch, its rows in one JSON value written into
// the statement as the driver quotes any bound value. Nothing is prepared, so a connection cut
// under it leaves nothing to free.
bool LineSender::execRows(QSqlQuery& query, const QString& sql, const QString& rows)
{
    QSqlField value(QString(), QMetaType(QMetaType::QString));
    value.setValue(rows);
    QString statement = sql;
    statement.replace(QStringLiteral("?::json"), query.driver()->formatValue(value) + QStringLiteral("::json"));
    const LineGuard::Bound bound(m_guard, LineConnection::kStatementMs + kClientGraceMs);
    m_nRoundTrips.fetch_add(1, std::memory_order_relaxed);
    query.setForwardOnly(true);
    if (query.exec(statement))
        return true;
    fail(query.lastError().text(), query.lastError().nativeErrorCode());
    return false;
}

// Runs on the sender thread: BEGIN, COMMIT or ROLLBACK.
bool LineSender::remoteStep(bool (QSqlDatabase::*step)(), QSqlDatabase& remote)
{
    const LineGuard::Bound bound(m_guard, LineConnection::kStatementMs + kClientGraceMs);
    m_nRoundTrips.fetch_add(1, std::memory_order_relaxed);
    if ((remote.*step)())
        return true;
    fail(remote.lastError().text(), remote.lastError().nativeErrorCode());
    return false;
}

// Runs on the sender thread.
bool LineSender::connectRemote(QSqlDatabase& remote)
{
    m_nConnects.fetch_add(1, std::memory_order_relaxed);
    QString error;
    if (!LineConnection::configure(remote, m_strUrl, m_strPasswordFile, LineConnection::kStatementMs,
                                   QStringLiteral("tessellwright"), &error)) {
        fail(error, QString());
        return false;
    }
    // libpq's connect time-out bounds the open itself.
    const bool opened = remote.open();
    if (opened)
        m_guard.watch(remote);
    bool migrated = false;
    if (opened) {
        int found = 0;
        {
            const LineGuard::Bound bound(m_guard, LineConnection::kStatementMs + kClientGraceMs);
            found = RecordSchema::version(remote);
        }
        // Only a database that needs a step gets the long bound: a hung server is found as fast
        // as ever.
        const LineGuard::Bound bound(m_guard, found == RecordSchema::kCurrentVersion
                                                  ? 2 * LineConnection::kStatementMs + kClientGraceMs
                                                  : kMigrationMs);
        migrated = RecordSchema::migrate(remote, RecordSchema::Dialect::Postgres, &error);
    }
    // This month's and the next month's partitions are made ahead, before a unit needs them.
    if (migrated) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        if (makeMonths(remote,
                       {RecordSchema::monthOf(recordTime(now)), RecordSchema::monthOf(recordTime(now.addMonths(1)))}))
            return true;
        disconnectRemote(remote);
        return false;
    }
    if (!opened)
        fail(remote.lastError().text(), remote.lastError().nativeErrorCode());
    else
        fail(error.isEmpty() ? remote.lastError().text() : error, remote.lastError().nativeErrorCode());
    disconnectRemote(remote);
    return false;
}

// Runs on the sender thread.
void LineSender::disconnectRemote(QSqlDatabase& remote)
{
    m_guard.forget();
    remote.close();
    // Someone may drop an old month meanwhile: asked again after the next connect.
    m_madeMonths.clear();
}

// Runs on the sender thread: the partitions of the months a batch is about to write, each asked
// for once a connection.
bool LineSender::makeMonths(QSqlDatabase& remote, const QStringList& months)
{
    for (const QString& month : months) {
        if (m_madeMonths.contains(month))
            continue;
        QString error;
        const LineGuard::Bound bound(m_guard, LineConnection::kStatementMs + kClientGraceMs);
        m_nRoundTrips.fetch_add(1, std::memory_order_relaxed);
        if (!RecordSchema::makeLinePartitions(remote, {month}, &error)) {
            fail(error, remote.lastError().nativeErrorCode());
            return false;
        }
        m_madeMonths.insert(month);
    }
    return true;
}

void LineSender::lookUp(Lookup lookup)
{
    {
        std::lock_guard lock(m_mutex);
        m_lookups.append(std::move(lookup));
    }
    m_changed.notify_all();
}

QList<LineSender::Found> LineSender::takeFound()
{
    std::lock_guard lock(m_mutex);
    m_bFound = false;
    return std::exchange(m_found, {});
}

// Runs on the sender thread. Other stations only: the station's own file answers for itself.
bool LineSender::answerLookups(QSqlDatabase& remote)
{
    QList<Lookup> lookups;
    {
        std::lock_guard lock(m_mutex);
        lookups = std::exchange(m_lookups, {});
    }
    QSqlQuery query(remote);
    query.prepare(QStringLiteral("SELECT COALESCE(NULLIF(station, ''), station_id), finished FROM units "
                                 "WHERE COALESCE(unit_serial, device_id) = ? AND station_id <> ? "
                                 "AND result = 'passed' AND package_sha256 = ? ORDER BY finished DESC LIMIT 1"));
    for (const Lookup& lookup : lookups) {
        query.addBindValue(lookup.identity);
        query.addBindValue(m_strStationId);
        query.addBindValue(lookup.sha256);
        {
            const LineGuard::Bound bound(m_guard, LineConnection::kStatementMs + kClientGraceMs);
            if (!query.exec())
                return false;
        }
        if (!query.next())
            continue;
        const QDateTime finished = parseRecordTime(query.value(1).toString()).toLocalTime();
        const QString text = OperatorMessages::text(
            MessageId::AlreadyProgrammed,
            {query.value(0).toString(), finished.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))});
        std::lock_guard lock(m_mutex);
        m_found.append({lookup.deviceNumber, lookup.unitId, text});
        m_bFound = true;
    }
    return true;
}

namespace {

// Runs on the sender thread. The next batch: its entries of the outbox in order, read with one
// query per table; a unit goes only with its verdict (an entry of an open unit, which an older
// program queued at its start, is let go: the verdict queues it again).
bool readBatch(QSqlDatabase& local, int records, Batch* batch)
{
    QSqlQuery range(local);
    range.setForwardOnly(true);
    range.prepare(QStringLiteral("SELECT MAX(seq), COUNT(*) FROM (SELECT seq FROM pending ORDER BY seq LIMIT ?)"));
    range.addBindValue(records);
    if (!range.exec() || !range.next())
        return false;
    batch->lastSeq = range.value(0).toLongLong();
    batch->entries = range.value(1).toLongLong();
    if (batch->entries == 0)
        return true;

    QSqlQuery runs(local);
    runs.setForwardOnly(true);
    runs.prepare(QStringLiteral("SELECT %1 FROM pending p JOIN runs r ON r.id = p.row_id WHERE p.kind = 'run' AND "
                                "p.seq <= ? ORDER BY p.seq")
                     .arg(prefixed(kRunColumns, QStringLiteral("r."))));
    runs.addBindValue(batch->lastSeq);
    if (!runs.exec())
        return false;
    while (runs.next()) {
        batch->runs.append(rowObject(runs, kRunColumns));
        batch->runIds.append(runs.value(2).toLongLong());
    }

    const QString judged = QStringLiteral("FROM pending p JOIN units u ON u.id = p.row_id WHERE p.kind = 'unit' AND "
                                          "p.seq <= ? AND u.result IS NOT NULL AND u.result <> ''");
    QSqlQuery units(local);
    units.setForwardOnly(true);
    units.prepare(
        QStringLiteral("SELECT %1 %2 ORDER BY p.seq").arg(prefixed(kUnitColumns, QStringLiteral("u.")), judged));
    units.addBindValue(batch->lastSeq);
    if (!units.exec())
        return false;
    const int idColumn = static_cast<int>(kUnitColumns.indexOf(QStringLiteral("id")));
    while (units.next()) {
        batch->units.append(rowObject(units, kUnitColumns));
        batch->unitIds.append(units.value(idColumn).toLongLong());
    }

    QSqlQuery lines(local);
    lines.setForwardOnly(true);
    lines.prepare(
        QStringLiteral("SELECT u.file_id, %1, u.started FROM pending p JOIN units u ON u.id = p.row_id JOIN unit_lines "
                       "l ON l.unit_id = u.id WHERE p.kind = 'unit' AND p.seq <= ? AND u.result IS NOT NULL "
                       "AND u.result <> '' ORDER BY p.seq, l.line_no")
            .arg(prefixed(kLocalLineColumns, QStringLiteral("l."))));
    lines.addBindValue(batch->lastSeq);
    if (!lines.exec())
        return false;
    while (lines.next())
        batch->lines.append(rowObject(lines, kLineColumns));
    return true;
}

} // namespace

// Runs on the sender thread.
bool LineSender::sendBatch(QSqlDatabase& local, QSqlDatabase& remote)
{
    Batch batch;
    if (!readBatch(local, m_nBatchRecords, &batch))
        return false;
    if (batch.entries == 0)
        return true;

    const qint64 records = static_cast<qint64>(batch.runs.size() + batch.units.size());
    QStringList months;
    for (const QJsonValue& unit : std::as_const(batch.units))
        months << RecordSchema::monthOf(unit[QLatin1String("started")].toString());
    if (!makeMonths(remote, months))
        return false;
    if (records > 0) {
        if (!remoteStep(&QSqlDatabase::transaction, remote))
            return false;
        const auto abandon = [&] {
            remoteStep(&QSqlDatabase::rollback, remote);
            return false;
        };
        // Which rows of one table the server did not take although they are this station's own:
        // the first whose key another record holds, if any.
        const auto clash = [&](QSqlQuery& upserted, const QString& table, const QJsonArray& rows,
                               const QList<qint64>& ids, qint64* clashing) {
            QSet<qint64> taken;
            while (upserted.next())
                taken.insert(upserted.value(0).toLongLong());
            *clashing = 0;
            if (taken.size() == ids.size())
                return true;
            QJsonArray left;
            for (qsizetype i = 0; i < ids.size(); ++i) {
                if (!taken.contains(ids.at(i)))
                    left.append(rows.at(i));
            }
            QSqlQuery owners(remote);
            if (!execRows(owners, clashes(table), json(left)))
                return false;
            QSet<qint64> others;
            while (owners.next())
                others.insert(owners.value(0).toLongLong());
            for (qint64 id : ids) {
                if (others.contains(id)) {
                    *clashing = id;
                    break;
                }
            }
            return true;
        };
        qint64 clashing = 0;
        if (!batch.runs.isEmpty()) {
            QSqlQuery runs(remote);
            if (!execRows(runs, upsert(QStringLiteral("runs"), kRunColumns, kRunKey, kRunGuard), json(batch.runs)) ||
                !clash(runs, QStringLiteral("runs"), batch.runs, batch.runIds, &clashing))
                return abandon();
            if (clashing != 0) {
                abandon();
                return rekey(local, remote, QStringLiteral("run"), clashing);
            }
        }
        // Lines before their units: the server reads a failed unit's lines as its verdict arrives.
        if (!batch.lines.isEmpty()) {
            QSqlQuery lines(remote);
            if (!execRows(lines, upsert(QStringLiteral("unit_lines"), kLineColumns, kLineKey, QString()),
                          json(batch.lines)))
                return abandon();
        }
        if (!batch.units.isEmpty()) {
            QSqlQuery units(remote);
            if (!execRows(units, upsert(QStringLiteral("units"), kUnitColumns, kUnitKey, kUnitGuard, true),
                          json(batch.units)) ||
                !clash(units, QStringLiteral("units"), batch.units, batch.unitIds, &clashing))
                return abandon();
            if (clashing != 0) {
                abandon();
                return rekey(local, remote, QStringLiteral("unit"), clashing);
            }
        }
        if (!remoteStep(&QSqlDatabase::commit, remote))
            return abandon();
    }
    // Only now: had the program died before this, the same records would go again, harmlessly.
    QSqlQuery done(local);
    done.prepare(QStringLiteral("DELETE FROM pending WHERE seq <= ?"));
    done.addBindValue(batch.lastSeq);
    if (done.exec()) {
        QSqlQuery first(local);
        first.prepare(QStringLiteral("SELECT queued FROM pending ORDER BY seq LIMIT 1"));
        const QDateTime since = first.exec() && first.next() ? parseRecordTime(first.value(0).toString()) : QDateTime();
        m_outbox->removed(done.numRowsAffected(), since);
    }
    m_nSent.fetch_add(records);
    if (records > 0)
        m_nBatches.fetch_add(1);
    {
        std::lock_guard lock(m_mutex);
        m_fault = LineConnection::Fault::None;
        m_strError.clear();
    }
    return true;
}

// Runs on the sender thread.
void LineSender::pace(qint64 begunMs, qint64 records)
{
    if (m_nDrainRate <= 0 || records <= 0)
        return;
    const qint64 until = begunMs + records * 1000 / m_nDrainRate;
    std::unique_lock lock(m_mutex);
    m_changed.wait_until(lock, steadyAt(until), [this] { return m_bStop; });
}

// Runs on the sender thread. The server holds another record under this one's key: the file was
// restored from a backup or copied from another station folder, and its ids repeat what the
// server has. The record's run and every later run of its file identity, with their units, move
// to a new identity and go again; the server's copies that this file itself sent under the old
// identity go, and everything the other file sent stays as it is.
bool LineSender::rekey(QSqlDatabase& local, QSqlDatabase& remote, const QString& kind, qint64 rowId)
{
    qint64 runId = rowId;
    if (kind != QLatin1String("run")) {
        QSqlQuery unit(local);
        unit.prepare(QStringLiteral("SELECT run_id FROM units WHERE id = ?"));
        unit.addBindValue(rowId);
        if (!unit.exec() || !unit.next())
            return false;
        runId = unit.value(0).toLongLong();
    }
    const QString fresh = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!local.transaction())
        return false;
    QString old;
    QStringList uids;
    bool ok = true;
    {
        QSqlQuery query(local);
        query.prepare(QStringLiteral("SELECT file_id FROM runs WHERE id = ?"));
        query.addBindValue(runId);
        ok = query.exec() && query.next();
        if (ok)
            old = query.value(0).toString();
    }
    const auto run = [&](const QString& sql, const QVariantList& binds) {
        if (!ok)
            return;
        QSqlQuery query(local);
        query.prepare(sql);
        for (const QVariant& bind : binds)
            query.addBindValue(bind);
        ok = query.exec();
    };
    if (ok) {
        QSqlQuery mine(local);
        mine.prepare(QStringLiteral("SELECT uid FROM runs WHERE file_id = ? AND id >= ? UNION ALL "
                                    "SELECT uid FROM units WHERE file_id = ? AND run_id >= ?"));
        mine.addBindValue(old);
        mine.addBindValue(runId);
        mine.addBindValue(old);
        mine.addBindValue(runId);
        ok = mine.exec();
        while (ok && mine.next())
            uids << mine.value(0).toString();
    }
    const QString now = recordTime(QDateTime::currentDateTimeUtc());
    // Queued anew behind everything else; what waited already counts once.
    qint64 queued = 0;
    const auto count = [&](const QString& sql, const QVariantList& binds, int sign) {
        if (!ok)
            return;
        QSqlQuery query(local);
        query.prepare(sql);
        for (const QVariant& bind : binds)
            query.addBindValue(bind);
        ok = query.exec();
        queued += sign * query.numRowsAffected();
    };
    count(QStringLiteral("DELETE FROM pending WHERE kind = 'run' AND row_id IN (SELECT id FROM runs WHERE file_id = ? "
                         "AND id >= ?)"),
          {old, runId}, -1);
    count(QStringLiteral("DELETE FROM pending WHERE kind = 'unit' AND row_id IN (SELECT id FROM units WHERE file_id "
                         "= ? AND run_id >= ?)"),
          {old, runId}, -1);
    count(QStringLiteral("INSERT INTO pending (kind, row_id, queued) SELECT 'run', id, ? FROM runs "
                         "WHERE file_id = ? AND id >= ? ORDER BY id"),
          {now, old, runId}, 1);
    count(QStringLiteral("INSERT INTO pending (kind, row_id, queued) SELECT 'unit', id, ? FROM units "
                         "WHERE file_id = ? AND run_id >= ? AND result IS NOT NULL AND result <> '' ORDER BY id"),
          {now, old, runId}, 1);
    run(QStringLiteral("UPDATE runs SET file_id = ? WHERE file_id = ? AND id >= ?"), {fresh, old, runId});
    run(QStringLiteral("UPDATE units SET file_id = ? WHERE file_id = ? AND run_id >= ?"), {fresh, old, runId});
    run(QStringLiteral("UPDATE meta SET value = ? WHERE key = 'file_id'"), {fresh});
    if (!ok || !local.commit()) {
        local.rollback();
        return false;
    }
    m_outbox->added(queued, QDateTime::currentDateTimeUtc());
    m_nRekeyed.fetch_add(uids.size());

    // Best effort: a copy left behind is a record of this station that also exists under its new
    // identity, never one that hides another's.
    uids.removeAll(QString());
    if (!uids.isEmpty()) {
        const QString list = QStringLiteral("{") + uids.join(QLatin1Char(',')) + QStringLiteral("}");
        const LineGuard::Bound bound(m_guard, 3 * (LineConnection::kStatementMs + kClientGraceMs));
        if (remote.transaction()) {
            QSqlQuery drop(remote);
            bool dropped = drop.prepare(
                QStringLiteral("DELETE FROM unit_lines l USING units u WHERE l.station_id = u.station_id AND "
                               "l.file_id = u.file_id AND l.unit_id = u.id AND u.station_id = ? AND u.file_id = ? "
                               "AND u.uid = ANY (?::text[])"));
            drop.addBindValue(m_strStationId);
            drop.addBindValue(old);
            drop.addBindValue(list);
            dropped = dropped && drop.exec();
            for (const char* table : {"units", "runs"}) {
                if (!dropped)
                    break;
                dropped = drop.prepare(QStringLiteral("DELETE FROM %1 WHERE station_id = ? AND file_id = ? AND "
                                                      "uid = ANY (?::text[])")
                                           .arg(QLatin1String(table)));
                drop.addBindValue(m_strStationId);
                drop.addBindValue(old);
                drop.addBindValue(list);
                dropped = dropped && drop.exec();
            }
            if (dropped)
                remote.commit();
            else
                remote.rollback();
        }
    }
    return true;
}

// Runs on the sender thread: owns both connections.
void LineSender::loop()
{
    // Named per sender: a test may run several stations in one process.
    const int n = g_senders.fetch_add(1);
    const QString localName = QStringLiteral("tessellwright-records-sender-local-%1").arg(n);
    const QString remoteName = QStringLiteral("tessellwright-records-sender-remote-%1").arg(n);
    {
        QSqlDatabase local = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), localName);
        local.setDatabaseName(m_strLocalPath);
        local.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kLocalBusyMs));
        QSqlDatabase remote = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), remoteName);
        local.open();
        if (!m_outbox->counted()) {
            // Nobody keeps the count for this file: it is counted once, here.
            QSqlQuery count(local);
            QSqlQuery first(local);
            const qint64 waiting = count.exec(QStringLiteral("SELECT COUNT(*) FROM pending")) && count.next()
                                       ? count.value(0).toLongLong()
                                       : 0;
            const QDateTime since =
                first.exec(QStringLiteral("SELECT queued FROM pending ORDER BY seq LIMIT 1")) && first.next()
                    ? parseRecordTime(first.value(0).toString())
                    : QDateTime();
            m_outbox->reset(waiting, since);
        }
        int retryMs = kFirstRetryMs;
        qint64 nextTry = 0;
        const auto failed = [&] {
            nextTry = nowMs() + retryMs;
            retryMs = std::min(retryMs * 2, kLongestRetryMs);
        };
        for (;;) {
            const bool waiting = m_outbox->waiting() > 0;
            bool stopping = false;
            {
                std::lock_guard lock(m_mutex);
                stopping = m_bStop;
                // Closing never starts a connection: a server that was away at the stop stays so.
                if (m_bStop && (!waiting || nowMs() >= m_nDrainUntil || !remote.isOpen()))
                    break;
            }
            bool asking = false;
            {
                std::lock_guard lock(m_mutex);
                asking = !m_lookups.isEmpty();
            }
            if (asking && !stopping && (remote.isOpen() || nowMs() >= nextTry)) {
                if (!remote.isOpen() && !connectRemote(remote)) {
                    failed();
                    // Asked only while the server answers: a unit is not held for it.
                    std::lock_guard lock(m_mutex);
                    m_lookups.clear();
                } else if (remote.isOpen() && !answerLookups(remote)) {
                    disconnectRemote(remote);
                }
            }
            if (waiting && nowMs() >= nextTry) {
                const qint64 begun = nowMs();
                const qint64 sentBefore = m_nSent.load();
                if (!remote.isOpen() && !connectRemote(remote)) {
                    failed();
                } else if (remote.isOpen() && sendBatch(local, remote)) {
                    retryMs = kFirstRetryMs;
                    pace(begun, m_nSent.load() - sentBefore);
                    continue;
                } else {
                    // The server went away or refused: start over with a fresh connection.
                    disconnectRemote(remote);
                    failed();
                }
            }
            // Asleep until something is written, a unit is looked up, the stop, or the next try.
            std::unique_lock lock(m_mutex);
            if (m_bStop) {
                m_changed.wait_for(lock, std::chrono::milliseconds(50));
                continue;
            }
            const auto due = [&] {
                const bool reachable = remote.isOpen() || nowMs() >= nextTry;
                return m_bStop || (reachable && (!m_lookups.isEmpty() || m_outbox->waiting() > 0));
            };
            if (m_outbox->waiting() > 0 || !m_lookups.isEmpty())
                m_changed.wait_until(lock, steadyAt(std::max(nextTry, nowMs() + 1)), due);
            else
                m_changed.wait(lock, due);
        }
        disconnectRemote(remote);
        local.close();
    }
    QSqlDatabase::removeDatabase(remoteName);
    QSqlDatabase::removeDatabase(localName);
    std::lock_guard lock(m_mutex);
    m_bFinished = true;
    m_changed.notify_all();
}
