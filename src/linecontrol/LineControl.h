#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class DownloadSession;
class HttpLineServer;
class LineController;
class ModbusLineServer;
class QThread;

// Line control of one station: the controller over its session and the Modbus and HTTP servers
// that [Line_Control] turns on. The main frame and the service each own one beside their session,
// which must outlive it. Main thread only.
class LineControl : public QObject {
    Q_OBJECT
public:
    explicit LineControl(DownloadSession& session, QObject* parent = nullptr);
    ~LineControl() override;

    // Reads [Line_Control] and starts the servers it asks for. Returns what went wrong, one line
    // each, in the operator's words (a setting that does not parse, a server that cannot listen);
    // the log has them already.
    QStringList start();
    // Closes both servers; a command that arrives later finds nobody.
    void close();

    // A server listens.
    bool active() const { return m_nModbusPort != 0 || m_nHttpPort != 0; }
    // Null until start() found a server to run.
    LineController* controller() const { return m_pController.get(); }
    quint16 modbusPort() const { return m_nModbusPort; }
    quint16 httpPort() const { return m_nHttpPort; }

    // "Line control: Modbus 127.0.0.1:1502, HTTP :8080, last command 12:03:44 from 127.0.0.1";
    // empty when no server listens.
    QString indicatorText(bool chinese) const;

signals:
    // What the indicator shows may have changed.
    void changed();

private:
    // Moves a server to line control's thread and starts it there, where its sockets must be
    // opened; one that does not listen is deleted there, and error says why.
    bool listenOnThread(QObject* server, const std::function<bool(QString*)>& listen, QString* error);

    DownloadSession& m_session;
    std::unique_ptr<LineController> m_pController;
    ModbusLineServer* m_pModbus = nullptr;
    HttpLineServer* m_pHttp = nullptr;
    // Where both servers live.
    QThread* m_pThread = nullptr;
    QObject* m_pThreadContext = nullptr;
    QString m_strModbusAt;
    QString m_strHttpAt;
    quint16 m_nModbusPort = 0;
    quint16 m_nHttpPort = 0;
};
