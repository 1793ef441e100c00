#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A PostgreSQL server of the test's own: a cluster made with initdb in a scratch folder, run by
// pg_ctl as the postgres user (PostgreSQL refuses root) on a free loopback port, and stopped when
// the object goes, also when a test fails. Its role signs in with a password (SCRAM over TCP).
class ScratchPostgres {
public:
    // durable: PostgreSQL's own flushes (fsync, full pages), as a real database runs, for figures;
    // else nothing is flushed, which keeps a test quick.
    explicit ScratchPostgres(bool durable = false);
    ~ScratchPostgres();
    ScratchPostgres(const ScratchPostgres &) = delete;
    ScratchPostgres &operator=(const ScratchPostgres &) = delete;

    // The folder of PostgreSQL's programs, empty when they are not installed.
    static QString binaries();
    // One cluster for the whole test program, started on first use; null when it cannot start
    // (why goes to *error).
    static ScratchPostgres *shared(QString *error = nullptr);

    // initdb (first time only) and start; false with the reason in *error.
    bool start(QString *error);
    // Stops at once ("fast": the sessions are ended), as a crash of the server looks to a client.
    bool stop();
    // Stops as a crash of PostgreSQL does (immediate: no checkpoint, nothing flushed on the way
    // out); start() then recovers from the log. Returns once every process of it has ended.
    bool crash();
    bool isRunning() const { return m_running; }
    // Stops every process of the server where it stands (SIGSTOP), as a database that hangs looks
    // to its clients: the kernel still takes connections and data, and nothing is answered.
    // resume() lets them go on; so does stop(), the destructor, and, should the test die
    // meanwhile, a watcher after 30 seconds.
    bool pause();
    void resume();

    // A new empty database; its name.
    QString createDatabase(QString *error);
    // postgresql://role@127.0.0.1:port/database, without the password.
    QString uri(const QString &database) const;
    static QString role() { return QStringLiteral("pravolo"); }
    QString password() const { return m_password; }
    quint16 port() const { return m_port; }
    // The answer of psql for one statement on the database, rows as lines of |-separated values.
    QString query(const QString &database, const QString &sql, QString *error = nullptr) const;
    // psql on the database, started, reading statements from its input as they are written: a
    // session that holds a transaction open while the test does something else.
    std::unique_ptr<QProcess> session(const QString &database) const;

private:
    // pg_ctl stop in the given mode (fast: a clean stop; immediate: as a crash).
    bool stopWith(const QString &mode);
    // The program set up to run as PostgreSQL's user, with the role's password.
    void prepare(QProcess &process, const QString &program, const QStringList &arguments) const;
    bool run(const QString &program, const QStringList &arguments, QString *output) const;
    // psql's options for the database: rows as lines of |-separated values, stopping at an error.
    QStringList psqlArguments(const QString &database) const;

    QTemporaryDir m_dir;
    QString m_data;
    QString m_password;
    quint16 m_port = 0;
    bool m_durable = false;
    bool m_initialised = false;
    bool m_running = false;
    int m_databases = 0;
    QList<qint64> m_paused;
};
