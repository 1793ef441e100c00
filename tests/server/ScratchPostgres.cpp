/*
 * Runs a private PostgreSQL cluster for tests by driving initdb, pg_ctl and psql as child
 * processes. start() builds the cluster in the temporary folder the first time and then launches
 * the server; after stop() or crash() it launches the same cluster again, with the same port and
 * password. Each program goes through prepare(), which settles the user, the environment and the
 * folder it runs in. Databases are created over one kept Qt Sql connection, whose name is made
 * from the port. pause() freezes the server's processes and records them, and stopping wakes them
 * first.
 */
#include "ScratchPostgres.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>

#include <csignal>
#include <utility>

#include <unistd.h>

namespace {

// A free loopback port: the system gives one, and it stays free until the server takes it.
quint16 freePort()
{
    // Port 0 asks the kernel to choose. The probe closes on return, which frees the port for
    // PostgreSQL; a result of 0 means listening failed, and start() reads it as no port chosen
    // yet.
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// Owns the cluster that shared() hands out as a plain pointer, so callers must not delete it.
// Empty until a start has succeeded.
std::unique_ptr<ScratchPostgres> sharedCluster;

} // namespace

ScratchPostgres::ScratchPostgres(bool durable) : m_durable(durable)
{
    // 12 random bytes become 24 hexadecimal digits, so the password is plain ASCII and fits on the
    // one line of the password file.
    QByteArray random(12, Qt::Uninitialized);
    QRandomGenerator::system()->generate(random.begin(), random.end());
    m_password = QString::fromLatin1(random.toHex());
}

ScratchPostgres::~ScratchPostgres()
{
    // The server has to be down before the members go, because m_dir removes the folder that holds
    // its data. stop() also closes the Qt Sql connection, so removeDatabase() comes after it.
    resume();
    stop();
    QSqlDatabase::removeDatabase(QStringLiteral("scratch-postgres-%1").arg(m_port));
}

QString ScratchPostgres::binaries()
{
    const QStringList versions =
        QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // The names are sorted upwards and read from the end: with 15 and 16 installed, 16 is tried
    // first, and 15 is taken only if 16 lacks initdb or pg_ctl.
    for (auto version = versions.crbegin(); version != versions.crend(); ++version) {
        const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(*version);
        if (QFile::exists(bin + QStringLiteral("/initdb")) && QFile::exists(bin + QStringLiteral("/pg_ctl")))
            return bin;
    }
    return {};
}

ScratchPostgres *ScratchPostgres::shared(QString *error)
{
    // The cluster is kept only once it has started. After a failure the next call tries again with
    // a new object, and so with a new folder and password.
    if (!sharedCluster) {
        auto cluster = std::make_unique<ScratchPostgres>();
        QString reason;
        if (!cluster->start(&reason)) {
            if (error)
                *error = reason;
            return nullptr;
        }
        sharedCluster = std::move(cluster);
        // Stopped with the application, while Qt Sql still stands.
        qAddPostRoutine([] { sharedCluster.reset(); });
    }
    return sharedCluster.get();
}

void ScratchPostgres::prepare(QProcess &process, const QString &program, const QStringList &arguments) const
{
    QString command = binaries() + u'/' + program;
    QStringList all = arguments;
    // As root, PostgreSQL's programs run as the postgres user; as anyone else, as that user.
    if (::geteuid() == 0) {
        // Prepending builds the line backwards; the result is "runuser -u postgres --
        // /usr/lib/postgresql/16/bin/initdb -D ...". The "--" keeps runuser from reading the
        // program's options as its own.
        all.prepend(command);
        all.prepend(QStringLiteral("--"));
        all.prepend(QStringLiteral("postgres"));
        all.prepend(QStringLiteral("-u"));
        command = QStringLiteral("runuser");
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // psql takes the password from PGPASSWORD instead of prompting, which would hang a test. The
    // fixed locale keeps messages and the new cluster independent of the machine's language
    // settings.
    environment.insert(QStringLiteral("PGPASSWORD"), m_password);
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(m_dir.path());
    // Error text arrives in the same stream as the answer, so run() can hand the reason for a
    // failure to its caller.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProgram(command);
    process.setArguments(all);
}

bool ScratchPostgres::run(const QString &program, const QStringList &arguments, QString *output) const
{
    QProcess process;
    prepare(process, program, arguments);
    process.start();
    // Longer than the 60 seconds given to pg_ctl, so that pg_ctl gives up first and says why. The
    // wait also returns false when the program could not be started.
    const bool done = process.waitForFinished(120000);
    *output = QString::fromLocal8Bit(process.readAll());
    return done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Unlike in shared(), error must not be null: every failure writes through it. A call on a running
// server changes nothing and returns true.
bool ScratchPostgres::start(QString *error)
{
    if (m_running)
        return true;
    if (binaries().isEmpty()) {
        *error = QStringLiteral("PostgreSQL's programs (initdb, pg_ctl) are not installed");
        return false;
    }
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no scratch folder");
        return false;
    }
    QString output;
    if (!m_initialised) {
        // The postgres user must reach the folder, and own the cluster's.
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                | QFile::ExeOther);
        m_data = m_dir.filePath(QStringLiteral("data"));
        const QString passwordFile = m_dir.filePath(QStringLiteral("password"));
        QFile file(passwordFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(m_password.toLatin1() + '\n') < 0) {
            *error = QStringLiteral("cannot write %1").arg(passwordFile);
            return false;
        }
        // Closing writes out QFile's buffer; initdb, a separate process, could otherwise read an
        // empty file.
        file.close();
        // As root, initdb runs as postgres, which could neither write in a folder owned by root
        // nor read the password file.
        if (::geteuid() == 0) {
            QDir().mkpath(m_data);
            QProcess::execute(QStringLiteral("chown"),
                              {QStringLiteral("postgres:postgres"), m_data, passwordFile, m_dir.path()});
        }
        // TCP clients must give the password, while the Unix socket trusts the role;
        // createDatabase() and psql use the socket.
        if (!run(QStringLiteral("initdb"),
                 {QStringLiteral("-D"), m_data, QStringLiteral("-U"), role(), QStringLiteral("--pwfile"),
                  passwordFile, QStringLiteral("--auth-host=scram-sha-256"), QStringLiteral("--auth-local=trust"),
                  QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--no-sync")},
                 &output)) {
            *error = QStringLiteral("initdb failed: %1").arg(output);
            return false;
        }
        QFile::remove(passwordFile);
        m_initialised = true;
    }
    // Chosen once and kept across restarts, so that addresses from uri() and the connection's name
    // still hold after crash() and start().
    if (!m_port)
        m_port = freePort();
    // Nothing is flushed, which keeps the suite quick: a crash of the machine may lose a test's
    // database. A commit is still handed to the kernel before it is acknowledged, as the service
    // demands (synchronous_commit=on), so that it outlives a crash of PostgreSQL (see crash()).
    const QString settings = QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 %3-c max_connections=200")
                                 .arg(m_port)
                                 .arg(m_dir.path(), m_durable ? QString() : QStringLiteral("-c fsync=off -c full_page_writes=off "));
    // The settings travel as one argument after -o, which pg_ctl passes on to the server. The
    // optional part ends in a space, so it joins "-c max_connections=200" correctly whether
    // present or empty. -w waits until the server accepts connections.
    if (!run(QStringLiteral("pg_ctl"),
             {QStringLiteral("start"), QStringLiteral("-D"), m_data, QStringLiteral("-w"), QStringLiteral("-t"),
              QStringLiteral("60"), QStringLiteral("-l"), m_dir.filePath(QStringLiteral("server.log")),
              QStringLiteral("-o"), settings},
             &output)) {
        *error = QStringLiteral("pg_ctl start failed: %1").arg(output);
        QFile log(m_dir.filePath(QStringLiteral("server.log")));
        if (log.open(QIODevice::ReadOnly))
            *error += QString::fromLocal8Bit(log.readAll());
        return false;
    }
    // In the watcher below, kill -0 sends no signal and only tests that the process exists. If the
    // server is already stopped by then, pg_ctl fails and its output is discarded.
    m_running = true;
    // A test killed outright (a time-out) cannot stop it: a watcher does, once the test is gone.
    QProcess::startDetached(
        QStringLiteral("sh"),
        {QStringLiteral("-c"),
         QStringLiteral("while kill -0 %1 2>/dev/null; do sleep 1; done; %2 %3/pg_ctl stop -D %4 -m fast >/dev/null 2>&1")
             .arg(QCoreApplication::applicationPid())
             .arg(::geteuid() == 0 ? QStringLiteral("runuser -u postgres --") : QString(), binaries(), m_data)});
    return true;
}

bool ScratchPostgres::pause()
{
    // A second pause without resume() in between is refused, as is one with no server running.
    if (!m_running || !m_paused.isEmpty())
        return false;
    QFile pidFile(m_data + QStringLiteral("/postmaster.pid"));
    if (!pidFile.open(QIODevice::ReadOnly))
        return false;
    // The first line of postmaster.pid is the process number. Text that is no number gives 0, and
    // kill() on 0 or a negative number would signal whole process groups, hence the check.
    const qint64 postmaster = pidFile.readLine().trimmed().toLongLong();
    if (postmaster <= 0 || ::kill(pid_t(postmaster), SIGSTOP) != 0)
        return false;
    m_paused << postmaster;
    // Then its children, which it cannot add to any more: the sessions and the background workers.
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Entries of /proc that are no process, or whose process has just ended, have no stat file to
    // open and are skipped.
    for (const QString &process : processes) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(process));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces, so the fields after its last ")".
        const QByteArray line = stat.readAll();
        // For "4321 (postgres) S 4300 ..." the text after ") " splits into "S", "4300" and so on,
        // so field 1 is the parent's number.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toLongLong() == postmaster
            && ::kill(pid_t(process.toLongLong()), SIGSTOP) == 0)
            m_paused << process.toLongLong();
    }
    // The numbers are written into the shell command, so the wake-up works without this object.
    // SIGCONT does nothing to a process that is already running.
    QStringList pids;
    for (const qint64 pid : std::as_const(m_paused))
        pids << QString::number(pid);
    QProcess::startDetached(
        QStringLiteral("sh"),
        {QStringLiteral("-c"), QStringLiteral("sleep 30; kill -CONT %1 2>/dev/null").arg(pids.join(u' '))});
    return true;
}

void ScratchPostgres::resume()
{
    // With nothing paused the loop is empty, so stopWith() and the destructor can call this
    // unconditionally.
    for (const qint64 pid : std::as_const(m_paused))
        ::kill(pid_t(pid), SIGCONT);
    m_paused.clear();
}

bool ScratchPostgres::stop() { return stopWith(QStringLiteral("fast")); }

bool ScratchPostgres::crash() { return stopWith(QStringLiteral("immediate")); }

bool ScratchPostgres::stopWith(const QString &mode)
{
    // A process held by SIGSTOP cannot act on the shutdown request, and pg_ctl would wait in vain.
    resume();
    if (!m_running)
        return true;
    // The false asks for the connection without opening it. createDatabase() opens it again after
    // a restart.
    QSqlDatabase::database(QStringLiteral("scratch-postgres-%1").arg(m_port), false).close();
    QString output;
    // -w: pg_ctl returns once the server's processes are gone.
    const bool stopped =
        run(QStringLiteral("pg_ctl"),
            {QStringLiteral("stop"), QStringLiteral("-D"), m_data, QStringLiteral("-m"), mode, QStringLiteral("-w"),
             QStringLiteral("-t"), QStringLiteral("60")},
            &output);
    // After a failed stop the server still counts as running, so a later stop, or the destructor,
    // tries again.
    if (stopped)
        m_running = false;
    return stopped;
}

QString ScratchPostgres::createDatabase(QString *error)
{
    // Through a connection kept open: a test makes one for each of its cases.
    const QString connection = QStringLiteral("scratch-postgres-%1").arg(m_port);
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    if (!db.isValid()) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        db.setHostName(m_dir.path()); // the socket's folder, where the role is trusted
        db.setPort(m_port);
        db.setUserName(role());
        db.setDatabaseName(QStringLiteral("postgres"));
    }
    // The counter rises even when the creation fails, so a name is not used twice: t1, t2, t3.
    const QString name = QStringLiteral("t%1").arg(++m_databases);
    QSqlQuery query(db);
    if ((!db.isOpen() && !db.open()) || !query.exec(QStringLiteral("CREATE DATABASE %1").arg(name))) {
        if (error)
            *error = QStringLiteral("cannot create a database: %1 %2").arg(db.lastError().text(), query.lastError().text());
        db.close(); // opened again next time, as after a restart
        return {};
    }
    return name;
}

QString ScratchPostgres::uri(const QString &database) const
{
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(role()).arg(m_port).arg(database);
}

QStringList ScratchPostgres::psqlArguments(const QString &database) const
{
    // Given a folder, -h selects the Unix socket in it. -X skips the user's psqlrc, which could
    // change the output.
    return {QStringLiteral("-h"), m_dir.path(), QStringLiteral("-p"), QString::number(m_port), QStringLiteral("-U"),
            role(), QStringLiteral("-d"), database, QStringLiteral("-X"), QStringLiteral("-A"),
            QStringLiteral("-t"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1")};
}

QString ScratchPostgres::query(const QString &database, const QString &sql, QString *error) const
{
    QString output;
    // An empty answer can also come from a statement that returns no rows; *error is written only
    // on failure.
    if (!run(QStringLiteral("psql"), psqlArguments(database) + QStringList{QStringLiteral("-c"), sql}, &output)) {
        if (error)
            *error = output;
        return {};
    }
    return output.trimmed();
}

// Returns without waiting for psql to start. The caller owns the process, and destroying the
// QProcess kills it if it is still running.
std::unique_ptr<QProcess> ScratchPostgres::session(const QString &database) const
{
    auto process = std::make_unique<QProcess>();
    prepare(*process, QStringLiteral("psql"), psqlArguments(database));
    process->start();
    return process;
}
