// A school's students against one instance, on SQLite and on PostgreSQL, with faults: what the
// students saw during each (statuses, p99, time to serve again), then whether every draw, answer
// and explanation acknowledged to them is in the database exactly once.
//   bench_students [--engine sqlite|postgresql|both] [--students N] [--arrivals PER_S]
//                  [--pace-ms MS] [--phase-s S] [--ramp] [--small] [--unsafe-commit]
//                  [-- INSTANCE OPTIONS...]
//
// Each student (a class of 50 behind each address) signs in, draws (with a request id of the
// draw's own), fetches the question and its explanations, reports up to three answers and writes
// an explanation, a pace apart (spread by half of it at random), and draws again; a request that
// fails is sent again after a pace, a draw with the same id. Phases, each --phase-s long: steady;
// an instance killed (SIGKILL) and started again at once; PostgreSQL stopped at once (pg_ctl stop
// -m immediate) and started a second later; the disk full for a second (SQLite, its database on
// a tmpfs of 256 MB; as root only); slow connections (5 addresses x 200, each sending a request's
// first bytes, then a byte every 5 s). --ramp instead doubles the students from 250 until p99
// passes 1 s or more than 1 % go unserved. --small is the size CTest runs. --unsafe-commit runs
// PostgreSQL with synchronous_commit=off (the instance with --allow-unsafe-commit), to tell what
// it costs and what its stop loses. The exit status is 1 when anything acknowledged is not in
// the database exactly once, or the service did not serve again within 30 s of a fault.

#include "HttpResponse.h"
#include "ScratchPostgres.h"
#include "TestServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int Allowance = 1000;
constexpr int PostgresThreads = 8;

// Ctrl-C or SIGTERM: the run ends early, and still stops what it started and checks the ledger.
std::atomic<bool> interrupted{false};

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&loop] {
        if (interrupted)
            loop.quit();
    });
    poll.start(50);
    loop.exec();
}

QElapsedTimer clock_;
qint64 now() { return clock_.elapsed(); }

struct Outcome {
    qint64 sent = 0, answered = 0;
    int status = 0; // 0: no answer (refused, reset, time-out)
};

// What the service acknowledged: each a key of its own, so that the database is checked against it.
struct Ledger {
    QHash<QString, qint64> draws;        // "user|request id" -> question
    QSet<QString> answers, explanations; // "user|question|sub", "user|question"
};

struct Bench {
    quint16 port = 0;
    int paceMs = 3000;
    std::vector<Outcome> outcomes;
    Ledger ledger;
};

class Student : public QObject {
public:
    Student(Bench &bench, int number)
        : m_bench(bench), m_user(QStringLiteral("s%1").arg(number)),
          // A class of 50 behind each school address, apart from the attack's 127.0.0.x.
          m_address(QStringLiteral("127.1.%1.%2").arg(number / 50 / 250).arg(number / 50 % 250 + 1))
    {
        connect(&m_socket, &QTcpSocket::connected, this, &Student::send);
        connect(&m_socket, &QTcpSocket::readyRead, this, &Student::read);
        connect(&m_socket, &QTcpSocket::disconnected, this, &Student::dropped);
        connect(&m_socket, &QTcpSocket::errorOccurred, this, &Student::dropped);
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, [this] {
            m_socket.abort();
            failed(0);
        });
        m_next.setSingleShot(true);
        connect(&m_next, &QTimer::timeout, this, &Student::send);
        send();
    }
    ~Student() override
    {
        m_socket.disconnect(this);
        m_socket.abort();
    }
    void stop()
    {
        m_stopped = true;
        m_next.stop();
    }

private:
    QString credentials() const { return m_user + QStringLiteral("/bonjour2024/N"); }
    QByteArray path() const
    {
        switch (m_step) {
        case 0:
            return ("/testfr/checkuserlogin/" + credentials()).toUtf8();
        case 1:
            return QStringLiteral("/testfr/GetRandTD/%1/%2/0/0/").arg(m_level).arg(m_type).toUtf8()
                   + credentials().toUtf8();
        case 2:
            return QStringLiteral("/testfr/GetTD/%1/").arg(m_tid).toUtf8() + credentials().toUtf8();
        case 3:
            return QStringLiteral("/testfr/getconfigcomment/%1/").arg(m_tid).toUtf8()
                   + credentials().toUtf8();
        case 4:
        case 5:
        case 6:
            return QStringLiteral("/testfr/writeanswer/%1/%2/%3/1/")
                       .arg(m_tid)
                       .arg(m_step - 3)
                       .arg(m_letters.value(m_step - 4))
                       .toUtf8()
                   + credentials().toUtf8();
        default:
            return QStringLiteral("/testfr/writecomment/%1/Avis%20de%20%2/").arg(m_tid).arg(m_user).toUtf8()
                   + credentials().toUtf8();
        }
    }
    void send()
    {
        if (m_stopped || m_waiting)
            return;
        if (m_socket.state() != QAbstractSocket::ConnectedState) {
            if (m_socket.state() == QAbstractSocket::UnconnectedState) {
                m_socket.bind(m_address, 0);
                m_socket.connectToHost(QHostAddress::LocalHost, m_bench.port);
            }
            if (!m_deadline.isActive())
                m_deadline.start(10000);
            if (m_sentAt < 0)
                m_sentAt = now();
            return; // sent once connected
        }
        m_waiting = true;
        if (m_sentAt < 0)
            m_sentAt = now();
        QByteArray request = "GET " + path() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (m_step == 1)
            request += "X-Pravolo-Request: " + m_requestId + "\r\n";
        m_socket.write(request + "\r\n");
        m_deadline.start(10000);
    }
    void read()
    {
        m_buffer += m_socket.readAll();
        while (m_waiting) {
            const int status = m_buffer.mid(9, 3).toInt();
            const std::optional<QByteArray> body = takeResponse(m_buffer);
            if (!body)
                return;
            m_waiting = false;
            m_deadline.stop();
            if (status == 200) {
                answered(*body);
            } else if (status >= 400 && status < 500) {
                // Refused for good (a letter that is not one of the options): nothing to send again.
                record(status);
                m_step = m_step >= 4 && m_step < 7 && m_step - 3 < int(m_letters.size()) ? m_step + 1
                         : m_step >= 4                                                   ? 7
                                                                                         : m_step;
                later();
            } else {
                failed(status);
            }
        }
    }
    void dropped()
    {
        // A keep-alive connection closed under a request of which nothing came back (the service
        // made room for others): sent once more at once, as Qt's network access does for the client.
        if (m_waiting && m_buffer.isEmpty() && !m_resent
            && m_socket.state() != QAbstractSocket::ConnectedState) {
            m_resent = true;
            m_waiting = false;
            m_socket.abort();
            QTimer::singleShot(0, this, &Student::send);
            return;
        }
        m_buffer.clear();
        if (m_waiting || m_sentAt >= 0) {
            m_waiting = false;
            m_deadline.stop();
            failed(0);
        }
    }
    void record(int status)
    {
        m_resent = false;
        m_bench.outcomes.push_back({m_sentAt, now(), status});
        m_sentAt = -1;
    }
    void failed(int status)
    {
        if (m_sentAt < 0)
            return;
        record(status);
        later(); // the same step again, a draw with the same id
    }
    void later()
    {
        if (m_stopped)
            return;
        const int spread = m_bench.paceMs / 2;
        m_next.start(m_bench.paceMs - spread + int(QRandomGenerator::global()->bounded(2 * spread + 1)));
    }
    static QString valueOf(const QByteArray &body, const QString &key)
    {
        const QString text = QString::fromUtf8(body);
        const qsizetype at = text.indexOf(key + u'=');
        if (at < 0)
            return {};
        const qsizetype from = at + key.size() + 1;
        const qsizetype end = text.indexOf(QStringLiteral("<br>"), from);
        return text.mid(from, end < 0 ? -1 : end - from).trimmed();
    }
    void answered(const QByteArray &body)
    {
        record(200);
        switch (m_step) {
        case 0:
            m_step = 1;
            newDraw();
            break;
        case 1:
            m_tid = valueOf(body, QStringLiteral("tid")).toLongLong();
            if (m_tid > 0) {
                m_bench.ledger.draws.insert(m_user + u'|' + QString::fromLatin1(m_requestId), m_tid);
                m_step = 2;
            } else {
                newDraw(); // none left of this level and type: the next
            }
            break;
        case 2:
            m_letters.clear();
            for (int sub = 1; sub <= 3; ++sub) {
                const QString letter = valueOf(body, QStringLiteral("finalanswer%1").arg(sub));
                if (!letter.isEmpty())
                    m_letters << letter.toUpper(); // as the client sends the option chosen
            }
            m_step = m_letters.isEmpty() ? 7 : 3;
            break;
        case 3:
            m_step = 4;
            break;
        case 4:
        case 5:
        case 6:
            if (valueOf(body, QStringLiteral("writeanswer")) == u"1")
                m_bench.ledger.answers.insert(
                    QStringLiteral("%1|%2|%3").arg(m_user).arg(m_tid).arg(m_step - 3));
            m_step = m_step - 3 < int(m_letters.size()) ? m_step + 1 : 7;
            break;
        default:
            if (valueOf(body, QStringLiteral("writecomment")) == u"1")
                m_bench.ledger.explanations.insert(QStringLiteral("%1|%2").arg(m_user).arg(m_tid));
            m_step = 1;
            newDraw();
        }
        later();
    }
    void newDraw()
    {
        m_type = m_type % 3 + 1;
        if (m_type == 1)
            m_level = m_level % 3 + 1;
        m_requestId = QStringLiteral("%1-%2").arg(m_user).arg(++m_draws).toLatin1();
    }

    Bench &m_bench;
    QString m_user;
    QHostAddress m_address;
    QTcpSocket m_socket;
    QTimer m_deadline, m_next;
    QByteArray m_buffer, m_requestId;
    QStringList m_letters;
    int m_step = 0, m_level = 1, m_type = 0, m_draws = 0;
    qint64 m_tid = 0, m_sentAt = -1;
    bool m_waiting = false, m_stopped = false, m_resent = false;
};

// Connections that each send the start of a request, then a header byte every 5 s.
class SlowAttack : public QObject {
public:
    SlowAttack(quint16 port, int addresses, int perAddress)
    {
        for (int a = 0; a < addresses; ++a) {
            for (int c = 0; c < perAddress; ++c) {
                auto socket = std::make_unique<QTcpSocket>();
                socket->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(a + 2)), 0);
                QTcpSocket *raw = socket.get();
                connect(raw, &QTcpSocket::connected, raw,
                        [raw] { raw->write("GET /testfr/checkversion/N HTTP/1.1\r\nX-A: "); });
                raw->connectToHost(QHostAddress::LocalHost, port);
                m_sockets.push_back(std::move(socket));
            }
        }
        connect(&m_drip, &QTimer::timeout, this, [this] {
            for (auto &socket : m_sockets)
                if (socket->state() == QAbstractSocket::ConnectedState)
                    socket->write("a");
        });
        m_drip.start(5000);
    }

private:
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
    QTimer m_drip;
};

// The processor time this process has used, in seconds.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double p99(std::vector<qint64> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return double(values[std::size_t(double(values.size() - 1) * 0.99)]);
}

bool exec(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery query(db);
    if (query.exec(sql))
        return true;
    std::cerr << "bench_students: " << qPrintable(query.lastError().text()) << "\n";
    return false;
}

// Students s1..sN with demo's password, their sign-in tags verified already: no key derivation.
bool addStudents(QSqlDatabase &db, const QByteArray &secret, int count)
{
    if (!exec(db,
              QStringLiteral("WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < %1) "
                             "INSERT INTO users (name, name_key, lookalike, salt, pbkdf2, iterations, score) "
                             "SELECT 's' || n, 's' || n, 's' || n, u.salt, u.pbkdf2, u.iterations, 0 FROM g, "
                             "users u WHERE u.name = 'demo'")
                  .arg(count))
        || !exec(
            db, QStringLiteral("INSERT INTO allowances SELECT id, t, %1 FROM users, (SELECT 1 AS t UNION ALL "
                               "SELECT 2 UNION ALL SELECT 3) types WHERE name LIKE 's%'")
                    .arg(Allowance)))
        return false;
    db.transaction();
    QSqlQuery users(db);
    users.exec(QStringLiteral("SELECT id, name_key FROM users WHERE name LIKE 's%'"));
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO verified (user_id, tag, address) VALUES (?, ?, '127.0.0.1')"));
    while (users.next()) {
        insert.addBindValue(users.value(0));
        insert.addBindValue(QMessageAuthenticationCode::hash(users.value(1).toString().toUtf8() + '\0'
                                                                 + QByteArray("bonjour2024"),
                                                             secret, QCryptographicHash::Sha256));
        if (!insert.exec())
            return false;
    }
    return db.commit();
}

// What the database holds of the ledger: the number of acknowledged items missing, and found twice.
QString checkLedger(QSqlDatabase &db, const Ledger &ledger, bool *lost)
{
    QHash<QString, int> draws;
    QHash<QString, qint64> drawn;
    QSqlQuery query(db);
    query.exec(QStringLiteral("SELECT u.name, h.request, h.question_id FROM history h JOIN users u ON u.id = "
                              "h.user_id WHERE u.name LIKE 's%' AND h.request IS NOT NULL"));
    while (query.next()) {
        const QString key = query.value(0).toString() + u'|' + query.value(1).toString();
        ++draws[key];
        drawn[key] = query.value(2).toLongLong();
    }
    int drawsMissing = 0, drawsTwice = 0, drawsOther = 0;
    for (auto it = ledger.draws.cbegin(); it != ledger.draws.cend(); ++it) {
        const int found = draws.value(it.key());
        drawsMissing += found == 0;
        drawsTwice += found > 1;
        drawsOther += found == 1 && drawn.value(it.key()) != it.value();
    }
    const auto count = [&](const QString &sql, const QSet<QString> &wanted, int *missing, int *twice) {
        QHash<QString, int> found;
        QSqlQuery rows(db);
        rows.exec(sql);
        while (rows.next())
            ++found[rows.value(0).toString()];
        *missing = *twice = 0;
        for (const QString &key : wanted) {
            *missing += found.value(key) == 0;
            *twice += found.value(key) > 1;
        }
    };
    int answersMissing, answersTwice, explanationsMissing, explanationsTwice;
    count(QStringLiteral(
              "SELECT u.name || '|' || a.question_id || '|' || a.sub_no FROM answers a JOIN users u ON "
              "u.id = a.user_id WHERE u.name LIKE 's%'"),
          ledger.answers, &answersMissing, &answersTwice);
    count(QStringLiteral(
              "SELECT u.name || '|' || e.question_id FROM explanations e JOIN users u ON u.id = e.user_id "
              "WHERE u.name LIKE 's%'"),
          ledger.explanations, &explanationsMissing, &explanationsTwice);
    QSqlQuery charges(db);
    charges.exec(
        QStringLiteral("SELECT COUNT(*) FROM allowances a JOIN users u ON u.id = a.user_id WHERE u.name "
                       "LIKE 's%' AND %1 - a.remaining <> (SELECT COUNT(*) FROM history h JOIN questions q "
                       "ON q.id = h.question_id WHERE h.user_id = a.user_id AND q.type = a.type)")
            .arg(Allowance));
    charges.next();
    const int chargesOff = charges.value(0).toInt();
    *lost = drawsMissing + drawsTwice + drawsOther + answersMissing + answersTwice + explanationsMissing
                + explanationsTwice + chargesOff
            > 0;
    return QStringLiteral(
               "acknowledged: %1 draws (missing %2, twice %3, another question %4), %5 answers "
               "(missing %6, twice %7), %8 explanations (missing %9, twice %10); charges unlike the "
               "history: %11")
        .arg(ledger.draws.size())
        .arg(drawsMissing)
        .arg(drawsTwice)
        .arg(drawsOther)
        .arg(ledger.answers.size())
        .arg(answersMissing)
        .arg(answersTwice)
        .arg(ledger.explanations.size())
        .arg(explanationsMissing)
        .arg(explanationsTwice)
        .arg(chargesOff);
}

struct Options {
    QString engine = QStringLiteral("both");
    int students = 2000;
    int arrivals = 500;
    int paceMs = 3000;
    int phaseMs = 10000;
    bool ramp = false;
    bool unsafeCommit = false;
    QStringList serverOptions; // after "--": for the instance
};

// The figures of the outcomes of requests sent in [from, to), and the time from restoredAt to the
// first answer 200 of a request sent after it.
QString figures(const Bench &bench, qint64 from, qint64 to, qint64 restoredAt, bool *servedAgain)
{
    std::map<int, int> statuses;
    std::vector<qint64> latencies;
    qint64 again = -1;
    for (const Outcome &o : bench.outcomes) {
        if (restoredAt >= 0 && o.status == 200 && o.sent >= restoredAt && (again < 0 || o.answered < again))
            again = o.answered;
        if (o.sent < from || o.sent >= to)
            continue;
        ++statuses[o.status];
        latencies.push_back(o.answered - o.sent);
    }
    int total = 0;
    for (const auto &[status, n] : statuses)
        total += n;
    QString line = QStringLiteral("%1 requests").arg(total);
    for (const auto &[status, n] : statuses)
        line += QStringLiteral(", %1 %2").arg(n).arg(status ? QString::number(status)
                                                            : QStringLiteral("unanswered"));
    line += QStringLiteral("; p99 %1 ms").arg(p99(latencies), 0, 'f', 0);
    if (restoredAt >= 0) {
        *servedAgain = again >= 0;
        line += again >= 0
                    ? QStringLiteral("; served again %1 ms after the fault ended").arg(again - restoredAt)
                    : QStringLiteral("; NOT served again");
    }
    return line;
}

// One engine: the server, the students, the phases; false when something acknowledged was lost.
bool runEngine(const Options &options, bool postgres)
{
    const char *name = postgres ? "PostgreSQL" : "SQLite";
    std::unique_ptr<ScratchPostgres> cluster;
    QString database;
    QTemporaryDir scratch;
    QString tmpfs; // the SQLite database's folder of limited size, when it could be mounted
    QStringList serverOptions = QStringList{QStringLiteral("--quiet")} + options.serverOptions;
    if (postgres) {
        cluster = std::make_unique<ScratchPostgres>(true);
        QString error;
        if (!cluster->start(&error)) {
            std::cout << name << ": cannot start PostgreSQL: " << qPrintable(error) << "\n";
            return true;
        }
        const QString databaseName = cluster->createDatabase(&error);
        if (options.unsafeCommit) {
            cluster->query(
                databaseName,
                QStringLiteral("ALTER DATABASE %1 SET synchronous_commit = off").arg(databaseName));
            serverOptions << QStringLiteral("--allow-unsafe-commit");
        }
        // The password in the address: the service reads it from there.
        database = cluster->uri(databaseName);
        database.insert(database.indexOf(u'@'), u':' + cluster->password());
        serverOptions << QStringLiteral("--threads") << QString::number(PostgresThreads);
    } else {
        tmpfs = scratch.filePath(QStringLiteral("disk"));
        QDir().mkpath(tmpfs);
        if (::geteuid() != 0
            || QProcess::execute(QStringLiteral("mount"),
                                 {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                  QStringLiteral("size=256m"), QStringLiteral("tmpfs"), tmpfs})
                   != 0)
            tmpfs.clear();
        database = (tmpfs.isEmpty() ? scratch.path() : tmpfs) + QStringLiteral("/practice.db");
    }
    const auto unmount = qScopeGuard([&] {
        if (!tmpfs.isEmpty())
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), tmpfs});
    });
    TestServer server(serverOptions, database);
    if (!server.start()) {
        std::cout << name << ": the service did not start\n";
        return false;
    }
    // The students, through the database itself.
    QSqlDatabase db = QSqlDatabase::addDatabase(
        postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), QLatin1String(name));
    QByteArray secret;
    if (postgres) {
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(cluster->port());
        db.setUserName(ScratchPostgres::role());
        db.setPassword(cluster->password());
        db.setDatabaseName(QUrl(database).path().mid(1));
    } else {
        db.setDatabaseName(database);
        QFile key(database + QStringLiteral(".signin-key"));
        key.open(QIODevice::ReadOnly);
        secret = key.readAll();
    }
    if (!db.open()) {
        std::cout << name << ": cannot open the database\n";
        return false;
    }
    if (postgres) {
        QSqlQuery query(db);
        query.exec(QStringLiteral("SELECT value FROM secrets WHERE name = 'sign-in'"));
        query.next();
        secret = query.value(0).toByteArray();
    }
    const int most = options.ramp ? 64000 : options.students;
    if (!addStudents(db, secret, most))
        return false;
    server.stop(); // the tags are read at start
    if (!server.start())
        return false;

    Bench bench;
    bench.port = server.port();
    bench.paceMs = options.paceMs;
    std::vector<std::unique_ptr<Student>> students;
    // Students come in at the arrival rate, up to count.
    const auto admit = [&](int count) {
        QElapsedTimer arriving;
        arriving.start();
        while (int(students.size()) < count && !interrupted) {
            const int due = std::min(count, int(arriving.elapsed() * options.arrivals / 1000) + 1);
            while (int(students.size()) < due)
                students.push_back(std::make_unique<Student>(bench, int(students.size()) + 1));
            runFor(20);
        }
    };
    std::cout << "\n"
              << name << ": one instance" << (postgres ? " (8 threads)" : "") << ", students a "
              << options.paceMs << " ms pace apart, phases of " << options.phaseMs / 1000 << " s\n";
    bool ok = true;
    if (options.ramp) {
        int held = 0;
        for (int count = 250; count <= most && !interrupted; count *= 2) {
            admit(count);
            runFor(options.paceMs * 2); // all at their pace
            const qint64 from = now();
            const double cpuFrom = cpuSeconds();
            runFor(options.phaseMs);
            bool unused;
            std::vector<qint64> latencies;
            int unserved = 0; // unanswered, or a fault of the service
            for (const Outcome &o : bench.outcomes) {
                if (o.sent >= from) {
                    latencies.push_back(o.answered - o.sent);
                    unserved += o.status == 0 || o.status >= 500;
                }
            }
            std::cout << "  " << count
                      << " students: " << qPrintable(figures(bench, from, now(), -1, &unused))
                      << "; this client's CPU "
                      << qPrintable(
                             QString::number((cpuSeconds() - cpuFrom) * 1000 / double(now() - from), 'f', 2))
                      << " cores\n";
            // Held: p99 within a second, and at most one request in a hundred not served.
            if (p99(latencies) > 1000 || unserved * 100 > int(latencies.size()))
                break;
            held = count;
        }
        std::cout << "  held: " << held << " students (p99 within 1 s, 99 % served)\n";
    } else {
        admit(options.students);
        runFor(options.paceMs * 2);
        struct Fault {
            const char *what;
            std::function<qint64()> apply; // gives when the fault ended, -1 when it could not be made
        };
        std::vector<Fault> faults;
        faults.push_back({"steady", [] { return qint64(-2); }});
        faults.push_back({"instance killed (SIGKILL) and started again", [&]() -> qint64 {
                              ::kill(pid_t(server.processId()), SIGKILL);
                              const qint64 ended = now();
                              server.stop();
                              if (!server.start())
                                  return ended;
                              bench.port = server.port(); // its supervisor's restart, on a new port here
                              return ended;
                          }});
        if (postgres) {
            faults.push_back(
                {"PostgreSQL stopped at once (-m immediate), started a second later", [&]() -> qint64 {
                     cluster->crash();
                     runFor(1000);
                     QString error;
                     cluster->start(&error);
                     return now();
                 }});
        } else if (!tmpfs.isEmpty()) {
            faults.push_back({"disk full for a second", [&]() -> qint64 {
                                  QFile filler(tmpfs + QStringLiteral("/filler"));
                                  filler.open(QIODevice::WriteOnly);
                                  const QByteArray block(1 << 20, 'x');
                                  while (filler.write(block) == block.size() && filler.flush()) {
                                  }
                                  runFor(1000);
                                  filler.remove();
                                  return now();
                              }});
        } else {
            std::cout << "  disk full: left out (a tmpfs of limited size is mounted by root only)\n";
        }
        faults.push_back({"slow connections (5 addresses x 200)", [&]() -> qint64 {
                              auto attack = std::make_unique<SlowAttack>(bench.port, 5, 200);
                              runFor(options.phaseMs - 1000);
                              attack.reset();
                              return now();
                          }});
        for (const Fault &fault : faults) {
            if (interrupted)
                break;
            const qint64 from = now();
            const qint64 ended = fault.apply();
            // The phase lasts until the service serves again, within half a minute.
            const auto servedSince = [&](qint64 at) {
                return std::any_of(bench.outcomes.cbegin(), bench.outcomes.cend(),
                                   [at](const Outcome &o) { return o.status == 200 && o.sent >= at; });
            };
            const QDeadlineTimer waiting(30000);
            while (ended >= 0 && !servedSince(ended) && !waiting.hasExpired() && !interrupted)
                runFor(10);
            const qint64 left = options.phaseMs - (now() - from);
            if (left > 0)
                runFor(int(left));
            bool servedAgain = true;
            std::cout << "  " << fault.what << ": "
                      << qPrintable(figures(bench, from, now(), ended >= 0 ? ended : -1, &servedAgain))
                      << "\n";
            ok = ok && servedAgain;
        }
    }
    for (auto &student : students)
        student->stop();
    runFor(std::min(options.paceMs, 2000) + 500); // what is on its way is answered or given up
    for (auto &student : students)
        student.release()->deleteLater();
    runFor(50);
    server.stop();
    db.close(); // its connection may be one that PostgreSQL's stop ended
    db.open();
    bool lost = false;
    std::cout << "  afterwards: " << qPrintable(checkLedger(db, bench.ledger, &lost)) << "\n";
    db.close();
    return ok && !lost;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::cout << std::unitbuf;
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, [](int) { interrupted = true; });
    std::signal(SIGTERM, [](int) { interrupted = true; });
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    clock_.start();

    Options options;
    const QStringList arguments = app.arguments().mid(1);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        const int value = arguments.value(i + 1).toInt();
        if (a == u"--engine")
            options.engine = arguments.value(++i);
        else if (a == u"--students")
            options.students = value, ++i;
        else if (a == u"--arrivals")
            options.arrivals = value, ++i;
        else if (a == u"--pace-ms")
            options.paceMs = value, ++i;
        else if (a == u"--phase-s")
            options.phaseMs = value * 1000, ++i;
        else if (a == u"--ramp")
            options.ramp = true;
        else if (a == u"--unsafe-commit")
            options.unsafeCommit = true;
        else if (a == u"--") {
            options.serverOptions = arguments.mid(i + 1);
            break;
        } else if (a == u"--small")
            options.students = 30, options.arrivals = 200, options.paceMs = 300, options.phaseMs = 2000;
        else {
            std::cerr << "bench_students: unknown option " << qPrintable(a) << "\n";
            return 2;
        }
    }
    bool ok = true;
    if (options.engine != u"postgresql")
        ok = runEngine(options, false) && ok;
    if (options.engine != u"sqlite")
        ok = runEngine(options, true) && ok;
    std::cout << (ok ? "\nbench_students: nothing acknowledged lost, served again after every fault\n"
                     : "\nbench_students: FAILED\n");
    return ok ? 0 : 1;
}
