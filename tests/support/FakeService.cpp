/*
 * Answers HTTP requests on the loopback address from a script, either plainly or with a chosen
 * network fault. A connection taken up in listen goes to serve, which gathers the request head,
 * logs it and asks replyFor for the reply. That reply goes straight to play, or first through
 * forward, which fetches the upstream service's reply and then calls play. Plain replies end in
 * answer, while held ones wait in m_held until release. Progress on each connection is kept in
 * dynamic properties of its socket, and all of it needs a running event loop.
 */
#include "FakeService.h"

#include <QFile>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <utility>

namespace {

// The length is announced as given and not compared with the body, which is what lets a caller
// promise more bytes than it sends.
QByteArray head(const FakeService::Reply &reply, qint64 length, bool chunked = false)
{
    QByteArray text = "HTTP/1.1 " + QByteArray::number(reply.status)
                      + (reply.status == 200       ? " OK"
                         : reply.status / 100 == 3 ? " Found"
                                                   : " Error")
                      + "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n";
    if (!reply.location.isEmpty())
        text += "Location: " + reply.location + "\r\n";
    for (const auto &[name, value] : reply.headers)
        text += name + ": " + value + "\r\n";
    text += chunked ? QByteArray("Transfer-Encoding: chunked\r\n")
                    : "Content-Length: " + QByteArray::number(length) + "\r\n";
    return text + "\r\n";
}

// Writes from `data` one byte at a time, every intervalMs, for as long as the socket lives.
void trickle(QTcpSocket *socket, QByteArray data, int intervalMs)
{
    auto *timer = new QTimer(socket);
    QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, data, at = qsizetype(0)]() mutable {
        // The end is noticed one tick after the last byte: three bytes at 1000 ms go out after 1,
        // 2 and 3 seconds, and the connection closes after 4.
        if (at >= data.size()) {
            timer->stop();
            socket->disconnectFromHost();
            return;
        }
        socket->write(data.mid(at++, 1));
    });
    timer->start(intervalMs);
}

// Sends chunks of a body that never ends, as fast as the client takes them.
void endless(QTcpSocket *socket)
{
    // A chunk is its size in hexadecimal (40000 for 262144 bytes), a line break, the data and
    // another line break. The zero-sized chunk that would end the body is never sent.
    static const QByteArray chunk =
        QByteArray::number(256 * 1024, 16) + "\r\n" + QByteArray(256 * 1024, 'x') + "\r\n";
    // Topped up by a timer rather than on bytesWritten alone, which can go quiet while the
    // client's network thread holds back its reading.
    auto *pump = new QTimer(socket);
    QObject::connect(pump, &QTimer::timeout, socket, [socket] {
        // write only queues, so without this bound a slow client would make the queue grow without
        // end. Another chunk is added only while fewer than four chunks' worth of bytes wait.
        while (socket->state() == QAbstractSocket::ConnectedState
               && socket->bytesToWrite() < 4 * chunk.size())
            socket->write(chunk);
    });
    // Once the client has given up, the pump stops at once.
    QObject::connect(socket, &QTcpSocket::readChannelFinished, pump, &QTimer::stop);
    QObject::connect(socket, &QAbstractSocket::errorOccurred, pump, &QTimer::stop);
    QObject::connect(socket, &QAbstractSocket::errorOccurred, socket, &QAbstractSocket::abort);
    pump->start(1);
}

} // namespace

FakeService::FakeService(QObject *parent) : QObject(parent) { listen(std::make_unique<QTcpServer>()); }

void FakeService::listen(std::unique_ptr<QTcpServer> server)
{
    // The previous server is destroyed here, and the sockets it accepted go with it as its
    // children. Port 0 lets the system choose a free port, so an address taken from base() earlier
    // no longer holds.
    m_server = std::move(server);
    m_server->listen(QHostAddress::LocalHost, 0);
    // A connection is pending once it can be read: over TLS, after its handshake.
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // Bytes that came before readyRead was connected would not be signalled again, so a
            // request already here is served now.
            if (socket->bytesAvailable() > 0)
                serve(socket);
        }
    });
}

void FakeService::serveOverTls(const QString &certificateFile, const QString &keyFile)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(QSslCertificate::fromPath(certificateFile));
    QFile key(keyFile);
    key.open(QIODevice::ReadOnly);
    configuration.setPrivateKey(QSslKey(&key, QSsl::Rsa));
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(configuration);
    m_tls = true;
    listen(std::move(server));
}

QString FakeService::base() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? "https" : "http").arg(m_server->serverPort());
}

QString FakeService::deadBase()
{
    // A port that was free a moment ago stays free for the length of a test.
    QTcpServer probe;
    // The probe stops listening when it is destroyed on return, which leaves the address without a
    // listener.
    probe.listen(QHostAddress::LocalHost, 0);
    return QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
}

void FakeService::on(const QString &nameOrPath, const Reply &reply) { m_replies.insert(nameOrPath, reply); }

void FakeService::reply(const QString &nameOrPath, const QString &text)
{
    on(nameOrPath, Reply{text.toUtf8()});
}

void FakeService::clear() { m_replies.clear(); }

void FakeService::forwardTo(const QString &upstreamBase) { m_upstream = upstreamBase; }

QStringList FakeService::names() const
{
    QStringList result;
    // The leading slash makes section 0 empty: "/testfr/GetTD/5" gives "GetTD". A path with fewer
    // segments gives an empty name.
    for (const QString &path : m_paths)
        result << path.section(u'/', 2, 2);
    return result;
}

FakeService::Reply FakeService::replyFor(const QString &path) const
{
    // An exact path wins over a name, and both win over the upstream service. The relayed reply
    // keeps status 200 and an empty body, which forward takes as leave to use the service's own.
    if (m_replies.contains(path))
        return m_replies.value(path);
    const QString name = path.section(u'/', 2, 2);
    if (path.startsWith(QLatin1String("/testfr/")) && m_replies.contains(name))
        return m_replies.value(name);
    if (!m_upstream.isEmpty()) {
        Reply relayed;
        relayed.forwarded = true;
        return relayed;
    }
    return Reply{{}, 404};
}

namespace {

// A header's value in a request's head; empty when it has none.
QByteArray headerValue(const QByteArray &head, const QByteArray &lowerName)
{
    for (const QByteArray &line : head.left(head.indexOf("\r\n\r\n")).split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == lowerName)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

} // namespace

void FakeService::serve(QTcpSocket *socket)
{
    // One request per connection is enough for a GET without a body.
    QByteArray request = socket->property("head").toByteArray() + socket->readAll();
    // A head may arrive in pieces, each with its own readyRead, so the bytes are kept on the
    // socket until the blank line has come.
    socket->setProperty("head", request);
    if (!request.contains("\r\n\r\n") || socket->property("served").toBool())
        return;
    socket->setProperty("served", true);

    const QList<QByteArray> requestLine = request.left(request.indexOf("\r\n")).split(' ');
    const QString path =
        requestLine.value(1).isEmpty() ? QString() : QString::fromLatin1(requestLine.value(1));
    // The four lists grow together, so that one index means the same request in each of them.
    if (!m_unlogged.contains(path.section(u'/', 2, 2)) || !path.startsWith(QLatin1String("/testfr/"))) {
        m_paths << path;
        m_deviceTokens << headerValue(request, "x-pravolo-device");
        m_requestIds << headerValue(request, "x-pravolo-request");
        m_answerHeaders << headerValue(request, "x-pravolo-answer");
    }
    // Emitted before the reply is chosen, so a directly connected slot can still script the answer
    // to this very request.
    emit requested(path);
    const Reply reply = replyFor(path);
    if (reply.forwarded && !m_upstream.isEmpty())
        forward(socket, request, reply);
    else
        play(socket, reply);
}

void FakeService::forward(QTcpSocket *socket, const QByteArray &request, const Reply &reply)
{
    // One request to a connection: the service closes it once it has answered.
    const qsizetype headEnd = request.indexOf("\r\n\r\n");
    QByteArray head;
    for (const QByteArray &line : request.left(headEnd).split('\n')) {
        if (!line.trimmed().toLower().startsWith("connection:"))
            head += line.trimmed() + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    // The service's connection is this one's, so that it is answered even when the client has
    // given up waiting.
    auto *upstream = new QTcpSocket(this);
    const QPointer<QTcpSocket> client(socket);
    // Runs on every signal of the upstream socket and returns early until the reply is complete or
    // the connection is gone. With 100 bytes announced and 60 here it waits; if the service has
    // hung up, the 60 are played.
    const auto finish = [this, upstream, client, reply] {
        if (upstream->property("done").toBool())
            return;
        const QByteArray answered = upstream->property("reply").toByteArray() + upstream->readAll();
        upstream->setProperty("reply", answered);
        const qsizetype end = answered.indexOf("\r\n\r\n");
        if (end < 0 && upstream->state() == QAbstractSocket::ConnectedState)
            return;
        const QByteArray body = end < 0 ? QByteArray() : answered.mid(end + 4);
        const QByteArray announced = headerValue(answered, "content-length");
        if (!announced.isEmpty() && body.size() < announced.toLongLong()
            && upstream->state() == QAbstractSocket::ConnectedState)
            return;
        // An error and a disconnection can both be signalled for one connection; the mark keeps
        // the reply from being played twice.
        upstream->setProperty("done", true);
        upstream->deleteLater();
        Reply played = reply;
        // A 200 counts as not set: the service's 503 then comes through, while a scripted 500
        // stays.
        if (played.status == 200)
            played.status = answered.split(' ').value(1).toInt();
        if (played.body.isEmpty())
            played.body = body;
        if (client)
            play(client, played);
    };
    connect(upstream, &QTcpSocket::connected, upstream, [upstream, head] { upstream->write(head); });
    connect(upstream, &QTcpSocket::readyRead, this, finish);
    connect(upstream, &QTcpSocket::disconnected, this, finish);
    connect(upstream, &QAbstractSocket::errorOccurred, this, finish);
    const QUrl url(m_upstream);
    // Only the port of the upstream address is used, so it has to be spelled out there.
    upstream->connectToHost(QHostAddress::LocalHost, quint16(url.port()));
}

void FakeService::play(QTcpSocket *socket, const Reply &reply)
{
    switch (reply.behaviour) {
    case Behaviour::Reset:
        socket->abort();
        return;
    case Behaviour::CloseAtOnce:
        socket->disconnectFromHost();
        return;
    case Behaviour::Stall:
        return;
    case Behaviour::Hold:
        // The list keeps a guarded pointer, which turns null if the client's socket is deleted
        // before release.
        m_held.append({socket, reply});
        return;
    case Behaviour::ResetMidBody:
        socket->write(head(reply, reply.body.size()) + reply.body.left(reply.body.size() / 2));
        socket->flush();
        // abort discards what is still queued, hence the flush and the short wait. Of a 5-byte
        // body the client gets 2 bytes while 5 were announced.
        QTimer::singleShot(50, socket, &QTcpSocket::abort);
        return;
    case Behaviour::HeadersThenStall:
        // One byte more than the body is announced, so the client keeps waiting even when the body
        // is empty.
        socket->write(head(reply, reply.body.size() + 1));
        return;
    case Behaviour::Trickle:
        trickle(socket, head(reply, reply.body.size()) + reply.body, reply.trickleMs);
        return;
    case Behaviour::Endless:
        socket->write(head(reply, 0, true));
        endless(socket);
        return;
    case Behaviour::Answer:
        break;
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
    // The list is emptied first, so a request held while these are answered waits for the next
    // release. The count includes requests whose client has gone.
    const auto held = std::exchange(m_held, {});
    for (const auto &[socket, reply] : held) {
        if (socket)
            answer(socket, reply);
    }
    return int(held.size());
}

void FakeService::answer(QTcpSocket *socket, const Reply &reply)
{
    socket->write(head(reply, reply.body.size()) + reply.body);
    // Unlike abort, this closes only after the queued bytes have been written.
    socket->disconnectFromHost();
}
