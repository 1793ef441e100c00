#pragma once

#include <QAbstractHttpServer>
#include <QHash>
#include <QString>
#include <QStringList>

class QHttpServerResponder;
class Store;

// The practice service over HTTP: the eleven requests under /testfr/, the question media
// under /media/ and the account pages under /newspage/.
class PracticeServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    explicit PracticeServer(Store &store, QObject *parent = nullptr);

    // The client's version that the service expects.
    static constexpr const char *ClientVersion = "1.0";

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    // One reply of the service: an ignored first piece, then key=value pieces.
    struct Reply {
        QList<std::pair<QString, QString>> pieces;
        bool malformed = false;
        void add(const QString &key, const QString &value) { pieces.append({key, value}); }
    };

    Reply answer(const QString &name, const QStringList &segments, const QString &origin);
    void serveMedia(const QString &path, QHttpServerResponder &responder);
    void servePage(const QHttpServerRequest &request, const QString &path, QHttpServerResponder &responder);
    QString accountPage(const QHttpServerRequest &request);

    Store &m_store;
    QHash<QString, QString> m_media; // address path -> resource path
};
