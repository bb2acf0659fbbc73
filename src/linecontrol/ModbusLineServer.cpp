/*
 * Answers a PLC's Modbus requests by turning each address into a field of the controller's
 * snapshot or into a command for the controller. The gate built in the constructor passes each new
 * connection to acceptNewConnection(), which checks the peer and the client count and hooks the
 * socket so that a later write knows who sent it. Reads work on a published snapshot and never
 * wait for the controller's thread; writes go through command() and do. The inherited register map
 * gives only the address ranges: no station value is stored in it.
 */
#include "linecontrol/ModbusLineServer.h"

#include "linecontrol/LineController.h"
#include "logging/CLog.h"

#include <QTcpSocket>
#include <QVariant>

namespace {

// Sizes the map and bounds the address checks alike. Slot blocks start 1000 apart, so a limit
// above 1000 would make neighbouring blocks overlap.
constexpr int kSlots = LineController::kMaxSlots;

} // namespace

// The server owns its observer and deletes it as it goes, so the observer is an object of its own.
class ModbusLineServer::ClientGate : public QModbusTcpConnectionObserver {
public:
    explicit ClientGate(ModbusLineServer& server) : m_server(server) {}
    // False makes the server drop the socket before it reads a request from it.
    bool acceptNewConnection(QTcpSocket* newClient) override { return m_server.acceptNewConnection(newClient); }

private:
    ModbusLineServer& m_server;
};

ModbusLineServer::ModbusLineServer(LineController& controller, QObject* parent)
    : QModbusTcpServer(parent), m_controller(controller)
{
    setObjectName(QStringLiteral("modbusLineServer"));
    QModbusDataUnitMap map;
    // The extra 1 is there because addresses count from 0: with 256 slots the coils run from 0 to
    // 1256, and 1256 acknowledges slot 256.
    map.insert(QModbusDataUnit::Coils, {QModbusDataUnit::Coils, 0, kCoilAcknowledgeBase + kSlots + 1});
    map.insert(QModbusDataUnit::DiscreteInputs, {QModbusDataUnit::DiscreteInputs, 0, kInputNgBase + kSlots + 1});
    map.insert(QModbusDataUnit::InputRegisters,
               {QModbusDataUnit::InputRegisters, 0, kRegisterSlotPercentBase + kSlots + 1});
    setMap(map);
    // The unit identifier a request must carry; the server leaves requests for another unit
    // unanswered.
    setServerAddress(1);
    installConnectionObserver(new ClientGate(*this));
    connect(this, &QModbusTcpServer::modbusClientDisconnected, this, [this] { m_nClients = qMax(0, m_nClients - 1); });
}

ModbusLineServer::~ModbusLineServer() = default;

bool ModbusLineServer::listen()
{
    const LineControlSettings& settings = m_controller.settings();
    // Both parameters must be set before connectDevice(), which reads them when it starts
    // listening.
    setConnectionParameter(QModbusDevice::NetworkAddressParameter, settings.modbusAddress.toString());
    setConnectionParameter(QModbusDevice::NetworkPortParameter, settings.modbusPort);
    return connectDevice();
}

bool ModbusLineServer::acceptNewConnection(QTcpSocket* newClient)
{
    const QHostAddress peer = newClient->peerAddress();
    if (!m_controller.settings().modbusClientAllowed(peer)) {
        // The log belongs to the controller's thread.
        const QString text = OperatorMessages::text(MessageId::LineClientRefused, {peer.toString()});
        // Queued, so this thread does not wait for the log; the lambda holds its own copy of the
        // text.
        QMetaObject::invokeMethod(
            &m_controller, [text] { CLog::Log(0, text); }, Qt::QueuedConnection);
        return false;
    }
    if (m_nClients >= kMaxClients)
        return false;
    // Counted only after both checks, so a refused peer takes no place; the disconnect handler
    // gives the place back.
    ++m_nClients;
    // Connected before the server's own handler, so the request it reads next is this peer's.
    connect(newClient, &QTcpSocket::readyRead, this, [this, newClient] { m_currentPeer = newClient->peerAddress(); });
    return true;
}

bool ModbusLineServer::readData(QModbusDataUnit* newData) const
{
    const int first = newData->startAddress();
    const auto count = int(newData->valueCount());
    // One snapshot serves the whole request, so both words of a count belong together even if the
    // controller publishes meanwhile. Words read in two requests may come from different
    // snapshots.
    const std::shared_ptr<const LineController::Snapshot> station = m_controller.snapshot();
    const auto slotOf = [](int address, int base) { return address - base; };
    for (int i = 0; i < count; ++i) {
        const int address = first + i;
        // Stays 0 for an address with no meaning, so a PLC can read a block across the gaps.
        quint16 value = 0;
        switch (newData->registerType()) {
        case QModbusDataUnit::Coils:
            // Commands: they read back as 0 once taken.
            value = 0;
            break;
        case QModbusDataUnit::DiscreteInputs:
            if (address == kInputReady) {
                value = station->ready;
            } else if (address == kInputStarting) {
                value = station->starting;
            } else if (address == kInputRunning) {
                value = station->running;
            } else if (address == kInputFault) {
                value = station->fault;
            } else if (address == kInputSimulated) {
                value = station->simulatedEngine;
            } else if (address == kInputRecordsWriting) {
                value = station->recordsWriting;
            } else if (address > kInputBusyBase && address <= kInputBusyBase + kSlots) {
                // Slots start at 1, so the base address itself is no slot: 1003 is slot 3, while
                // 1000 reads 0.
                value = station->slot(slotOf(address, kInputBusyBase)).busy;
            } else if (address > kInputOkBase && address <= kInputOkBase + kSlots) {
                value = station->slot(slotOf(address, kInputOkBase)).ok;
            } else if (address > kInputNgBase && address <= kInputNgBase + kSlots) {
                value = station->slot(slotOf(address, kInputNgBase)).ng;
            }
            break;
        case QModbusDataUnit::InputRegisters:
            if (address == kRegisterMapVersion) {
                value = kMapVersion;
            } else if (address == kRegisterState) {
                value = quint16(station->stateCode);
            } else if (address == kRegisterPassed || address == kRegisterPassed + 1) {
                // A count of 70000 reads as 1 in the first register and 4464 in the second: 1 *
                // 65536 + 4464.
                value = address == kRegisterPassed ? quint16(station->passed >> 16) : quint16(station->passed);
            } else if (address == kRegisterFailed || address == kRegisterFailed + 1) {
                value = address == kRegisterFailed ? quint16(station->failed >> 16) : quint16(station->failed);
            } else if (address == kRegisterRefusal) {
                // Tied to the fault, so a PLC sees no refusal number once the fault is cleared.
                value = station->fault ? OperatorMessages::stableNumber(station->refusal.id) : 0;
            } else if (address == kRegisterSlotCount) {
                value = quint16(station->slotCount);
            } else if (address > kRegisterSlotStateBase && address <= kRegisterSlotStateBase + kSlots) {
                const int32_t state = station->slot(slotOf(address, kRegisterSlotStateBase)).state;
                value = state < 0 ? 0xFFFF : quint16(state);
            } else if (address > kRegisterSlotPercentBase && address <= kRegisterSlotPercentBase + kSlots) {
                value = quint16(station->slot(slotOf(address, kRegisterSlotPercentBase)).percent);
            }
            break;
        default:
            // Other types, holding registers among them, are not served; the PLC gets an exception
            // response.
            return false;
        }
        newData->setValue(i, value);
    }
    return true;
}

bool ModbusLineServer::writeData(const QModbusDataUnit& unit)
{
    if (unit.registerType() != QModbusDataUnit::Coils)
        return false;
    const QHostAddress peer = m_currentPeer;
    for (int i = 0; i < int(unit.valueCount()); ++i) {
        // Only a 1 commands; writing 0 does nothing, so a block write can leave neighbouring coils
        // at 0. Coils run in address order: with start and stop both 1, start goes first.
        if (unit.value(i) == 0)
            continue;
        const int address = unit.startAddress() + i;
        // Answered once the command has run, so what the PLC reads next shows it.
        if (address == kCoilStart) {
            // The reply is dropped: a refused Start still answers as a successful write, and the
            // PLC learns of it from the fault input and the refusal register.
            m_controller.command([peer](LineController& controller) { return controller.start(peer); });
        } else if (address == kCoilStop) {
            m_controller.command([peer](LineController& controller) { return controller.stop(peer); });
        } else if (address > kCoilAcknowledgeBase && address <= kCoilAcknowledgeBase + kSlots) {
            m_controller.command([peer, slot = address - kCoilAcknowledgeBase](LineController& controller) {
                controller.acknowledge(slot, peer);
                return LineController::Reply{};
            });
        }
    }
    // This override replaces the base class's version, which would emit the signal itself.
    emit dataWritten(unit.registerType(), unit.startAddress(), int(unit.valueCount()));
    return true;
}
