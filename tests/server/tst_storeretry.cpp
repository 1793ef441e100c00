// What the store sends again on a new connection when the database's answer was lost: a read may
// go again; a change that counts or claims may not, since the lost answer may have been to a change
// that was made. In-process, on PostgreSQL through a proxy that can lose one answer.

#include "Schema.h"
#include "ScratchPostgres.h"
#include "Store.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <atomic>

namespace {

// Forwards connections to the database; once armed, it drops the next answer the database sends
// and both ends of its connection, as a network that fails just after the database acted.
class LosingProxy : public QObject {
    Q_OBJECT

public:
    explicit LosingProxy(quint16 target) : m_target(target) {}
    std::atomic<bool> armed{false};
    std::atomic<int> dropped{0};

public slots:
    quint16 listen()
    {
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::newConnection, this, &LosingProxy::forward);
        return m_server->listen(QHostAddress::LocalHost) ? m_server->serverPort() : 0;
    }

private:
    void forward()
    {
        while (QTcpSocket *client = m_server->nextPendingConnection()) {
            auto *database = new QTcpSocket(client);
            database->connectToHost(QHostAddress::LocalHost, m_target);
            connect(client, &QTcpSocket::readyRead, database,
                    [client, database] { database->write(client->readAll()); });
            connect(database, &QTcpSocket::readyRead, client, [this, client, database] {
                const QByteArray answer = database->readAll();
                if (armed.exchange(false)) {
                    ++dropped;
                    database->abort();
                    client->abort();
                    return;
                }
                client->write(answer);
            });
            connect(database, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        }
    }

    quint16 m_target;
    QTcpServer *m_server = nullptr;
};

} // namespace

class tst_StoreRetry : public QObject {
    Q_OBJECT

    ScratchPostgres *m_postgres = nullptr;
    QString m_database;
    QThread m_thread;
    LosingProxy *m_proxy = nullptr;
    Store m_store;

private slots:
    void initTestCase()
    {
        QString error;
        m_postgres = ScratchPostgres::shared(&error);
        if (!m_postgres)
            QSKIP(qPrintable(error)); // PostgreSQL's programs are not installed here
        m_database = m_postgres->createDatabase(&error);
        QVERIFY2(!m_database.isEmpty(), qPrintable(error));
        m_proxy = new LosingProxy(m_postgres->port());
        m_proxy->moveToThread(&m_thread);
        connect(&m_thread, &QThread::finished, m_proxy, &QObject::deleteLater);
        m_thread.start();
        quint16 port = 0;
        QMetaObject::invokeMethod(m_proxy, &LosingProxy::listen, Qt::BlockingQueuedConnection, &port);
        QVERIFY(port != 0);
        qputenv("PGPASSWORD", m_postgres->password().toUtf8());
        QString uri = m_postgres->uri(m_database);
        uri.replace(QStringLiteral(":%1/").arg(m_postgres->port()), QStringLiteral(":%1/").arg(port));
        QVERIFY2(m_store.database.open(uri, &error), qPrintable(error));
        QVERIFY2(Schema::prepare(m_store.database, &error), qPrintable(error));
    }

    void cleanupTestCase()
    {
        m_thread.quit();
        m_thread.wait();
    }

    // A claim of a name's check that was made, its answer lost, is not claimed again (the second
    // try would find its own claim and refuse a right password for the longest check's time).
    void aClaimWhoseAnswerWasLostIsNotMadeAgain()
    {
        QVERIFY(
            m_store.signIns.claimCheck(QStringLiteral("warm-up"), 1000, 2000)); // the statement is prepared
        m_proxy->armed = true;
        QVERIFY_THROWS_EXCEPTION(StoreError, m_store.signIns.claimCheck(QStringLiteral("lea"), 1000, 2000));
        QCOMPARE(m_proxy->dropped.load(), 1);
        // It was made: the next sign-in's claim waits for it to end, as a claim by another would.
        QCOMPARE(
            m_postgres->query(m_database, QStringLiteral("SELECT until FROM checks WHERE name_key = 'lea'")),
            QStringLiteral("2000"));
    }

    // A failure that was counted, its answer lost, is not counted twice.
    void aFailureWhoseAnswerWasLostIsNotCountedTwice()
    {
        QCOMPARE(m_store.signIns.countFailure(QStringLiteral("name"), QStringLiteral("warm-up"), 1000, 0), 1);
        m_proxy->armed = true;
        QVERIFY_THROWS_EXCEPTION(
            StoreError, m_store.signIns.countFailure(QStringLiteral("name"), QStringLiteral("lea"), 1000, 0));
        QCOMPARE(m_proxy->dropped.load(), 2);
        QCOMPARE(m_postgres->query(
                     m_database,
                     QStringLiteral("SELECT failures FROM throttle WHERE kind = 'name' AND key = 'lea'")),
                 QStringLiteral("1"));
        // The store serves again at once, on a new connection.
        QCOMPARE(m_store.signIns.countFailure(QStringLiteral("name"), QStringLiteral("lea"), 1001, 0), 2);
    }
};

QTEST_GUILESS_MAIN(tst_StoreRetry)
#include "tst_storeretry.moc"
