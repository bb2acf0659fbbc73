#pragma once

#include "core/OperatorMessages.h"
#include "linecontrol/LineControlSettings.h"

#include <QDateTime>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QVector>

#include <cstdint>
#include <optional>

class DownloadSession;
struct DeviceStatusRecord;

// What a line controller may ask of the station, whatever it speaks: Start, Stop, the package
// choice, a serial for a slot's next unit, and what the station shows (its state, the counts and,
// per slot, busy and the latched verdict). The Modbus and HTTP servers are two faces of it. A
// remote Start is the operator's Start: the same session, the same checks and records; only the
// operator's name is the controller's ("line:<address>"). Owned by whoever owns the session (the
// main frame or the service); main thread only.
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

signals:
    // A command came (taken or not).
    void commandTaken();
    // A Start a controller asked for was refused: nobody stands at the window to close a box.
    void remoteStartRefused(const OperatorMessage& refusal);

private:
    void note(const QString& what, const QHostAddress& peer);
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
};
