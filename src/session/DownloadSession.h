#pragma once

#include "engine/DeviceReportEvent.h"
#include "engine/ReportQueue.h"
#include "package/PackageChecker.h"
#include "package/PackageFingerprint.h"
#include "package/PackageMessage.h"
#include "package/RunControl.h"
#include "records/UnitRecord.h"
#include "session/DeviceBoard.h"

#include <QBasicTimer>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <memory>
#include <vector>

class QThread;
class Station;
class UnpackFolder;
class Unpacker;

// One station's download runs, without a widget: the package choice, the Start (hash and unpack
// at once, checks, engine), the run, Stop and the close order. It is the engine callback's
// context: the engine's threads hand their reports to its bounded queue, which it drains in
// slices into its device board. The window's package form and device list are views of it, a
// headless run drives it from the command line, and line control will drive it the same way.
//
// Start never waits: 7-Zip reports through its process's signals, the hash and the walk of the
// unpacked tree run on threads of their own, and every step comes back to this object's thread,
// which goes on handling events meanwhile. Stop during a Start ends it: nothing is started, no
// engine call is made, the private folders go. Main thread only, but for submitReport.
class DownloadSession : public QObject, public DeviceReportSink {
    Q_OBJECT
public:
    enum class State {
        Idle,
        // An FBF package is copied while it is hashed; a BLF package's hash is still running
        // after 7-Zip is done.
        Hashing,
        // 7-Zip unpacks a BLF package (its hash runs at the same time).
        Unpacking,
        // The unpacked tree is searched and checked, or the FBF package is listed and handed to
        // the instance-parameter library.
        Checking,
        StartingEngine,
        Running,
        Stopping,
    };
    Q_ENUM(State)

    explicit DownloadSession(Station& station, QObject* parent = nullptr);
    ~DownloadSession() override;
    DownloadSession(const DownloadSession&) = delete;
    DownloadSession& operator=(const DownloadSession&) = delete;

    Station& station() { return m_station; }
    DeviceBoard& board() { return m_board; }
    const DeviceBoard& board() const { return m_board; }
    // The package choice and the engine; the choice is set through it.
    RunControl& run() { return m_run; }
    const RunControl& run() const { return m_run; }
    const ReportQueue& queue() const { return m_queue; }
    // Off for a driver that prints every step of every device as it begins (the headless run);
    // the window shows only what can be seen, and lets a storm's progress reports coalesce.
    void setCoalescing(bool coalescing) { m_queue.setCoalescing(coalescing); }

    State state() const { return m_state; }
    // A Start is under way.
    bool starting() const
    {
        return m_state == State::Hashing || m_state == State::Unpacking || m_state == State::Checking ||
               m_state == State::StartingEngine;
    }
    bool running() const { return m_state == State::Running; }
    // A run is going or a Start is under way: nothing may reload the package choice.
    bool busy() const { return m_state != State::Idle; }
    bool shutDown() const { return m_bShutDown; }

    // The window keeps the operator's package choice in the settings file: read here, written
    // by the close order. A headless run neither reads nor writes it.
    void readPackageChoice();

    // Readies the board for the station's runs: the stored port lists, the statistics file and
    // the stall watchdog. Runs once, before the first Start (again after New or Open).
    void open();
    // Forgets which port had which device number: the board's rows and numbering, and both port
    // lists in the settings file, so the next devices are numbered from 1 again. Refused while a
    // run goes or starts, and once the session is closed.
    enum class Forget { Forgotten, Busy, NotWritten, Locked };
    Forget forgetPortNumbers();
    // Starts a run with the chosen package; startEnded follows, now or later. Ignored while the
    // session is busy or closed. startedBy names whoever pressed Start when it is not the
    // operator at the keyboard (a line controller): the run's record keeps it as its operator.
    void start(const QString& startedBy = QString());
    // Who pressed the last Start: empty for the operator at the keyboard.
    const QString& startedBy() const { return m_strStartedBy; }
    // Chooses the package (and its type: 0 BLF, 1 FBF) for the next Start, as Browse does; false
    // while the session is busy or closed, when the choice stays as it was.
    bool choosePackage(const QString& path, int packageType);
    // Stops the run, or ends a Start under way (startEnded follows with nothing to tell). Returns
    // what the operator must be told.
    PackageMessage stop();
    // The close order, written once for every driver: a Start under way is ended, the engine
    // stopped, the reports it sent before it stopped handled (unless dropLastReports), the run's
    // record ended with how it ended, the package choice (when the window keeps it), the port
    // lists and the statistics line saved. The station closes its records after it. Later calls
    // do nothing.
    PackageMessage shutdown(RunEnd end = RunEnd::Closed, bool dropLastReports = false);

    // Runs on an engine thread: queues the report; touches no QObject but to post the wake-up
    // when the queue was empty.
    bool submitReport(int32_t engineValue, const DeviceStatusRecord& record) override;
    // Handles the queued reports, at most maxReports of them (negative: those queued now), and
    // for at most budgetMs (negative: no limit). Asks for another turn when reports are left.
    void drainReports(qint64 budgetMs, qint64 maxReports = -1);
    // Handles one report in full.
    void handleReport(const DeviceStatusRecord& record);
    // The two halves around the engine's stop. Before: the engine's threads must be able to
    // finish while this thread waits for them. After: every report the engine sent is handled
    // (unless it is to be dropped), and the devices it was serving are shown as interrupted.
    void engineStopping();
    void engineStopped(bool handleLastReports = true);
    qint64 reportsHandled() const { return m_nReportsHandled; }

    // How far the current step of a Start is, 0 to 100.
    int stepPercent() const;
    // What the package form shows for a state of a Start; empty for the others.
    static QString stepText(State state, bool chinese);

signals:
    void stateChanged(DownloadSession::State state);
    // Now and then while a Start hashes or unpacks.
    void stepProgress(int percent);
    // A Start has ended: the engine runs, or it did not start and refusal says why (empty when
    // there is nothing to tell, as for a Start that was stopped).
    void startEnded(const PackageMessage& refusal);
    // After every Start: the running package's SHA-256 (hex), or empty when nothing runs.
    void packageFingerprintChanged(const QString& sha256Hex);
    // After every Start, with the engine library it tried to load (loaded or not).
    void engineLibraryLoaded(const EngineLibrary* library);
    // Every "PlatformInfo.ini" of a checked BLF package, in search order.
    void platformInfoFound(const QString& path);
    // After each batch of reports taken from the queue, so a view can paint under a storm.
    void reportsTaken();
    // The statistics file cannot be opened or its line not written; text says which file and
    // why. The log has it already.
    void statisticsUnwritable(const QString& text);
    // The package choice was changed by someone other than the package form.
    void packageChoiceChanged();

protected:
    void customEvent(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    RunControl::Environment environment();
    void setState(State state);
    void onFingerprintTaken(const PackageFingerprint::Result& taken);
    void onUnpacked(const Unpacker::Result& result);
    void afterHashAndUnpack();
    void startChecks();
    void onChecked(const PackageChecker::Result& searched);
    void onInspected(const Unpacker::Contents& contents);
    void startEngine();
    // Ends a Start: the message is what the operator must be told.
    void finishStart(const PackageMessage& message);
    // Ends whatever a Start has under way: no signal follows from it.
    void cancelStartWork();
    // Tells the log and whoever listens that the statistics file has a problem.
    void tellStatisticsProblem();
    void writePackageChoice();

    Station& m_station;
    DeviceBoard m_board;
    ReportQueue m_queue;
    RunControl m_run;
    RunControl::Environment m_environment;
    State m_state = State::Idle;
    bool m_bShutDown = false;
    // The close order has run to its end: no report is handled any more.
    bool m_bClosed = false;
    bool m_bKeepsPackageChoice = false;
    QString m_strStartedBy;

    // The Start's work, each null or idle while it has none.
    PackageFingerprint* m_pFingerprint = nullptr;
    Unpacker* m_pUnpacker = nullptr;
    QThread* m_pSearch = nullptr;
    std::shared_ptr<std::atomic<bool>> m_pSearchCancelled;
    // The FBF package's private copy while it is being taken.
    std::unique_ptr<UnpackFolder> m_pCopyFolder;
    bool m_bHashed = false;
    bool m_bUnpacked = false;
    bool m_bUnpackedOk = false;
    PackageMessage m_unpackMessage;
    // Why a BLF package without a BLF was refused, unless its listing shows an FBF package.
    PackageMessage m_checkMessage;
    QTimer m_progressTimer;
    int m_nLastPercent = -1;

    // Reports taken from the queue, handled outside its lock; kept to reuse its memory.
    std::vector<ReportQueue::Entry> m_taken;
    qint64 m_nReportsHandled = 0;
    QBasicTimer m_stallTimer;
};
