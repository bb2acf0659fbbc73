#include "yield/YieldSource.h"

#include "records/LineSender.h"

#include <QSqlError>
#include <QThread>

#include <atomic>

namespace YieldSource {

bool open(QSqlDatabase& db, const QString& connectionName, const YieldSourceOptions& options, bool line, QString* error)
{
    if (line && !options.lineUrl.isEmpty()) {
        LineSender::Target target;
        QString why;
        if (!LineSender::parseUrl(options.lineUrl, &target, &why)) {
            if (error != nullptr)
                *error = why;
            return false;
        }
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
        db.setHostName(target.host);
        db.setPort(target.port);
        db.setUserName(target.user);
        db.setDatabaseName(target.database);
        db.setConnectOptions(QStringLiteral("connect_timeout=5;application_name=tessellwright-yield"));
    } else {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        db.setDatabaseName(options.localPath);
        // The writer may hold the file for a moment; reading never blocks it in WAL mode.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    }
    if (db.open())
        return true;
    if (error != nullptr)
        *error = db.lastError().text();
    return false;
}

YieldSummary read(const YieldSourceOptions& options, const YieldFilter& filter, QString* error)
{
    static std::atomic<int> readers{0};
    const QString name = QStringLiteral("tessellwright-yield-read-%1").arg(readers.fetch_add(1));
    YieldSummary summary;
    {
        QSqlDatabase db;
        const bool line = filter.runId == 0;
        if (open(db, name, options, line, error))
            summary = YieldQuery::summarize(db, filter, error);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return summary;
}

} // namespace YieldSource

namespace {

// Lives on the refresher's thread and keeps its connections open between reads.
class YieldWorker : public QObject {
public:
    explicit YieldWorker(YieldSourceOptions options) : m_options(std::move(options)) {}
    ~YieldWorker() override { closeAll(); }

    QSqlDatabase& connection(bool line, QString* error)
    {
        QSqlDatabase& db = line ? m_line : m_local;
        if (db.isOpen())
            return db;
        static std::atomic<int> workers{0};
        QString& name = line ? m_strLineName : m_strLocalName;
        if (name.isEmpty())
            name = QStringLiteral("tessellwright-yield-%1").arg(workers.fetch_add(1));
        else
            QSqlDatabase::removeDatabase(name);
        YieldSource::open(db, name, m_options, line, error);
        return db;
    }

    void closeAll()
    {
        for (auto [db, name] : {std::pair{&m_local, &m_strLocalName}, std::pair{&m_line, &m_strLineName}}) {
            if (name->isEmpty())
                continue;
            db->close();
            *db = QSqlDatabase();
            QSqlDatabase::removeDatabase(*name);
        }
    }

    YieldSummary summarize(const YieldFilter& filter, QString* error)
    {
        const bool line = filter.runId == 0 && !m_options.lineUrl.isEmpty();
        QSqlDatabase& db = connection(line, error);
        if (!db.isOpen())
            return {};
        YieldSummary summary = YieldQuery::summarize(db, filter, error);
        // A server that went away is asked afresh next time.
        if (line && error != nullptr && !error->isEmpty())
            db.close();
        return summary;
    }

    YieldSourceOptions m_options;
    QSqlDatabase m_local;
    QSqlDatabase m_line;
    QString m_strLocalName;
    QString m_strLineName;
};

} // namespace

YieldRefresher::YieldRefresher(YieldSourceOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options))
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("yield-reader"));
    auto* worker = new YieldWorker(m_options);
    worker->moveToThread(m_thread);
    m_worker = worker;
    m_thread->start();
}

YieldRefresher::~YieldRefresher()
{
    // The worker closes its connections on its own thread.
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker] { delete worker; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

void YieldRefresher::request(const YieldFilter& filter)
{
    m_next = filter;
    m_bWaiting = true;
    if (!m_bBusy)
        startNext();
}

void YieldRefresher::startNext()
{
    if (!m_bWaiting)
        return;
    m_bWaiting = false;
    m_bBusy = true;
    const YieldFilter filter = m_next;
    auto* worker = static_cast<YieldWorker*>(m_worker);
    QMetaObject::invokeMethod(
        worker,
        [this, worker, filter] {
            // Runs on the reader thread.
            QString error;
            YieldSummary summary = worker->summarize(filter, &error);
            QMetaObject::invokeMethod(
                this,
                [this, summary = std::move(summary), filter, error] {
                    m_bBusy = false;
                    // A newer request makes this answer stale: only the newest is shown.
                    if (!m_bWaiting)
                        emit ready(summary, filter, error);
                    startNext();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

YieldUnitDetail YieldRefresher::detail(const YieldFilter& filter, const QString& stationId, qint64 unitId)
{
    YieldUnitDetail result;
    auto* worker = static_cast<YieldWorker*>(m_worker);
    // One unit: a quick read, waited for.
    QMetaObject::invokeMethod(
        worker,
        [&] {
            QString error;
            const bool line = filter.runId == 0 && !m_options.lineUrl.isEmpty();
            QSqlDatabase& db = worker->connection(line, &error);
            if (db.isOpen())
                result = YieldQuery::unitDetail(db, stationId, unitId);
        },
        Qt::BlockingQueuedConnection);
    return result;
}

YieldChoices YieldRefresher::choices()
{
    YieldChoices result;
    auto* worker = static_cast<YieldWorker*>(m_worker);
    QMetaObject::invokeMethod(
        worker,
        [&] {
            QString error;
            QSqlDatabase& db = worker->connection(!m_options.lineUrl.isEmpty(), &error);
            if (db.isOpen())
                result = YieldQuery::choices(db);
        },
        Qt::BlockingQueuedConnection);
    return result;
}
