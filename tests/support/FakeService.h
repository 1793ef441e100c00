#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>

class QTcpSocket;

// A scripted practice service on 127.0.0.1 for tests. Replies are chosen by the request's
// exact raw path, or by its request name (the segment after "/testfr/"). Every raw request
// path is logged in order. Unscripted paths get 404 with an empty body.
class FakeService : public QObject {
    Q_OBJECT
public:
    // Answer; Stall: never answer; Reset: drop the connection; Hold: answer only at release().
    enum class Behaviour { Answer, Stall, Reset, Hold };
    struct Reply {
        QByteArray body;
        int status = 200;
        int delayMs = 0;
        Behaviour behaviour = Behaviour::Answer;
    };

    explicit FakeService(QObject *parent = nullptr);

    // http://127.0.0.1:<port>, without trailing slash.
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
    void clearLog() { m_paths.clear(); }

signals:
    // A request arrived, before it is answered.
    void requested(const QString &path);

private:
    void serve(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Reply &reply);
    Reply replyFor(const QString &path) const;

    QTcpServer m_server;
    QHash<QString, Reply> m_replies;
    QStringList m_paths;
    QList<std::pair<QPointer<QTcpSocket>, Reply>> m_held;
};
