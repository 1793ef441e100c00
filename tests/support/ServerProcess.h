#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A real pravolo-server on a free port with a fresh database, for the duration of a test.
class ServerProcess {
public:
    ServerProcess();
    ~ServerProcess();

    // Whether this build starts servers of its own; a Windows build's run beside it, shared.
    static bool ownServers();

    // Starts the server (again, on the same database) with these options beside its port and
    // database; false when it did not come up.
    bool start(const QStringList &options = {});
    void stop();
    QString base() const { return m_base; }
    QString databasePath() const { return m_dir.filePath(QStringLiteral("practice.db")); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_base;
};
