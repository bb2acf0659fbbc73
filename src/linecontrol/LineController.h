#pragma once

#include "core/OperatorMessages.h"
#include "linecontrol/LineControlSettings.h"

#include <QDateTime>
#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>

#include <cstdint>
#include <optional>

class DownloadSession;
struct DeviceStatusRecord;

// What a line controller may ask of the station, whatever it speaks: Start, Stop, the package
// choice, a serial for a slot's next unit, and what the station shows (its state, the counts and,
// per slot, busy and the latched verdict). The Modbus and HTTP servers are two faces of it. A
// remote Start is the operator's Start: the same session, the same checks and records; only the
// operator's name is the controller's ("line:<address>"). Owned by whoever owns the session (the
// main frame or the service); main thread only, but for snapshot() and command().
//
// The servers run on a thread of their own, so that a PLC polling many times a second costs the
// thread that shows the devices nothing: they read what the controller publishes (a snapshot,
// made again shortly after anything changed and at once after every command) and hand commands
// to the controller's thread, waiting for the reply.
class LineController : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxSlots = 256;

    // What a slot shows a controller. A slot is a device number of the session's board.
    struct Slot {
        int number = 0;
        // The board has a row for it.
        bool known = false;
        // The last state code reported, -1 before any.
        int32_t state = -1;
        int percent = 0;
        bool busy = false;
        // Latched verdicts: set when a download ends, cleared by an acknowledgement or when the
        // slot's next download begins.
        bool ok = false;
        bool ng = false;
        QString address;
        QString status;
    };

    // How a command went: an HTTP-like status (200, 202, 400, 404, 409, 422) and, unless it was
    // taken, the message that says why not.
    struct Reply {
        int status = 200;
        OperatorMessage message;
        bool taken() const { return status < 300; }
    };

    // What the servers read: the station as it was when last published.
    struct Snapshot {
        int stateCode = 0;
        bool ready = false;
        bool starting = false;
        bool running = false;
        bool fault = false;
        bool simulatedEngine = false;
        OperatorMessage refusal;
        quint32 passed = 0;
        quint32 failed = 0;
        QString package;
        bool blfPackage = true;
        QString packageSha256;
        QString startedBy;
        bool recordsWriting = true;
        QString recordsReason;
        qint64 recordsWaiting = 0;
        int slotCount = 0;
        // Index 0 unused; then slots 1 to slotCount.
        QVector<Slot> slots_;
        Slot slot(int number) const;
    };

    LineController(DownloadSession& session, LineControlSettings settings, QObject* parent = nullptr);
    ~LineController() override;

    const LineControlSettings& settings() const { return m_settings; }
    DownloadSession& session() const { return m_session; }

    // "line:" and the peer's address, the operator of a remote Start.
    static QString operatorName(const QHostAddress& peer);

    Reply start(const QHostAddress& peer);
    Reply stop(const QHostAddress& peer);
    // A file directly inside the package folder, by name alone; blf chooses the package type,
    // unset keeps the chosen one.
    Reply choosePackage(const QString& name, std::optional<bool> blf, const QHostAddress& peer);
    Reply bindSerial(int slot, const QString& serial, const QHostAddress& peer);
    // Clears the slot's latched verdict; false for a slot out of range.
    bool acknowledge(int slot, const QHostAddress& peer);

    // A package is chosen and nothing runs or starts.
    bool ready() const;
    bool starting() const;
    bool running() const;
    // The last Start was refused; the next Start clears it.
    bool fault() const { return m_bFault; }
    // 0 idle, 1 starting, 2 running, 3 stopping.
    int stateCode() const;
    static QString stateName(int code);
    // The engine running is our simulated farm: no device is written.
    bool simulatedEngine() const;
    bool recordsWriting() const;
    const OperatorMessage& lastRefusal() const { return m_lastRefusal; }
    quint32 passed() const { return m_nPassed; }
    quint32 failed() const { return m_nFailed; }
    Slot slot(int number) const;
    // The highest slot the board has a row for.
    int slotCount() const;

    // When and from whom the last command came; null before any.
    const QDateTime& lastCommandAt() const { return m_lastCommandAt; }
    const QHostAddress& lastCommandFrom() const { return m_lastCommandFrom; }

    // Any thread: the last snapshot published (never null).
    std::shared_ptr<const Snapshot> snapshot() const;
    // Makes and publishes the snapshot now.
    void publish();

    // Runs on a server thread: hands the command to the controller's thread and waits for its
    // reply. Once closing() is set, a command is neither run nor waited for: 503.
    Reply command(std::function<Reply(LineController&)> command);
    // From the controller's thread, before the servers' thread is stopped: commands still on their
    // way are dropped, and no server waits for them.
    void setClosing() { m_bClosing = true; }
    bool closing() const { return m_bClosing; }

signals:
    // A command came (taken or not).
    void commandTaken();
    // A Start a controller asked for was refused: nobody stands at the window to close a box.
    void remoteStartRefused(const OperatorMessage& refusal);

private:
    void note(const QString& what, const QHostAddress& peer);
    // Something a controller reads changed: a snapshot follows shortly.
    void changed();
    void onDeviceReported(int deviceNumber, const DeviceStatusRecord& record);

    DownloadSession& m_session;
    LineControlSettings m_settings;
    struct Latch {
        bool ok = false;
        bool ng = false;
        // A report came for the slot since the program started.
        bool reported = false;
    };
    QVector<Latch> m_latches;
    bool m_bFault = false;
    OperatorMessage m_lastRefusal;
    quint32 m_nPassed = 0;
    quint32 m_nFailed = 0;
    // A Start a controller asked for is under way; its refusal goes back to the controller.
    bool m_bRemoteStart = false;
    // Set while start() runs, so a refusal given at once is the reply's.
    bool m_bInStart = false;
    OperatorMessage m_immediateRefusal;
    QDateTime m_lastCommandAt;
    QHostAddress m_lastCommandFrom;

    mutable QMutex m_snapshotLock;
    std::shared_ptr<const Snapshot> m_pSnapshot;
    QTimer m_publishTimer;
    QTimer m_heartbeat;
    std::atomic<bool> m_bClosing{false};
};
