/*
 * Runs the server binary as a child process and talks HTTP to it over plain loopback sockets. A
 * constructor settles the database, launch() starts the process on it, and two slots cut the
 * process's output into lines; the address line among them fills m_base and m_port, which
 * waitUntilListening() waits for. The port is therefore of use only after start() has returned
 * true. The free functions build requests by hand and read until the service closes the
 * connection.
 */
#include "TestServer.h"

#include "DieWithParent.h"
#include "ScratchPostgres.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>

bool TestServer::onPostgres() { return qEnvironmentVariable("PRAVOLO_TEST_STORE") == u"postgresql"; }

QString TestServer::engineMissing()
{
    if (!onPostgres())
        return {};
    QString error;
    return ScratchPostgres::shared(&error) ? QString() : error;
}

TestServer::TestServer(QStringList options) : m_options(std::move(options))
{
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &TestServer::readOutput);
    connect(&m_process, &QProcess::readyReadStandardError, this, &TestServer::readErrors);
    m_database = m_dir.filePath(QStringLiteral("practice.db"));
    if (onPostgres()) {
        if (ScratchPostgres *postgres = ScratchPostgres::shared()) {
            m_databaseName = postgres->createDatabase(nullptr);
            m_database = postgres->uri(m_databaseName);
        }
    }
}

TestServer::TestServer(QStringList options, QString database)
    : m_options(std::move(options)), m_database(std::move(database))
{
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &TestServer::readOutput);
    connect(&m_process, &QProcess::readyReadStandardError, this, &TestServer::readErrors);
    m_databaseName = QUrl(m_database).path().mid(1);
}

TestServer::~TestServer() { stop(); }

bool TestServer::launch()
{
    // A second launch must forget the first run: with the old m_base still set,
    // waitUntilListening() would return true at once and port() would name the former process's
    // port.
    m_base.clear();
    m_lines.clear();
    m_pending.clear();
    m_errorLines.clear();
    m_pendingErrors.clear();
    if (m_database.startsWith(QLatin1String("postgresql://"))) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A database of the caller's may carry its password, and lie in another cluster.
        ScratchPostgres *postgres = QUrl(m_database).password().isEmpty() ? ScratchPostgres::shared() : nullptr;
        if (postgres)
            environment.insert(QStringLiteral("PGPASSWORD"), postgres->password());
        // environment() reads this back, so the server's commands and the tests' own connections
        // get the same password.
        m_process.setProcessEnvironment(environment);
    }
    dieWithParent(m_process);
    // Port 0 lets the system pick a free port, whose number readOutput() takes from the address
    // line.
    m_process.start(
        QStringLiteral(PRAVOLO_SERVER_BINARY),
        QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--db"), databasePath()}
            + m_options);
    return m_process.waitForStarted(10000);
}

bool TestServer::start() { return launch() && waitUntilListening(); }

bool TestServer::waitUntilListening()
{
    const QDeadlineTimer deadline(20000);
    // Each wait lets readOutput() run when output comes. A server that exits, over a bad option
    // for instance, ends the loop without using up the 20 seconds.
    while (m_base.isEmpty() && !deadline.hasExpired() && m_process.state() == QProcess::Running)
        m_process.waitForReadyRead(int(deadline.remainingTime()));
    return !m_base.isEmpty();
}

void TestServer::readOutput()
{
    // The first line names the address; each line after it is one request.
    static const QRegularExpression address(
        QStringLiteral("^pravolo-server listening on (https?://127\\.0\\.0\\.1:([0-9]+))"));
    // A read may end in the middle of a line: "abc\nde" gives the line "abc" and leaves "de" in
    // m_pending for the next read.
    m_pending += m_process.readAllStandardOutput();
    qsizetype end;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_pending.left(end));
        m_pending.remove(0, end + 1);
        const QRegularExpressionMatch match = address.match(line);
        if (m_base.isEmpty() && match.hasMatch()) {
            m_base = match.captured(1);
            m_port = quint16(match.captured(2).toUInt());
        } else {
            m_lines << line;
        }
    }
}

void TestServer::readErrors()
{
    const QByteArray received = m_process.readAllStandardError();
    // Passed on before it is cut into lines, so a last line without its newline is seen too.
    std::fwrite(received.constData(), 1, std::size_t(received.size()), stderr);
    m_pendingErrors += received;
    qsizetype end;
    while ((end = m_pendingErrors.indexOf('\n')) >= 0) {
        m_errorLines << QString::fromUtf8(m_pendingErrors.left(end));
        m_pendingErrors.remove(0, end + 1);
    }
}

void TestServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // On Unix this is SIGTERM: the server has ten seconds to end by itself before it is killed.
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // Takes what the ended process left in its pipes, so the last lines are not lost to logLines()
    // and errorLines().
    readOutput();
    readErrors();
}

std::unique_ptr<QTcpSocket> connectFrom(const QString &source, quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    if (!socket->bind(QHostAddress(source), 0))
        return nullptr;
    socket->connectToHost(QHostAddress::LocalHost, port);
    return socket->waitForConnected(10000) ? std::move(socket) : nullptr;
}

QByteArray exchangeWhole(const QString &source, quint16 port, const QByteArray &request, int timeoutMs)
{
    const auto socket = connectFrom(source, port);
    if (!socket)
        return {};
    socket->write(request);
    QByteArray received;
    QElapsedTimer timer;
    timer.start();
    while (socket->state() == QAbstractSocket::ConnectedState && timer.elapsed() < timeoutMs) {
        // Qt takes -1 as no limit, and the time may run out between the loop's check and this
        // line; hence at least 1 ms.
        socket->waitForReadyRead(int(std::max<qint64>(1, timeoutMs - timer.elapsed())));
        received += socket->readAll();
    }
    return received + socket->readAll();
}

QByteArray exchangeFrom(const QString &source, quint16 port, const QByteArray &request, int timeoutMs)
{
    const QByteArray received = exchangeWhole(source, port, request, timeoutMs);
    // The blank line ends the headers, and its four bytes are skipped. An answer cut off before it
    // gives an empty body, as no answer does.
    const qsizetype bodyStart = received.indexOf("\r\n\r\n");
    return bodyStart < 0 ? QByteArray() : received.mid(bodyStart + 4);
}

QByteArray getClosing(const QByteArray &target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

QByteArray signInRequest(const QByteArray &name, const QByteArray &password, const QByteArray &device)
{
    // Name and password go into the path as they are, so the caller percent-encodes them.
    return "GET /testfr/checkuserlogin/" + name + '/' + password + "/N HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           + (device.isEmpty() ? QByteArray() : "X-Pravolo-Device: " + device + "\r\n")
           + "Connection: close\r\n\r\n";
}

QByteArray accountForm(const QString &name, const QString &classCode)
{
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("name"), name);
    form.addQueryItem(QStringLiteral("password"), QStringLiteral("violon2025"));
    form.addQueryItem(QStringLiteral("confirm"), QStringLiteral("violon2025"));
    if (!classCode.isNull())
        form.addQueryItem(QStringLiteral("code"), classCode);
    // Fully encoded, the form is plain ASCII, and the size of the body is the Content-Length.
    const QByteArray body = form.toString(QUrl::FullyEncoded).toUtf8();
    return "POST /newspage/1/index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
           + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

Pieces piecesOf(const QString &reply)
{
    Pieces pieces;
    const QStringList parts = reply.split(QStringLiteral("<br>"));
    // Splits at the first "=" only: "ok<br>a=1=2" gives a the value "1=2". A key that comes twice
    // keeps its last value.
    for (qsizetype i = 1; i < parts.size(); ++i)
        pieces.insert(parts[i].section(u'=', 0, 0), parts[i].section(u'=', 1));
    return pieces;
}
