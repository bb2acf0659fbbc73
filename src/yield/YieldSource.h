#pragma once

#include "yield/YieldQuery.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

// Where the yield views read: the station's own records file, or the line database when the
// settings name one. A run of this station ("this run") is read from the station's file, where
// it is complete at once; the line database has it only once the sender has caught up.
struct YieldSourceOptions {
    QString localPath;
    QString lineUrl;
};

namespace YieldSource {

// Whether a filter is read from the line database: any span but this station's own run, when
// the settings name one.
inline bool readsLine(const YieldSourceOptions& options, const YieldFilter& filter)
{
    return filter.runId == 0 && !options.lineUrl.isEmpty();
}

// Opens a read connection of the given name; false with error set when it cannot.
bool open(QSqlDatabase& db, const QString& connectionName, const YieldSourceOptions& options, bool line,
          QString* error);
// Reads a summary start to end on the calling thread, with a connection of its own.
YieldSummary read(const YieldSourceOptions& options, const YieldFilter& filter, QString* error);

} // namespace YieldSource

// Reads summaries on a thread of its own, so a refresh over a million records never holds the
// GUI thread, nor the report path behind it. One read at a time: a request made while one runs
// replaces any request still waiting. Owned by the pane; its functions are for the GUI thread.
// Jobs and answers cross between the threads under a std::mutex only (Qt's queue carries just
// the wake-up), so ThreadSanitizer sees every hand-over.
class YieldRefresher : public QObject {
    Q_OBJECT
public:
    explicit YieldRefresher(YieldSourceOptions options, QObject* parent = nullptr);
    ~YieldRefresher() override;

    void request(const YieldFilter& filter);
    YieldUnitDetail detail(const YieldFilter& filter, const QString& stationId, qint64 unitId);
    // The filter values to offer, read behind any summary asked for before; answered by
    // choicesReady.
    void requestChoices();
    bool busy() const { return m_bBusy; }

    class Worker;

signals:
    void ready(const YieldSummary& summary, const YieldFilter& filter, const QString& error);
    void choicesReady(const YieldChoices& choices);

private:
    struct Answer {
        YieldSummary summary;
        YieldFilter filter;
        QString error;
    };

    void startNext();
    void deliver();
    void deliverChoices();
    // Runs job on the reader thread; waitForIt blocks the caller until it has run.
    void post(std::function<void(Worker&)> job, bool waitForIt);
    void readerLoop();

    YieldSourceOptions m_options;
    // GUI thread only.
    bool m_bBusy = false;
    bool m_bWaiting = false;
    YieldFilter m_next;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void(Worker&)>> m_jobs;
    bool m_bStopping = false;
    std::optional<Answer> m_answer;
    std::optional<YieldChoices> m_choices;
    std::thread m_reader;
};
