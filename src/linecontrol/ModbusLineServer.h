#pragma once

#include <QHostAddress>
#include <QModbusTcpServer>

class LineController;

// The station as a Modbus TCP server for a PLC: coils it writes (start, stop, acknowledge a slot's
// result), discrete inputs and input registers it reads (the station's state, the counts and, per
// slot, busy, OK and NG, state code and percent). Every read is answered from the controller at
// that moment, so nothing has to be copied into a map as reports arrive. The register map is the
// guide's (version kMapVersion). Only the peers the settings allow may connect, and only a few at
// once. Lives on line control's own thread: it reads the controller's snapshot and hands it commands.
class ModbusLineServer : public QModbusTcpServer {
    Q_OBJECT
public:
    static constexpr quint16 kMapVersion = 1;
    // Coils.
    static constexpr int kCoilStart = 0;
    static constexpr int kCoilStop = 1;
    static constexpr int kCoilAcknowledgeBase = 1000; // + slot
    // Discrete inputs.
    static constexpr int kInputReady = 0;
    static constexpr int kInputStarting = 1;
    static constexpr int kInputRunning = 2;
    static constexpr int kInputFault = 3;
    static constexpr int kInputSimulated = 4;
    static constexpr int kInputRecordsWriting = 5;
    static constexpr int kInputBusyBase = 1000; // + slot
    static constexpr int kInputOkBase = 2000;   // + slot
    static constexpr int kInputNgBase = 3000;   // + slot
    // Input registers.
    static constexpr int kRegisterMapVersion = 0;
    static constexpr int kRegisterState = 1;
    static constexpr int kRegisterPassed = 2; // high word, then low word at 3
    static constexpr int kRegisterFailed = 4; // high word, then low word at 5
    static constexpr int kRegisterRefusal = 6;
    static constexpr int kRegisterSlotCount = 7;
    static constexpr int kRegisterSlotStateBase = 1000;   // + slot; 0xFFFF before any report
    static constexpr int kRegisterSlotPercentBase = 2000; // + slot
    static constexpr int kMaxClients = 8;

    explicit ModbusLineServer(LineController& controller, QObject* parent = nullptr);
    ~ModbusLineServer() override;

    // Listens on the settings' address and port; false with the reason in errorString().
    bool listen();

protected:
    bool readData(QModbusDataUnit* newData) const override;
    bool writeData(const QModbusDataUnit& unit) override;

private:
    class ClientGate;
    // Asked by the server's gate for each new connection.
    bool acceptNewConnection(QTcpSocket* newClient);

    LineController& m_controller;
    // The peer whose request is being handled: its socket said it had data just before.
    QHostAddress m_currentPeer;
    int m_nClients = 0;
};
