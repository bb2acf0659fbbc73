#include "yield/YieldSource.h"

#include "core/OperatorMessages.h"

#include <QSqlError>

#include <atomic>
#include <chrono>

#include <pthread.h>

namespace {

// A server that has stopped answering is given this long past its own statement time-out.
constexpr int kClientGraceMs = 2000;
// The longest the refresher's owner waits for the reader when it goes.
constexpr int kLongestStopMs = 2000;

} // namespace

namespace YieldSource {

int readLimitMs()
{
    return LineConnection::kReadStatementMs + kClientGraceMs;
}

bool open(QSqlDatabase& db, const QString& connectionName, const YieldSourceOptions& options, bool line, QString* error,
          LineGuard* guard)
{
    QString why;
    if (line && !options.lineUrl.isEmpty()) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
        if (!LineConnection::configure(db, options.lineUrl, options.passwordFile, LineConnection::kReadStatementMs,
                                       QStringLiteral("tessellwright-yield"), &why)) {
            if (error != nullptr)
                *error = why;
            return false;
        }
    } else {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        db.setDatabaseName(options.localPath);
        // The writer may hold the file for a moment; reading never blocks it in WAL mode.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    }
    if (db.open()) {
        if (guard != nullptr && line)
            guard->watch(db);
        return true;
    }
    if (error != nullptr)
        *error = db.lastError().text();
    return false;
}

YieldSummary read(const YieldSourceOptions& options, const YieldFilter& filter, QString* error)
{
    static std::atomic<int> readers{0};
    const QString name = QStringLiteral("tessellwright-yield-read-%1").arg(readers.fetch_add(1));
    const bool line = readsLine(options, filter);
    YieldSummary summary;
    {
        LineGuard guard;
        QSqlDatabase db;
        if (open(db, name, options, line, error, &guard)) {
            const LineGuard::Bound bound(guard, readLimitMs());
            summary = YieldQuery::summarize(db, filter, error);
        }
        // A server that let the read time out is named as such, whichever side gave up.
        if (line && (guard.wasCut() ||
                     (!error->isEmpty() && LineConnection::classify(*error, QString()) == LineConnection::Fault::Busy)))
            *error = OperatorMessages::text(MessageId::LineNoAnswer, {QString::number(readLimitMs() / 1000)});
        guard.forget();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return summary;
}

} // namespace YieldSource

// What the GUI thread and the reader share; the reader keeps it alive as long as it runs.
struct YieldRefresher::Shared {
    struct Answer {
        YieldSummary summary;
        YieldFilter filter;
        QString error;
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished;
    std::deque<std::function<void(Worker&, Shared&)>> jobs;
    bool stopping = false;
    bool done = false;
    // Null once the refresher is gone: answers are then dropped.
    YieldRefresher* owner = nullptr;
    std::optional<Answer> answer;
    std::optional<YieldChoices> choices;
    std::optional<std::pair<YieldUnitDetail, QString>> detail;
    LineGuard guard;
};

// Lives on the reader thread and keeps its connections open between reads.
class YieldRefresher::Worker {
public:
    Worker(YieldSourceOptions options, LineGuard& guard) : m_options(std::move(options)), m_guard(guard) {}
    ~Worker() { closeAll(); }

    QSqlDatabase& connection(bool line, QString* error)
    {
        QSqlDatabase& db = line ? m_line : m_local;
        if (db.isOpen())
            return db;
        static std::atomic<int> workers{0};
        QString& name = line ? m_strLineName : m_strLocalName;
        if (name.isEmpty()) {
            name = QStringLiteral("tessellwright-yield-%1").arg(workers.fetch_add(1));
        } else {
            // Let go of the old handle first, or Qt keeps it as a connection in use.
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(name);
        }
        YieldSource::open(db, name, m_options, line, error, &m_guard);
        return db;
    }

    void closeAll()
    {
        m_guard.forget();
        for (auto [db, name] : {std::pair{&m_local, &m_strLocalName}, std::pair{&m_line, &m_strLineName}}) {
            if (name->isEmpty())
                continue;
            db->close();
            *db = QSqlDatabase();
            QSqlDatabase::removeDatabase(*name);
        }
    }

    // Runs read on the connection the filter reads from, within the read's time-out; a server
    // that went away or did not answer is asked afresh next time.
    template <typename Read> void withConnection(bool line, QString* error, Read read)
    {
        QSqlDatabase& db = connection(line, error);
        if (!db.isOpen())
            return;
        {
            const LineGuard::Bound bound(m_guard, YieldSource::readLimitMs());
            read(db);
        }
        if (!line)
            return;
        if (m_guard.wasCut())
            *error =
                OperatorMessages::text(MessageId::LineNoAnswer, {QString::number(YieldSource::readLimitMs() / 1000)});
        if (!error->isEmpty()) {
            m_guard.forget();
            db.close();
        }
    }

    YieldSummary summarize(const YieldFilter& filter, QString* error)
    {
        YieldSummary summary;
        withConnection(YieldSource::readsLine(m_options, filter), error,
                       [&](QSqlDatabase& db) { summary = YieldQuery::summarize(db, filter, error); });
        return summary;
    }

private:
    YieldSourceOptions m_options;
    LineGuard& m_guard;
    QSqlDatabase m_local;
    QSqlDatabase m_line;
    QString m_strLocalName;
    QString m_strLineName;
};

YieldRefresher::YieldRefresher(YieldSourceOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_shared(std::make_shared<Shared>())
{
    m_shared->owner = this;
    // Runs on the reader thread: the connections are made and freed there, and the shared state
    // stays alive with it.
    std::thread([shared = m_shared, options = m_options] {
        pthread_setname_np(pthread_self(), "yield-reader");
        {
            Worker worker(options, shared->guard);
            for (;;) {
                std::function<void(Worker&, Shared&)> job;
                {
                    std::unique_lock lock(shared->mutex);
                    shared->wake.wait(lock, [&] { return shared->stopping || !shared->jobs.empty(); });
                    if (shared->stopping)
                        break;
                    job = std::move(shared->jobs.front());
                    shared->jobs.pop_front();
                }
                job(worker, *shared);
            }
        }
        std::lock_guard lock(shared->mutex);
        shared->done = true;
        shared->finished.notify_all();
    }).detach();
}

YieldRefresher::~YieldRefresher()
{
    // What waits on the server returns at once; only a connect under way keeps the reader, for
    // its own time-out, and it finishes alone.
    abandon();
    std::unique_lock lock(m_shared->mutex);
    m_shared->finished.wait_for(lock, std::chrono::milliseconds(kLongestStopMs), [this] { return m_shared->done; });
}

void YieldRefresher::abandon()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
        m_shared->owner = nullptr;
    }
    m_shared->wake.notify_one();
    m_shared->guard.cutForGood();
}

void YieldRefresher::post(std::function<void(Worker&, Shared&)> job)
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->jobs.push_back(std::move(job));
    }
    m_shared->wake.notify_one();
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
    post([filter = m_next](Worker& worker, Shared& shared) {
        Shared::Answer answer{{}, filter, {}};
        answer.summary = worker.summarize(filter, &answer.error);
        std::lock_guard lock(shared.mutex);
        // A refresher gone by then takes its queued call with it; one going now waits for this.
        if (shared.owner == nullptr)
            return;
        shared.answer = std::move(answer);
        QMetaObject::invokeMethod(shared.owner, &YieldRefresher::deliver, Qt::QueuedConnection);
    });
}

void YieldRefresher::deliver()
{
    std::optional<Shared::Answer> answer;
    {
        std::lock_guard lock(m_shared->mutex);
        answer.swap(m_shared->answer);
    }
    if (!answer)
        return;
    m_bBusy = false;
    // A newer request makes this answer stale: only the newest is shown.
    if (!m_bWaiting)
        emit ready(answer->summary, answer->filter, answer->error);
    startNext();
}

void YieldRefresher::requestDetail(const YieldFilter& filter, const QString& stationId, qint64 unitId,
                                   const QString& fileId)
{
    const bool line = YieldSource::readsLine(m_options, filter);
    post([line, stationId, unitId, fileId](Worker& worker, Shared& shared) {
        QString error;
        YieldUnitDetail detail;
        worker.withConnection(
            line, &error, [&](QSqlDatabase& db) { detail = YieldQuery::unitDetail(db, stationId, unitId, fileId); });
        std::lock_guard lock(shared.mutex);
        if (shared.owner == nullptr)
            return;
        shared.detail.emplace(std::move(detail), std::move(error));
        QMetaObject::invokeMethod(shared.owner, &YieldRefresher::deliverDetail, Qt::QueuedConnection);
    });
}

void YieldRefresher::deliverDetail()
{
    std::optional<std::pair<YieldUnitDetail, QString>> detail;
    {
        std::lock_guard lock(m_shared->mutex);
        detail.swap(m_shared->detail);
    }
    if (detail)
        emit detailReady(detail->first, detail->second);
}

void YieldRefresher::requestChoices()
{
    // Never waited for: a line server that does not answer would hold the window for its
    // connection time-out.
    const bool line = !m_options.lineUrl.isEmpty();
    post([line](Worker& worker, Shared& shared) {
        QString error;
        YieldChoices choices;
        worker.withConnection(line, &error, [&](QSqlDatabase& db) { choices = YieldQuery::choices(db); });
        std::lock_guard lock(shared.mutex);
        if (shared.owner == nullptr)
            return;
        shared.choices = std::move(choices);
        QMetaObject::invokeMethod(shared.owner, &YieldRefresher::deliverChoices, Qt::QueuedConnection);
    });
}

void YieldRefresher::deliverChoices()
{
    std::optional<YieldChoices> choices;
    {
        std::lock_guard lock(m_shared->mutex);
        choices.swap(m_shared->choices);
    }
    if (choices)
        emit choicesReady(*choices);
}
