#pragma once

#include "headless/HeadlessOptions.h"
#include "headless/HeadlessReport.h"
#include "records/Recorder.h"
#include "session/DeviceBoard.h"
#include "session/Station.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <functional>

class RecordsHealthWatch;
class RunControl;
class SignalHandler;
struct DeviceStatusRecord;

// One download run without a window: prepares the package and starts the engine as Start does,
// hands the engine's reports to a device board as the device list does (numbering, counts, log,
// statistics), prints what the board decides, and
// ends the run at the count, the time-out or a signal, leaving the station's files as closing the
// window does. It is the engine callback's context; it lives on the main thread, and the engine
// is stopped before it goes.
class HeadlessRun : public QObject {
    Q_OBJECT
public:
    explicit HeadlessRun(HeadlessOptions options, QObject* parent = nullptr);
    ~HeadlessRun() override;

    // Runs to the end and returns the exit status. Writes to the two streams given (standard
    // output and standard error in the program).
    int exec(std::FILE* out, std::FILE* err);

    // Test seam: the device clock.
    void setClock(std::function<int64_t()> clock) { m_clock = std::move(clock); }

protected:
    void customEvent(QEvent* event) override;

private:
    struct Device {
        QString bootRomAddress;
        QString bootLoaderAddress;
        int32_t lastState = -1;
    };

    // What the board decides, as lines on the two streams.
    void onDeviceReported(int deviceNumber, const DeviceStatusRecord& record);
    void onDownloadEnded(const DeviceBoard::Ended& ended);
    void finish(HeadlessReport::End end, int signalNumber = 0);
    // Closes the station's files as the window's shutdown does.
    void closeStation();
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
    RunControl* m_pRun = nullptr;
    SignalHandler* m_pSignals = nullptr;
    DeviceBoard* m_pBoard = nullptr;
    RecordsHealthWatch* m_pRecordsWatch = nullptr;
    QHash<int, Device> m_devices;
    QTimer m_timeout;
    QTimer m_stallTimer;
    // Tells standard error and the log when the reason records wait for the line database changes.
    QTimer m_lineWatch;
    Recorder::LineStatus m_lastLineStatus;
    QEventLoop m_loop;
    std::function<int64_t()> m_clock;
    bool m_bStarting = false;
    int m_nPendingSignal = 0;
    bool m_bEnded = false;
    bool m_bTimedOutStarting = false;
    bool m_bOutputClosed = false;
    // The time-out as a deadline, for the reports that come before the timer's turn.
    QDeadlineTimer m_deadline;
    bool m_bSimulated = false;
    int m_nFinished = 0;
    int m_nFailed = 0;
    int m_nStatus = 0;
};
