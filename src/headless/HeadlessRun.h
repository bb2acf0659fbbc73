#pragma once

#include "headless/HeadlessOptions.h"
#include "headless/HeadlessReport.h"
#include "records/Recorder.h"
#include "session/DeviceBoard.h"
#include "session/DownloadSession.h"
#include "session/Station.h"

#include <QHash>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <functional>

class RecordsHealthWatch;
class SignalHandler;
struct DeviceStatusRecord;

// One download run without a window: drives a download session as the window's package form
// does (Start, then the close order at the count, the time-out or a signal), prints what the
// session's board decides, and leaves the station's files as closing the window does. Lives on
// the main thread; the session stops the engine before it goes.
class HeadlessRun : public QObject {
    Q_OBJECT
public:
    explicit HeadlessRun(HeadlessOptions options, QObject* parent = nullptr);
    ~HeadlessRun() override;

    // Runs the application's event loop to the run's end and returns the exit status. Writes to
    // the two streams given (standard output and standard error in the program).
    int exec(std::FILE* out, std::FILE* err);

    // Test seam: the device clock.
    void setClock(std::function<int64_t()> clock) { m_clock = std::move(clock); }

private:
    struct Device {
        QString bootRomAddress;
        QString bootLoaderAddress;
        int32_t lastState = -1;
    };

    // What the board decides, as lines on the two streams.
    void onDeviceReported(int deviceNumber, const DeviceStatusRecord& record);
    void onDownloadEnded(const DeviceBoard::Ended& ended);
    void onStartEnded(const PackageMessage& refused);
    void finish(HeadlessReport::End end, int signalNumber = 0);
    // Ends before anything started: the message on standard error, the summary on standard
    // output, and the status to exit with.
    int refuseEarly(int status, const OperatorMessage& refusal);
    // The session's close order, then what this run adds to it; returns what stopping the
    // engine said.
    PackageMessage closeStation(RunEnd end);
    // What the records file did not get, for the summary.
    void noteRecords(HeadlessReport::Summary& summary);
    void writeOut(const QString& line);
    // A line for a person; on a terminal progress overwrites one line instead.
    void writeErr(const QString& line);
    void writeProgress(const QString& line);

    // First, so the block is freed last, after the run has stopped the engine; it keeps the unit
    // records as the window's does.
    Station m_station;
    HeadlessOptions m_options;
    std::FILE* m_out = stdout;
    std::FILE* m_err = stderr;
    bool m_bErrIsTerminal = false;
    bool m_bProgressShown = false;
    QString m_strSettingsPath;
    QString m_strAppFolder;
    DownloadSession* m_pSession = nullptr;
    SignalHandler* m_pSignals = nullptr;
    RecordsHealthWatch* m_pRecordsWatch = nullptr;
    QHash<int, Device> m_devices;
    QTimer m_timeout;
    // Tells standard error and the log when the reason records wait for the line database changes.
    QTimer m_lineWatch;
    Recorder::LineStatus m_lastLineStatus;
    std::function<int64_t()> m_clock;
    int m_nPendingSignal = 0;
    bool m_bEnded = false;
    bool m_bTimedOutStarting = false;
    bool m_bOutputClosed = false;
    bool m_bSimulated = false;
    HeadlessReport::RunYield m_yield;
    int m_nFinished = 0;
    int m_nFailed = 0;
    int m_nStatus = 0;
};
