#include "ServerProcess.h"

#include "DieWithParent.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>

ServerProcess::ServerProcess() { m_process.setProcessChannelMode(QProcess::SeparateChannels); }

ServerProcess::~ServerProcess() { stop(); }

bool ServerProcess::ownServers() { return !QStringLiteral(PRAVOLO_SERVER_BINARY).isEmpty(); }

bool ServerProcess::start(const QStringList &options)
{
    // A Windows build names no server program: its servers run beside the test
    // (tests/support/linux-servers.sh), the plain one and the TLS one, whose addresses are one a
    // line in the file PRAVOLO_TEST_SERVERS names.
    if (!ownServers()) {
        QFile addresses(qEnvironmentVariable("PRAVOLO_TEST_SERVERS"));
        if (!addresses.open(QIODevice::ReadOnly))
            return false;
        const QList<QByteArray> lines = addresses.readAll().split('\n');
        const bool tls = options.contains(QStringLiteral("--tls-cert"));
        if (options.size() != (tls ? 4 : 0) || lines.size() < 2)
            return false; // other options need a server of the test's own
        m_base = QString::fromLatin1(lines.at(tls ? 1 : 0).trimmed());
        return !m_base.isEmpty();
    }
    dieWithParent(m_process);
    m_process.start(
        QStringLiteral(PRAVOLO_SERVER_BINARY),
        QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--db"), databasePath()}
            + options);
    if (!m_process.waitForStarted(10000))
        return false;
    // The server prints its address once it listens.
    static const QRegularExpression address(QStringLiteral("(https?://127\\.0\\.0\\.1:[0-9]+)"));
    QByteArray output;
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(int(deadline.remainingTime()));
        output += m_process.readAllStandardOutput();
        const QRegularExpressionMatch match = address.match(QString::fromUtf8(output));
        if (match.hasMatch()) {
            m_base = match.captured(1);
            return true;
        }
    }
    return false;
}

void ServerProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}
