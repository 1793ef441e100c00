// How long a teacher's class report takes the database: a class of 40 students who each drew
// 667 questions and answered their 2,001 sub-questions (80,040 first answers), on a SQLite file
// and on PostgreSQL (a scratch cluster). Not a test: it prints figures.

#include "Schema.h"
#include "ScratchPostgres.h"
#include "Store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <iostream>
#include <vector>

namespace {

constexpr int Students = 40;
constexpr int Questions = 667; // three sub-questions each: 2,001 answers a student

bool fill(Store &store, qint64 *classId, QString *error)
{
    if (!Schema::prepare(store.database, error) || !store.bank.prepareSchema(error))
        return false;
    QList<BankQuestion> questions;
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
    store.teachers.add(QStringLiteral("Mme Dupont"), {QByteArray("s"), QByteArray("k"), 1}, &teacher);
    store.teachers.addClass(teacher, QStringLiteral("Terminale B"), classId);
    QList<AccountStore::NewAccount> accounts;
    for (int s = 0; s < Students; ++s) {
        const QString name = QStringLiteral("student%1").arg(s);
        accounts.append({name, name, name, {QByteArray("s"), QByteArray("k"), 1}, {0, 0, 0}});
    }
    store.accounts.importUsers(accounts, *classId);
    Database &db = store.database;
    db.writing([&] {
        const QList<qint64> users = db.numbers("SELECT id FROM users WHERE class_id = ?", {*classId});
        for (const qint64 user : users) {
            for (int q = 1; q <= Questions; ++q) {
                db.execute("INSERT INTO history (user_id, question_id, confirmed) VALUES (?, ?, 1)",
                           {user, q});
                for (int no = 1; no <= 3; ++no) {
                    const char letter = "ABCD"[(user + q + no) % 4];
                    db.execute(
                        "INSERT INTO answers (user_id, question_id, sub_no, letter, correct, at, again) "
                        "VALUES (?, ?, ?, ?, ?, ?, 0)",
                        {user, q, no, QString(QChar(letter)), int(letter == 'A'), 1765000000 + q});
                }
            }
        }
        store.answers.countDraws(); // as AnswerStore::record counts each with its draw
    });
    return true;
}

void measure(const char *engine, Store &store)
{
    qint64 classId = 0;
    QString error;
    QElapsedTimer clock;
    clock.start();
    if (!fill(store, &classId, &error)) {
        std::cout << engine << ": " << qPrintable(error) << '\n';
        return;
    }
    const qint64 fillMs = clock.elapsed();
    std::vector<double> runs;
    int answers = 0;
    for (int i = 0; i < 7; ++i) {
        clock.restart();
        const AnswerStore::ClassReport report = store.answers.classReport(classId);
        runs.push_back(clock.nsecsElapsed() / 1e6);
        answers = 0;
        for (const AnswerStore::StudentRow &student : report.students)
            answers += student.total().answered;
    }
    std::sort(runs.begin(), runs.end());
    std::cout << engine << ": class report of " << Students << " students, " << answers
              << " first answers: median " << runs[runs.size() / 2] << " ms, at most " << runs.back()
              << " ms (goal < 100 ms; filled in " << fillMs / 1000.0 << " s)\n"
              << std::flush;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    {
        Store sqlite;
        QString error;
        if (!sqlite.database.open(dir.filePath(QStringLiteral("report.db")), &error))
            return 1;
        measure("SQLite", sqlite);
    }
    QString error;
    ScratchPostgres *postgres = ScratchPostgres::shared(&error);
    if (!postgres) {
        std::cout << "PostgreSQL: " << qPrintable(error) << '\n';
        return 0;
    }
    const QString database = postgres->createDatabase(&error);
    qputenv("PGPASSWORD", postgres->password().toUtf8());
    Store store;
    if (database.isEmpty() || !store.database.open(postgres->uri(database), &error)) {
        std::cout << "PostgreSQL: " << qPrintable(error) << '\n';
        return 1;
    }
    measure("PostgreSQL", store);
    return 0;
}
