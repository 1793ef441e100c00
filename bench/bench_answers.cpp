// How many answer reports a second the service's writer takes from 32 students' clients that each
// send the next report as soon as the last one is written (200 students, each answer with its id
// and fields, every fourth one an answer given again), in-process through AnswerWriter, on a
// SQLite file and on PostgreSQL (a scratch cluster). Not a test: it prints figures.
//
//   bench_answers [seconds]      (3 by default)

#include "AnswerWriter.h"
#include "Passwords.h"
#include "Schema.h"
#include "ScratchPostgres.h"
#include "Store.h"
#include "Stores.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Fills a database, then has 32 threads push reports through one AnswerWriter for a fixed time and
// prints the rate, for SQLite and then PostgreSQL. fill works through a Store of its own, closed
// before measure opens Stores on the same location. In measure each client hands over a report and
// sleeps until the writer's callback wakes it, so at most 32 reports are under way at once. The
// clients have to be joined before the writer goes, since they call it until they stop.
constexpr int Students = 200;
constexpr int Questions = 667;
constexpr int Clients = 32;

bool fill(Store &store, QString *error)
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
    qint64 teacher = 0, classId = 0;
    // One derived key serves the teacher and all students, which keeps the fill from deriving 201
    // of them.
    const Passwords::Hashed key = Passwords::hash(QStringLiteral("Tournesol-Vert-42"));
    store.teachers.add(QStringLiteral("Mme Dupont"), key, &teacher);
    store.teachers.addClass(teacher, QStringLiteral("Terminale B"), &classId);
    QList<AccountStore::NewAccount> accounts;
    for (int s = 0; s < Students; ++s) {
        const QString name = QStringLiteral("student%1").arg(s);
        accounts.append({name, name, name, key, {0, 0, 0}});
    }
    store.accounts.importUsers(accounts, classId);
    // Every student drew every question, whose draw each first answer counts with.
    store.database.writing([&] {
        // 200 students by 667 questions: 133,400 rows.
        store.database.execute("INSERT INTO history (user_id, question_id, confirmed) SELECT u.id, q.id, 1 "
                               "FROM users u CROSS JOIN questions q WHERE u.class_id = ?",
                               {classId});
    });
    store.database.execute("UPDATE users SET created = NULL");
    return true;
}

double measure(const QString &location, int seconds)
{
    Stores stores(location);
    QList<qint64> users;
    for (const QVariantList &row : stores.local().database.rows("SELECT id FROM users ORDER BY id"))
        users << row[0].toLongLong();
    // Shared by the client threads and the writer's callbacks, hence atomic.
    std::atomic<bool> stop = false;
    std::atomic<qint64> written = 0, faults = 0;
    {
        // Declared before the clients, so that even on an early exit the threads are joined before
        // the writer is destroyed.
        AnswerWriter writer(stores);
        std::vector<std::jthread> clients;
        for (int c = 0; c < Clients; ++c) {
            clients.emplace_back([&, c] {
                std::mutex mutex;
                std::condition_variable cv;
                std::vector<int> given(Students, 0);
                const qint64 now = QDateTime::currentMSecsSinceEpoch();
                for (qint64 n = 0; !stop; ++n) {
                    // Each client keeps to six students of its own: client 5 takes 5, 37, 69, 101,
                    // 133 and 165 in turn. No student is shared, so one student's reports never
                    // overlap. The highest index is 31 + 160 = 191; the last eight students send
                    // nothing.
                    const int s = int(c + Clients * (n % (Students / Clients)));
                    const int k = given[s]++;
                    // For k = 0 to 7 this gives 0, 1, 2, 2, 3, 4, 5, 5.
                    const int answer = k - k / 4 - (k % 4 == 3); // every fourth: the last one again
                    // Three answers in a row go to the sub-questions of one question, and after
                    // 2,001 of them the questions start over. The id joins client and turn, such
                    // as 5-12, so an answer given again still carries a new id.
                    AnswerStore::Report report{users[s],
                                               answer / 3 % Questions + 1,
                                               answer % 3 + 1,
                                               QChar(u'A' + k % 4),
                                               k % 4 == 0,
                                               QByteArray::number(c) + '-' + QByteArray::number(n),
                                               AnswerStore::Given{now, 1, 1, false, 1, false}};
                    bool done = false;
                    // The callback refers to done, mutex and cv on this thread's stack, so the
                    // loop may not go on before it has run. It notifies with the lock held, which
                    // keeps the client from waking and leaving while cv is still in use.
                    writer.write(report, [&](std::optional<StoreError> fault, AnswerStore::Kept) {
                        (fault ? faults : written)++;
                        std::lock_guard lock(mutex);
                        done = true;
                        cv.notify_one();
                    });
                    std::unique_lock lock(mutex);
                    // The predicate also covers a callback that ran before this wait began.
                    cv.wait(lock, [&] { return done; });
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::seconds(seconds)); // the measured time itself
        // Read before stop is set, so that reports finished during the shutdown do not raise the
        // rate.
        const qint64 counted = written;
        stop = true;
        // Destroying a jthread joins it; each client first gets the callback of its last report.
        // Only then is the fault count final.
        clients.clear();
        if (faults)
            std::cout << "  faults: " << faults << '\n';
        Stores::closeLocal();
        return double(counted) / seconds;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Text that is not a number reads as 0 and becomes 1, which also keeps the division by seconds
    // valid.
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    QTemporaryDir dir;
    QString error;
    const QString file = dir.filePath(QStringLiteral("answers.db"));
    {
        Store sqlite;
        if (!sqlite.database.open(file, &error) || !fill(sqlite, &error)) {
            std::cout << "SQLite: " << qPrintable(error) << '\n';
            return 1;
        }
    }
    std::cout << "SQLite: " << measure(file, seconds) << " reports/s\n" << std::flush;
    ScratchPostgres *postgres = ScratchPostgres::shared(&error);
    if (!postgres) {
        std::cout << "PostgreSQL: " << qPrintable(error) << '\n';
        return 0;
    }
    const QString database = postgres->createDatabase(&error);
    // Set before the store opens, and still in place for the connections measure makes, as libpq
    // looks here for a password the URI does not give.
    qputenv("PGPASSWORD", postgres->password().toUtf8());
    {
        Store store;
        if (database.isEmpty() || !store.database.open(postgres->uri(database), &error)
            || !fill(store, &error)) {
            std::cout << "PostgreSQL: " << qPrintable(error) << '\n';
            return 1;
        }
    }
    std::cout << "PostgreSQL: " << measure(postgres->uri(database), seconds) << " reports/s\n";
    return 0;
}
