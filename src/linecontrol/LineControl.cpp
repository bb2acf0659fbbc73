#include "linecontrol/LineControl.h"

#include "core/OperatorMessages.h"
#include "linecontrol/HttpLineServer.h"
#include "linecontrol/LineController.h"
#include "linecontrol/ModbusLineServer.h"
#include "logging/CLog.h"
#include "session/DownloadSession.h"
#include "session/Station.h"

namespace {

QString shownAt(const QHostAddress& address, int port)
{
    if (address == QHostAddress::Any || address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6)
        return QStringLiteral(":%1").arg(port);
    return QStringLiteral("%1:%2").arg(address.toString()).arg(port);
}

} // namespace

LineControl::LineControl(DownloadSession& session, QObject* parent) : QObject(parent), m_session(session) {}

LineControl::~LineControl()
{
    close();
}

QStringList LineControl::start()
{
    Station& station = m_session.station();
    QStringList problems;
    LineControlSettings settings = LineControlSettings::read(station.settingsPath(), station.appFolder(), &problems);
    for (QString& problem : problems)
        problem = OperatorMessages::text(MessageId::LineSettingIgnored, {problem});
    if (!settings.anyServer()) {
        for (const QString& problem : problems)
            CLog::Log(0, problem);
        return problems;
    }
    m_pController = std::make_unique<LineController>(m_session, settings);
    connect(m_pController.get(), &LineController::commandTaken, this, &LineControl::changed);

    if (settings.modbusPort > 0) {
        m_pModbus = new ModbusLineServer(*m_pController, this);
        if (m_pModbus->listen()) {
            m_nModbusPort = quint16(settings.modbusPort);
            m_strModbusAt = shownAt(settings.modbusAddress, settings.modbusPort);
        } else {
            problems.append(
                OperatorMessages::text(MessageId::LineServerFailed,
                                       {QStringLiteral("Modbus"), shownAt(settings.modbusAddress, settings.modbusPort),
                                        m_pModbus->errorString()}));
            delete std::exchange(m_pModbus, nullptr);
        }
    }
    if (settings.httpPort > 0) {
        m_pHttp = new HttpLineServer(*m_pController, this);
        QString error;
        if (m_pHttp->start(&error)) {
            m_nHttpPort = m_pHttp->port();
            m_strHttpAt = shownAt(settings.httpAddress, m_nHttpPort);
        } else {
            problems.append(error);
            delete std::exchange(m_pHttp, nullptr);
        }
    }
    for (const QString& problem : problems)
        CLog::Log(0, problem);
    if (active()) {
        CLog::Log(0, indicatorText(false));
    } else {
        m_pController.reset();
    }
    emit changed();
    return problems;
}

void LineControl::close()
{
    if (m_pModbus != nullptr) {
        m_pModbus->disconnectDevice();
        delete std::exchange(m_pModbus, nullptr);
    }
    delete std::exchange(m_pHttp, nullptr);
    m_nModbusPort = 0;
    m_nHttpPort = 0;
}

QString LineControl::indicatorText(bool chinese) const
{
    if (!active())
        return QString();
    QStringList parts;
    if (m_nModbusPort != 0)
        parts << QStringLiteral("Modbus ") + m_strModbusAt;
    if (m_nHttpPort != 0)
        parts << QStringLiteral("HTTP ") + m_strHttpAt;
    QString text = (chinese ? QStringLiteral("产线控制：") : QStringLiteral("Line control: ")) +
                   parts.join(chinese ? QStringLiteral("，") : QStringLiteral(", "));
    if (m_pController && m_pController->lastCommandAt().isValid()) {
        const QString at = m_pController->lastCommandAt().toString(QStringLiteral("HH:mm:ss"));
        QHostAddress from = m_pController->lastCommandFrom();
        bool mapped = false;
        const QHostAddress plain(from.toIPv4Address(&mapped));
        const QString peer = (mapped ? plain : from).toString();
        text += chinese ? QStringLiteral("，最后命令 %1 来自 %2").arg(at, peer)
                        : QStringLiteral(", last command %1 from %2").arg(at, peer);
    }
    return text;
}
