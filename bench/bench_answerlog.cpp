// How long a page of a student's answer log takes the service (Getanswerlist: at most 500
// answers after a cursor), with 200 students of 5,000 answers each in the log (1,000,000 rows),
// on a SQLite file and on PostgreSQL (a scratch cluster), over HTTP from a pravolo-server on the
// database; next to it, the same student's getuserconfig in the same run (a sign-in and a few
// rows), the least a signed-in request costs. Then the reports that instance takes while the 200
// send answers at the most each may (ten a second, each with its id and fields), for 5 s, on
// keep-alive connections as the program's. Not a test: it prints figures.

#include "HttpResponse.h"
#include "Passwords.h"
#include "Schema.h"
#include "ScratchPostgres.h"
#include "Store.h"
#include "TestServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <iostream>
#include <memory>
#include <vector>

namespace {

// Builds the rows of a whole class in a store, then times a TestServer on the same database, once
// per engine. measure takes one engine through it all: fill, start the service, single requests
// through timed, then one Reporter for each student. The single requests block on their sockets,
// while the reporters move only as runFor turns this thread's event loop. The store stays open
// beside the service, so that rows are counted straight from the database. The fill comes first
// because the random cursors are bounded by the last seq in the log.
constexpr int Students = 200;
constexpr int AnswersEach = 5000;
constexpr int Questions = 667;
constexpr int Requests = 300;
const QString Password = QStringLiteral("Tournesol-Vert-42");

// One request on a connection of its own: the whole answer, or empty.
QByteArray exchange(quint16 port, const QByteArray &path)
{
    // The request asks the service to close after its answer, so the end of the connection marks
    // the end of the answer and no length has to be parsed. A failed connection gives an empty
    // array, which timed reports as not answered.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(10000))
        return {};
    socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    const QDeadlineTimer deadline(30000);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        // The floor of 1 ms covers a deadline that runs out between the loop's test and this call.
        // The 30 s are for the whole exchange, not for each wait.
        socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        answer += socket.readAll();
    }
    // Bytes that came with the close can still be buffered once the loop has seen the state
    // change.
    return answer + socket.readAll();
}

// The steps follow the ids they need: the teacher's id for the class, the class's for the
// accounts, and the accounts' rows for the history and the log, which both select users by
// class_id.
bool fill(Store &store, QString *error)
{
    if (!Schema::prepare(store.database, error) || !store.bank.prepareSchema(error))
        return false;
    QList<BankQuestion> questions;
    for (int i = 1; i <= Questions; ++i) {
        BankQuestion q;
        q.id = i;
        // Type turns fastest and level every three questions, so nine questions in a row cover the
        // nine pairs: question 1 gets type 2, level 1; question 3 gets type 1, level 2; question 9
        // gets type 1, level 1.
        q.type = i % 3 + 1;
        q.level = i / 3 % 3 + 1;
        q.provider = QStringLiteral("Mme Martin");
        q.picture = QStringLiteral("p.gif");
        // Three sub-questions each, to match the sub_no of 1 to 3 written to the log below.
        for (int no = 0; no < 3; ++no)
            q.subQuestions.append({{}, QStringLiteral("Question ?"), {"A. a", "B. b", "C. c", "D. d"}, 1, "A"});
        questions << q;
    }
    store.bank.importQuestions(questions, {}, [](const QString &) { return std::nullopt; });
    qint64 teacher = 0, classId = 0;
    store.teachers.add(QStringLiteral("Mme Dupont"), Passwords::hash(Password), &teacher);
    store.teachers.addClass(teacher, QStringLiteral("Terminale B"), &classId);
    // One real key for all: each student signs in with the same password.
    const Passwords::Hashed key = Passwords::hash(Password);
    QList<AccountStore::NewAccount> accounts;
    for (int s = 0; s < Students; ++s) {
        const QString name = QStringLiteral("student%1").arg(s);
        accounts.append({name, name, name, key, {0, 0, 0}});
    }
    store.accounts.importUsers(accounts, classId);
    Database &db = store.database;
    // Each student drew question 1, which the reports answer.
    db.writing([&] {
        db.execute("INSERT INTO history (user_id, question_id, confirmed) SELECT id, 1, 1 FROM users WHERE class_id = ?",
                   {classId});
    });
    // The students' answers interleaved in the service's order, as a class answering together,
    // a hundred rounds at a time.
    for (int from = 0; from < AnswersEach; from += 100) {
        // Each transaction holds 100 rounds of 200 students, 20,000 rows, and 50 of them make the
        // million. The bounds are inclusive: from = 0 writes rounds 1 to 100, from = 4900 writes
        // 4901 to 5000.
        db.writing([&] {
            // The answer id joins user and round, so it is not repeated across batches. The 667 in
            // the text has to agree with Questions: round 5000 gives question 332, sub-question 3,
            // not correct. Ordering by round and then user is what spreads a student's rows over
            // the whole log, about 200 rows apart.
            db.execute("INSERT INTO answer_log (user_id, answer_id, given, arrived, question_id, sub_no, letter, "
                       "correct, score, type, level, review, older) "
                       "WITH RECURSIVE n(i) AS (SELECT CAST(? AS INTEGER) UNION ALL SELECT i + 1 FROM n "
                       "WHERE i < CAST(? AS INTEGER)) "
                       "SELECT u.id, u.id || '-' || n.i, 1765000000000 + n.i * 1000, 1765000000000 + n.i * 1000, "
                       "n.i % 667 + 1, n.i % 3 + 1, 'A', n.i % 2, 1, 1, 1, 0, 0 FROM n CROSS JOIN users u "
                       "WHERE u.class_id = ? ORDER BY n.i, u.id",
                       {from + 1, from + 100, classId});
        });
    }
    return true;
}

// One student's client: a keep-alive connection that sends a report every tenth of a second
// while the one before is answered.
class Reporter {
public:
    // who is "name/password" as it stands in the path. The vector behind ms is shared by all
    // reporters and must outlive them; it needs no lock, since their callbacks run on the one
    // thread that turns the event loop.
    Reporter(quint16 port, QByteArray who, std::vector<double> *ms) : m_who(std::move(who)), m_ms(ms)
    {
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] {
            m_received += m_socket.readAll();
            for (;;) {
                // Copied before takeResponse, which removes the response, status line included,
                // from the front of the buffer. An incomplete response stays there for the next
                // readyRead.
                const QByteArray statusLine = m_received.left(m_received.indexOf("\r\n"));
                const std::optional<QByteArray> body = takeResponse(m_received);
                if (!body)
                    break;
                // The clock started just before the write, so the figure runs until the complete
                // response is read here. Refused reports are timed as well as taken ones.
                m_ms->push_back(m_clock.nsecsElapsed() / 1e6);
                m_waiting = false;
                if (body->contains("writeanswer=1"))
                    ++taken;
                else if (statusLine.contains(" 429 "))
                    ++turnedAway;
                else
                    ++other;
            }
        });
        // The connection opens in the constructor but the ticks begin with start(), which keeps
        // connecting out of the measured time.
        m_timer.setInterval(100);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { send(); });
    }
    void start() { m_timer.start(); }
    void stop() { m_timer.stop(); }
    int taken = 0, turnedAway = 0, other = 0, sent = 0;

private:
    void send()
    {
        // A tick that finds the last report unanswered is skipped, not queued. A service slower
        // than 100 ms therefore lowers the number sent instead of building up a backlog.
        if (m_waiting || m_socket.state() != QAbstractSocket::ConnectedState)
            return;
        m_waiting = true;
        ++sent;
        m_clock.start();
        // The request id is the name before the slash and the running count, as in student7-r3, so
        // it differs for each report of a run. The path answers question 1, the one fill drew for
        // each student.
        m_socket.write("GET /testfr/writeanswer/1/1/A/1/" + m_who + "/N HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                       "X-Pravolo-Request: " + m_who.left(m_who.indexOf('/')) + "-r" + QByteArray::number(sent)
                       + "\r\nX-Pravolo-Answer: at=" + QByteArray::number(QDateTime::currentMSecsSinceEpoch())
                       + ";type=1;level=1;review=0;score=1;older=0\r\n\r\n");
    }
    QByteArray m_who;
    std::vector<double> *m_ms;
    QTcpSocket m_socket;
    QTimer m_timer;
    QElapsedTimer m_clock;
    QByteArray m_received;
    bool m_waiting = false;
};

// Blocks the caller but keeps sockets and timers working; without it no reporter would connect,
// send or receive.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Times are in milliseconds; bytes is the size of the largest answer, with its HTTP head.
struct Timing {
    double median = 0;
    double p90 = 0;
    qsizetype bytes = 0;
};

// Asks the paths one after another, so each time includes opening and closing a connection. ok is
// only ever set to false, which lets one flag serve several calls; a failure gives back zero
// times. paths must not be empty, as the median reads an element.
Timing timed(quint16 port, const std::vector<QByteArray> &paths, bool *ok)
{
    std::vector<double> runs;
    Timing timing;
    for (const QByteArray &path : paths) {
        QElapsedTimer clock;
        clock.start();
        const QByteArray answer = exchange(port, path);
        runs.push_back(clock.nsecsElapsed() / 1e6);
        if (!answer.startsWith("HTTP/1.1 200")) {
            std::cout << "not answered: " << answer.left(200).constData() << '\n';
            *ok = false;
            return timing;
        }
        timing.bytes = std::max(timing.bytes, answer.size());
    }
    std::sort(runs.begin(), runs.end());
    // With 300 runs these are the sorted elements 150 and 270.
    timing.median = runs[runs.size() / 2];
    timing.p90 = runs[runs.size() * 9 / 10];
    return timing;
}

void measure(const char *engine, Store &store, const QString &location)
{
    QString error;
    QElapsedTimer clock;
    clock.start();
    if (!fill(store, &error)) {
        std::cout << engine << ": " << qPrintable(error) << '\n';
        return;
    }
    // The upper bound for the cursors below.
    const qint64 lastSeq = store.database.single("SELECT MAX(seq) FROM answer_log").value_or(1);
    const qint64 rows = store.database.single("SELECT COUNT(*) FROM answer_log").value_or(0);
    std::cout << engine << ": " << rows << " answers logged in " << clock.elapsed() / 1000.0 << " s\n" << std::flush;
    TestServer server({QStringLiteral("--quiet")}, location);
    if (!server.start()) {
        std::cout << engine << ": the service did not start\n";
        return;
    }
    // The password travels as one segment of the path, so it is encoded for a URL.
    const QByteArray password = QUrl::toPercentEncoding(Password);
    std::vector<QByteArray> pages, configs, firstPages;
    // A fixed seed, so that both engines are asked for the same sequence of students.
    QRandomGenerator random(48);
    for (int i = 0; i < Requests; ++i) {
        const QByteArray who = "student" + QByteArray::number(random.bounded(Students)) + '/' + password;
        // A cursor anywhere in the log: a page of 500 of hers follows unless it is near the end.
        const qint64 cursor = random.bounded(lastSeq * 9 / 10);
        // If seq runs from 1 to 1,000,000, the highest cursor is 899,999. The 100,001 rows after
        // it still hold 500 whole rounds, enough for a full page for any student.
        pages.push_back("/testfr/Getanswerlist/" + QByteArray::number(cursor) + '/' + who + "/N");
        firstPages.push_back("/testfr/Getanswerlist/0/" + who + "/N");
        configs.push_back("/testfr/getuserconfig/" + who + "/N");
    }
    bool ok = true;
    timed(server.port(), {configs.begin(), configs.begin() + 20}, &ok); // every student's key checked once
    const Timing config = timed(server.port(), configs, &ok);
    const Timing page = timed(server.port(), pages, &ok);
    const Timing first = timed(server.port(), firstPages, &ok);
    if (!ok)
        return;
    std::cout << engine << ": Getanswerlist, a page of 500 after a cursor anywhere: median " << page.median
              << " ms, p90 " << page.p90 << " ms (" << page.bytes / 1024 << " KB); from 0: median " << first.median
              << " ms; getuserconfig beside: median " << config.median << " ms (the page costs "
              << page.median / config.median << " of it)\n"
              << std::flush;

    // Declared before the reporters, hence destroyed after them: they hold a pointer to it.
    std::vector<double> reportMs;
    std::vector<std::unique_ptr<Reporter>> reporters;
    for (int s = 0; s < Students; ++s)
        reporters.push_back(
            std::make_unique<Reporter>(server.port(), "student" + QByteArray::number(s) + '/' + password, &reportMs));
    // Lets the 200 connections open before the clock starts.
    runFor(500);
    // Taken after the fill, so that the difference later counts this phase's rows alone.
    const qint64 before = store.database.single("SELECT COUNT(*) FROM answer_log").value_or(0);
    QElapsedTimer took;
    took.start();
    for (auto &reporter : reporters)
        reporter->start();
    runFor(5000);
    for (auto &reporter : reporters)
        reporter->stop();
    const double seconds = took.nsecsElapsed() / 1e9;
    // Collects the replies still on their way. They count as taken, but this second is not part of
    // the time that the rate is divided by.
    runFor(1000);
    int sent = 0, taken = 0, turnedAway = 0, other = 0;
    for (const auto &reporter : reporters) {
        sent += reporter->sent;
        taken += reporter->taken;
        turnedAway += reporter->turnedAway;
        other += reporter->other;
    }
    const qint64 logged = store.database.single("SELECT COUNT(*) FROM answer_log").value_or(0) - before;
    std::sort(reportMs.begin(), reportMs.end());
    std::cout << engine << ": " << Students << " students reporting at ten a second each: " << taken / seconds
              << " reports/s taken (" << sent << " sent, " << taken << " taken, " << logged << " logged, "
              << turnedAway << " turned away, " << other << " otherwise), median "
              << (reportMs.empty() ? 0 : reportMs[reportMs.size() / 2]) << " ms, p99 "
              << (reportMs.empty() ? 0 : reportMs[reportMs.size() * 99 / 100]) << " ms\n"
              << std::flush;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    {
        // The inner scope closes the SQLite store before PostgreSQL is measured, and dir, declared
        // outside, outlives it.
        Store sqlite;
        QString error;
        if (!sqlite.database.open(dir.filePath(QStringLiteral("log.db")), &error))
            return 1;
        measure("SQLite", sqlite, dir.filePath(QStringLiteral("log.db")));
    }
    QString error;
    ScratchPostgres *postgres = ScratchPostgres::shared(&error);
    // Without a PostgreSQL the SQLite figures still stand, so the run ends with success.
    if (!postgres) {
        std::cout << "PostgreSQL: " << qPrintable(error) << '\n';
        return 0;
    }
    const QString database = postgres->createDatabase(&error);
    // libpq reads the password from this variable when the connection string has none, so it is
    // set before the first open.
    qputenv("PGPASSWORD", postgres->password().toUtf8());
    Store store;
    if (database.isEmpty() || !store.database.open(postgres->uri(database), &error)) {
        std::cout << "PostgreSQL: " << qPrintable(error) << '\n';
        return 1;
    }
    measure("PostgreSQL", store, postgres->uri(database));
    return 0;
}
