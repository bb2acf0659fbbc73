#include "records/LineSender.h"

#include "records/RecordSchema.h"
#include "records/UnitRecord.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include <atomic>
#include <chrono>

namespace {

const QStringList kRunColumns{
    QStringLiteral("station_id"),   QStringLiteral("id"),           QStringLiteral("session_id"),
    QStringLiteral("started"),      QStringLiteral("stopped"),      QStringLiteral("ended"),
    QStringLiteral("station"),      QStringLiteral("product"),      QStringLiteral("operator"),
    QStringLiteral("package_path"), QStringLiteral("package_type"), QStringLiteral("package_sha256"),
    QStringLiteral("downloads"),    QStringLiteral("passed"),       QStringLiteral("failed"),
    QStringLiteral("interrupted"),  QStringLiteral("lost"),         QStringLiteral("simulated_engine"),
};

const QStringList kUnitColumns = QStringList{QStringLiteral("station_id")} + RecordSchema::unitColumns() +
                                 QStringList{QStringLiteral("device_seconds")};

const QStringList kLineColumns{
    QStringLiteral("station_id"), QStringLiteral("unit_id"), QStringLiteral("line_no"), QStringLiteral("kind"),
    QStringLiteral("code"),       QStringLiteral("message"), QStringLiteral("at"),
};

// Records sent in one server transaction.
constexpr int kBatch = 500;
// How long to wait before asking a server that failed again, at most.
constexpr int kLongestRetryMs = 5000;
std::atomic<int> g_senders{0};

QString upsert(const QString& table, const QStringList& columns, const QString& key, bool update)
{
    QStringList marks;
    QStringList sets;
    for (const QString& column : columns) {
        marks << QStringLiteral("?");
        if (!key.contains(column))
            sets << QStringLiteral("%1 = EXCLUDED.%1").arg(column);
    }
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) ON CONFLICT (%4) DO %5")
        .arg(table, columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")), key,
             update ? QStringLiteral("UPDATE SET ") + sets.join(QStringLiteral(", ")) : QStringLiteral("NOTHING"));
}

qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

bool LineSender::parseUrl(const QString& url, Target* target, QString* error)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() ||
        (parsed.scheme() != QLatin1String("postgresql") && parsed.scheme() != QLatin1String("postgres"))) {
        *error = QStringLiteral("not a postgresql:// address");
        return false;
    }
    if (!parsed.password().isEmpty()) {
        *error = QStringLiteral("a password does not belong in the settings file");
        return false;
    }
    target->host = parsed.host();
    const QString socketFolder = QUrlQuery(parsed).queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded);
    if (!socketFolder.isEmpty())
        target->host = socketFolder;
    target->port = parsed.port(5432);
    target->user = parsed.userName();
    target->database = parsed.path().mid(1);
    if (target->database.isEmpty())
        target->database = target->user;
    return true;
}

LineSender::LineSender(QString localPath, QString url, QString stationId)
    : m_strLocalPath(std::move(localPath)), m_strUrl(std::move(url)), m_strStationId(std::move(stationId))
{}

LineSender::~LineSender()
{
    stop(0);
}

void LineSender::start()
{
    if (m_thread != nullptr)
        return;
    m_thread = QThread::create([this] { loop(); });
    m_thread->setObjectName(QStringLiteral("records-sender"));
    m_thread->start();
}

void LineSender::stop(int drainMs)
{
    if (m_thread == nullptr)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_bStop = true;
        m_nDrainUntil = nowMs() + drainMs;
    }
    m_changed.notify_all();
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
}

LineSender::Backlog LineSender::backlog() const
{
    std::lock_guard lock(m_mutex);
    return m_backlog;
}

bool LineSender::waitDrained(int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_bBacklogKnown && m_backlog.waiting == 0; });
}

// Runs on the sender thread.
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
    m_bBacklogKnown = true;
    m_changed.notify_all();
}

// Runs on the sender thread.
bool LineSender::connectRemote(QSqlDatabase& remote)
{
    Target target;
    QString error;
    if (!parseUrl(m_strUrl, &target, &error)) {
        std::lock_guard lock(m_mutex);
        m_backlog.error = error;
        return false;
    }
    remote.setHostName(target.host);
    remote.setPort(target.port);
    remote.setUserName(target.user);
    remote.setDatabaseName(target.database);
    remote.setConnectOptions(QStringLiteral("connect_timeout=5;application_name=tessellwright"));
    if (!remote.open() || !RecordSchema::migrate(remote, RecordSchema::Dialect::Postgres, &error)) {
        if (error.isEmpty())
            error = remote.lastError().text();
        remote.close();
        std::lock_guard lock(m_mutex);
        m_backlog.error = error;
        return false;
    }
    std::lock_guard lock(m_mutex);
    m_backlog.error.clear();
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

    if (!remote.transaction())
        return false;
    QSqlQuery runUpsert(remote);
    QSqlQuery unitUpsert(remote);
    QSqlQuery lineInsert(remote);
    bool ok =
        runUpsert.prepare(upsert(QStringLiteral("runs"), kRunColumns, QStringLiteral("station_id, id"), true)) &&
        unitUpsert.prepare(upsert(QStringLiteral("units"), kUnitColumns, QStringLiteral("station_id, id"), true)) &&
        lineInsert.prepare(
            upsert(QStringLiteral("unit_lines"), kLineColumns, QStringLiteral("station_id, unit_id, line_no"), false));
    for (qsizetype i = 0; ok && i < rows.size(); ++i) {
        const bool isRun = rows.at(i).first == QLatin1String("run");
        const QStringList& columns = isRun ? kRunColumns : kUnitColumns;
        QSqlQuery read(local);
        read.prepare(
            QStringLiteral("SELECT %1 FROM %2 WHERE id = ?")
                .arg(columns.join(QStringLiteral(", ")), isRun ? QStringLiteral("runs") : QStringLiteral("units")));
        read.addBindValue(rows.at(i).second);
        if (!read.exec())
            return remote.rollback(), false;
        if (!read.next())
            continue;
        QSqlQuery& write = isRun ? runUpsert : unitUpsert;
        for (qsizetype c = 0; c < columns.size(); ++c)
            write.bindValue(static_cast<int>(c), read.value(static_cast<int>(c)));
        ok = write.exec();
        if (!ok || isRun)
            continue;
        QSqlQuery lines(local);
        lines.prepare(QStringLiteral("SELECT %1 FROM unit_lines WHERE unit_id = ? ORDER BY line_no")
                          .arg(kLineColumns.join(QStringLiteral(", "))));
        lines.addBindValue(rows.at(i).second);
        if (!lines.exec())
            return remote.rollback(), false;
        while (ok && lines.next()) {
            for (qsizetype c = 0; c < kLineColumns.size(); ++c)
                lineInsert.bindValue(static_cast<int>(c), lines.value(static_cast<int>(c)));
            ok = lineInsert.exec();
        }
    }
    if (!ok) {
        const QString error = !runUpsert.lastError().text().isEmpty()    ? runUpsert.lastError().text()
                              : !unitUpsert.lastError().text().isEmpty() ? unitUpsert.lastError().text()
                                                                         : lineInsert.lastError().text();
        remote.rollback();
        std::lock_guard lock(m_mutex);
        m_backlog.error = error;
        return false;
    }
    if (!remote.commit())
        return false;
    // Only now: had the program died before this, the same records would go again, harmlessly.
    QSqlQuery done(local);
    done.prepare(QStringLiteral("DELETE FROM pending WHERE seq <= ?"));
    done.addBindValue(lastSeq);
    done.exec();
    m_nSent.fetch_add(rows.size());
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
        local.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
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
                if (m_bStop && (!waiting || nowMs() >= m_nDrainUntil))
                    break;
            }
            bool sent = false;
            if (waiting && nowMs() >= nextTry) {
                if (!remote.isOpen() && !connectRemote(remote)) {
                    nextTry = nowMs() + retryMs;
                    retryMs = std::min(retryMs * 2, kLongestRetryMs);
                } else if (sendBatch(local, remote)) {
                    sent = true;
                    retryMs = 250;
                } else {
                    // The server went away or refused: start over with a fresh connection.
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
        remote.close();
        local.close();
    }
    QSqlDatabase::removeDatabase(remoteName);
    QSqlDatabase::removeDatabase(localName);
}
