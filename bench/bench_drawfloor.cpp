// Draws (GetRandTD) of pravolo-server on a SQLite file, as a ratio to their floor: the same
// statements that the service runs for a draw, from one thread of this process on the same file.
// 32 keep-alive connections, one student each, who never run out of questions: the bank is
// copied a hundred times over, and every allowance is large. Prints the draws' rate, their median
// and p99, the floor's rate and the ratio. Not a test: it prints figures.
//   bench_drawfloor [server binary, default the one built here] [seconds, default 5] [connections, default
//   32]

#include "DieWithParent.h"
#include "HttpResponse.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <iostream>
#include <memory>
#include <vector>

namespace {

constexpr int Connections = 32; // at most; one student each
constexpr int Copies = 100;     // of the bank's questions

// One keep-alive connection drawing for one student, the levels and types in turn.
class Drawer : public QObject {
public:
    Drawer(quint16 port, int student, std::vector<double> *latencies)
        : m_student(student), m_latencies(latencies)
    {
        connect(&m_socket, &QTcpSocket::connected, this, &Drawer::send);
        connect(&m_socket, &QTcpSocket::readyRead, this, &Drawer::read);
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    }
    void stop() { m_stopped = true; }
    int failures() const { return m_failures; }
    int drawn() const { return m_drawn; }

private:
    void send()
    {
        if (m_stopped)
            return;
        const int level = m_draws % 3 + 1;
        const int type = m_draws / 3 % 3 + 1;
        ++m_draws;
        m_clock.start();
        m_socket.write("GET /testfr/GetRandTD/" + QByteArray::number(level) + '/' + QByteArray::number(type)
                       + "/0/3/s" + QByteArray::number(m_student)
                       + "/bonjour2024/N HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    void read()
    {
        m_buffer += m_socket.readAll();
        while (const std::optional<QByteArray> body = takeResponse(m_buffer)) {
            const qsizetype at = body->indexOf("tid=");
            if (at < 0 || body->mid(at + 4).trimmed().toLongLong() <= 0) {
                if (m_latencies && m_failures++ == 0)
                    std::cerr << "a draw failed: " << body->left(200).constData() << '\n';
            } else if (++m_drawn && !m_stopped && m_latencies)
                m_latencies->push_back(m_clock.nsecsElapsed() / 1e6);
            // Warming up (no latencies kept), a student draws until she has drawn once: her
            // questions are kept for the figure.
            if (!m_latencies && m_drawn > 0)
                m_stopped = true;
            send();
        }
    }

    QTcpSocket m_socket;
    int m_student;
    std::vector<double> *m_latencies;
    QByteArray m_buffer;
    QElapsedTimer m_clock;
    int m_draws = 0;
    int m_failures = 0;
    int m_drawn = 0;
    bool m_stopped = false;
};

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool exec(QSqlQuery &query, const QString &sql)
{
    if (query.exec(sql))
        return true;
    std::cerr << "SQL failed: " << qPrintable(sql.left(200)) << ": " << qPrintable(query.lastError().text())
              << '\n';
    return false;
}

// Students s0..s31 with demo's password (signed in through the service) and f0..f31 for the
// floor, each with a large allowance; the bank copied over with new ids.
bool prepare(const QString &file)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("prepare"));
    db.setDatabaseName(file);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    bool done = db.open();
    if (done) {
        QSqlQuery query(db);
        QStringList columns;
        exec(query, QStringLiteral("PRAGMA table_info(questions)"));
        while (query.next())
            columns << query.value(1).toString();
        QStringList copied = columns;
        copied.replaceInStrings(QRegularExpression(QStringLiteral("^id$")),
                                QStringLiteral("id + c.n * 100000"));
        done =
            exec(query, QStringLiteral("BEGIN"))
            && exec(query, QStringLiteral(
                               "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < %1) "
                               "INSERT INTO questions (%2) SELECT %3 FROM questions, c WHERE id < 100000")
                               .arg(Copies)
                               .arg(columns.join(u','), copied.join(u',')))
            && exec(query,
                    QStringLiteral(
                        "WITH RECURSIVE g(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM g WHERE n < %1), "
                        "p(prefix) AS (VALUES ('s'), ('f')) "
                        "INSERT INTO users (name, name_key, lookalike, salt, pbkdf2, iterations, "
                        "password_key, score) SELECT prefix || n, prefix || n, prefix || n, salt, "
                        "pbkdf2, iterations, password_key, 0 FROM users, g, p WHERE name = 'demo'")
                        .arg(Connections - 1))
            && exec(query, QStringLiteral("INSERT INTO allowances SELECT id, t.t, 100000000 FROM users, "
                                          "(SELECT 1 AS t UNION ALL SELECT 2 UNION ALL SELECT 3) t "
                                          "WHERE name GLOB 's[0-9]*' OR name GLOB 'f[0-9]*'"))
            && exec(query, QStringLiteral("COMMIT"));
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("prepare"));
    return done;
}

struct Figures {
    double perSecond = 0;
    double medianMs = 0;
    double p99Ms = 0;
};

Figures figuresOf(std::vector<double> latencies, double seconds)
{
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) {
        return latencies.empty() ? 0 : latencies[size_t(q * double(latencies.size() - 1))];
    };
    return {double(latencies.size()) / seconds, at(0.5), at(0.99)};
}

// The service's draw, statement for statement (see SqliteEngine::draw), without a request id, on
// a connection with the settings that the service gave its own before its log was copied back
// beside it (SQLite's checkpoints every 10,000 pages).
Figures floor(const QString &file, int seconds)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("floor"));
    db.setDatabaseName(file);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    std::vector<double> latencies;
    QElapsedTimer wall;
    if (db.open()) {
        QSqlQuery setting(db);
        for (const char *pragma :
             {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON",
              "PRAGMA wal_autocheckpoint=10000", "PRAGMA journal_size_limit=16777216"})
            exec(setting, QLatin1String(pragma));
        QList<qint64> students;
        exec(setting, QStringLiteral("SELECT id FROM users WHERE name GLOB 'f[0-9]*' ORDER BY id"));
        while (setting.next())
            students << setting.value(0).toLongLong();
        QSqlQuery begin(db), charge(db), candidates(db), insert(db), commit(db);
        for (QSqlQuery *q : {&begin, &charge, &candidates, &insert, &commit})
            q->setForwardOnly(true);
        begin.prepare(QStringLiteral("BEGIN IMMEDIATE"));
        commit.prepare(QStringLiteral("COMMIT"));
        charge.prepare(
            QStringLiteral("UPDATE allowances SET remaining = remaining - 1 WHERE user_id = ? AND type = ? "
                           "AND remaining > 0"));
        candidates.prepare(QStringLiteral("SELECT q.id FROM questions q WHERE q.type = ? AND q.level = ? AND "
                                          "q.deleted = 0 AND (? = 0 OR q.kaoyan = 1) "
                                          "AND (? = 3 OR q.free = ?) AND NOT EXISTS (SELECT 1 FROM history h "
                                          "WHERE h.user_id = ? AND h.question_id = "
                                          "q.id) AND (NOT EXISTS (SELECT 1 FROM users u JOIN class_banks cb "
                                          "ON cb.class_id = u.class_id WHERE u.id "
                                          "= ?) OR q.bank_id IN (SELECT cb.bank_id FROM users u JOIN "
                                          "class_banks cb ON cb.class_id = u.class_id "
                                          "WHERE u.id = ?))"));
        insert.prepare(QStringLiteral("INSERT INTO history (user_id, question_id, confirmed, request, "
                                      "drawn_at) VALUES (?, ?, 0, ?, ?)"));
        wall.start();
        for (int draw = 0; wall.elapsed() < seconds * 1000 && !students.isEmpty(); ++draw) {
            QElapsedTimer clock;
            clock.start();
            const qint64 user = students.at(draw % students.size());
            const int level = draw / students.size() % 3 + 1;
            const int type = draw / students.size() / 3 % 3 + 1;
            if (!begin.exec())
                break;
            charge.addBindValue(user);
            charge.addBindValue(type);
            charge.exec();
            for (const QVariant &value : QVariantList{type, level, 0, 3, 3, user, user, user})
                candidates.addBindValue(value);
            candidates.exec();
            QList<qint64> ids;
            while (candidates.next())
                ids << candidates.value(0).toLongLong();
            candidates.finish();
            if (ids.isEmpty()) {
                std::cerr << "the floor ran out of questions\n";
                break;
            }
            for (const QVariant &value :
                 QVariantList{user, ids.at(QRandomGenerator::global()->bounded(ids.size())),
                              QVariant(QMetaType::fromType<QString>()), QDateTime::currentSecsSinceEpoch()})
                insert.addBindValue(value);
            insert.exec();
            if (!commit.exec())
                break;
            latencies.push_back(clock.nsecsElapsed() / 1e6);
        }
    }
    const double elapsed = wall.isValid() ? wall.nsecsElapsed() / 1e9 : 1;
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("floor"));
    return figuresOf(latencies, elapsed);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString binary = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(PRAVOLO_SERVER_BINARY);
    const int seconds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    const int connections = argc > 3 ? std::clamp(atoi(argv[3]), 1, Connections) : Connections;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("practice.db"));
    const int threads = 3;
    QProcess server;
    dieWithParent(server);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(binary, {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--db"), file,
                          QStringLiteral("--quiet"), QStringLiteral("--threads"), QString::number(threads)});
    QByteArray out;
    QElapsedTimer starting;
    starting.start();
    while (!out.contains('\n') && starting.elapsed() < 30000 && server.state() != QProcess::NotRunning)
        if (server.waitForReadyRead(1000))
            out += server.readAllStandardOutput();
    const QRegularExpressionMatch listening =
        QRegularExpression(QStringLiteral("127\\.0\\.0\\.1:([0-9]+)")).match(QString::fromUtf8(out));
    if (!listening.hasMatch()) {
        std::cerr << "the server did not start: " << out.constData() << '\n';
        return 1;
    }
    const quint16 port = quint16(listening.captured(1).toUInt());
    if (!prepare(file)) {
        std::cerr << "cannot prepare the database\n";
        return 1;
    }
    // Each student signs in (a key derivation) and draws until every one has drawn.
    {
        std::vector<std::unique_ptr<Drawer>> warm;
        for (int i = 0; i < Connections; ++i)
            warm.push_back(std::make_unique<Drawer>(port, i, nullptr));
        QElapsedTimer warming;
        warming.start();
        while (warming.elapsed() < 120000 && !std::all_of(warm.begin(), warm.end(), [](const auto &drawer) {
                   return drawer->drawn() > 0;
               }))
            runFor(100);
        for (auto &drawer : warm)
            drawer->stop();
        runFor(200);
    }
    std::vector<double> latencies;
    std::vector<std::unique_ptr<Drawer>> drawers;
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < connections; ++i)
        drawers.push_back(std::make_unique<Drawer>(port, i, &latencies));
    runFor(seconds * 1000);
    const double elapsed = wall.nsecsElapsed() / 1e9;
    int failures = 0;
    for (auto &drawer : drawers) {
        drawer->stop();
        failures += drawer->failures();
    }
    const Figures served = figuresOf(latencies, elapsed);
    drawers.clear();
    server.terminate();
    server.waitForFinished(10000);
    const Figures alone = floor(file, seconds);
    std::cout << "server " << qPrintable(binary) << ", --threads " << threads << ", " << connections
              << " connections, " << seconds << " s\n"
              << "draws:  " << served.perSecond << "/s, median " << served.medianMs << " ms, p99 "
              << served.p99Ms << " ms, failed " << failures << '\n'
              << "floor:  " << alone.perSecond << "/s, median " << alone.medianMs << " ms, p99 "
              << alone.p99Ms << " ms (the same statements, one thread)\n"
              << "ratio:  " << served.perSecond / std::max(1.0, alone.perSecond) << '\n';
    return 0;
}
