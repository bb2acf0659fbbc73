#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

// [Line_Control] as the engineer set it: which servers listen where, who may talk to them, where
// the bearer token lies and which folder packages may be chosen from. Read once when line control
// starts; a change takes effect at the program's next start.
struct LineControlSettings {
    // 0 turns the server off.
    int modbusPort = 0;
    QHostAddress modbusAddress = QHostAddress::LocalHost;
    // Peers allowed to connect to the Modbus server; empty allows the loopback addresses only.
    QList<QHostAddress> modbusClients;
    int httpPort = 0;
    QHostAddress httpAddress = QHostAddress::LocalHost;
    // A file readable by the station's user only, holding the bearer token on its first line.
    QString httpTokenFile;
    // The folder a remote package choice names a file directly inside; empty refuses every choice.
    QString packageFolder;
    // Requests a second, over every HTTP client together, before 429.
    int httpRequestsPerSecond = 50;
    int httpMaxConnections = 16;

    // Values that do not parse are reported in problems (one line each) and the key keeps its
    // default, so a typo never opens a server wider than asked.
    static LineControlSettings read(const QString& settingsPath, const QString& applicationFolder,
                                    QStringList* problems = nullptr);
    bool anyServer() const { return modbusPort > 0 || httpPort > 0; }
    // Loopback only when no list was given.
    bool modbusClientAllowed(const QHostAddress& peer) const;
};
