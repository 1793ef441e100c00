// The service on PostgreSQL against SQLite, and two instances behind HAProxy against one, in the
// same run on this machine (scripts/cluster.sh starts PostgreSQL, two instances and HAProxy; a
// SQLite instance runs beside). Not a test: it prints figures.
//   bench_cluster [seconds per figure, default 3] [--unsafe-commit]
//
// --unsafe-commit runs PostgreSQL with synchronous_commit=off (scripts/cluster.sh --unsafe-commit),
// to tell what a commit that waits for the disk costs a draw.
//
// - GetTD, and GetRandTD that really draws (each user draws questions it has not drawn, never
//   the "none left" answer): requests a second on PostgreSQL and on SQLite, one instance each.
// - GetRandTD through HAProxy to two instances against one instance directly, with the CPU time
//   of each process over the run.
// - Draws a second through HAProxy before, while and after one instance is killed (SIGKILL),
//   and the charges against the history afterwards.

#include "HttpResponse.h"
#include "TestServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <csignal>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

constexpr int Connections = 8;
// Each draws every question once (41): enough for every figure's draws at about 20,000 a second,
// the failover's 12 s among them.
constexpr int UsersPerEngine = 20000;
constexpr int Allowance = 1000;
// A thread of an instance on PostgreSQL waits for the database's answer over the network, where
// one on SQLite works on the file itself: more threads than cores keep the cores busy.
constexpr int PostgresThreads = 8;

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The paths one client asks, in turn.
class Paths {
public:
    virtual ~Paths() = default;
    virtual QByteArray next() = 0;
};

class SamePath : public Paths {
public:
    explicit SamePath(QByteArray path) : m_path(std::move(path)) {}
    QByteArray next() override { return m_path; }

private:
    QByteArray m_path;
};

// Real draws: users from a range, each drawing every question of every type and level once.
class RealDraws : public Paths {
public:
    RealDraws(int firstUser, int step, const std::vector<std::pair<int, int>> &levelTypes)
        : m_user(firstUser), m_step(step), m_levelTypes(levelTypes)
    {}
    QByteArray next() override
    {
        if (m_at == m_levelTypes.size()) {
            m_at = 0;
            m_user += m_step;
        }
        const auto [level, type] = m_levelTypes[m_at++];
        return QStringLiteral("/testfr/GetRandTD/%1/%2/0/3/b%3/bonjour2024/N")
            .arg(level)
            .arg(type)
            .arg(m_user)
            .toLatin1();
    }
    int user() const { return m_user; }

private:
    int m_user;
    int m_step;
    std::vector<std::pair<int, int>> m_levelTypes; // one entry per question of that level and type
    std::size_t m_at = 0;
};

// A keep-alive connection that sends its next GET as soon as the last answer is complete; a
// connection that drops is opened again.
class Client : public QObject {
public:
    Client(quint16 port, std::unique_ptr<Paths> paths) : m_port(port), m_paths(std::move(paths))
    {
        connect(&m_socket, &QTcpSocket::connected, this, &Client::send);
        connect(&m_socket, &QTcpSocket::readyRead, this, &Client::read);
        connect(&m_socket, &QTcpSocket::disconnected, this, &Client::dropped);
        connect(&m_socket, &QTcpSocket::errorOccurred, this, &Client::dropped);
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), m_port);
    }
    ~Client() override
    {
        m_socket.disconnect(this); // its closing must not call back into what is being destroyed
        m_socket.abort();
    }
    void stop() { m_stopped = true; }
    int drawn() const { return m_drawn; }
    int answers() const { return m_answers; }
    int failures() const { return m_failures; }
    int none() const { return m_none; }
    void reset() { m_drawn = m_answers = m_failures = m_none = 0; }

private:
    void send()
    {
        if (m_stopped || m_waiting)
            return;
        m_waiting = true;
        m_socket.write("GET " + m_paths->next() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    void read()
    {
        m_buffer += m_socket.readAll();
        while (true) {
            const bool ok = m_buffer.startsWith("HTTP/1.1 200");
            const std::optional<QByteArray> body = takeResponse(m_buffer);
            if (!body)
                return;
            m_waiting = false;
            if (!ok) {
                ++m_failures;
            } else {
                ++m_answers;
                if (body->contains("tid=0"))
                    ++m_none;
                else if (body->contains("tid="))
                    ++m_drawn;
            }
            send();
        }
    }
    void dropped()
    {
        if (m_waiting)
            ++m_failures;
        m_waiting = false;
        m_buffer.clear();
        if (m_stopped || m_reconnecting)
            return;
        m_reconnecting = true;
        QTimer::singleShot(10, this, [this] {
            m_reconnecting = false;
            m_socket.abort();
            m_socket.connectToHost(QStringLiteral("127.0.0.1"), m_port);
        });
    }

    quint16 m_port;
    std::unique_ptr<Paths> m_paths;
    QTcpSocket m_socket;
    QByteArray m_buffer;
    bool m_stopped = false;
    bool m_waiting = false;
    bool m_reconnecting = false;
    int m_drawn = 0, m_answers = 0, m_failures = 0, m_none = 0;
};

// CPU seconds (user and system) a process and its children that ended have used.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = stat.readAll().split(')').value(1).trimmed().split(' ');
    // After the name: state is field 3; utime 14, stime 15 (1-based), so 11 and 12 here.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// The postmaster and its backends.
double postgresCpu(qint64 postmaster)
{
    double total = cpuSeconds(postmaster);
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (stat.open(QIODevice::ReadOnly)
            && stat.readAll().split(')').value(1).trimmed().split(' ').value(1).toLongLong() == postmaster)
            total += cpuSeconds(pid);
    }
    return total;
}

struct Load {
    int drawn = 0, answers = 0, none = 0, failures = 0;
};

// Runs these clients for ms and gives what they got.
Load run(std::vector<std::unique_ptr<Client>> &clients, int ms)
{
    runFor(300); // connected and going
    for (auto &client : clients)
        client->reset();
    runFor(ms);
    Load load;
    for (auto &client : clients) {
        client->stop();
        load.drawn += client->drawn();
        load.answers += client->answers();
        load.none += client->none();
        load.failures += client->failures();
    }
    runFor(200);
    // Deleted from the event loop, once nothing of theirs is on its way.
    for (auto &client : clients)
        client.release()->deleteLater();
    clients.clear();
    runFor(50);
    return load;
}

std::vector<std::unique_ptr<Client>> clientsOf(quint16 port,
                                               const std::function<std::unique_ptr<Paths>(int)> &paths)
{
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < Connections; ++i)
        clients.push_back(std::make_unique<Client>(port, paths(i)));
    return clients;
}

bool exec(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery query(db);
    if (query.exec(sql))
        return true;
    std::cerr << "bench_cluster: " << qPrintable(query.lastError().text()) << "\n";
    return false;
}

// UsersPerEngine users b1, b2, ... with demo's password and Allowance of each type, their sign-in
// tags already verified, so that no key derivation is timed.
bool addUsers(QSqlDatabase &db, const QByteArray &secret)
{
    if (!exec(db,
              QStringLiteral("WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < %1) "
                             "INSERT INTO users (name, name_key, lookalike, salt, pbkdf2, iterations, "
                             "password_key, score) SELECT 'b' || n, 'b' || n, 'b' || n, u.salt, u.pbkdf2, "
                             "u.iterations, u.password_key, 0 FROM g, "
                             "users u WHERE u.name = 'demo'")
                  .arg(UsersPerEngine))
        || !exec(
            db, QStringLiteral("INSERT INTO allowances SELECT id, t, %1 FROM users, (SELECT 1 AS t UNION ALL "
                               "SELECT 2 UNION ALL SELECT 3) types WHERE name LIKE 'b%'")
                    .arg(Allowance)))
        return false;
    db.transaction();
    QSqlQuery users(db);
    users.exec(QStringLiteral("SELECT id, name_key FROM users WHERE name LIKE 'b%' OR name = 'demo'"));
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO verified (user_id, tag, address) VALUES (?, ?, '127.0.0.1')"));
    while (users.next()) {
        insert.addBindValue(users.value(0));
        insert.addBindValue(QMessageAuthenticationCode::hash(users.value(1).toString().toUtf8() + '\0'
                                                                 + QByteArray("bonjour2024"),
                                                             secret, QCryptographicHash::Sha256));
        if (!insert.exec()) {
            std::cerr << "bench_cluster: " << qPrintable(insert.lastError().text()) << "\n";
            return false;
        }
    }
    return db.commit();
}

std::vector<std::pair<int, int>> levelTypes(QSqlDatabase &db)
{
    std::vector<std::pair<int, int>> result;
    QSqlQuery query(db);
    query.exec(QStringLiteral("SELECT level, type FROM questions ORDER BY id"));
    while (query.next())
        result.emplace_back(query.value(0).toInt(), query.value(1).toInt());
    return result;
}

QString perSecond(int count, int ms) { return QString::number(count * 1000.0 / ms, 'f', 0); }

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::cout << std::unitbuf;
    const QStringList arguments = app.arguments().mid(1);
    const bool unsafeCommit = arguments.contains(QStringLiteral("--unsafe-commit"));
    const int seconds =
        arguments.isEmpty() || arguments.first().startsWith(u'-') ? 3 : arguments.first().toInt();
    const int ms = seconds * 1000;

    // The cluster, as scripts/cluster.sh starts it.
    QProcess cluster;
    cluster.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList clusterArguments{QStringLiteral("--build"), QStringLiteral(PRAVOLO_SERVER_BUILD_DIR)};
    if (unsafeCommit)
        clusterArguments << QStringLiteral("--unsafe-commit");
    cluster.start(QStringLiteral(PRAVOLO_CLUSTER_SCRIPT),
                  clusterArguments
                      + QStringList{QStringLiteral("--"), QStringLiteral("--quiet"),
                                    QStringLiteral("--threads"), QString::number(PostgresThreads)});
    QString front, scratch, databaseUri, passwordFile;
    std::vector<std::pair<quint16, qint64>> instances; // port, pid
    const QDeadlineTimer deadline(120000);
    while (instances.size() < 2 && !deadline.hasExpired() && cluster.state() != QProcess::NotRunning) {
        if (!cluster.canReadLine() && !cluster.waitForReadyRead(1000))
            continue;
        const QString line = QString::fromUtf8(cluster.readLine()).trimmed();
        if (line.startsWith(QLatin1String("pravolo cluster at ")))
            front = line.mid(19);
        else if (line.startsWith(QLatin1String("database ")))
            databaseUri = line.section(u' ', 1, 1),
            scratch = line.section(QStringLiteral("scratch folder "), 1).chopped(1);
        else if (line.startsWith(QLatin1String("password file ")))
            passwordFile = line.section(u' ', 2, 2);
        else if (line.startsWith(QLatin1String("instance ")))
            instances.emplace_back(quint16(line.section(u':', 2).section(u' ', 0, 0).toUInt()),
                                   line.section(QStringLiteral("(pid "), 1).chopped(1).toLongLong());
    }
    if (instances.size() < 2) {
        std::cerr << "bench_cluster: the cluster did not start\n";
        return 1;
    }
    const quint16 frontPort = quint16(QUrl(front).port());
    const QUrl database(databaseUri);

    // Beside it, one SQLite instance as the baseline, with as many serving threads as each
    // PostgreSQL instance: the ratio is then the engines', not the threads'.
    TestServer sqlite(
        {QStringLiteral("--quiet"), QStringLiteral("--threads"), QString::number(PostgresThreads)});
    if (!sqlite.start())
        return 1;

    QSqlDatabase postgres = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("postgres"));
    // As the instances sign in: over TCP, with the password of the cluster's password file.
    QFile pgpass(passwordFile);
    if (!pgpass.open(QIODevice::ReadOnly)) {
        std::cerr << "bench_cluster: cannot read the password file\n";
        return 1;
    }
    postgres.setHostName(database.host());
    postgres.setPort(database.port());
    postgres.setUserName(database.userName());
    postgres.setPassword(QString::fromUtf8(pgpass.readLine().trimmed()).section(u':', 4));
    postgres.setDatabaseName(database.path().mid(1));
    QSqlDatabase file = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("sqlite"));
    file.setDatabaseName(sqlite.databasePath());
    if (!postgres.open() || !file.open()) {
        std::cerr << "bench_cluster: cannot open the databases\n";
        return 1;
    }
    QSqlQuery secretQuery(postgres);
    secretQuery.exec(QStringLiteral("SELECT value FROM secrets WHERE name = 'sign-in'"));
    secretQuery.next();
    QFile secretFile(sqlite.databasePath() + QStringLiteral(".signin-key"));
    secretFile.open(QIODevice::ReadOnly);
    if (!addUsers(postgres, secretQuery.value(0).toByteArray()) || !addUsers(file, secretFile.readAll()))
        return 1;
    file.close();
    sqlite.stop(); // the tags are read at start
    if (!sqlite.start())
        return 1;
    const std::vector<std::pair<int, int>> questions = levelTypes(postgres);
    const int drawsPerUser = int(questions.size());

    // Demo draws a question to ask GetTD of.
    int nextUser = 1; // the users not drawn for yet, the same on both databases
    QTcpSocket probe;
    const auto drawForDemo = [&](quint16 port) {
        probe.connectToHost(QStringLiteral("127.0.0.1"), port);
        probe.waitForConnected(5000);
        probe.write("GET /testfr/GetRandTD/1/2/0/0/demo/bonjour2024/N HTTP/1.1\r\nHost: x\r\nConnection: "
                    "close\r\n\r\n");
        QByteArray received;
        while (probe.waitForReadyRead(10000))
            received += probe.readAll();
        probe.abort();
        return received.mid(received.indexOf("tid=") + 4).split('<').first().trimmed();
    };
    const QByteArray tidSqlite = drawForDemo(sqlite.port());
    const QByteArray tidPostgres = drawForDemo(instances[0].first);
    if (tidSqlite.toInt() <= 0 || tidPostgres.toInt() <= 0) {
        std::cerr << "bench_cluster: no question for GetTD\n";
        return 1;
    }

    const auto measureGetTD = [&](quint16 port, const QByteArray &tid) {
        auto clients = clientsOf(port, [&](int) {
            return std::make_unique<SamePath>("/testfr/GetTD/" + tid + "/demo/bonjour2024/N");
        });
        return run(clients, ms);
    };
    // Draws of users from nextUser on; the next figure's users come after the ones used here.
    const auto measureDraws = [&](quint16 port, int forMs) {
        const int first = nextUser;
        auto clients = clientsOf(
            port, [&](int i) { return std::make_unique<RealDraws>(first + i, Connections, questions); });
        const Load load = run(clients, forMs);
        nextUser += (load.drawn + load.none + load.failures) / drawsPerUser + 2 * Connections;
        return load;
    };

    std::cout << "bench_cluster: " << Connections << " keep-alive clients, " << ms / 1000 << " s per figure, "
              << QThread::idealThreadCount() << " cores; serving threads: SQLite " << PostgresThreads
              << ", each PostgreSQL instance " << PostgresThreads
              << "; PostgreSQL with synchronous_commit=" << (unsafeCommit ? "off" : "on") << "\n\n";

    const Load tdSqlite = measureGetTD(sqlite.port(), tidSqlite);
    const Load tdPostgres = measureGetTD(instances[0].first, tidPostgres);
    std::cout << "GetTD, one instance:           SQLite " << qPrintable(perSecond(tdSqlite.answers, ms))
              << "/s, PostgreSQL " << qPrintable(perSecond(tdPostgres.answers, ms)) << "/s, ratio "
              << tdPostgres.answers / double(tdSqlite.answers) << " (goal >= 0.5)\n";

    const int usersBefore = nextUser;
    const Load drawSqlite = measureDraws(sqlite.port(), ms);
    nextUser = usersBefore; // the other database's users are all fresh
    const Load drawPostgres = measureDraws(instances[0].first, ms);
    std::cout << "GetRandTD that draws, one instance: SQLite " << qPrintable(perSecond(drawSqlite.drawn, ms))
              << "/s, PostgreSQL " << qPrintable(perSecond(drawPostgres.drawn, ms)) << "/s, ratio "
              << drawPostgres.drawn / double(drawSqlite.drawn)
              << " (goal >= 0.5; none left: " << drawSqlite.none << " and " << drawPostgres.none
              << ", failed: " << drawSqlite.failures << " and " << drawPostgres.failures << ")\n\n";
    sqlite.stop();

    // One instance directly against two through HAProxy, with where the CPU went.
    QFile postmasterFile(scratch + QStringLiteral("/data/postmaster.pid"));
    postmasterFile.open(QIODevice::ReadOnly);
    const qint64 postmaster = postmasterFile.readLine().trimmed().toLongLong();
    QFile haproxyFile(scratch + QStringLiteral("/haproxy.pid"));
    haproxyFile.open(QIODevice::ReadOnly);
    const qint64 haproxy = haproxyFile.readAll().trimmed().toLongLong();
    const auto cpuNow = [&] {
        return std::vector<double>{cpuSeconds(instances[0].second), cpuSeconds(instances[1].second),
                                   cpuSeconds(haproxy), postgresCpu(postmaster), cpuSeconds(getpid())};
    };
    const auto cpuReport = [&](const std::vector<double> &before, const std::vector<double> &after,
                               int forMs) {
        const char *names[] = {"instance 1", "instance 2", "HAProxy", "PostgreSQL", "this client"};
        QString line = QStringLiteral("  CPU (cores busy):");
        for (std::size_t i = 0; i < before.size(); ++i)
            line += QStringLiteral(" %1 %2,")
                        .arg(QLatin1String(names[i]))
                        .arg((after[i] - before[i]) * 1000 / forMs, 0, 'f', 2);
        line.chop(1);
        std::cout << qPrintable(line) << "\n";
    };
    std::vector<double> before = cpuNow();
    const Load one = measureDraws(instances[0].first, ms);
    std::vector<double> after = cpuNow();
    std::cout << "GetRandTD that draws, PostgreSQL: one instance directly "
              << qPrintable(perSecond(one.drawn, ms)) << "/s\n";
    cpuReport(before, after, ms);
    before = cpuNow();
    const Load two = measureDraws(frontPort, ms);
    after = cpuNow();
    std::cout << "  two instances through HAProxy " << qPrintable(perSecond(two.drawn, ms)) << "/s, ratio "
              << two.drawn / double(one.drawn) << " (failed: " << one.failures << " and " << two.failures
              << ")\n";
    cpuReport(before, after, ms);

    // An instance killed under the load, through HAProxy: draws a second in each half second.
    std::cout << "\nGetRandTD that draws through HAProxy, instance 1 killed (SIGKILL) at 4 s:\n";
    const int first = nextUser;
    auto clients = clientsOf(
        frontPort, [&](int i) { return std::make_unique<RealDraws>(first + i, Connections, questions); });
    runFor(300);
    for (auto &client : clients)
        client->reset();
    std::vector<Load> buckets;
    Load last;
    for (int bucket = 0; bucket < 24; ++bucket) {
        if (bucket == 8)
            ::kill(pid_t(instances[0].second), SIGKILL);
        runFor(500);
        Load now;
        for (auto &client : clients) {
            now.drawn += client->drawn();
            now.failures += client->failures();
        }
        buckets.push_back({now.drawn - last.drawn, 0, 0, now.failures - last.failures});
        last = now;
    }
    for (auto &client : clients)
        client->stop();
    runFor(500);
    const auto rate = [&](int from, int to) {
        int drawn = 0, failed = 0;
        for (int i = from; i < to; ++i) {
            drawn += buckets[std::size_t(i)].drawn;
            failed += buckets[std::size_t(i)].failures;
        }
        return QStringLiteral("%1 draws/s, %2 failed")
            .arg(drawn / ((to - from) * 0.5), 0, 'f', 0)
            .arg(failed);
    };
    std::cout << "  before (0-4 s): " << qPrintable(rate(0, 8))
              << "\n  during (4-6 s): " << qPrintable(rate(8, 12))
              << "\n  after (6-12 s): " << qPrintable(rate(12, 24)) << "\n  per half second:";
    for (const Load &bucket : buckets)
        std::cout << ' ' << bucket.drawn * 2;
    // The users drawn for, those of the 300 ms before the count among them: past the last, a
    // draw is refused, and the figure says nothing of the failover.
    const int lastUser = first + (last.drawn + last.failures) / drawsPerUser + 2 * Connections;
    std::cout << "\n  users drawn for up to b" << lastUser << " of b" << UsersPerEngine
              << (lastUser > UsersPerEngine ? ": RAN OUT OF USERS, the figure is not valid" : "") << "\n";
    QSqlQuery check(postgres);
    check.exec(
        QStringLiteral(
            "SELECT COUNT(*) FROM allowances a JOIN users u ON u.id = a.user_id WHERE u.name LIKE 'b%' AND "
            "%1 - a.remaining <> (SELECT COUNT(*) FROM history h JOIN questions q ON q.id = h.question_id "
            "WHERE h.user_id = a.user_id AND q.type = a.type)")
            .arg(Allowance));
    check.next();
    QSqlQuery total(postgres);
    total.exec(QStringLiteral("SELECT COUNT(*) FROM history"));
    total.next();
    std::cout << "  afterwards: " << total.value(0).toLongLong()
              << " draws in the history; users and types whose "
              << "charges differ from their history: " << check.value(0).toLongLong() << "\n";

    postgres.close();
    cluster.terminate();
    cluster.waitForFinished(30000);
    return 0;
}
