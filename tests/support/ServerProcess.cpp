#include "ServerProcess.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

ServerProcess::ServerProcess() { m_process.setProcessChannelMode(QProcess::SeparateChannels); }

ServerProcess::~ServerProcess() { stop(); }

bool ServerProcess::start(const QStringList &options)
{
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
