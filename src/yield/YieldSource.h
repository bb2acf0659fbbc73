#pragma once

#include "records/LineConnection.h"
#include "yield/YieldQuery.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// Where the yield views read: the station's own records file, or the line database when the
// settings name one. A run of this station ("this run") is read from the station's file, where
// it is complete at once; the line database has it only once the sender has caught up.
struct YieldSourceOptions {
    QString localPath;
    QString lineUrl;
    // The station's password file for the line database; empty: the operator's own.
    QString passwordFile = {};
};

namespace YieldSource {

// Whether a filter is read from the line database: any span but this station's own run, when
// the settings name one.
inline bool readsLine(const YieldSourceOptions& options, const YieldFilter& filter)
{
    return filter.runId == 0 && !options.lineUrl.isEmpty();
}

// Opens a read connection of the given name; false with error set when it cannot. A line
// connection carries the line database's time-outs, and guard (when given) watches it.
bool open(QSqlDatabase& db, const QString& connectionName, const YieldSourceOptions& options, bool line, QString* error,
          LineGuard* guard = nullptr);
// Reads a summary start to end on the calling thread, with a connection of its own; a line
// server that does not answer within the read's time-out ends it with an error that says so.
YieldSummary read(const YieldSourceOptions& options, const YieldFilter& filter, QString* error);

// How long one read of the line database may take before it is given up.
int readLimitMs();

} // namespace YieldSource

// Reads summaries and unit details on a thread of its own, so a refresh over a million records
// or a line server that stopped answering never holds the GUI thread, nor the report path behind
// it. One read at a time: a request made while one runs replaces any request still waiting.
// Owned by the pane; its functions are for the GUI thread. Jobs and answers cross between the
// threads under a std::mutex only (Qt's queue carries just the wake-up), so ThreadSanitizer sees
// every hand-over. Going away cuts what waits on the server and waits 2 s at most: a reader
// still connecting then finishes on its own, with the state it shares kept alive by it.
class YieldRefresher : public QObject {
    Q_OBJECT
public:
    explicit YieldRefresher(YieldSourceOptions options, QObject* parent = nullptr);
    ~YieldRefresher() override;

    void request(const YieldFilter& filter);
    // One unit's record, read behind what was asked before; answered by detailReady.
    void requestDetail(const YieldFilter& filter, const QString& stationId, qint64 unitId,
                       const QString& fileId = QString());
    // The filter values to offer, read behind any summary asked for before; answered by
    // choicesReady.
    void requestChoices();
    bool busy() const { return m_bBusy; }
    // The window closes: whatever waits on the server is cut now and nothing more is read, so the
    // reader ends while the rest of the program closes, not after it.
    void abandon();

    class Worker;

signals:
    void ready(const YieldSummary& summary, const YieldFilter& filter, const QString& error);
    void choicesReady(const YieldChoices& choices);
    void detailReady(const YieldUnitDetail& detail, const QString& error);

private:
    struct Shared;

    void startNext();
    void deliver();
    void deliverChoices();
    void deliverDetail();
    // Runs job on the reader thread.
    void post(std::function<void(Worker&, Shared&)> job);

    YieldSourceOptions m_options;
    // GUI thread only.
    bool m_bBusy = false;
    bool m_bWaiting = false;
    YieldFilter m_next;

    std::shared_ptr<Shared> m_shared;
};
