#pragma once

#include <QMap>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class QTcpSocket;

// A real pravolo-server on a free port with a fresh database and the options a test gives it,
// whose access log the test can read. The database is a SQLite file, or, when the environment
// names PRAVOLO_TEST_STORE=postgresql, a new database in the test program's scratch PostgreSQL
// (its password passed in PGPASSWORD).
class TestServer : public QObject {
    Q_OBJECT
public:
    explicit TestServer(QStringList options = {});
    // On a database of the caller's (a PostgreSQL address), which several may share.
    TestServer(QStringList options, QString database);
    ~TestServer() override;

    // Whether the tests run on PostgreSQL.
    static bool onPostgres();
    // Why the engine the tests ask for cannot run here; empty when it can.
    static QString engineMissing();

    // Starts the server (again, on the same database); false when it did not come up.
    bool start();
    // start() in two halves, for servers that start at the same time.
    bool launch();
    bool waitUntilListening();
    void stop();
    QString base() const { return m_base; }
    quint16 port() const { return m_port; }
    // The SQLite file, or the PostgreSQL address (without its password).
    QString databasePath() const { return m_database; }
    // The environment the server runs in (on PostgreSQL, with the database's password), for the
    // server's commands on the same database.
    QProcessEnvironment environment() const { return m_process.processEnvironment(); }
    // The PostgreSQL database's name; empty on SQLite.
    QString databaseName() const { return m_databaseName; }
    // The lines it printed after its first, as far as the event loop has read them.
    QStringList logLines() const { return m_lines; }
    // The lines it wrote to standard error, read the same way (and passed on to the test's own).
    QStringList errorLines() const { return m_errorLines; }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    qint64 processId() const { return m_process.processId(); }

private:
    void readOutput();
    void readErrors();

    QStringList m_options;
    QTemporaryDir m_dir;
    QString m_database;
    QString m_databaseName;
    QProcess m_process;
    QString m_base;
    quint16 m_port = 0;
    QByteArray m_pending;
    QStringList m_lines;
    QByteArray m_pendingErrors;
    QStringList m_errorLines;
};

// A connection to a server from one of the loopback addresses, so that a test can play several
// clients; null when it cannot be made.
std::unique_ptr<QTcpSocket> connectFrom(const QString &source, quint16 port);
// Sends one request that closes its connection and gives the whole answer, status line and
// headers included; empty when none came in time.
QByteArray exchangeWhole(const QString &source, quint16 port, const QByteArray &request, int timeoutMs = 20000);
// The same, giving the body of the answer only.
QByteArray exchangeFrom(const QString &source, quint16 port, const QByteArray &request, int timeoutMs = 20000);
QByteArray getClosing(const QByteArray &target);
// A sign-in that closes its connection, with the client's device token when one is given.
QByteArray signInRequest(const QByteArray &name, const QByteArray &password, const QByteArray &device);
// The account form sent for a new account (password "violon2025"), with a class code if one is given.
QByteArray accountForm(const QString &name, const QString &classCode = {});

// A reply of the service as its key=value pieces; the first piece is not one of them.
using Pieces = QMap<QString, QString>;
Pieces piecesOf(const QString &reply);
inline Pieces piecesOf(const QByteArray &reply) { return piecesOf(QString::fromUtf8(reply)); }
