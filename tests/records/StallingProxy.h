#pragma once

// A TCP front for the test's PostgreSQL server (which listens on a Unix socket only), on a thread
// of its own so the test may block while it forwards. stall() makes it stop forwarding in both
// directions while every connection stays open: to the station, a server that has stopped
// answering while the network still carries its packets.

#include <QHostAddress>
#include <QLocalSocket>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>

class StallingProxy : public QThread {
public:
    explicit StallingProxy(QString serverSocket) : m_strServerSocket(std::move(serverSocket)) {}
    ~StallingProxy() override
    {
        quit();
        wait();
    }

    // Starts listening on 127.0.0.1; the port once it listens, 0 when it cannot.
    int open()
    {
        start();
        m_ready.acquire();
        return m_nPort.load();
    }
    void stall() { m_bStalled = true; }

protected:
    void run() override
    {
        QTcpServer server;
        if (server.listen(QHostAddress::LocalHost, 0))
            m_nPort = server.serverPort();
        m_ready.release();
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
            while (QTcpSocket* client = server.nextPendingConnection()) {
                auto* upstream = new QLocalSocket(client);
                const auto pump = [this](QIODevice* from, QIODevice* to) {
                    // Nothing is read before the server's side is connected, nor while stalled.
                    if (!m_bStalled && to->isOpen())
                        to->write(from->readAll());
                };
                QObject::connect(client, &QTcpSocket::readyRead, client, [=, this] { pump(client, upstream); });
                QObject::connect(upstream, &QLocalSocket::readyRead, client, [=, this] { pump(upstream, client); });
                QObject::connect(upstream, &QLocalSocket::connected, client, [=, this] { pump(client, upstream); });
                QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
                QObject::connect(upstream, &QLocalSocket::disconnected, client, [=, this] {
                    if (!m_bStalled)
                        client->disconnectFromHost();
                });
                upstream->connectToServer(m_strServerSocket);
            }
        });
        exec();
    }

private:
    QString m_strServerSocket;
    QSemaphore m_ready;
    std::atomic<int> m_nPort{0};
    std::atomic<bool> m_bStalled{false};
};
