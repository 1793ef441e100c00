#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>

#include <memory>

class QTcpSocket;

// A scripted practice service on 127.0.0.1 for tests, and the faults of a bad network or a
// hostile service. Replies are chosen by the request's exact raw path, or by its request name
// (the segment after "/testfr/"). Every raw request path is logged in order. Unscripted paths
// get 404 with an empty body.
class FakeService : public QObject {
    Q_OBJECT
public:
    enum class Behaviour {
        Answer,           // the reply, after delayMs
        Stall,            // never a byte
        Reset,            // the connection dropped as the request arrives
        Hold,             // the reply only at release()
        CloseAtOnce,      // the connection closed, without a byte
        ResetMidBody,     // the headers and half of the body, then the connection dropped
        HeadersThenStall, // the headers, then nothing
        Trickle,          // the reply one byte every trickleMs
        Endless,          // a chunked body that never ends
    };
    struct Reply {
        Reply(QByteArray body = {}, int status = 200, int delayMs = 0,
              Behaviour behaviour = Behaviour::Answer)
            : body(std::move(body)), status(status), delayMs(delayMs), behaviour(behaviour)
        {}
        QByteArray body;
        int status;
        int delayMs;
        Behaviour behaviour;
        QByteArray location; // a redirect's target
        // Headers of the reply's own (Server, Retry-After).
        QList<std::pair<QByteArray, QByteArray>> headers;
        int trickleMs = 1000;
        // The request goes on to the service behind (forwardTo), and the behaviour is played on
        // its reply once it has all come: a network or proxy that fails after the service acted.
        // A status other than 200 or a body of the reply's own stands for the service's.
        bool forwarded = false;
    };

    explicit FakeService(QObject *parent = nullptr);

    // From now on the service speaks only HTTPS, on a new port, with this certificate (PEM).
    void serveOverTls(const QString &certificateFile, const QString &keyFile);

    // From now on a request without a reply of its own goes on to the service at this address
    // (a real pravolo-server on this machine), and its reply comes back as it was.
    void forwardTo(const QString &upstreamBase);

    // http://127.0.0.1:<port> (https once over TLS), without trailing slash.
    QString base() const;
    void on(const QString &nameOrPath, const Reply &reply);
    // A 200 reply with this UTF-8 text as its body.
    void reply(const QString &nameOrPath, const QString &text);
    void clear();
    // Answers every request held back so far; gives how many there were.
    int release();
    int held() const { return int(m_held.size()); }

    const QStringList &paths() const { return m_paths; }
    // The request names (segment after "/testfr/") in the order they arrived.
    QStringList names() const;
    void clearLog()
    {
        m_paths.clear();
        m_deviceTokens.clear();
        m_requestIds.clear();
        m_answerHeaders.clear();
    }
    // Requests of these names are answered but left out of the log (a request the program makes
    // in the background, which a test of something else need not list).
    void leaveOutOfTheLog(const QStringList &names) { m_unlogged = names; }
    // The answer header of each request, in the same order (empty when it had none).
    const QList<QByteArray> &answerHeaders() const { return m_answerHeaders; }
    // The device token header of each request, in the same order (empty when it had none).
    const QList<QByteArray> &deviceTokens() const { return m_deviceTokens; }
    // The request id header of each request, in the same order (empty when it had none).
    const QList<QByteArray> &requestIds() const { return m_requestIds; }

    // An address on this machine where nothing listens: a connection there is refused.
    static QString deadBase();

signals:
    // A request arrived, before it is answered.
    void requested(const QString &path);

private:
    void serve(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Reply &reply);
    void play(QTcpSocket *socket, const Reply &reply);
    void forward(QTcpSocket *socket, const QByteArray &request, const Reply &reply);
    Reply replyFor(const QString &path) const;

    void listen(std::unique_ptr<QTcpServer> server);

    std::unique_ptr<QTcpServer> m_server;
    bool m_tls = false;
    QHash<QString, Reply> m_replies;
    QString m_upstream;
    QStringList m_paths;
    QList<QByteArray> m_deviceTokens;
    QList<QByteArray> m_requestIds;
    QList<QByteArray> m_answerHeaders;
    QStringList m_unlogged;
    QList<std::pair<QPointer<QTcpSocket>, Reply>> m_held;
};
