/*
 * Reads the station's line-control settings, builds the controller over the session and starts the
 * Modbus and HTTP servers whose ports are set. The servers live on one worker thread while the
 * controller stays on the thread that made it, so starting or deleting a server is a blocking call
 * into the worker. A nonzero port member means that server listens, and the indicator text is
 * built from those members and the controller's last command. Closing first frees a server that
 * waits for the controller, then deletes both on their thread, then ends the thread.
 */
#include "linecontrol/LineControl.h"

#include "core/OperatorMessages.h"
#include "linecontrol/HttpLineServer.h"
#include "linecontrol/LineController.h"
#include "linecontrol/ModbusLineServer.h"
#include "logging/CLog.h"
#include "session/DownloadSession.h"
#include "session/Station.h"

#include <QThread>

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
    // The servers hold a reference to the controller, so they must be gone before the members are
    // destroyed. After an earlier close() this finds no thread and does nothing more.
    close();
}

QStringList LineControl::start()
{
    Station& station = m_session.station();
    QStringList problems;
    LineControlSettings settings = LineControlSettings::read(station.settingsPath(), station.appFolder(), &problems);
    for (QString& problem : problems)
        problem = OperatorMessages::text(MessageId::LineSettingIgnored, {problem});
    // With both ports at 0 neither a controller nor a thread is made, and controller() stays null.
    if (!settings.anyServer()) {
        for (const QString& problem : problems)
            CLog::Log(0, problem);
        return problems;
    }
    m_pController = std::make_unique<LineController>(m_session, settings);
    connect(m_pController.get(), &LineController::commandTaken, this, &LineControl::changed);
    // Fills the first snapshot before a server exists, so the earliest request already reads the
    // station's real state.
    m_pController->publish();
    // The servers answer on a thread of their own; each is made here, moved there, and started
    // there, since a socket belongs to the thread that opens it.
    m_pThread = new QThread(this);
    m_pThread->setObjectName(QStringLiteral("line-control"));
    m_pThread->start();
    // Whatever must run on that thread runs in this object's name.
    m_pThreadContext = new QObject;
    m_pThreadContext->moveToThread(m_pThread);

    if (settings.modbusPort > 0) {
        auto* modbus = new ModbusLineServer(*m_pController);
        QString error;
        if (listenOnThread(
                modbus,
                [modbus](QString* why) {
                    const bool listening = modbus->listen();
                    *why = modbus->errorString();
                    return listening;
                },
                &error)) {
            m_pModbus = modbus;
            // Set only once the server listens, since active() takes a nonzero port as proof of
            // that. The settings reader keeps ports within 65535, so the cast loses nothing.
            m_nModbusPort = quint16(settings.modbusPort);
            m_strModbusAt = shownAt(settings.modbusAddress, settings.modbusPort);
        } else {
            problems.append(OperatorMessages::text(
                MessageId::LineServerFailed,
                {QStringLiteral("Modbus"), shownAt(settings.modbusAddress, settings.modbusPort), error}));
        }
    }
    if (settings.httpPort > 0) {
        auto* http = new HttpLineServer(*m_pController);
        QString error;
        if (listenOnThread(
                http, [http](QString* why) { return http->start(why); }, &error)) {
            m_pHttp = http;
            m_nHttpPort = quint16(settings.httpPort);
            m_strHttpAt = shownAt(settings.httpAddress, m_nHttpPort);
        } else {
            problems.append(error);
        }
    }
    for (const QString& problem : problems)
        CLog::Log(0, problem);
    if (active()) {
        CLog::Log(0, indicatorText(false));
    } else {
        // Neither server listens: the thread must end before the controller it may still refer to
        // is released.
        close();
        m_pController.reset();
    }
    emit changed();
    return problems;
}

bool LineControl::listenOnThread(QObject* server, const std::function<bool(QString*)>& listen, QString* error)
{
    // Must run on the thread that made the server, and the server must have no parent, or Qt
    // refuses the move.
    server->moveToThread(m_pThread);
    bool listening = false;
    // The lambda may use this frame's variables by reference because the call blocks until it has
    // run. Called from the worker thread itself, it would deadlock.
    QMetaObject::invokeMethod(
        m_pThreadContext,
        [server, &listen, &listening, error] {
            listening = listen(error);
            if (!listening)
                delete server;
        },
        Qt::BlockingQueuedConnection);
    return listening;
}

void LineControl::close()
{
    // Must precede the blocking call below; otherwise a server inside command() would wait for
    // this thread while this thread waits for it.
    if (m_pController)
        m_pController->setClosing();
    if (m_pThread != nullptr) {
        // A server waiting for a command gives up within a tenth of a second once closing is
        // set, so this never waits for this thread.
        ModbusLineServer* modbus = std::exchange(m_pModbus, nullptr);
        HttpLineServer* http = std::exchange(m_pHttp, nullptr);
        QMetaObject::invokeMethod(
            m_pThreadContext,
            [modbus, http] {
                if (modbus != nullptr)
                    modbus->disconnectDevice();
                delete modbus;
                delete http;
            },
            Qt::BlockingQueuedConnection);
        m_pThread->quit();
        m_pThread->wait();
        // Once wait() has returned the thread runs no more events, so its context object can be
        // deleted from here.
        delete std::exchange(m_pThreadContext, nullptr);
        delete std::exchange(m_pThread, nullptr);
    }
    // Makes active() false and the indicator text empty, though the controller itself is kept.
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
