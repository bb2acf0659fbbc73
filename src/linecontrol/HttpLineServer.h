#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QString>

class LineController;
class QTcpServer;

// The station's HTTP JSON interface for an MES: status, slots and units to read; start, stop, the
// package choice and a slot's serial to ask for. Every request carries the station's bearer token
// (read once from the token file, compared in constant time, never logged); errors are JSON with
// the message's id and text. Bodies above 64 KiB are refused before they are buffered, requests
// above the rate are answered 429, and only a bounded number of connections is kept.
// Lives on line control's own thread: it reads the controller's snapshot and hands it commands.
class HttpLineServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    static constexpr qint64 kMaxBodyBytes = 64 * 1024;
    static constexpr qint64 kMaxHeaderBytes = 16 * 1024;
    static constexpr int kDefaultUnitLimit = 100;
    static constexpr int kMaxUnitLimit = 1000;

    explicit HttpLineServer(LineController& controller, QObject* parent = nullptr);
    ~HttpLineServer() override;

    // Reads the token and listens on the settings' address and port; false with the reason, in the
    // operator's words, in *error.
    bool start(QString* error);
    quint16 port() const;

    // Why a token file cannot be used (empty when it can), and its token.
    static QString readToken(const QString& path, QByteArray* token);
    // True when both are equal, in a time that does not depend on where they differ.
    static bool tokensEqual(const QByteArray& presented, const QByteArray& expected);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    // A request the rate allows now for this peer: each peer has its own allowance, so one client
    // cannot use up another's.
    bool takeRequestToken(const QHostAddress& peer);
    QJsonObject status() const;
    QJsonObject slotList() const;
    // The station's unit records after since (a unit id, or a time), at most limit of them.
    bool units(const QString& since, const QString& limit, QJsonObject* answer, QString* problem) const;

    LineController& m_controller;
    QString m_strRecordsPath;
    QTcpServer* m_pListener = nullptr;
    QByteArray m_token;
    struct Allowance {
        double tokens = 0;
        qint64 lastMs = 0;
    };
    QHash<QString, Allowance> m_allowances;
    QElapsedTimer m_rateClock;
};
