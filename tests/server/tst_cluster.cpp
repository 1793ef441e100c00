// Several pravolo-server instances on one PostgreSQL database: the rules hold whichever instance
// writes, any request may go to any instance, and faults of an instance or of the database leave
// the charges equal to the history.

#include "ScratchPostgres.h"
#include "TestServer.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <functional>
#include <memory>

#include <csignal>

#include <unistd.h>

namespace {

struct Answer {
    int status = 0; // 0: no answer
    QByteArray body;
};

} // namespace

class tst_Cluster : public QObject {
    Q_OBJECT

    ScratchPostgres *m_postgres = nullptr;
    QString m_database;
    std::vector<std::unique_ptr<TestServer>> m_servers;
    QNetworkAccessManager m_manager;

    // Sends every (server, path) at once; the answers in the order asked.
    // afterFirst, if given, runs once the first answer has arrived: the others are then on their way.
    QList<Answer> fetchAll(const QList<std::pair<TestServer *, QString>> &requests,
                           const QByteArray &form = {}, int timeoutMs = 30000,
                           const std::function<void()> &afterFirst = {}, const QList<QByteArray> &ids = {})
    {
        QList<QNetworkReply *> replies;
        for (const auto &[server, path] : requests) {
            QNetworkRequest request(QUrl(server->base() + path));
            request.setTransferTimeout(timeoutMs);
            // Each request's id, where one is given (X-Pravolo-Request).
            if (!ids.value(replies.size()).isEmpty())
                request.setRawHeader("X-Pravolo-Request", ids.value(replies.size()));
            if (form.isEmpty()) {
                replies << m_manager.get(request);
            } else {
                request.setHeader(QNetworkRequest::ContentTypeHeader,
                                  QByteArray("application/x-www-form-urlencoded"));
                replies << m_manager.post(request, form);
            }
        }
        QList<Answer> answers;
        for (QNetworkReply *reply : replies) {
            if (!reply->isFinished()) {
                QEventLoop loop;
                connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
                QTimer::singleShot(timeoutMs + 1000, &loop, &QEventLoop::quit);
                loop.exec();
            }
            answers.append(
                {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()});
            reply->deleteLater();
            if (answers.size() == 1 && afterFirst)
                afterFirst();
        }
        return answers;
    }
    Answer fetch(TestServer *server, const QString &path) { return fetchAll({{server, path}}).first(); }
    Pieces ask(TestServer *server, const QString &path) { return piecesOf(fetch(server, path).body); }

    TestServer *startServer(const QStringList &options = {})
    {
        m_servers.push_back(std::make_unique<TestServer>(
            QStringList{QStringLiteral("--sign-in-delay-ms"), QStringLiteral("200")} + options,
            m_postgres->uri(m_database)));
        TestServer *server = m_servers.back().get();
        return server->start() ? server : nullptr;
    }

    QString sql(const QString &statement)
    {
        QString error;
        const QString result = m_postgres->query(m_database, statement, &error);
        if (!error.isEmpty())
            qWarning("psql: %s", qPrintable(error));
        return result;
    }

    bool signUp(TestServer *server, const QString &name)
    {
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("name"), name);
        form.addQueryItem(QStringLiteral("password"), QStringLiteral("violon2025"));
        form.addQueryItem(QStringLiteral("confirm"), QStringLiteral("violon2025"));
        return fetchAll({{server, QStringLiteral("/newspage/1/index.html")}},
                        form.toString(QUrl::FullyEncoded).toUtf8())
            .first()
            .body.contains("class=\"ok\"");
    }

    // Users u1..uN with demo's password and ten of each type, straight into the database: making
    // them through the account page would cost a key derivation each.
    void addUsers(int count)
    {
        sql(QStringLiteral(
                "INSERT INTO users (name, name_key, lookalike, salt, pbkdf2, iterations, password_key, "
                "score) SELECT 'u' || g, 'u' || g, 'u' || g, salt, pbkdf2, iterations, password_key, 0 "
                "FROM users, "
                "generate_series(1, %1) g WHERE name = 'demo'; "
                "INSERT INTO allowances SELECT id, t, 10 FROM users, generate_series(1, 3) t "
                "WHERE name LIKE 'u%'")
                .arg(count));
    }

    // Per user and type, what was charged and what was drawn, as lines "user|type|charged|drawn"
    // where the two differ: empty when every charge is in the history and nothing else is.
    QString chargesNotInHistory(int allowance)
    {
        return sql(
            QStringLiteral(
                "SELECT a.user_id, a.type, %1 - a.remaining, (SELECT COUNT(*) FROM history h JOIN "
                "questions q ON q.id = h.question_id WHERE h.user_id = a.user_id AND q.type = a.type) AS n "
                "FROM allowances a JOIN users u ON u.id = a.user_id WHERE u.name LIKE 'u%' AND "
                "%1 - a.remaining <> (SELECT COUNT(*) FROM history h JOIN questions q ON q.id = "
                "h.question_id WHERE h.user_id = a.user_id AND q.type = a.type)")
                .arg(allowance));
    }

private slots:
    void initTestCase()
    {
        QString error;
        m_postgres = ScratchPostgres::shared(&error);
        if (!m_postgres)
            QSKIP(qPrintable(QStringLiteral("PostgreSQL cannot run here: ") + error));
    }

    void init()
    {
        QString error;
        QVERIFY(m_postgres->start(&error)); // a test that stopped it and failed leaves it stopped
        m_database = m_postgres->createDatabase(&error);
        QVERIFY2(!m_database.isEmpty(), qPrintable(error));
    }

    void cleanup() { m_servers.clear(); }

    void instancesStartingTogetherPrepareTheDatabaseOnce()
    {
        for (int i = 0; i < 4; ++i) {
            m_servers.push_back(std::make_unique<TestServer>(QStringList{}, m_postgres->uri(m_database)));
            QVERIFY(m_servers.back()->launch());
        }
        for (const auto &server : m_servers)
            QVERIFY2(server->waitUntilListening(), qPrintable(server->errorLines().join(u'\n')));
        QCOMPARE(sql(QStringLiteral("SELECT COUNT(*), COUNT(DISTINCT id) FROM questions")),
                 QStringLiteral("41|41"));
        QCOMPARE(sql(QStringLiteral("SELECT COUNT(*) FROM users")), QStringLiteral("1"));
        QCOMPARE(sql(QStringLiteral("SELECT COUNT(*) FROM secrets")), QStringLiteral("1"));
        // Ids go on after the bank's, as on SQLite.
        QVERIFY(signUp(m_servers[1].get(), QStringLiteral("lin")));
    }

    void anyRequestMayGoToAnyInstance()
    {
        TestServer *a = startServer();
        TestServer *b = startServer();
        QVERIFY(a && b);
        QVERIFY(signUp(a, QStringLiteral("lin")));
        const QString user = QStringLiteral("lin/violon2025/N");
        QCOMPARE(ask(b, QStringLiteral("/testfr/checkuserlogin/") + user).value("allowuserlogin"),
                 QStringLiteral("1"));
        const QString tid = ask(b, QStringLiteral("/testfr/GetRandTD/1/1/0/3/") + user).value("tid");
        QVERIFY(tid.toInt() > 0);
        QCOMPARE(ask(a, QStringLiteral("/testfr/GetTD/%1/").arg(tid) + user).value("tid"), tid);
        QCOMPARE(ask(b, QStringLiteral("/testfr/getopuserconfig/1/") + user).value("userscore"),
                 QStringLiteral("1"));
        // zoe has drawn the same question (there are five of its type and level), and b has read
        // its explanations before lin writes one on a: b shows it all the same.
        QVERIFY(signUp(b, QStringLiteral("zoe")));
        for (int i = 0; i < 5; ++i)
            QVERIFY(ask(b, QStringLiteral("/testfr/GetRandTD/1/1/0/3/zoe/violon2025/N")).value("tid").toInt()
                    > 0);
        const QString comments = QStringLiteral("/testfr/getconfigcomment/%1/zoe/violon2025/N").arg(tid);
        const QString before = ask(b, comments).value("commenttext");
        QCOMPARE(
            ask(a, QStringLiteral("/testfr/writecomment/%1/Bien%2vu/").arg(tid, QStringLiteral("%20")) + user)
                .value("writecomment"),
            QStringLiteral("1"));
        const QString after = ask(b, comments).value("commenttext");
        QVERIFY2(after.contains(QStringLiteral("Bien vu")) && !before.contains(QStringLiteral("Bien vu")),
                 qPrintable(after));
        QCOMPARE(ask(a, QStringLiteral("/testfr/Gethistorytidlist/") + user).value("nottidlist"), tid);
        QCOMPARE(ask(a, QStringLiteral("/testfr/getuserconfig/") + user).value("userscore"),
                 QStringLiteral("3"));
    }

    void guessesCountOnEveryInstance()
    {
        TestServer *a = startServer();
        TestServer *b = startServer();
        QVERIFY(a && b);
        QVERIFY(signUp(a, QStringLiteral("lin")));
        const QByteArray own = "0123456789abcdef0123456789abcdef";
        const auto signIn = [](TestServer *server, const QByteArray &password, const QByteArray &device) {
            return exchangeFrom(QStringLiteral("127.0.0.1"), server->port(),
                                signInRequest("lin", password, device));
        };
        QVERIFY(signIn(b, "violon2025", own).contains("allowuserlogin=1")); // her own machine, known to both
        // Six wrong guesses, one after another, three on each: the name's five free failures are
        // spent across both.
        for (int i = 0; i < 6; ++i)
            QVERIFY(signIn(i % 2 ? b : a, "guess" + QByteArray::number(i), {}).endsWith("allowuserlogin=0"));
        // While the name is locked the right password is refused on either instance, but from
        // the device it signed in from.
        for (TestServer *server : {a, b}) {
            QVERIFY(signIn(server, "violon2025", {}).endsWith("allowuserlogin=0"));
            QVERIFY(signIn(server, "violon2025", own).contains("allowuserlogin=1"));
        }
        QCOMPARE(sql(QStringLiteral("SELECT failures FROM throttle WHERE kind = 'name' AND key = 'lin'")),
                 QStringLiteral("6"));
    }

    void theRulesHoldUnderWritersAtOnce()
    {
        TestServer *a = startServer();
        TestServer *b = startServer();
        QVERIFY(a && b);
        addUsers(1);
        const QString user = QStringLiteral("u1/bonjour2024/N");
        // Signed in once: sign-ins at once with a key still to derive count as guesses.
        QCOMPARE(ask(a, QStringLiteral("/testfr/checkuserlogin/") + user).value("allowuserlogin"),
                 QStringLiteral("1"));
        // Eight draws at once of a type and level that has five questions: five drawn, each
        // once, five charged.
        QList<std::pair<TestServer *, QString>> draws;
        for (int i = 0; i < 8; ++i)
            draws.append({i % 2 ? b : a, QStringLiteral("/testfr/GetRandTD/1/1/0/3/") + user});
        QSet<QString> drawn;
        int none = 0;
        for (const Answer &answer : fetchAll(draws)) {
            QCOMPARE(answer.status, 200);
            const QString tid = piecesOf(answer.body).value("tid");
            if (tid == u"0")
                ++none;
            else
                drawn.insert(tid);
        }
        QCOMPARE(drawn.size(), 5);
        QCOMPARE(none, 3);
        QCOMPARE(chargesNotInHistory(10), QString());
        // Confirms at once: the latest draw's point is earned once.
        QList<std::pair<TestServer *, QString>> confirms;
        for (int i = 0; i < 6; ++i)
            confirms.append({i % 2 ? b : a, QStringLiteral("/testfr/getopuserconfig/1/") + user});
        fetchAll(confirms);
        QCOMPARE(sql(QStringLiteral("SELECT score FROM users WHERE name = 'u1'")), QStringLiteral("1"));
        // Explanations of one question at once: one kept, its points earned once.
        QList<std::pair<TestServer *, QString>> writes;
        for (int i = 0; i < 6; ++i)
            writes.append(
                {i % 2 ? b : a,
                 QStringLiteral("/testfr/writecomment/%1/Avis%2/").arg(*drawn.cbegin()).arg(i) + user});
        int saved = 0;
        for (const Answer &answer : fetchAll(writes)) {
            QCOMPARE(answer.status, 200);
            saved += piecesOf(answer.body).value("writecomment") == u"1";
        }
        QCOMPARE(saved, 1);
        QCOMPARE(sql(QStringLiteral("SELECT score FROM users WHERE name = 'u1'")), QStringLiteral("3"));
        // One name, written differently, asked for at once on both: one account.
        QList<std::pair<TestServer *, QString>> forms;
        QUrlQuery form;
        for (int i = 0; i < 6; ++i)
            forms.append({i % 2 ? b : a, QStringLiteral("/newspage/1/index.html")});
        const QByteArray body = "name=Zo%C3%A9&password=violon2025&confirm=violon2025";
        const QList<Answer> created = fetchAll(forms, body);
        QCOMPARE(std::count_if(created.cbegin(), created.cend(),
                               [](const Answer &answer) { return answer.body.contains("class=\"ok\""); }),
                 1);
        QCOMPARE(sql(QStringLiteral("SELECT COUNT(*) FROM users WHERE name_key = 'zoé'")),
                 QStringLiteral("1"));
    }

    // Two draws of a user's last question of a type and level, on two instances, that both read
    // the history before either wrote: the question is drawn and charged once, and the other draw
    // answers that none is left, without a fault.
    void twoDrawsOfTheLastQuestionChargeOnce()
    {
        TestServer *a = startServer();
        TestServer *b = startServer();
        QVERIFY(a && b);
        addUsers(1);
        const QString draw = QStringLiteral("/testfr/GetRandTD/1/1/0/3/u1/bonjour2024/N");
        for (int i = 0; i < 4; ++i) // of the five
            QVERIFY(ask(a, draw).value("tid").toInt() > 0);
        const QString last = sql(QStringLiteral("SELECT id FROM questions WHERE type = 1 AND level = 1 AND "
                                                "id NOT IN (SELECT question_id FROM history)"));
        // A session holds the user's count of the type: both draws pick, then wait for it.
        const std::unique_ptr<QProcess> session = m_postgres->session(m_database);
        session->write("BEGIN; UPDATE allowances SET remaining = remaining WHERE type = 1 AND user_id = "
                       "(SELECT id FROM users WHERE name = 'u1');\n");
        QByteArray said;
        QTRY_VERIFY2((said += session->readAll()).contains("UPDATE 1"), said.constData());
        QList<QNetworkReply *> replies;
        for (TestServer *server : {a, b})
            replies << m_manager.get(QNetworkRequest(QUrl(server->base() + draw)));
        QTRY_COMPARE_WITH_TIMEOUT(
            sql(QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'")),
            QStringLiteral("2"), 10000);
        session->write("COMMIT;\n");
        session->closeWriteChannel();
        QTRY_VERIFY_WITH_TIMEOUT(replies[0]->isFinished() && replies[1]->isFinished(), 10000);
        QStringList tids;
        for (QNetworkReply *reply : replies) {
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
            tids << piecesOf(reply->readAll()).value("tid");
            delete reply;
        }
        tids.sort();
        QCOMPARE(tids, (QStringList{QStringLiteral("0"), last}));
        QCOMPARE(chargesNotInHistory(10), QString());
        QTRY_COMPARE_WITH_TIMEOUT(session->state(), QProcess::NotRunning, 10000);
        QCOMPARE(session->exitCode(), 0);
    }

    // A draw that the network sends twice may reach two instances: the second, one after or both
    // at once, answers the first's question without charging again.
    void aDrawSentAgainToAnotherInstanceIsChargedOnce_data()
    {
        QTest::addColumn<bool>("atOnce");
        QTest::newRow("one after the other") << false;
        QTest::newRow("both at once") << true;
    }

    void aDrawSentAgainToAnotherInstanceIsChargedOnce()
    {
        QFETCH(bool, atOnce);
        TestServer *a = startServer();
        TestServer *b = startServer();
        QVERIFY(a && b);
        addUsers(1);
        // Signed in on both first: two first sign-ins of a name at once take turns on its check.
        for (TestServer *server : {a, b})
            QCOMPARE(
                ask(server, QStringLiteral("/testfr/getuserconfig/u1/bonjour2024/N")).value("part2allownum"),
                QStringLiteral("10"));
        const QString draw = QStringLiteral("/testfr/GetRandTD/1/2/0/3/u1/bonjour2024/N");
        QList<QNetworkReply *> replies;
        for (TestServer *server : {a, b}) {
            QNetworkRequest request(QUrl(server->base() + draw));
            request.setRawHeader("X-Pravolo-Request", "8c1e0b7a9d2f4e6a8b0c1d2e3f4a5b6c");
            replies << m_manager.get(request);
            if (!atOnce)
                QTRY_VERIFY_WITH_TIMEOUT(replies.last()->isFinished(), 10000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(replies[0]->isFinished() && replies[1]->isFinished(), 10000);
        QStringList tids;
        for (QNetworkReply *reply : replies) {
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
            tids << piecesOf(reply->readAll()).value("tid");
            delete reply;
        }
        QVERIFY2(tids[0].toInt() > 0, qPrintable(tids.join(u',')));
        QCOMPARE(tids[1], tids[0]);
        QCOMPARE(sql(QStringLiteral("SELECT remaining FROM allowances a JOIN users u ON u.id = a.user_id "
                                    "WHERE u.name = 'u1' AND a.type = 2")),
                 QStringLiteral("9"));
        QCOMPARE(chargesNotInHistory(10), QString());
    }

    void theHealthFollowsTheDatabase()
    {
        TestServer *a = startServer({QStringLiteral("--threads"), QStringLiteral("6")});
        QVERIFY(a);
        QCOMPARE(fetch(a, QStringLiteral("/health")).status, 200);
        // Signed in first, as the client does: sign-ins at once with a key to derive are guesses.
        QCOMPARE(ask(a, QStringLiteral("/testfr/checkuserlogin/demo/bonjour2024/N")).value("allowuserlogin"),
                 QStringLiteral("1"));
        // Most serving threads open their connection now, for the restart to end.
        fetchAll(QList<std::pair<TestServer *, QString>>(12, {a, QStringLiteral("/health")}));
        QVERIFY(m_postgres->stop());
        // Down: a clear 503 within seconds, for the health check and for a request.
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(fetch(a, QStringLiteral("/health")).status, 503);
        const Answer draw = fetch(a, QStringLiteral("/testfr/GetRandTD/1/1/0/3/demo/bonjour2024/N"));
        QCOMPARE(draw.status, 503);
        QVERIFY2(timer.elapsed() < 15000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(a->isRunning());
        // Back: served again without a restart, by every serving thread, though each one's
        // connection is the one the restart ended.
        QString error;
        QVERIFY2(m_postgres->start(&error), qPrintable(error));
        QTRY_COMPARE_WITH_TIMEOUT(fetch(a, QStringLiteral("/health")).status, 200, 40000);
        QList<std::pair<TestServer *, QString>> draws;
        for (int type = 1; type <= 3; ++type) {
            for (int level = 1; level <= 3; ++level)
                draws.append(
                    {a,
                     QStringLiteral("/testfr/GetRandTD/%1/%2/0/3/demo/bonjour2024/N").arg(level).arg(type)});
        }
        for (const Answer &answer : fetchAll(draws)) {
            QVERIFY2(answer.status == 200, qPrintable(a->errorLines().join(u'\n')));
            QVERIFY2(piecesOf(answer.body).value("tid").toInt() > 0, answer.body.constData());
        }
        QCOMPARE(sql(QStringLiteral("SELECT 20 - remaining FROM allowances WHERE user_id = 1 AND type = 1")),
                 QStringLiteral("3"));
    }

    void aHungDatabaseIsAFaultWithinSecondsAndTheRestIsServed()
    {
        TestServer *a = startServer({QStringLiteral("--threads"), QStringLiteral("4"),
                                     QStringLiteral("--database-timeout-ms"), QStringLiteral("1500")});
        QVERIFY(a);
        const QString config = QStringLiteral("/testfr/getuserconfig/demo/bonjour2024/N");
        QCOMPARE(ask(a, config).value("part1allownum"), QStringLiteral("20"));
        // Every serving thread opens its connection now: it is the statements that hang below.
        fetchAll(QList<std::pair<TestServer *, QString>>(12, {a, QStringLiteral("/health")}));
        QVERIFY(m_postgres->pause());
        struct Resume {
            ScratchPostgres *postgres;
            ~Resume() { postgres->resume(); }
        } resume{m_postgres};
        // More requests that need the database than there are serving threads: each is a fault
        // within seconds, not a wait for as long as the database hangs.
        QElapsedTimer timer;
        timer.start();
        for (const Answer &answer :
             fetchAll(QList<std::pair<TestServer *, QString>>(8, {a, config}), {}, 15000))
            QCOMPARE(answer.status, 503);
        QVERIFY2(timer.elapsed() < 6000, qPrintable(QString::number(timer.elapsed())));
        // Meanwhile what needs no database is answered at once, and the rest is refused at once
        // (but for one try a second, which waits out the time-out).
        timer.restart();
        QCOMPARE(fetch(a, QStringLiteral("/testfr/checkversion/N")).body,
                 QByteArray("Pravolo<br>nowversion=1.0<br>serverlive=1"));
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(fetch(a, QStringLiteral("/health")).status, 503);
        QCOMPARE(fetch(a, config).status, 503);
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        // Answering again: served as before, without a restart.
        m_postgres->resume();
        QTRY_COMPARE_WITH_TIMEOUT(fetch(a, QStringLiteral("/health")).status, 200, 20000);
        QCOMPARE(ask(a, config).value("part1allownum"), QStringLiteral("20"));
        QVERIFY(a->isRunning());
    }

    // A database that acknowledges a commit before it is on disk forgets it on a crash of its own:
    // the service does not start on it unless told to accept that, and makes nothing there.
    void aDatabaseThatForgetsCommitsOnACrashIsRefused_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("starts");
        QTest::newRow("off") << QStringLiteral("off") << false << false;
        QTest::newRow("off, accepted") << QStringLiteral("off") << true << true;
        QTest::newRow("local") << QStringLiteral("local") << false << true;
        QTest::newRow("on") << QStringLiteral("on") << false << true;
    }

    void aDatabaseThatForgetsCommitsOnACrashIsRefused()
    {
        QFETCH(QString, setting);
        QFETCH(bool, accepted);
        QFETCH(bool, starts);
        // For this database alone, as a setting of the database or of the role would come.
        sql(QStringLiteral("ALTER DATABASE %1 SET synchronous_commit = %2").arg(m_database, setting));
        QProcess server;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PGPASSWORD"), m_postgres->password());
        server.setProcessEnvironment(environment);
        QStringList arguments{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quiet"),
                              QStringLiteral("--db"), m_postgres->uri(m_database)};
        if (accepted)
            arguments << QStringLiteral("--allow-unsafe-commit");
        server.start(QStringLiteral(PRAVOLO_SERVER_BINARY), arguments);
        auto stop = qScopeGuard([&] {
            server.terminate();
            server.waitForFinished(10000);
        });
        QByteArray out;
        const QDeadlineTimer deadline(20000);
        while (!out.contains("listening on") && server.state() != QProcess::NotRunning
               && !deadline.hasExpired()) {
            server.waitForReadyRead(200);
            out += server.readAllStandardOutput();
        }
        const QString errors = QString::fromUtf8(server.readAllStandardError());
        if (!starts) {
            QVERIFY2(server.waitForFinished(10000) || server.state() == QProcess::NotRunning,
                     qPrintable(out));
            QCOMPARE(server.exitCode(), 1);
            QVERIFY2(errors.contains(QStringLiteral("synchronous_commit=off"))
                         && errors.contains(QStringLiteral("--allow-unsafe-commit")),
                     qPrintable(errors));
            QCOMPARE(sql(QStringLiteral("SELECT COUNT(*) FROM pg_tables WHERE schemaname = 'public'")),
                     QStringLiteral("0"));
            return;
        }
        QVERIFY2(out.contains("listening on"), qPrintable(errors));
        QCOMPARE(errors.contains(QStringLiteral("synchronous_commit=off")), accepted);
    }

    // What a student was answered outlives a crash of PostgreSQL (its processes ended at once,
    // nothing written out on the way) in the midst of a class's requests: each draw answered is in
    // the history and, sent again with its request id, gives the same question uncharged; each
    // answer report and explanation acknowledged is kept, and so is a new account's password.
    void whatWasAnsweredOutlivesACrashOfTheDatabase()
    {
        TestServer *a =
            startServer({QStringLiteral("--quiet"), QStringLiteral("--threads"), QStringLiteral("8")});
        QVERIFY(a);
        constexpr int Users = 12;
        addUsers(Users);
        const auto user = [](int u) { return QStringLiteral("u%1/bonjour2024/N").arg(u); };
        for (int u = 1; u <= Users; ++u)
            QCOMPARE(ask(a, QStringLiteral("/testfr/checkuserlogin/") + user(u)).value("allowuserlogin"),
                     QStringLiteral("1"));
        // Each user's question to answer and explain: level 1 of type 3, whose questions all have options.
        QStringList rights, tids;
        for (int u = 1; u <= Users; ++u) {
            tids << ask(a, QStringLiteral("/testfr/GetRandTD/1/3/0/0/") + user(u)).value("tid");
            rights << ask(a, QStringLiteral("/testfr/GetTD/%1/").arg(tids.last()) + user(u))
                          .value("finalanswer1");
            QVERIFY2(!rights.last().isEmpty(), qPrintable(tids.last()));
        }
        QVERIFY(signUp(a, QStringLiteral("lin")));

        // The class's requests, the crash coming once the first is answered.
        QList<std::pair<TestServer *, QString>> requests;
        QList<QByteArray> ids;
        for (int u = 1; u <= Users; ++u) {
            for (int level = 2; level <= 3; ++level) {
                for (int type = 1; type <= 3; ++type) {
                    requests.append(
                        {a, QStringLiteral("/testfr/GetRandTD/%1/%2/0/0/").arg(level).arg(type) + user(u)});
                    ids << QStringLiteral("draw-%1-%2-%3").arg(u).arg(level).arg(type).toLatin1();
                }
            }
            requests.append(
                {a,
                 QStringLiteral("/testfr/writeanswer/%1/1/%2/1/").arg(tids[u - 1], rights[u - 1]) + user(u)});
            requests.append(
                {a, QStringLiteral("/testfr/writecomment/%1/Avis%20%2/").arg(tids[u - 1]).arg(u) + user(u)});
            ids << QByteArray() << QByteArray();
        }
        bool crashed = false;
        const QList<Answer> answers = fetchAll(
            requests, {}, 20000, [&] { crashed = m_postgres->crash(); }, ids);
        QVERIFY(crashed && !m_postgres->isRunning());
        QString error;
        QVERIFY2(m_postgres->start(&error), qPrintable(error));
        QTRY_COMPARE_WITH_TIMEOUT(fetch(a, QStringLiteral("/health")).status, 200, 30000);

        // What was answered 200 was acknowledged; the rest may or may not have been done.
        QList<std::pair<TestServer *, QString>> drawsAgain;
        QList<QByteArray> idsAgain;
        QStringList drawn;
        int reports = 0, explanations = 0;
        for (qsizetype i = 0; i < answers.size(); ++i) {
            if (answers[i].status != 200)
                continue;
            const Pieces reply = piecesOf(answers[i].body);
            if (!ids[i].isEmpty()) {
                QVERIFY2(reply.value("tid").toInt() > 0, answers[i].body.constData());
                drawsAgain << requests[i];
                idsAgain << ids[i];
                drawn << reply.value("tid");
            }
            reports += reply.value("writeanswer") == u"1";
            explanations += reply.value("writecomment") == u"1";
        }
        QVERIFY2(!drawn.isEmpty(), "no draw was answered before the crash");
        QStringList again;
        for (const Answer &answer : fetchAll(drawsAgain, {}, 20000, {}, idsAgain))
            again << (answer.status == 200 ? piecesOf(answer.body).value("tid")
                                           : QString::number(answer.status));
        QCOMPARE(again, drawn);
        QCOMPARE(chargesNotInHistory(10), QString());
        QCOMPARE(sql(QStringLiteral("SELECT COUNT(*) FROM history WHERE request LIKE 'draw-%'")),
                 QString::number(drawn.size()));
        QVERIFY(sql(QStringLiteral("SELECT COUNT(*) FROM answers a JOIN users u ON u.id = a.user_id WHERE "
                                   "u.name LIKE 'u%' AND a.correct = 1"))
                    .toInt()
                >= reports);
        QVERIFY(sql(QStringLiteral("SELECT COUNT(*) FROM explanations WHERE text LIKE 'Avis %'")).toInt()
                >= explanations);
        QCOMPARE(ask(a, QStringLiteral("/testfr/checkuserlogin/lin/violon2025/N")).value("allowuserlogin"),
                 QStringLiteral("1"));
    }

    // A draw's row reaches the service before its statement commits: a commit that fails after it
    // (a check that PostgreSQL runs at commit refuses it, or PostgreSQL crashes while it commits)
    // must not be answered as a question drawn. Sent again, the request id then draws once.
    void aDrawWhoseCommitFailsIsNotAnswered_data()
    {
        QTest::addColumn<bool>("crash");
        QTest::newRow("refused at commit") << false;
        QTest::newRow("crash while committing") << true;
    }

    void aDrawWhoseCommitFailsIsNotAnswered()
    {
        QFETCH(bool, crash);
        // The commit waits until the crash ends it: no statement deadline may end it first.
        TestServer *a = startServer({QStringLiteral("--database-timeout-ms"), QStringLiteral("120000")});
        QVERIFY(a);
        const QString demo = QStringLiteral("demo/bonjour2024/N");
        QCOMPARE(ask(a, QStringLiteral("/testfr/checkuserlogin/") + demo).value("allowuserlogin"),
                 QStringLiteral("1"));
        const QString remaining = QStringLiteral(
            "SELECT SUM(remaining) FROM allowances l JOIN users u ON u.id = l.user_id WHERE u.name = 'demo'");
        const QString before = sql(remaining);
        sql(QStringLiteral("CREATE FUNCTION at_commit() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN %1; "
                           "RETURN NULL; END $$; "
                           "CREATE CONSTRAINT TRIGGER at_commit AFTER INSERT ON history DEFERRABLE INITIALLY "
                           "DEFERRED FOR EACH ROW EXECUTE FUNCTION at_commit()")
                .arg(crash ? QStringLiteral("PERFORM pg_sleep(120)")
                           : QStringLiteral("RAISE EXCEPTION 'refused at commit'")));
        const QString draw = QStringLiteral("/testfr/GetRandTD/1/1/0/3/") + demo;
        const QList<QByteArray> id{"draw-at-commit"};
        Answer refused;
        if (crash) {
            QNetworkRequest request(QUrl(a->base() + draw));
            request.setRawHeader("X-Pravolo-Request", id.first());
            std::unique_ptr<QNetworkReply> reply(m_manager.get(request));
            QTRY_COMPARE_WITH_TIMEOUT(
                sql(QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'")),
                QStringLiteral("1"), 20000);
            QVERIFY(m_postgres->crash());
            QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 20000);
            refused = {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
            QString error;
            QVERIFY2(m_postgres->start(&error), qPrintable(error));
            QTRY_COMPARE_WITH_TIMEOUT(fetch(a, QStringLiteral("/health")).status, 200, 30000);
        } else {
            refused = fetchAll({{a, draw}}, {}, 30000, {}, id).first();
        }
        QVERIFY2(refused.status == 503, refused.body.constData());
        QCOMPARE(sql(QStringLiteral("SELECT COUNT(*) FROM history WHERE request = 'draw-at-commit'")),
                 QStringLiteral("0"));
        QCOMPARE(sql(remaining), before);

        sql(QStringLiteral("DROP TRIGGER at_commit ON history"));
        const Answer drawn = fetchAll({{a, draw}}, {}, 30000, {}, id).first();
        QCOMPARE(drawn.status, 200);
        const QString tid = piecesOf(drawn.body).value("tid");
        QVERIFY2(tid.toInt() > 0, drawn.body.constData());
        QCOMPARE(piecesOf(fetchAll({{a, draw}}, {}, 30000, {}, id).first().body).value("tid"), tid);
        QCOMPARE(sql(QStringLiteral("SELECT COUNT(*) FROM history WHERE request = 'draw-at-commit'")),
                 QStringLiteral("1"));
        QCOMPARE(sql(remaining).toInt(), before.toInt() - 1);
    }

    void explanationsAreKeptUntilAnyInstanceChangesThem()
    {
        TestServer *a = startServer();
        TestServer *b = startServer();
        QVERIFY(a && b);
        const QString demo = QStringLiteral("demo/bonjour2024/N");
        const QString tid = ask(a, QStringLiteral("/testfr/GetRandTD/1/1/0/3/") + demo).value("tid");
        QVERIFY(tid.toInt() > 0);
        QCOMPARE(ask(a, QStringLiteral("/testfr/writecomment/%1/Premier%20avis/").arg(tid) + demo)
                     .value("writecomment"),
                 QStringLiteral("1"));
        const QString comments = QStringLiteral("/testfr/getconfigcomment/%1/").arg(tid) + demo;
        QVERIFY(ask(a, comments).value("commenttext").contains(QStringLiteral("Premier avis")));
        // Changed behind every instance's back: a keeps what it built, b (which built nothing) reads it.
        sql(QStringLiteral("UPDATE explanations SET text = 'Vu de travers' WHERE text = 'Premier avis'"));
        QVERIFY(ask(a, comments).value("commenttext").contains(QStringLiteral("Premier avis")));
        QVERIFY(ask(b, comments).value("commenttext").contains(QStringLiteral("Vu de travers")));
        // An explanation written through b: a shows it at once, with what is in the database.
        QVERIFY(signUp(b, QStringLiteral("lin")));
        const QString lin = QStringLiteral("lin/violon2025/N");
        for (int i = 0; i < 5; ++i)
            QVERIFY(ask(b, QStringLiteral("/testfr/GetRandTD/1/1/0/3/") + lin).value("tid").toInt() > 0);
        QCOMPARE(
            ask(b, QStringLiteral("/testfr/writecomment/%1/Bien%20vu/").arg(tid) + lin).value("writecomment"),
            QStringLiteral("1"));
        const QString after = ask(a, comments).value("commenttext");
        QVERIFY2(after.contains(QStringLiteral("Bien vu")) && after.contains(QStringLiteral("Vu de travers")),
                 qPrintable(after));
        // A bank changed by an import (its generation raised): the same.
        sql(QStringLiteral("UPDATE explanations SET text = 'Revu' WHERE text = 'Vu de travers'; "
                           "UPDATE bank_state SET generation = generation + 1"));
        QVERIFY2(ask(a, comments).value("commenttext").contains(QStringLiteral("Revu")),
                 qPrintable(ask(a, comments).value("commenttext")));
    }

    // Under a load of draws, one instance is killed, or the database restarted: the other
    // instance (or both, once the database is back) keeps serving, and every charge is a drawn
    // question in the history.
    void faultsUnderLoadKeepChargesEqualToHistory_data()
    {
        QTest::addColumn<bool>("killInstance");
        QTest::newRow("an instance killed") << true;
        QTest::newRow("the database restarted") << false;
    }

    void faultsUnderLoadKeepChargesEqualToHistory()
    {
        QFETCH(bool, killInstance);
        TestServer *a = startServer({QStringLiteral("--quiet")});
        TestServer *b = startServer({QStringLiteral("--quiet")});
        QVERIFY(a && b);
        constexpr int Users = 12;
        addUsers(Users);
        // Signed in first, as the client does: then their draws need no password check.
        for (int u = 1; u <= Users; ++u)
            QCOMPARE(ask(b, QStringLiteral("/testfr/checkuserlogin/u%1/bonjour2024/N").arg(u))
                         .value("allowuserlogin"),
                     QStringLiteral("1"));
        // Each user draws every type at each level, a round per level; the fault comes while the
        // second round's draws are on their way. After it, the draws go where a load balancer
        // sends them: to the instance left.
        int served = 0, unanswered = 0; // a draw whose answer was lost may have been made
        for (int round = 0; round < 3; ++round) {
            QList<std::pair<TestServer *, QString>> draws;
            for (int u = 1; u <= Users; ++u) {
                for (int type = 1; type <= 3; ++type)
                    draws.append({u % 2 && !(killInstance && round == 2) ? a : b,
                                  QStringLiteral("/testfr/GetRandTD/%1/%2/0/3/u%3/bonjour2024/N")
                                      .arg(round + 1)
                                      .arg(type)
                                      .arg(u)});
            }
            bool stopped = false;
            const auto fault = [&] {
                if (killInstance)
                    ::kill(pid_t(a->processId()), SIGKILL);
                else
                    stopped = m_postgres->stop(); // returns once PostgreSQL has stopped
            };
            const QList<Answer> answers =
                fetchAll(draws, {}, 20000, round == 1 ? fault : std::function<void()>());
            if (round == 1 && !killInstance)
                QVERIFY2(stopped && !m_postgres->isRunning(), "PostgreSQL did not stop");
            for (qsizetype i = 0; i < answers.size(); ++i) {
                // Never a hang, nor a wrong answer: served, 503, or the dead instance's reset.
                const int status = answers[i].status;
                QVERIFY2(status == 200 || status == 503
                             || (status == 0 && draws[i].first == a && killInstance),
                         qPrintable(QStringLiteral("%1 %2").arg(status).arg(draws[i].second)));
                if (round != 1)
                    QCOMPARE(status, 200);
                served += status == 200;
                unanswered += status != 200;
            }
            if (!killInstance && round == 1) {
                QString error;
                QVERIFY2(m_postgres->start(&error), qPrintable(error));
                // Counted on the wall clock: each look at the health page is itself a wait.
                for (TestServer *server : {a, b}) {
                    const QDeadlineTimer deadline(90000);
                    while (fetch(server, QStringLiteral("/health")).status != 200 && !deadline.hasExpired())
                        QTest::qWait(200);
                    QCOMPARE(fetch(server, QStringLiteral("/health")).status, 200);
                }
            }
        }
        QVERIFY(b->isRunning());
        QCOMPARE(chargesNotInHistory(10), QString());
        const int drawn =
            sql(QStringLiteral("SELECT COUNT(*) FROM history h JOIN users u ON u.id = h.user_id "
                               "WHERE u.name LIKE 'u%'"))
                .toInt();
        QVERIFY2(
            drawn >= served && drawn <= served + unanswered,
            qPrintable(
                QStringLiteral("%1 drawn, %2 served, %3 unanswered").arg(drawn).arg(served).arg(unanswered)));
    }

    // A region tried on one machine, as scripts/cluster.sh starts it: HTTPS that a client trusts
    // through the ca= line it prints, at localhost and 127.0.0.1 alike; a database that the
    // teacher's commands reach through the address and password file it prints, kept across a
    // stop with --keep.
    void theTrialClusterSpeaksHttpsAndKeepsItsDatabase()
    {
        if (!QFile::exists(QStringLiteral("/usr/sbin/haproxy")))
            QSKIP("HAProxy is not installed (scripts/install-deps.sh)");
        QTemporaryDir keep;
        // Run as root, the script's PostgreSQL runs as the postgres user, which must reach the folder.
        QVERIFY(QFile::setPermissions(keep.path(), QFile::permissions(keep.path()) | QFile::ReadOther
                                                       | QFile::ExeOther | QFile::ReadGroup
                                                       | QFile::ExeGroup));
        const QString folder = keep.filePath(QStringLiteral("trial"));
        struct Cluster {
            std::unique_ptr<QProcess> process;
            QString front, database, scratch, passwordFile, ca, caLine;
        };
        const auto startCluster = [&folder]() {
            Cluster c;
            c.process = std::make_unique<QProcess>();
            c.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            c.process->start(
                QStringLiteral(PRAVOLO_TEST_DATA "/../../scripts/cluster.sh"),
                {QStringLiteral("--build"),
                 QFileInfo(QStringLiteral(PRAVOLO_SERVER_BINARY)).absolutePath() + QStringLiteral("/.."),
                 QStringLiteral("--tls-trial"), QStringLiteral("--keep"), folder});
            int instances = 0;
            const QDeadlineTimer deadline(90000);
            while (instances < 2 && !deadline.hasExpired() && c.process->state() != QProcess::NotRunning) {
                if (!c.process->canReadLine() && !c.process->waitForReadyRead(int(deadline.remainingTime())))
                    continue;
                while (c.process->canReadLine()) {
                    const QString line = QString::fromUtf8(c.process->readLine()).trimmed();
                    if (line.startsWith(QLatin1String("pravolo cluster at ")))
                        c.front = line.mid(19);
                    else if (line.startsWith(QLatin1String("password file ")))
                        c.passwordFile = line.section(u' ', 2, 2);
                    else if (line.startsWith(QLatin1String("database "))) {
                        c.database = line.section(u' ', 1, 1);
                        c.scratch = line.section(u' ', 4, 4).chopped(1); // "(scratch folder DIR)"
                    } else if (line.startsWith(QLatin1String("ca="))) {
                        c.ca = line.mid(3);
                        c.caLine = line;
                    } else if (line.startsWith(QLatin1String("instance ")))
                        ++instances;
                }
            }
            return c;
        };
        const auto stopCluster = [](Cluster &c) {
            c.process->terminate();
            if (!c.process->waitForFinished(30000))
                c.process->kill();
        };
        // Through HTTPS, trusting the printed authority only.
        const auto signIn = [this](const Cluster &c, const QString &host, const QString &name,
                                   const QString &password) {
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.setCaCertificates(QSslCertificate::fromPath(c.ca));
            QUrl url(c.front + QStringLiteral("/testfr/checkuserlogin/%1/%2/N").arg(name, password));
            url.setHost(host);
            QNetworkRequest request(url);
            request.setSslConfiguration(tls);
            request.setTransferTimeout(20000);
            QNetworkReply *reply = m_manager.get(request);
            QEventLoop loop;
            connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            if (!reply->isFinished())
                loop.exec();
            reply->deleteLater();
            return reply->error() == QNetworkReply::NoError
                       ? piecesOf(reply->readAll()).value("allowuserlogin")
                       : reply->errorString();
        };
        // The teacher's command on the cluster's database, its password from the printed file only.
        const auto command = [](const Cluster &c, const QStringList &arguments) {
            QProcess process;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.remove(QStringLiteral("PGPASSWORD"));
            environment.insert(QStringLiteral("PGPASSFILE"), c.passwordFile);
            process.setProcessEnvironment(environment);
            process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process.start(QStringLiteral(PRAVOLO_SERVER_BINARY), arguments + QStringList{"--db", c.database});
            return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
                   && process.exitCode() == 0;
        };

        Cluster first = startCluster();
        auto stopFirst = qScopeGuard([&] { stopCluster(first); });
        QVERIFY2(first.front.startsWith(QLatin1String("https://127.0.0.1:")), qPrintable(first.front));
        QCOMPARE(first.caLine, QStringLiteral("ca=") + folder + QStringLiteral("/tls/trial-ca.pem"));
        QCOMPARE(
            signIn(first, QStringLiteral("127.0.0.1"), QStringLiteral("demo"), QStringLiteral("bonjour2024")),
            QStringLiteral("1"));
        QCOMPARE(
            signIn(first, QStringLiteral("localhost"), QStringLiteral("demo"), QStringLiteral("bonjour2024")),
            QStringLiteral("1"));
        QVERIFY(first.database.startsWith(QLatin1String("postgresql://pravolo@127.0.0.1:")));
        QCOMPARE(QFile::permissions(first.passwordFile) & ~(QFile::ReadUser | QFile::WriteUser),
                 QFile::ReadOwner | QFile::WriteOwner);
        // No other user of the machine gets into the database: the socket's folder is closed to
        // them, TCP wants the password, and the instances' role is no superuser.
        const QFileDevice::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                                | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        QVERIFY(QFileInfo(first.scratch).isDir());
        QCOMPARE(QFile::permissions(first.scratch) & others, QFileDevice::Permissions());
        const QString psql = ScratchPostgres::binaries() + QStringLiteral("/psql");
        const QString port = QString::number(QUrl(first.database).port());
        const auto query = [&](const QStringList &prefix, const QString &host, const QString &role,
                               const QString &passwordFile, QString *output) {
            QProcess process;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.remove(QStringLiteral("PGPASSWORD"));
            environment.insert(QStringLiteral("PGPASSFILE"), passwordFile);
            process.setProcessEnvironment(environment);
            process.start(prefix.isEmpty() ? psql : prefix.first(),
                          prefix.mid(1) + (prefix.isEmpty() ? QStringList() : QStringList{psql})
                              + QStringList{"-w", "-h", host, "-p", port, "-U", role, "-d", "pravolo", "-At",
                                            "-c",
                                            "SELECT rolsuper FROM pg_roles WHERE rolname = current_user"});
            const bool done = process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
                              && process.exitCode() == 0;
            *output =
                QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError()).trimmed();
            return done;
        };
        QString answer;
        QVERIFY2(
            query({}, QStringLiteral("127.0.0.1"), QStringLiteral("pravolo"), first.passwordFile, &answer),
            qPrintable(answer));
        QCOMPARE(answer, QStringLiteral("f"));
        if (::geteuid() == 0) {
            const QStringList nobody{QStringLiteral("runuser"), QStringLiteral("-u"),
                                     QStringLiteral("nobody"), QStringLiteral("--")};
            for (const QString &role : {QStringLiteral("pravolo"), QStringLiteral("postgres")}) {
                for (const QString &host : {first.scratch, QStringLiteral("127.0.0.1")}) {
                    QVERIFY2(!query(nobody, host, role, QStringLiteral("/dev/null"), &answer),
                             qPrintable(role + u'@' + host + u':' + answer));
                    QVERIFY2(!answer.isEmpty(), qPrintable(host)); // psql said why
                }
            }
        }
        QFile csv(keep.filePath(QStringLiteral("class.csv")));
        QVERIFY(csv.open(QIODevice::WriteOnly) && csv.write("lin,prune2025\n") > 0);
        csv.close();
        QVERIFY(command(first, {QStringLiteral("accounts"), QStringLiteral("import"), csv.fileName()}));
        QVERIFY(command(first, {QStringLiteral("bank"), QStringLiteral("import"),
                                QStringLiteral(PRAVOLO_TEST_DATA "/../../examples/bank/bank.json")}));
        QCOMPARE(
            signIn(first, QStringLiteral("localhost"), QStringLiteral("lin"), QStringLiteral("prune2025")),
            QStringLiteral("1"));
        const QByteArray authority = [&] {
            QFile file(first.ca);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        stopFirst.dismiss();
        stopCluster(first);

        // Started again on the kept folder: the same database, the same authority.
        Cluster second = startCluster();
        auto stopSecond = qScopeGuard([&] { stopCluster(second); });
        QCOMPARE(second.caLine, first.caLine);
        QFile file(second.ca);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), authority);
        QCOMPARE(
            signIn(second, QStringLiteral("127.0.0.1"), QStringLiteral("lin"), QStringLiteral("prune2025")),
            QStringLiteral("1"));
        QVERIFY(command(second, {QStringLiteral("bank"), QStringLiteral("export"), keep.filePath("export")}));
        QVERIFY(QFile::exists(keep.filePath("export/pictures/message-de-lea.png")));
    }

    void thePasswordIsNeverShown()
    {
        const QString password = m_postgres->password();
        QString uri = m_postgres->uri(m_database);
        uri.insert(uri.indexOf(u'@'), u':' + password);
        TestServer server({}, uri);
        QVERIFY(server.start());
        QVERIFY(
            ask(&server, QStringLiteral("/testfr/checkuserlogin/demo/bonjour2024/N")).value("allowuserlogin")
            == u"1");
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(server.processId()));
        QVERIFY(commandLine.open(QIODevice::ReadOnly));
        QVERIFY(!commandLine.readAll().contains(password.toLatin1()));
        server.stop();
        QVERIFY(!(server.logLines() + server.errorLines()).join(u'\n').contains(password));
        QVERIFY(!server.databasePath().isEmpty());

        // A wrong one is refused, and not repeated either.
        QString wrong = m_postgres->uri(m_database);
        wrong.insert(wrong.indexOf(u'@'), QStringLiteral(":not-it-at-all"));
        TestServer refused({}, wrong);
        QVERIFY(!refused.start());
        refused.stop();
        const QString errors = refused.errorLines().join(u'\n');
        QVERIFY2(errors.contains(QStringLiteral("password authentication failed")), qPrintable(errors));
        QVERIFY(!errors.contains(QStringLiteral("not-it-at-all")));
    }
};

QTEST_GUILESS_MAIN(tst_Cluster)
#include "tst_cluster.moc"
