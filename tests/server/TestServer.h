#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class QTcpSocket;

// A real pravolo-server on a free port with a fresh database and the options a test gives it,
// whose access log the test can read.
class TestServer : public QObject {
    Q_OBJECT
public:
    explicit TestServer(QStringList options = {});
    ~TestServer() override;

    // Starts the server (again, on the same database); false when it did not come up.
    bool start();
    void stop();
    QString base() const { return m_base; }
    quint16 port() const { return m_port; }
    QString databasePath() const { return m_dir.filePath(QStringLiteral("practice.db")); }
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
// The account form sent for a new account (password "violon2025"), with a class code if one is given.
QByteArray accountForm(const QString &name, const QString &classCode = {});
