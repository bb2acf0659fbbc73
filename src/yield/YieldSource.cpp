#include "yield/YieldSource.h"

#include "records/LineSender.h"

#include <QSqlError>

#include <atomic>

#include <pthread.h>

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
        if (open(db, name, options, readsLine(options, filter), error))
            summary = YieldQuery::summarize(db, filter, error);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return summary;
}

} // namespace YieldSource

// Lives on the reader thread and keeps its connections open between reads.
class YieldRefresher::Worker {
public:
    explicit Worker(YieldSourceOptions options) : m_options(std::move(options)) {}
    ~Worker() { closeAll(); }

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
        const bool line = YieldSource::readsLine(m_options, filter);
        QSqlDatabase& db = connection(line, error);
        if (!db.isOpen())
            return {};
        YieldSummary summary = YieldQuery::summarize(db, filter, error);
        // A server that went away is asked afresh next time.
        if (line && error != nullptr && !error->isEmpty())
            db.close();
        return summary;
    }

private:
    YieldSourceOptions m_options;
    QSqlDatabase m_local;
    QSqlDatabase m_line;
    QString m_strLocalName;
    QString m_strLineName;
};

YieldRefresher::YieldRefresher(YieldSourceOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_reader([this] { readerLoop(); })
{}

YieldRefresher::~YieldRefresher()
{
    {
        std::lock_guard lock(m_mutex);
        m_bStopping = true;
    }
    m_wake.notify_one();
    m_reader.join();
}

void YieldRefresher::readerLoop()
{
    pthread_setname_np(pthread_self(), "yield-reader");
    // Made and freed here: a connection belongs to the thread that opened it.
    Worker worker(m_options);
    for (;;) {
        std::function<void(Worker&)> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_bStopping || !m_jobs.empty(); });
            if (m_bStopping)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job(worker);
    }
}

void YieldRefresher::post(std::function<void(Worker&)> job, bool waitForIt)
{
    if (!waitForIt) {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneWake;
    bool done = false;
    post(
        [&](Worker& worker) {
            job(worker);
            std::lock_guard lock(doneMutex);
            done = true;
            doneWake.notify_one();
        },
        false);
    std::unique_lock lock(doneMutex);
    doneWake.wait(lock, [&] { return done; });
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
    post(
        [this, filter = m_next](Worker& worker) {
            Answer answer{{}, filter, {}};
            answer.summary = worker.summarize(filter, &answer.error);
            {
                std::lock_guard lock(m_mutex);
                m_answer = std::move(answer);
            }
            // A refresher gone by then takes its queued call with it.
            QMetaObject::invokeMethod(this, &YieldRefresher::deliver, Qt::QueuedConnection);
        },
        false);
}

void YieldRefresher::deliver()
{
    std::optional<Answer> answer;
    {
        std::lock_guard lock(m_mutex);
        answer.swap(m_answer);
    }
    if (!answer)
        return;
    m_bBusy = false;
    // A newer request makes this answer stale: only the newest is shown.
    if (!m_bWaiting)
        emit ready(answer->summary, answer->filter, answer->error);
    startNext();
}

YieldUnitDetail YieldRefresher::detail(const YieldFilter& filter, const QString& stationId, qint64 unitId)
{
    YieldUnitDetail result;
    // One unit: a quick read, waited for.
    post(
        [&](Worker& worker) {
            QString error;
            const bool line = YieldSource::readsLine(m_options, filter);
            QSqlDatabase& db = worker.connection(line, &error);
            if (db.isOpen())
                result = YieldQuery::unitDetail(db, stationId, unitId);
        },
        true);
    return result;
}

void YieldRefresher::requestChoices()
{
    // Never waited for: a line server that does not answer would hold the window for its
    // connection time-out.
    post(
        [this](Worker& worker) {
            QString error;
            QSqlDatabase& db = worker.connection(!m_options.lineUrl.isEmpty(), &error);
            YieldChoices choices = db.isOpen() ? YieldQuery::choices(db) : YieldChoices();
            {
                std::lock_guard lock(m_mutex);
                m_choices = std::move(choices);
            }
            QMetaObject::invokeMethod(this, &YieldRefresher::deliverChoices, Qt::QueuedConnection);
        },
        false);
}

void YieldRefresher::deliverChoices()
{
    std::optional<YieldChoices> choices;
    {
        std::lock_guard lock(m_mutex);
        choices.swap(m_choices);
    }
    if (choices)
        emit choicesReady(*choices);
}
