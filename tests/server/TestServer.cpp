#include "TestServer.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>

TestServer::TestServer(QStringList options) : m_options(std::move(options))
{
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &TestServer::readOutput);
    connect(&m_process, &QProcess::readyReadStandardError, this, &TestServer::readErrors);
}

TestServer::~TestServer() { stop(); }

bool TestServer::start()
{
    m_base.clear();
    m_lines.clear();
    m_pending.clear();
    m_errorLines.clear();
    m_pendingErrors.clear();
    m_process.start(
        QStringLiteral(PRAVOLO_SERVER_BINARY),
        QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--db"), databasePath()}
            + m_options);
    if (!m_process.waitForStarted(10000))
        return false;
    const QDeadlineTimer deadline(20000);
    while (m_base.isEmpty() && !deadline.hasExpired() && m_process.state() == QProcess::Running)
        m_process.waitForReadyRead(int(deadline.remainingTime()));
    return !m_base.isEmpty();
}

void TestServer::readOutput()
{
    // The first line names the address; each line after it is one request.
    static const QRegularExpression address(
        QStringLiteral("^pravolo-server listening on (https?://127\\.0\\.0\\.1:([0-9]+))"));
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
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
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
        socket->waitForReadyRead(int(std::max<qint64>(1, timeoutMs - timer.elapsed())));
        received += socket->readAll();
    }
    return received + socket->readAll();
}

QByteArray exchangeFrom(const QString &source, quint16 port, const QByteArray &request, int timeoutMs)
{
    const QByteArray received = exchangeWhole(source, port, request, timeoutMs);
    const qsizetype bodyStart = received.indexOf("\r\n\r\n");
    return bodyStart < 0 ? QByteArray() : received.mid(bodyStart + 4);
}

QByteArray getClosing(const QByteArray &target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

QByteArray accountForm(const QString &name, const QString &classCode)
{
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("name"), name);
    form.addQueryItem(QStringLiteral("password"), QStringLiteral("violon2025"));
    form.addQueryItem(QStringLiteral("confirm"), QStringLiteral("violon2025"));
    if (!classCode.isNull())
        form.addQueryItem(QStringLiteral("code"), classCode);
    const QByteArray body = form.toString(QUrl::FullyEncoded).toUtf8();
    return "POST /newspage/1/index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
           + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}
