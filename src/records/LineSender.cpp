#include "records/LineSender.h"

#include "core/OperatorMessages.h"

#include "records/RecordSchema.h"
#include "records/UnitRecord.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QSqlDatabase>
#include <QSqlError>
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
// Written with the file identity of its unit: the lines follow the unit wherever it goes.
const QStringList kLineColumns = QStringList{QStringLiteral("file_id")} + kLocalLineColumns;

// Records sent in one server transaction.
constexpr int kBatch = 500;
// How long to wait before asking a server that failed again, at most.
constexpr int kLongestRetryMs = 5000;
// A statement the server has not answered by its own time-out and this much more is cut here:
// the network still carries packets but nobody answers them.
constexpr int kClientGraceMs = 2000;
// The sender's reads of the station's file wait this long for the writer at most, so a stop is
// never held by the file.
constexpr int kLocalBusyMs = 1000;
std::atomic<int> g_senders{0};

// A record's key: the station, the file that made it and its local id. The server takes it again
// only from the same record (same uid) and never back to an earlier state: a restored file sends
// its units and runs as they were at its backup.
QString upsert(const QString& table, const QStringList& columns, const QString& key, const QString& guard)
{
    QStringList marks;
    QStringList sets;
    for (const QString& column : columns) {
        marks << QStringLiteral("?");
        if (!key.contains(column))
            sets << QStringLiteral("%1 = EXCLUDED.%1").arg(column);
    }
    const QString head = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) ON CONFLICT (%4) DO ")
                             .arg(table, columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")), key);
    if (guard.isEmpty())
        return head + QStringLiteral("NOTHING");
    return head + QStringLiteral("UPDATE SET ") + sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE ") + guard;
}

const QString kRunKey = QStringLiteral("station_id, file_id, id");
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

} // namespace

LineSender::LineSender(QString localPath, QString url, QString stationId, QString passwordFile)
    : m_strLocalPath(std::move(localPath)), m_strUrl(std::move(url)), m_strStationId(std::move(stationId)),
      m_strPasswordFile(std::move(passwordFile))
{}

LineSender::~LineSender()
{
    stop(0);
}

void LineSender::start()
{
    if (m_thread != nullptr)
        return;
    m_bStop = false;
    m_bFinished = false;
    m_thread = QThread::create([this] { loop(); });
    m_thread->setObjectName(QStringLiteral("records-sender"));
    m_counter = QThread::create([this] { countLoop(); });
    m_counter->setObjectName(QStringLiteral("records-count"));
    m_thread->start();
    m_counter->start();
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
        finished =
            m_changed.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(drainUntil - begun),
                                 [this] { return m_bFinished; });
    }
    if (!finished) {
        // Whatever waits on the server now returns with an error; the outbox keeps the rest.
        m_guard.cutForGood();
        std::unique_lock lock(m_mutex);
        finished = m_changed.wait_until(
            lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(begun + kLongestStopMs - nowMs()),
            [this] { return m_bFinished; });
    }
    const bool counted = m_counter->wait(QDeadlineTimer(std::max<qint64>(0, begun + kLongestStopMs - nowMs())));
    if (!finished || !counted) {
        // Still inside libpq's connect (or a read of the file), which ends by its own time-out;
        // the threads keep this object until then.
        m_thread = nullptr;
        m_counter = nullptr;
        return false;
    }
    delete m_counter;
    m_counter = nullptr;
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    return true;
}

LineSender::Backlog LineSender::backlog() const
{
    std::lock_guard lock(m_mutex);
    return m_backlog;
}

bool LineSender::waitDrained(int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    // Only a count read after this call began tells of what was written before it.
    const qint64 asked = m_nReads;
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_nReads > asked && m_backlog.waiting == 0; });
}

void LineSender::readBacklog(QSqlDatabase& local)
{
    QSqlQuery query(local);
    query.prepare(QStringLiteral("SELECT COUNT(*), MIN(queued) FROM (SELECT kind, row_id, MIN(queued) AS queued "
                                 "FROM pending GROUP BY kind, row_id)"));
    if (!query.exec() || !query.next())
        return;
    std::lock_guard lock(m_mutex);
    m_backlog.waiting = query.value(0).toLongLong();
    m_backlog.since = m_backlog.waiting > 0 ? parseRecordTime(query.value(1).toString()) : QDateTime();
    ++m_nReads;
    m_changed.notify_all();
}

// Runs on the counting thread.
void LineSender::countLoop()
{
    const QString name = QStringLiteral("tessellwright-records-count-%1").arg(g_senders.fetch_add(1));
    {
        QSqlDatabase local = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        local.setDatabaseName(m_strLocalPath);
        local.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kLocalBusyMs));
        local.open();
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                if (m_changed.wait_for(lock, std::chrono::milliseconds(500), [this] { return m_bStop; }))
                    break;
            }
            readBacklog(local);
        }
        local.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// Runs on the sender thread.
void LineSender::fail(const QString& error, const QString& state)
{
    const bool cut = m_guard.wasCut();
    std::lock_guard lock(m_mutex);
    // A cut connection reports only that it broke; the reason is that nobody answered.
    m_backlog.error = cut ? QStringLiteral("the line database did not answer in time") : error;
    m_backlog.fault = cut ? LineConnection::Fault::Busy : LineConnection::classify(error, state);
}

// Runs on the sender thread.
bool LineSender::exec(QSqlQuery& query)
{
    const LineGuard::Bound bound(m_guard, LineConnection::kStatementMs + kClientGraceMs);
    if (query.exec())
        return true;
    fail(query.lastError().text(), query.lastError().nativeErrorCode());
    return false;
}

// Runs on the sender thread.
bool LineSender::connectRemote(QSqlDatabase& remote)
{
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
        const LineGuard::Bound bound(m_guard, 2 * LineConnection::kStatementMs + kClientGraceMs);
        migrated = RecordSchema::migrate(remote, RecordSchema::Dialect::Postgres, &error);
    }
    if (!opened || !migrated) {
        if (!opened)
            fail(remote.lastError().text(), remote.lastError().nativeErrorCode());
        else
            fail(error.isEmpty() ? remote.lastError().text() : error, remote.lastError().nativeErrorCode());
        m_guard.forget();
        remote.close();
        return false;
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

// Runs on the sender thread.
bool LineSender::sendBatch(QSqlDatabase& local, QSqlDatabase& remote)
{
    QSqlQuery pending(local);
    pending.prepare(QStringLiteral("SELECT seq, kind, row_id FROM pending ORDER BY seq LIMIT ?"));
    pending.addBindValue(kBatch);
    if (!pending.exec())
        return false;
    qint64 lastSeq = 0;
    QList<QPair<QString, qint64>> rows;
    while (pending.next()) {
        lastSeq = pending.value(0).toLongLong();
        const QPair<QString, qint64> row{pending.value(1).toString(), pending.value(2).toLongLong()};
        // A record changed twice while waiting goes once, as it is now.
        if (!rows.contains(row))
            rows.append(row);
    }
    pending.finish();
    if (rows.isEmpty())
        return true;

    bool begun = false;
    {
        const LineGuard::Bound bound(m_guard, LineConnection::kStatementMs + kClientGraceMs);
        begun = remote.transaction();
    }
    if (!begun) {
        fail(remote.lastError().text(), remote.lastError().nativeErrorCode());
        return false;
    }
    const auto abandon = [&] {
        const LineGuard::Bound bound(m_guard, LineConnection::kStatementMs + kClientGraceMs);
        remote.rollback();
        return false;
    };
    QSqlQuery runUpsert(remote);
    QSqlQuery unitUpsert(remote);
    QSqlQuery lineInsert(remote);
    QSqlQuery owner(remote);
    {
        const LineGuard::Bound bound(m_guard, 4 * (LineConnection::kStatementMs + kClientGraceMs));
        if (!runUpsert.prepare(upsert(QStringLiteral("runs"), kRunColumns, kRunKey, kRunGuard)) ||
            !unitUpsert.prepare(upsert(QStringLiteral("units"), kUnitColumns, kRunKey, kUnitGuard)) ||
            !lineInsert.prepare(upsert(QStringLiteral("unit_lines"), kLineColumns,
                                       QStringLiteral("station_id, file_id, unit_id, line_no"), QString()))) {
            const QSqlError error = !runUpsert.lastError().text().isEmpty()    ? runUpsert.lastError()
                                    : !unitUpsert.lastError().text().isEmpty() ? unitUpsert.lastError()
                                                                               : lineInsert.lastError();
            fail(error.text(), error.nativeErrorCode());
            return abandon();
        }
    }
    for (const auto& [kind, rowId] : rows) {
        const bool isRun = kind == QLatin1String("run");
        const QStringList& columns = isRun ? kRunColumns : kUnitColumns;
        QSqlQuery read(local);
        read.prepare(
            QStringLiteral("SELECT %1 FROM %2 WHERE id = ?")
                .arg(columns.join(QStringLiteral(", ")), isRun ? QStringLiteral("runs") : QStringLiteral("units")));
        read.addBindValue(rowId);
        if (!read.exec())
            return abandon();
        if (!read.next())
            continue;
        QSqlQuery& write = isRun ? runUpsert : unitUpsert;
        for (qsizetype c = 0; c < columns.size(); ++c)
            write.bindValue(static_cast<int>(c), read.value(static_cast<int>(c)));
        if (!exec(write))
            return abandon();
        if (write.numRowsAffected() == 0) {
            // Either the server has this record already in a later state (a restored file sends
            // it as it was), or another file sent a different record under the same key.
            const QString fileId = read.value(columns.indexOf(QStringLiteral("file_id"))).toString();
            const QString uid = read.value(columns.indexOf(QStringLiteral("uid"))).toString();
            owner.prepare(QStringLiteral("SELECT uid FROM %1 WHERE station_id = ? AND file_id = ? AND id = ?")
                              .arg(isRun ? QStringLiteral("runs") : QStringLiteral("units")));
            owner.addBindValue(read.value(0));
            owner.addBindValue(fileId);
            owner.addBindValue(rowId);
            if (!exec(owner))
                return abandon();
            if (owner.next() && owner.value(0).toString() != uid) {
                abandon();
                return rekey(local, remote, kind, rowId);
            }
            continue;
        }
        if (isRun)
            continue;
        const QVariant fileId = read.value(static_cast<int>(kUnitColumns.indexOf(QStringLiteral("file_id"))));
        QSqlQuery lines(local);
        lines.prepare(QStringLiteral("SELECT %1 FROM unit_lines WHERE unit_id = ? ORDER BY line_no")
                          .arg(kLocalLineColumns.join(QStringLiteral(", "))));
        lines.addBindValue(rowId);
        if (!lines.exec())
            return abandon();
        while (lines.next()) {
            lineInsert.bindValue(0, fileId);
            for (qsizetype c = 0; c < kLocalLineColumns.size(); ++c)
                lineInsert.bindValue(static_cast<int>(c + 1), lines.value(static_cast<int>(c)));
            if (!exec(lineInsert))
                return abandon();
        }
    }
    bool committed = false;
    {
        const LineGuard::Bound bound(m_guard, LineConnection::kStatementMs + kClientGraceMs);
        committed = remote.commit();
    }
    if (!committed) {
        fail(remote.lastError().text(), remote.lastError().nativeErrorCode());
        return abandon();
    }
    // Only now: had the program died before this, the same records would go again, harmlessly.
    QSqlQuery done(local);
    done.prepare(QStringLiteral("DELETE FROM pending WHERE seq <= ?"));
    done.addBindValue(lastSeq);
    done.exec();
    m_nSent.fetch_add(rows.size());
    {
        std::lock_guard lock(m_mutex);
        m_backlog.fault = LineConnection::Fault::None;
        m_backlog.error.clear();
    }
    return true;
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
    run(QStringLiteral("INSERT INTO pending (kind, row_id, queued) SELECT 'run', id, ? FROM runs "
                       "WHERE file_id = ? AND id >= ? ORDER BY id"),
        {now, old, runId});
    run(QStringLiteral("INSERT INTO pending (kind, row_id, queued) SELECT 'unit', id, ? FROM units "
                       "WHERE file_id = ? AND run_id >= ? ORDER BY id"),
        {now, old, runId});
    run(QStringLiteral("UPDATE runs SET file_id = ? WHERE file_id = ? AND id >= ?"), {fresh, old, runId});
    run(QStringLiteral("UPDATE units SET file_id = ? WHERE file_id = ? AND run_id >= ?"), {fresh, old, runId});
    run(QStringLiteral("UPDATE meta SET value = ? WHERE key = 'file_id'"), {fresh});
    if (!ok || !local.commit()) {
        local.rollback();
        return false;
    }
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
        int retryMs = 250;
        qint64 nextTry = 0;
        for (;;) {
            readBacklog(local);
            bool waiting = false;
            {
                std::lock_guard lock(m_mutex);
                waiting = m_backlog.waiting > 0;
                // Closing never starts a connection: a server that was away at the stop stays so.
                if (m_bStop && (!waiting || nowMs() >= m_nDrainUntil || !remote.isOpen()))
                    break;
            }
            bool asking = false;
            {
                std::lock_guard lock(m_mutex);
                asking = !m_lookups.isEmpty();
            }
            if (asking && !m_bStop && (remote.isOpen() || nowMs() >= nextTry)) {
                if (!remote.isOpen() && !connectRemote(remote)) {
                    nextTry = nowMs() + retryMs;
                    retryMs = std::min(retryMs * 2, kLongestRetryMs);
                    // Asked only while the server answers: a unit is not held for it.
                    std::lock_guard lock(m_mutex);
                    m_lookups.clear();
                } else if (remote.isOpen() && !answerLookups(remote)) {
                    m_guard.forget();
                    remote.close();
                }
            }
            bool sent = false;
            if (waiting && nowMs() >= nextTry) {
                if (!remote.isOpen() && !connectRemote(remote)) {
                    nextTry = nowMs() + retryMs;
                    retryMs = std::min(retryMs * 2, kLongestRetryMs);
                } else if (remote.isOpen() && sendBatch(local, remote)) {
                    sent = true;
                    retryMs = 250;
                } else {
                    // The server went away or refused: start over with a fresh connection.
                    m_guard.forget();
                    remote.close();
                    nextTry = nowMs() + retryMs;
                    retryMs = std::min(retryMs * 2, kLongestRetryMs);
                }
            }
            if (sent)
                continue;
            std::unique_lock lock(m_mutex);
            m_changed.wait_for(lock, std::chrono::milliseconds(m_bStop ? 50 : 200));
        }
        m_guard.forget();
        remote.close();
        local.close();
    }
    QSqlDatabase::removeDatabase(remoteName);
    QSqlDatabase::removeDatabase(localName);
    std::lock_guard lock(m_mutex);
    m_bFinished = true;
    m_changed.notify_all();
}
