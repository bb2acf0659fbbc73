/*
 * Turns the [Line_Control] section of the station's settings file into a LineControlSettings. Each
 * key is read on its own: a missing one quietly takes its default, and a bad one takes the default
 * and adds a line to the problem list when the caller gave one, so one mistake does not stop the
 * rest from being read. The result also decides which peers the Modbus server may serve.
 */
#include "linecontrol/LineControlSettings.h"

#include "core/StationPolicy.h"

#include <QDir>
#include <QRegularExpression>

namespace {

const QString kSection = QStringLiteral("Line_Control");

// Gives 0, which keeps the server off, for a missing, unreadable or out-of-range port. "70000" is
// reported and becomes 0; a plain "0" is accepted without a report.
int readPort(const QString& path, const QString& key, QStringList* problems)
{
    const QString text = StationPolicy::readText(path, kSection, key, QString(), 64).trimmed();
    if (text.isEmpty())
        return 0;
    bool ok = false;
    const int port = text.toInt(&ok);
    if (!ok || port < 0 || port > 65535) {
        if (problems)
            problems->append(
                QStringLiteral("[Line_Control] %1=%2 is not a port (0 to 65535); the server stays off").arg(key, text));
        return 0;
    }
    return port;
}

// Falls back to loopback for both empty and bad text, so listening beyond this machine takes a
// valid address in the file. Host names are not looked up: "localhost" is reported as a bad
// address.
QHostAddress readAddress(const QString& path, const QString& key, QStringList* problems)
{
    const QString text = StationPolicy::readText(path, kSection, key, QString(), 256).trimmed();
    if (text.isEmpty())
        return QHostAddress(QHostAddress::LocalHost);
    QHostAddress address;
    if (!address.setAddress(text)) {
        if (problems)
            problems->append(
                QStringLiteral("[Line_Control] %1=%2 is not an address; 127.0.0.1 is used").arg(key, text));
        return QHostAddress(QHostAddress::LocalHost);
    }
    return address;
}

// A value outside 1 to most is replaced by the default, not clamped: with a default of 16 and a
// most of 1024, "2000" gives 16.
int readPositive(const QString& path, const QString& key, int defaultValue, int most, QStringList* problems)
{
    const QString text = StationPolicy::readText(path, kSection, key, QString(), 64).trimmed();
    if (text.isEmpty())
        return defaultValue;
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < 1 || value > most) {
        if (problems)
            problems->append(QStringLiteral("[Line_Control] %1=%2 is not a number from 1 to %3; %4 is used")
                                 .arg(key, text)
                                 .arg(most)
                                 .arg(defaultValue));
        return defaultValue;
    }
    return value;
}

} // namespace

LineControlSettings LineControlSettings::read(const QString& settingsPath, const QString& applicationFolder,
                                              QStringList* problems)
{
    LineControlSettings settings;
    settings.modbusPort = readPort(settingsPath, QStringLiteral("Modbus_Port"), problems);
    settings.modbusAddress = readAddress(settingsPath, QStringLiteral("Modbus_Address"), problems);
    const QString clients =
        StationPolicy::readText(settingsPath, kSection, QStringLiteral("Modbus_Clients"), QString(), 4096);
    for (const QString& part : clients.split(QRegularExpression(QStringLiteral("[,;\\s]+")), Qt::SkipEmptyParts)) {
        QHostAddress client;
        if (client.setAddress(part))
            settings.modbusClients.append(client);
        else if (problems)
            problems->append(
                QStringLiteral("[Line_Control] Modbus_Clients: %1 is not an address; it is left out").arg(part));
    }
    settings.httpPort = readPort(settingsPath, QStringLiteral("Http_Port"), problems);
    settings.httpAddress = readAddress(settingsPath, QStringLiteral("Http_Address"), problems);
    // Relative names are the station's own files.
    const auto stationPath = [&](const QString& key) {
        const QString text = StationPolicy::readText(settingsPath, kSection, key, QString(), 1024).trimmed();
        // Empty must stay empty: resolved against the application folder it would name that folder
        // itself, and an unset package folder would no longer refuse choices. An absolute path is
        // kept as it is, apart from the cleaning.
        return text.isEmpty() ? QString() : QDir::cleanPath(QDir(applicationFolder).absoluteFilePath(text));
    };
    settings.httpTokenFile = stationPath(QStringLiteral("Http_Token_File"));
    settings.packageFolder = stationPath(QStringLiteral("Package_Folder"));
    settings.httpRequestsPerSecond =
        readPositive(settingsPath, QStringLiteral("Http_Requests_Per_Second"), 50, 10000, problems);
    settings.httpMaxConnections =
        readPositive(settingsPath, QStringLiteral("Http_Max_Connections"), 16, 1024, problems);
    return settings;
}

bool LineControlSettings::modbusClientAllowed(const QHostAddress& peer) const
{
    // An IPv4 peer may arrive mapped into IPv6 on a dual-stack socket.
    bool mapped = false;
    const QHostAddress plain(peer.toIPv4Address(&mapped));
    const QHostAddress& compared = mapped ? plain : peer;
    if (modbusClients.isEmpty())
        return compared.isLoopback();
    for (const QHostAddress& allowed : modbusClients) {
        if (allowed.isEqual(compared, QHostAddress::TolerantConversion))
            return true;
    }
    return false;
}
