#include "FakeService.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <utility>

FakeService::FakeService(QObject *parent) : QObject(parent)
{
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

QString FakeService::base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

void FakeService::on(const QString &nameOrPath, const Reply &reply) { m_replies.insert(nameOrPath, reply); }

void FakeService::reply(const QString &nameOrPath, const QString &text)
{
    on(nameOrPath, Reply{text.toUtf8()});
}

void FakeService::clear() { m_replies.clear(); }

QStringList FakeService::names() const
{
    QStringList result;
    for (const QString &path : m_paths)
        result << path.section(u'/', 2, 2);
    return result;
}

FakeService::Reply FakeService::replyFor(const QString &path) const
{
    if (m_replies.contains(path))
        return m_replies.value(path);
    const QString name = path.section(u'/', 2, 2);
    if (path.startsWith(QLatin1String("/testfr/")) && m_replies.contains(name))
        return m_replies.value(name);
    return Reply{{}, 404};
}

void FakeService::serve(QTcpSocket *socket)
{
    // One request per connection is enough for a GET without a body.
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    socket->setProperty("head", head);
    if (!head.contains("\r\n\r\n") || socket->property("served").toBool())
        return;
    socket->setProperty("served", true);

    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    const QString path =
        requestLine.value(1).isEmpty() ? QString() : QString::fromLatin1(requestLine.value(1));
    m_paths << path;
    emit requested(path);
    const Reply reply = replyFor(path);

    if (reply.behaviour == Behaviour::Reset) {
        socket->abort();
        return;
    }
    if (reply.behaviour == Behaviour::Stall)
        return;
    if (reply.behaviour == Behaviour::Hold) {
        m_held.append({socket, reply});
        return;
    }
    if (reply.delayMs > 0) {
        const QPointer<QTcpSocket> guarded(socket);
        QTimer::singleShot(reply.delayMs, socket, [this, guarded, reply] {
            if (guarded)
                answer(guarded, reply);
        });
    } else {
        answer(socket, reply);
    }
}

int FakeService::release()
{
    const auto held = std::exchange(m_held, {});
    for (const auto &[socket, reply] : held) {
        if (socket)
            answer(socket, reply);
    }
    return int(held.size());
}

void FakeService::answer(QTcpSocket *socket, const Reply &reply)
{
    const QByteArray response =
        "HTTP/1.1 " + QByteArray::number(reply.status) + (reply.status == 200 ? " OK" : " Error")
        + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: "
        + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
    socket->write(response);
    socket->disconnectFromHost();
}
