// How long a teacher's class report takes the database, and its page the service: a class of 40
// students who each drew 667 questions and answered their 2,001 sub-questions (80,040 first
// answers, each in the students' log too, and 60,030 reviews scheduled), on a SQLite file and on PostgreSQL (a scratch cluster); the page from a pravolo-server
// on the same database, as the teacher's browser gets it. Not a test: it prints figures.

#include "Passwords.h"
#include "Schema.h"
#include "ScratchPostgres.h"
#include "Store.h"
#include "TestServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <iostream>
#include <vector>

namespace {

// The three sub-questions are not a constant of their own: fill writes the 3 into both the bank's
// questions and the answers, so a change has to reach both loops. Rows written grow with the
// product, 40 * 667 * 3.
constexpr int Students = 40;
constexpr int Questions = 667; // three sub-questions each: 2,001 answers a student
// Kept in one place because fill stores its hash and measurePage posts it in clear to sign in; the
// two must agree, as must the teacher's name.
const QString TeacherPassword = QStringLiteral("Tournesol-Vert-42");

// One request on a connection of its own: the whole answer, or empty.
QByteArray exchange(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(10000))
        return {};
    socket.write(request);
    QByteArray answer;
    const QDeadlineTimer deadline(30000);
    // The end of the answer is the server closing the connection, which is why request asks for
    // "Connection: close"; no Content-Length is read. A connection left open ends the loop after
    // 30 seconds, with what has arrived by then.
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        // No event loop runs here, so this wait also sends the bytes that write only queued.
        socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        answer += socket.readAll();
    }
    // Bytes that came in together with the close are still in the socket's buffer once the loop
    // has ended.
    return answer + socket.readAll();
}

// Builds the request as raw text. An empty cookie leaves its header out, as for the first visit.
// The body's length is announced for POST only, so other methods must leave the body empty.
QByteArray request(const QByteArray &method, const QByteArray &path, const QByteArray &cookie,
                   const QByteArray &body = {})
{
    QByteArray text = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!cookie.isEmpty())
        text += "Cookie: pravolo_teacher=" + cookie + "\r\n";
    if (method == "POST")
        text += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                + QByteArray::number(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

// Gives the first match's first group, or an empty array when nothing matches. Latin-1 turns each
// byte into one character, so a page in UTF-8 passes through without failing, and the captured
// tokens are ASCII.
QByteArray captured(const QByteArray &text, const char *pattern)
{
    return QRegularExpression(QLatin1String(pattern)).match(QString::fromLatin1(text)).captured(1).toLatin1();
}

// The report's page from a pravolo-server on the database, as the teacher's browser gets it.
void measurePage(const char *engine, const QString &location, qint64 classId)
{
    TestServer server({QStringLiteral("--quiet")}, location);
    if (!server.start()) {
        std::cout << engine << ": the service did not start\n";
        return;
    }
    // Signing in takes the form first: its cookie and its hidden token go back together with the
    // name and password, and the answer to that brings the cookie the report is asked with.
    const QByteArray form = exchange(server.port(), request("GET", "/teacher/", {}));
    const QByteArray formCookie = captured(form, "pravolo_teacher=([A-Za-z0-9_-]+)");
    const QByteArray signedIn = exchange(
        server.port(), request("POST", "/teacher/signin", formCookie,
                               "token=" + captured(form, "name=\"token\" value=\"([A-Za-z0-9_-]+)\"")
                                   + "&name=" + QUrl::toPercentEncoding(QStringLiteral("Mme Dupont"))
                                   + "&password=" + QUrl::toPercentEncoding(TeacherPassword)));
    const QByteArray cookie = captured(signedIn, "pravolo_teacher=([A-Za-z0-9_-]+)");
    std::vector<double> runs;
    qsizetype bytes = 0;
    for (int i = 0; i < 7; ++i) {
        QElapsedTimer clock;
        clock.start();
        // Each run opens a new connection, so the figure includes connecting and reading until the
        // close, not just the service's own work.
        const QByteArray page =
            exchange(server.port(), request("GET", "/teacher/report?class=" + QByteArray::number(classId), cookie));
        runs.push_back(clock.nsecsElapsed() / 1e6);
        // Also where a failed sign-in shows: its answer is not checked above, and an error page
        // must not be counted as a report.
        if (!page.startsWith("HTTP/1.1 200")) {
            std::cout << engine << ": the report's page was not given: " << page.left(200).constData() << '\n';
            return;
        }
        // The whole answer's size, status line and headers included.
        bytes = page.size();
    }
    std::sort(runs.begin(), runs.end());
    std::cout << engine << ": the report's page (" << bytes / 1024 << " KB) over HTTP: median "
              << runs[runs.size() / 2] << " ms, at most " << runs.back() << " ms (goal < 100 ms)\n"
              << std::flush;
}

bool fill(Store &store, qint64 *classId, QString *error)
{
    if (!Schema::prepare(store.database, error) || !store.bank.prepareSchema(error))
        return false;
    QList<BankQuestion> questions;
    // Ids are set here, from 1 to Questions, because the history and answers below refer to
    // questions by these numbers. Type and level each run from 1 to 3, the level moving every
    // third id: question 5 gets type 3 and level 2.
    for (int i = 1; i <= Questions; ++i) {
        BankQuestion q;
        q.id = i;
        q.type = i % 3 + 1;
        q.level = i / 3 % 3 + 1;
        q.provider = QStringLiteral("Mme Martin");
        q.picture = QStringLiteral("p.gif");
        for (int no = 0; no < 3; ++no)
            q.subQuestions.append(
                {{}, QStringLiteral("Question ?"), {"A. a", "B. b", "C. c", "D. d"}, 1, "A"});
        questions << q;
    }
    store.bank.importQuestions(questions, {}, [](const QString &) { return std::nullopt; });
    qint64 teacher = 0;
    store.teachers.add(QStringLiteral("Mme Dupont"), Passwords::hash(TeacherPassword), &teacher);
    store.teachers.addClass(teacher, QStringLiteral("Terminale B"), classId);
    QList<AccountStore::NewAccount> accounts;
    for (int s = 0; s < Students; ++s) {
        const QString name = QStringLiteral("student%1").arg(s);
        accounts.append({name, name, name, {QByteArray("s"), QByteArray("k"), 1}, {0, 0, 0}});
    }
    store.accounts.importUsers(accounts, *classId);
    Database &db = store.database;
    db.writing([&] {
        // The rows below need the ids the database gave the students, so they are read back
        // through the class.
        const QList<qint64> users = db.numbers("SELECT id FROM users WHERE class_id = ?", {*classId});
        for (const qint64 user : users) {
            for (int q = 1; q <= Questions; ++q) {
                db.execute("INSERT INTO history (user_id, question_id, confirmed) VALUES (?, ?, 1)",
                           {user, q});
                for (int no = 1; no <= 3; ++no) {
                    // The letter turns with student, question and sub-question, and A is right
                    // throughout. Student 1 on question 1 has sums 3, 4 and 5, so D, A and B: one
                    // right. When student plus question is a multiple of 4, none is. Forty
                    // consecutive student ids give 30 right answers a question, so 20,010 right
                    // and 60,030 wrong.
                    const char letter = "ABCD"[(user + q + no) % 4];
                    db.execute(
                        "INSERT INTO answers (user_id, question_id, sub_no, letter, correct, at, again) "
                        "VALUES (?, ?, ?, ?, ?, ?, 0)",
                        {user, q, no, QString(QChar(letter)), int(letter == 'A'), 1765000000 + q});
                }
            }
        }
        // Needed because the rows above went in by plain SQL, without passing through record; it
        // has to come after them.
        store.answers.countDraws(); // as AnswerStore::record counts each with its draw
        // Each answer in the students' log too, which the report replays for the reviews.
        db.execute("INSERT INTO answer_log (user_id, answer_id, given, arrived, question_id, sub_no, letter, correct, "
                   "score, type, level, review, older) SELECT user_id, NULL, at * 1000, at * 1000, question_id, "
                   "sub_no, letter, correct, 1, 1, 1, 0, 0 FROM answers ORDER BY at, user_id");
        // And the review each wrong one is due for, as the log keeps it.
        db.execute("INSERT INTO review_due (user_id, question_id, sub_no, due) SELECT user_id, question_id, sub_no, "
                   "2461000 + question_id % 20 FROM answers WHERE correct = 0");
    });
    return true;
}

void measure(const char *engine, Store &store, const QString &location)
{
    qint64 classId = 0;
    QString error;
    QElapsedTimer clock;
    clock.start();
    if (!fill(store, &classId, &error)) {
        std::cout << engine << ": " << qPrintable(error) << '\n';
        return;
    }
    // Read before the loop restarts the same clock for each run.
    const qint64 fillMs = clock.elapsed();
    std::vector<double> runs;
    int answers = 0;
    for (int i = 0; i < 7; ++i) {
        clock.restart();
        const AnswerStore::ClassReport report = store.answers.classReport(classId);
        runs.push_back(clock.nsecsElapsed() / 1e6);
        // Counted outside the timed part and reset each run, so the printed number is one report's
        // total; 80,040 shows that the report covered the whole class.
        answers = 0;
        for (const AnswerStore::StudentRow &student : report.students)
            answers += student.total().answered;
    }
    std::sort(runs.begin(), runs.end());
    std::cout << engine << ": class report of " << Students << " students, " << answers
              << " first answers: median " << runs[runs.size() / 2] << " ms, at most " << runs.back()
              << " ms (goal < 100 ms; filled in " << fillMs / 1000.0 << " s)\n"
              << std::flush;
    // The store stays open meanwhile, so location must name the database it has just filled.
    measurePage(engine, location, classId);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Declared before the store so that it is destroyed after it: the SQLite file outlives its
    // connection.
    QTemporaryDir dir;
    {
        Store sqlite;
        QString error;
        if (!sqlite.database.open(dir.filePath(QStringLiteral("report.db")), &error))
            return 1;
        measure("SQLite", sqlite, dir.filePath(QStringLiteral("report.db")));
    }
    QString error;
    ScratchPostgres *postgres = ScratchPostgres::shared(&error);
    if (!postgres) {
        std::cout << "PostgreSQL: " << qPrintable(error) << '\n';
        // Without a PostgreSQL to start, the SQLite figures already printed stand and the run
        // counts as a success; a failure after this point gives 1.
        return 0;
    }
    const QString database = postgres->createDatabase(&error);
    // Set before the open below, since PostgreSQL's client library reads the password from the
    // environment when it connects.
    qputenv("PGPASSWORD", postgres->password().toUtf8());
    Store store;
    if (database.isEmpty() || !store.database.open(postgres->uri(database), &error)) {
        std::cout << "PostgreSQL: " << qPrintable(error) << '\n';
        return 1;
    }
    measure("PostgreSQL", store, postgres->uri(database));
    return 0;
}
