// Requests per second and median latency of GetTD and GetRandTD on pravolo-server, with 32
// connections at once on loopback, next to the same figures for a static file of the same
// server: the service should spend little beyond the transport.

#include "ServerProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <iostream>
#include <memory>
#include <vector>

namespace {

struct Figures {
    double perSecond = 0;
    double medianMs = 0;
};

// One keep-alive connection that sends the next GET as soon as the last reply is complete.
class Client : public QObject {
public:
    Client(const QUrl &base, const QByteArray &path, std::vector<double> &latencies)
        : m_path(path), m_latencies(latencies)
    {
        connect(&m_socket, &QTcpSocket::connected, this, &Client::send);
        connect(&m_socket, &QTcpSocket::readyRead, this, &Client::read);
        m_socket.connectToHost(base.host(), quint16(base.port()));
    }
    void stop() { m_stopped = true; }

private:
    void send()
    {
        if (m_stopped)
            return;
        m_clock.start();
        m_socket.write("GET " + m_path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n");
    }
    void read()
    {
        m_buffer += m_socket.readAll();
        const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QByteArray head = m_buffer.left(headEnd).toLower();
        const qsizetype at = head.indexOf("content-length:");
        const qsizetype length =
            at < 0 ? 0 : head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
        if (m_buffer.size() < headEnd + 4 + length)
            return;
        m_buffer.remove(0, headEnd + 4 + length);
        m_latencies.push_back(m_clock.nsecsElapsed() / 1e6);
        send();
    }

    QTcpSocket m_socket;
    QByteArray m_path;
    QByteArray m_buffer;
    QElapsedTimer m_clock;
    std::vector<double> &m_latencies;
    bool m_stopped = false;
};

Figures measure(const QUrl &base, const QByteArray &path)
{
    std::vector<double> latencies;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 32; ++i)
        clients.push_back(std::make_unique<Client>(base, path, latencies));
    QEventLoop loop;
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    QElapsedTimer wall;
    wall.start();
    loop.exec();
    const double seconds = wall.nsecsElapsed() / 1e9;
    for (auto &client : clients)
        client->stop();
    std::sort(latencies.begin(), latencies.end());
    return {latencies.size() / seconds, latencies.empty() ? 0 : latencies[latencies.size() / 2]};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    ServerProcess server;
    if (!server.start()) {
        std::cerr << "pravolo-server did not start\n";
        return 1;
    }
    const QUrl base(server.base());
    // A drawn question, so that GetTD has something to show.
    {
        std::vector<double> ignored;
        Client draw(base, "/testfr/GetRandTD/1/2/0/0/demo/bonjour2024/N", ignored);
        QEventLoop loop;
        QTimer::singleShot(300, &loop, &QEventLoop::quit);
        loop.exec();
        draw.stop();
    }

    const Figures file = measure(base, "/media/banners/small.gif");
    const Figures question = measure(base, "/testfr/GetTD/2101/demo/bonjour2024/N");
    const Figures draw = measure(base, "/testfr/GetRandTD/2/3/0/3/demo/bonjour2024/N");
    std::cout << "32 connections, 3 s each\n"
              << "static file: " << file.perSecond << " requests/s, median " << file.medianMs << " ms\n"
              << "GetTD:       " << question.perSecond << " requests/s, median " << question.medianMs
              << " ms (" << question.perSecond / file.perSecond << " of the static rate)\n"
              << "GetRandTD:   " << draw.perSecond << " requests/s, median " << draw.medianMs << " ms ("
              << draw.perSecond / file.perSecond << " of the static rate)\n";
    return 0;
}
