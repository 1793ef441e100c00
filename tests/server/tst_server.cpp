/*
 * Runs the real server as a separate process and checks what comes back over HTTP, what its
 * database holds and what its access log says. Before each test, and each row of a test's data
 * table, init() starts a new server in m_server and cleanup() deletes it; tests that need other
 * options start a second one of their own. Most requests pass through fetchAll(), which ask()
 * wraps to give the reply's fields by name, while tests about source addresses, devices or exact
 * timing write to sockets themselves. A question must be drawn by a user before that user can
 * read, answer or explain it, so most tests begin with a draw.
 */
#include "StoredKeys.h"
#include "TestServer.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <memory>
#include <vector>

namespace {

// Encodes a text so that it stays one segment of a request path. A slash becomes %2F and a space
// %20, so neither can split or end the path; accents and Chinese characters become their UTF-8
// bytes in the same form. The result is pure ASCII, which is why the conversion from Latin-1 loses
// nothing.
QString seg(const QString &text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

// Name and password are already joined by the slash that parts them in a request path, so this can
// be appended to a path as it stands. Both halves are plain letters and digits and need no seg().
const QString Demo = QStringLiteral("demo/bonjour2024");

// The rows that one statement gives on the server's database, each as its values joined by "|".
QStringList rowsOf(const TestServer &server, const QString &sql, const QVariantList &values = {})
{
    // Everything is compared as text: an answer's row of the letter A, correct 1 and again 0
    // becomes "A|1|0". A database NULL turns into an empty string, so it cannot be told from an
    // empty text here; a log entry without an id therefore starts with "|".
    QStringList rows;
    for (const QVariantList &row : queryDatabase(server, sql, values)) {
        QStringList fields;
        for (const QVariant &value : row)
            fields << value.toString();
        rows << fields.join(u'|');
    }
    return rows;
}

// Until when (milliseconds since the epoch) the server's database holds a password check of the
// name in flight, for every instance on it; 0 when it holds none.
qint64 checkHeldUntil(const TestServer &server, const QString &nameKey)
{
    // With no row, value(0) gives an empty string and toLongLong() makes 0 of it, so callers can
    // compare the result with the current time without first asking whether a row exists: 0 reads
    // as a hold long past.
    return rowsOf(server, QStringLiteral("SELECT until FROM checks WHERE name_key = ?"), {nameKey})
        .value(0)
        .toLongLong();
}

} // namespace

// Qt Test finds its work through the meta-object. A function runs as a test because it stands
// under "private slots", one whose name ends in _data fills the table for its namesake, and
// initTestCase, init and cleanup are called by their names. Renaming one of these, or moving it
// above the slots label, silently takes it out of the run.
class tst_Server : public QObject {
    Q_OBJECT

    TestServer *m_server = nullptr;
    // One manager serves all the tests and outlives the servers they start. For plain HTTP it runs
    // at most six requests at a time to one host and port and queues the rest, so a call of
    // fetchAll() with thirty paths reaches the server in waves. Tests that need more at the same
    // moment open their own sockets.
    QNetworkAccessManager m_manager;

    // What a test looks at in one reply. The status stays 0 when no HTTP reply came, so a dropped
    // or timed-out request fails a comparison with 200 instead of passing for an answer. An absent
    // Retry-After leaves an empty value, which reads as 0 when converted to a number.
    struct Answer {
        int status = 0;
        QByteArray body;
        QByteArray retryAfter;
    };

    // Sends several requests at once and gives the answers in the order asked.
    // A request id, where one is given for a path, goes with its request as a client's press sends it,
    // and an answer's fields (X-Pravolo-Answer) the same way. Further header fields go with every request.
    QList<Answer> fetchAll(const QStringList &paths, const QByteArray &postBody = {},
                           const QList<QByteArray> &requestIds = {},
                           const QList<std::pair<QByteArray, QByteArray>> &fields = {},
                           const QList<QByteArray> &answerFields = {})
    {
        // All requests are handed to the manager before the first is waited for, so that they
        // overlap on the server; waiting inside the first loop would turn tests of simultaneous
        // requests into tests of a sequence.
        QList<QNetworkReply *> replies;
        for (const QString &path : paths) {
            QNetworkRequest request(QUrl(m_server->base() + path));
            // The number of replies so far is the index of the path being prepared, since each
            // pass adds exactly one reply. That keeps ids and answer fields in step with their
            // paths. value() gives an empty array past the end of a list, so a caller may pass
            // fewer ids than paths, or none.
            if (const QByteArray id = requestIds.value(replies.size()); !id.isEmpty())
                request.setRawHeader("X-Pravolo-Request", id);
            for (const auto &[name, value] : fields)
                request.setRawHeader(name, value);
            // Null and empty differ here, unlike for the id above. A missing entry is null and
            // sets no header; an entry that is empty but not null sets the header with a blank
            // value, which the row "fields empty" of the refused reports depends on. Changing this
            // to isEmpty() would turn that row into a report from an older client.
            if (const QByteArray fields = answerFields.value(replies.size()); !fields.isNull())
                request.setRawHeader("X-Pravolo-Answer", fields);
            // A null body means GET. One body serves all paths of the call, so GET and POST cannot
            // be mixed in it.
            if (postBody.isNull()) {
                replies << m_manager.get(request);
            } else {
                request.setHeader(QNetworkRequest::ContentTypeHeader,
                                  QByteArray("application/x-www-form-urlencoded"));
                replies << m_manager.post(request, postBody);
            }
        }
        QList<Answer> answers;
        // Walking the replies in the order asked gives the answers in that order, whichever
        // finished first. While the loop below waits for one reply the others go on too, so later
        // ones are often finished when their turn comes.
        for (QNetworkReply *reply : replies) {
            // The finished signal is sent once. For a reply that ended during an earlier wait it
            // would not come again, and the loop would then sit idle until its timer, so such
            // replies skip the loop.
            if (!reply->isFinished()) {
                QEventLoop loop;
                connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
                // Keeps a server that does not answer from hanging the whole run. After 20 seconds
                // the reply is recorded as it stands, with status 0 if no header came. The limit
                // is for each reply in turn, so several stuck ones add up. The loop is the timer's
                // context object, so a timer left over dies with it.
                QTimer::singleShot(20000, &loop, &QEventLoop::quit);
                loop.exec();
            }
            answers.append({reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
                            reply->rawHeader("Retry-After")});
            reply->deleteLater();
        }
        return answers;
    }

    // Gives the fields of one GET reply by name and drops the status, so a test for which 200, 400
    // or 429 matters calls fetchAll() instead. Reading a field that is missing gives an empty
    // string; where absent and blank must be told apart, use contains() or compare the whole set
    // of fields.
    Pieces ask(const QString &path) { return piecesOf(QString::fromUtf8(fetchAll({path}).first().body)); }

    // Answer reports sent at once as fetchAll sends them, and those the service turned away for
    // the moment (429) sent again when it said, as a client does, for at most a minute.
    QList<Answer> reportUntilTaken(const QStringList &paths, const QList<QByteArray> &ids,
                                   const QList<QByteArray> &fields = {})
    {
        // answers has a place for each path from the start, and pending holds the indexes into
        // paths of those not yet taken. Working with indexes keeps the result in the caller's
        // order although later rounds send only a part of the reports.
        QList<Answer> answers(paths.size());
        QList<qsizetype> pending;
        for (qsizetype i = 0; i < paths.size(); ++i)
            pending << i;
        // Looked at between rounds only, so a round that has begun is finished. When the time is
        // up the reports still refused are returned with their 429, and the caller's check of the
        // status fails on them.
        const QDeadlineTimer deadline(60000);
        while (!pending.isEmpty() && !deadline.hasExpired()) {
            QStringList sent;
            QList<QByteArray> sentIds, sentFields;
            // The three lists of a round are built side by side from pending, so that the k-th
            // request sent belongs to pending[k]. Each report keeps its own id in each round: a
            // new id would make a second report of it. value() passes a missing entry on as null,
            // which sends no header.
            for (const qsizetype i : pending) {
                sent << paths[i];
                sentIds << ids.value(i);
                sentFields << fields.value(i);
            }
            const QList<Answer> got = fetchAll(sent, {}, sentIds, {}, sentFields);
            QList<qsizetype> again;
            qint64 wait = 0;
            for (qsizetype k = 0; k < got.size(); ++k) {
                // Translates the place in this round back to the place in paths: with pending
                // holding 2 and 5, the second answer received goes to answers[5]. This must happen
                // before pending is replaced further down.
                answers[pending[k]] = got[k];
                if (got[k].status == 429) {
                    again << pending[k];
                    wait = qMax(wait, got[k].retryAfter.toLongLong());
                }
            }
            pending = again;
            if (!pending.isEmpty()) {
                QEventLoop loop;
                // Waits for the longest Retry-After of the round, in seconds, held between 1 and
                // 5: a missing header, read as 0, still gives a pause of one second, and a demand
                // of 60 is cut to 5. An event loop does the waiting because a plain sleep would
                // also stop the manager's network work.
                QTimer::singleShot(int(qBound(qint64(1), wait, qint64(5))) * 1000, &loop, &QEventLoop::quit);
                loop.exec();
            }
        }
        return answers;
    }

    // Draws a question for the user ("name/password") and gives its id and its first
    // sub-question's right letter.
    std::pair<QString, QString> drawOne(const QString &who)
    {
        // The four numbers of a draw are the level, the type (1 listening, 2 grammar, 3 reading),
        // whether only postgraduate questions count, and the bank: 0 practice, 1 free practice, 3
        // both. This one asks for a level 1 reading question of the practice bank.
        const QString tid = ask(QStringLiteral("/testfr/GetRandTD/1/3/0/0/") + who + QStringLiteral("/N")).value("tid");
        // The second request works because the same user has just drawn the question. The letter
        // is read from the server's reply, so tests do not depend on which question of the sample
        // came up.
        return {tid, ask(QStringLiteral("/testfr/GetTD/%1/").arg(tid) + who + QStringLiteral("/N")).value("finalanswer1")};
    }
    // Builds the header value that a current client sends with an answer; at 1000 with review 1
    // gives "at=1000;type=1;level=3;review=1;score=2;older=0". Type 1 and level 3 are fixed and
    // differ from the level 1 reading question that drawOne() draws, so a test can see whether the
    // log took them from the client or from the bank.
    static QByteArray fieldsAt(qint64 at, int review = 0, int older = 0)
    {
        return QByteArrayLiteral("at=") + QByteArray::number(at) + ";type=1;level=3;review=" + QByteArray::number(review)
               + ";score=2;older=" + QByteArray::number(older);
    }

    QString registerUser(const QString &name, const QString &password, const QString &confirm)
    {
        // Sends the account page's form as a browser would and gives back the page that results. A
        // caller looks in it for the mark of success, class="ok", or for the text of a refusal,
        // because the HTTP status is not passed on. Full encoding protects an ampersand or an
        // equals sign inside a value; a plus sign would go out as it is, which form decoding reads
        // as a space.
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("name"), name);
        form.addQueryItem(QStringLiteral("password"), password);
        form.addQueryItem(QStringLiteral("confirm"), confirm);
        return QString::fromUtf8(
            fetchAll({QStringLiteral("/newspage/1/index.html")}, form.toString(QUrl::FullyEncoded).toUtf8())
                .first()
                .body);
    }

private slots:
    void initTestCase()
    {
        // PRAVOLO_TEST_STORE=postgresql runs it all on PostgreSQL; only its absence skips it.
        const QString missing = TestServer::engineMissing();
        // A skip in initTestCase() skips all tests of the class, not just this function. The text
        // is empty when the chosen engine can run.
        if (!missing.isEmpty())
            QSKIP(qPrintable(QStringLiteral("PostgreSQL cannot run here: ") + missing));
    }
    void init()
    {
        // Tests that make many accounts from the loopback address are not held to the sign-ups
        // of one address in an hour; the limit has tests of its own.
        m_server = new TestServer({QStringLiteral("--sign-in-delay-ms"), QStringLiteral("200"),
                                   QStringLiteral("--sign-ups-per-address"), QStringLiteral("1000")});
        // A failed check in init() keeps the test from running at all, so no test meets a server
        // that did not start. The refusal delay of 200 ms also sets how long a name stays locked:
        // a lock lasts five such delays, so here it is over after about a second, which tests that
        // wait for its end count on.
        QVERIFY(m_server->start());
    }
    // Called after each test and each row, also when a check failed. That is why a test may leave
    // at any failed QVERIFY without stopping the server in m_server itself.
    void cleanup() { delete m_server; }

    void repliesForAFreshDemoUser_data()
    {
        // The names and types of these columns must match the QFETCH lines of the test with the
        // same name. A mismatch is not seen by the compiler; it ends the run.
        QTest::addColumn<QString>("path");
        QTest::addColumn<Pieces>("expected");
        QTest::newRow("checkversion")
            << "/testfr/checkversion/N" << Pieces{{"nowversion", "1.0"}, {"serverlive", "1"}};
        QTest::newRow("checkuserlogin")
            << "/testfr/checkuserlogin/" + Demo + "/N" << Pieces{{"allowuserlogin", "1"}, {"useruid", "1"}};
        QTest::newRow("getuserconfig") << "/testfr/getuserconfig/" + Demo + "/N"
                                       << Pieces{{"userscore", "0"},
                                                 {"part1allownum", "20"},
                                                 {"part2allownum", "20"},
                                                 {"part3allownum", "20"}};
        // With nothing drawn both lists are present and blank. Since whole sets of fields are
        // compared, a reply that left them out would fail.
        QTest::newRow("Gethistorytidlist") << "/testfr/Gethistorytidlist/" + Demo + "/N"
                                           << Pieces{{"nottidlist", ""}, {"nottidtypelist", ""}};
        // A confirm with no draw before it answers like getuserconfig and changes no number: score
        // 0 and all three allowances still at 20.
        QTest::newRow("getopuserconfig with nothing drawn") << "/testfr/getopuserconfig/3/" + Demo + "/N"
                                                            << Pieces{{"userscore", "0"},
                                                                      {"part1allownum", "20"},
                                                                      {"part2allownum", "20"},
                                                                      {"part3allownum", "20"}};
    }

    void repliesForAFreshDemoUser()
    {
        QFETCH(QString, path);
        QFETCH(Pieces, expected);
        // Compares the complete set of fields, so a field too many fails as well as one missing or
        // wrong.
        QCOMPARE(ask(path), expected);
    }

    void bannersAreAbsoluteAddressesOfThisService()
    {
        const Pieces main = ask(QStringLiteral("/testfr/getmainadconfig/N"));
        const Pieces ads = ask(QStringLiteral("/testfr/getadconfig/") + Demo + QStringLiteral("/N"));
        // Each address is taken as a client would use it, whole. It must begin with the base
        // address of this very server and lead to an existing file.
        for (const QString &address :
             {main.value("admainimageurl"), ads.value("ad1imageurl"), ads.value("ad2imageurl")}) {
            QVERIFY2(address.startsWith(m_server->base() + QStringLiteral("/media/banners/")),
                     qPrintable(address));
            // fetchAll() puts the base address in front of a path, so the base is cut off first:
            // an address ending in /media/banners/main.gif is asked for by just that part.
            QCOMPARE(fetchAll({address.mid(m_server->base().size())}).first().status, 200);
        }
        QVERIFY(main.value("admaintargeturl").startsWith(m_server->base()));
        QVERIFY(ads.value("ad1targeturl").startsWith(m_server->base()));
    }

    void aDrawnQuestionComesWholeWithItsMedia()
    {
        // Level 1 listening from the practice bank: every such question has audio and sub-questions.
        const Pieces draw = ask(QStringLiteral("/testfr/GetRandTD/1/1/0/0/") + Demo + QStringLiteral("/N"));
        // An exhausted bank gives "0", and a refused request no tid at all; toInt() makes 0 of
        // both, so one comparison covers them before the id is used further.
        const QString tid = draw.value("tid");
        QVERIFY(tid.toInt() > 0);
        const Pieces question =
            ask(QStringLiteral("/testfr/GetTD/%1/").arg(tid) + Demo + QStringLiteral("/N"));
        QCOMPARE(question.value("tid"), tid);
        QCOMPARE(question.value("freeflag"), QStringLiteral("0"));
        // The address of the audio comes without a leading slash, relative to the service's root.
        // The request for the file further down has to add it.
        QVERIFY(question.value("mp3url").startsWith(QStringLiteral("media/audio/")));
        const int count = question.value("tcountnum").toInt();
        QVERIFY(count >= 1 && count <= 3);
        // The fields of sub-questions are numbered from 1. A count of 2 means that t_no1 and
        // t_no2, optd_value1 and optd_value2, and so on must be there, and t_no of each must
        // repeat its own number.
        for (int k = 1; k <= count; ++k) {
            QCOMPARE(question.value(QStringLiteral("t_no%1").arg(k)), QString::number(k));
            QVERIFY(!question.value(QStringLiteral("t_value_value%1").arg(k)).isEmpty());
            QVERIFY(question.value(QStringLiteral("optd_value%1").arg(k)).startsWith(QStringLiteral("D. ")));
            QVERIFY(QStringLiteral("ABCD").contains(question.value(QStringLiteral("finalanswer%1").arg(k))));
        }
        const Answer audio = fetchAll({QStringLiteral("/") + question.value("mp3url")}).first();
        QCOMPARE(audio.status, 200);
        // An MP3 file starts either with an ID3 tag or straight with a frame, whose first byte is
        // FF; FB and F3 as the second byte are the usual Layer III frame headers. This catches an
        // error page sent with status 200.
        QVERIFY(audio.body.startsWith("ID3") || audio.body.startsWith("\xFF\xFB")
                || audio.body.startsWith("\xFF\xF3"));
    }

    // A question of a bank its teacher deleted stays in the histories of those who drew it: they
    // are told it is deleted (beside founderr, which a client that knows no more goes by), and
    // nobody else learns anything of it.
    void aDeletedQuestionIsToldAsDeletedToWhoDrewIt_data()
    {
        // request is the start of a path with %1 for the question's id. ownDraw tells who asks:
        // demo, who drew the question, or another account that did not. In the last two columns an
        // empty text stands for a field that must not be filled.
        QTest::addColumn<QString>("request");
        QTest::addColumn<bool>("ownDraw");
        QTest::addColumn<QString>("deleted");
        QTest::addColumn<QString>("writeanswer");
        QTest::newRow("question") << "GetTD/%1/" << true << "1"
                                  << "";
        QTest::newRow("explanation") << "getconfigcomment/%1/" << true << "1"
                                     << "";
        QTest::newRow("answer") << "writeanswer/%1/1/A/1/" << true << ""
                                << "0";
        QTest::newRow("question, not drawn") << "GetTD/%1/" << false << ""
                                             << "";
    }
    void aDeletedQuestionIsToldAsDeletedToWhoDrewIt()
    {
        QFETCH(QString, request);
        QFETCH(bool, ownDraw);
        QFETCH(QString, deleted);
        QFETCH(QString, writeanswer);
        const QString tid =
            ask(QStringLiteral("/testfr/GetRandTD/1/2/0/0/") + Demo + QStringLiteral("/N")).value("tid");
        QVERIFY(tid.toInt() > 0);
        // The second account is made in each row, also where demo asks, so that the rows differ
        // only in who sends the request.
        QVERIFY(registerUser(QStringLiteral("lea"), QStringLiteral("mot de passe"),
                             QStringLiteral("mot de passe"))
                    .contains(QStringLiteral("class=\"ok\"")));
        const QString who = ownDraw ? Demo : QStringLiteral("lea/") + seg(QStringLiteral("mot de passe"));
        const QString path = QStringLiteral("/testfr/") + request.arg(tid) + who + QStringLiteral("/N");
        const QString question = QStringLiteral("/testfr/GetTD/%1/").arg(tid) + Demo + QStringLiteral("/N");
        // Shows that the question can be read before it is deleted. Without this the wait below
        // could succeed for a question that was never readable.
        QCOMPARE(ask(question).value("tid"), tid);

        // As deleting its bank leaves it; every instance reads the bank again at its next look.
        queryDatabase(*m_server,
                      QStringLiteral("UPDATE questions SET deleted = 1, bank_id = NULL WHERE id = ?"),
                      {tid.toLongLong()});
        // Makes the row with generation 1 if there is none and otherwise raises the number by one,
        // so it differs from what the running server read in either case. Both SQLite and
        // PostgreSQL take this form of insert.
        queryDatabase(*m_server,
                      QStringLiteral("INSERT INTO bank_state (id, generation) VALUES (1, 1) ON CONFLICT "
                                     "(id) DO UPDATE SET generation = bank_state.generation + 1"));
        // The server notices the change in its own time, so the question is asked for again and
        // again until its reply no longer carries a tid. Testing the reply only after that avoids
        // a race with the reload.
        QTRY_VERIFY_WITH_TIMEOUT(!ask(question).contains(QStringLiteral("tid")), 20000);

        const Pieces reply = ask(path);
        // An answer to it is refused for good (writeanswer=0), never as a request the service
        // does not know, which would stop the client's reports for the run.
        QCOMPARE(reply.value("founderr"), writeanswer.isEmpty() ? QStringLiteral("1") : QString());
        QCOMPARE(reply.value("deleted"), deleted);
        QCOMPARE(reply.value("writeanswer"), writeanswer);
        // A deleted question must give away nothing of its content; the number of its
        // sub-questions stands for the rest.
        QVERIFY(!reply.contains(QStringLiteral("tcountnum")));
    }

    void historyAndCountsFollowTheDraws()
    {
        QStringList drawn;
        for (int i = 0; i < 3; ++i) {
            drawn << ask(QStringLiteral("/testfr/GetRandTD/2/2/0/3/") + Demo + QStringLiteral("/N"))
                         .value("tid");
            // Confirming right after each draw matters, because just the latest draw of a type can
            // earn its point. Three draws confirmed only at the end would give a score of 1, not
            // 3.
            ask(QStringLiteral("/testfr/getopuserconfig/2/") + Demo + QStringLiteral("/N"));
        }
        drawn << ask(QStringLiteral("/testfr/GetRandTD/3/3/0/3/") + Demo + QStringLiteral("/N")).value("tid");

        const Pieces history =
            ask(QStringLiteral("/testfr/Gethistorytidlist/") + Demo + QStringLiteral("/N"));
        // History is in the order of drawing, and the list of types runs parallel to it: the
        // fourth type belongs to the fourth id. The expected text is built from the ids as they
        // came.
        QCOMPARE(history.value("nottidlist"), drawn.join(u','));
        QCOMPARE(history.value("nottidtypelist"), QStringLiteral("2,2,2,3"));
        QCOMPARE(QSet<QString>(drawn.begin(), drawn.end()).size(), 4);
        const Pieces config = ask(QStringLiteral("/testfr/getuserconfig/") + Demo + QStringLiteral("/N"));
        // Each of the three grammar draws costs one of 20, which leaves 17.
        QCOMPARE(config.value("part2allownum"), QStringLiteral("17"));
        QCOMPARE(config.value("part3allownum"), QStringLiteral("19")); // drawn, not confirmed: charged
        QCOMPARE(config.value("userscore"), QStringLiteral("3"));
    }

    void aBankThatRunsDryGivesTidZero()
    {
        // Level 1 grammar holds four practice questions and one free-practice item.
        QSet<QString> drawn;
        for (int i = 0; i < 5; ++i)
            drawn << ask(QStringLiteral("/testfr/GetRandTD/1/2/0/3/") + Demo + QStringLiteral("/N"))
                         .value("tid");
        // A repeated question would leave the set smaller than five. A "0" would count as a member
        // of its own, so it needs the separate check that follows.
        QCOMPARE(drawn.size(), 5);
        QVERIFY(!drawn.contains(QStringLiteral("0")));
        // Five of demo's 20 grammar draws are used, so 15 are left: the "0" comes from the empty
        // bank and not from the allowance.
        QCOMPARE(ask(QStringLiteral("/testfr/GetRandTD/1/2/0/3/") + Demo + QStringLiteral("/N")).value("tid"),
                 QStringLiteral("0"));
        // Postgraduate questions only: level 1 has none.
        QCOMPARE(ask(QStringLiteral("/testfr/GetRandTD/1/1/1/3/") + Demo + QStringLiteral("/N")).value("tid"),
                 QStringLiteral("0"));
    }

    void drawsFollowTheBankRules()
    {
        const Pieces free = ask(QStringLiteral("/testfr/GetRandTD/3/3/0/1/") + Demo + QStringLiteral("/N"));
        // The draw itself gives the id alone, so the mark for free practice has to be read from
        // the question.
        QCOMPARE(ask(QStringLiteral("/testfr/GetTD/%1/").arg(free.value("tid")) + Demo + QStringLiteral("/N"))
                     .value("freeflag"),
                 QStringLiteral("1"));
        const Pieces kaoyan = ask(QStringLiteral("/testfr/GetRandTD/3/1/1/0/") + Demo + QStringLiteral("/N"));
        // The sample holds two postgraduate listening questions at level 3, and the draw may give
        // either one.
        QVERIFY(QStringList({"1303", "1304"}).contains(kaoyan.value("tid")));
    }

    void noQuestionLeftOfTheTypeGivesTidZero()
    {
        // A new account is used because its listening allowance is ten, while demo has twenty and
        // would need twice the draws.
        QVERIFY(registerUser(QStringLiteral("lea"), QStringLiteral("mot de passe"),
                             QStringLiteral("mot de passe"))
                    .contains(QStringLiteral("class=\"ok\"")));
        const QString lea = QStringLiteral("lea/") + seg(QStringLiteral("mot de passe"));
        // Ten draws use up a new account's listening allowance, with questions still left at level 3.
        for (const int level : {1, 1, 1, 1, 1, 2, 2, 2, 2, 3})
            QVERIFY(ask(QStringLiteral("/testfr/GetRandTD/%1/1/0/3/").arg(level) + lea + QStringLiteral("/N"))
                        .value("tid")
                        .toInt()
                    > 0);
        // Makes sure the allowance is really used up before the next draw is tried. Five draws at
        // level 1, four at level 2 and one at level 3 make the ten.
        QCOMPARE(
            ask(QStringLiteral("/testfr/getuserconfig/") + lea + QStringLiteral("/N")).value("part1allownum"),
            QStringLiteral("0"));
        QCOMPARE(ask(QStringLiteral("/testfr/GetRandTD/3/1/0/3/") + lea + QStringLiteral("/N")).value("tid"),
                 QStringLiteral("0"));
        // The draw that gave "0" must leave no trace: ten entries, not eleven. Splitting an empty
        // text gives a list of one, so a count like this tells something only for lists known to
        // be filled.
        QCOMPARE(ask(QStringLiteral("/testfr/Gethistorytidlist/") + lea + QStringLiteral("/N"))
                     .value("nottidlist")
                     .split(u',')
                     .size(),
                 10);
    }

    void aWrongPasswordGetsNothing_data()
    {
        QTest::addColumn<QString>("request");
        // Each request has all its parameters in the right form, so that the credentials alone can
        // be the reason for a refusal. Question 2101 exists in the sample.
        for (const char *request : {"checkuserlogin/", "getuserconfig/", "getadconfig/", "Gethistorytidlist/",
                                    "GetRandTD/1/2/0/3/", "getopuserconfig/2/", "getconfigcomment/2101/",
                                    "GetTD/2101/", "writecomment/2101/text/", "writeanswer/2101/1/A/1/"})
            QTest::newRow(request) << QString::fromLatin1(request);
    }

    void aWrongPasswordGetsNothing()
    {
        QFETCH(QString, request);
        // A known name with a wrong password and a name that does not exist must give the very
        // same set of fields, so the reply does not tell which names are taken.
        for (const QString &who : {QStringLiteral("demo/wrong"), QStringLiteral("nobody/bonjour2024")})
            QCOMPARE(ask(QStringLiteral("/testfr/") + request + who + QStringLiteral("/N")),
                     (Pieces{{"allowuserlogin", "0"}}));
        // The draw among the requests must not have been charged. The right password is accepted
        // here because one wrong try for demo is far below the six that lock a name.
        QCOMPARE(ask(QStringLiteral("/testfr/getuserconfig/") + Demo + QStringLiteral("/N"))
                     .value("part2allownum"),
                 QStringLiteral("20"));
    }

    void explanationsAreStoredAndComeBack()
    {
        const QString tid =
            ask(QStringLiteral("/testfr/GetRandTD/1/3/0/0/") + Demo + QStringLiteral("/N")).value("tid");
        // Holds what could break a path or its decoding: a slash, a question mark, a hash sign,
        // spaces, Chinese and accented letters. {n} is how a line break travels in an explanation.
        const QString text = QStringLiteral("第一行：être/avoir ?{n}deuxième ligne #2");
        // Both values go in with one call of arg(). In chained calls, a later one could take the
        // digits after a percent sign in the encoded text, as in %20, for a place to fill in.
        const QString write =
            QStringLiteral("/testfr/writecomment/%1/%2/").arg(tid, seg(text)) + Demo + QStringLiteral("/N");

        QCOMPARE(ask(write).value("writecomment"), QStringLiteral("1"));
        const Pieces comment =
            ask(QStringLiteral("/testfr/getconfigcomment/%1/").arg(tid) + Demo + QStringLiteral("/N"));
        QCOMPARE(comment.value("iscomment"), QStringLiteral("1"));
        // The reply puts the writer's name in heavy brackets and a line break before the text, and
        // the text itself must be unchanged.
        QCOMPARE(comment.value("commenttext"), QStringLiteral("【demo】{n}") + text);
        QCOMPARE(ask(write).value("writecomment"), QStringLiteral("0")); // one per user and question
        // A draw that is not confirmed earns nothing, so both points come from the explanation.
        // The second, refused attempt has added none.
        QCOMPARE(
            ask(QStringLiteral("/testfr/getuserconfig/") + Demo + QStringLiteral("/N")).value("userscore"),
            QStringLiteral("2"));
    }

    // A verdict that the client reports is kept for the teachers: the first answer to each
    // sub-question, judged by the bank's answer and not by the client's word; answers given again
    // are counted, a report that the network sent twice once.
    void answersAreKeptForTheTeachers()
    {
        const QString tid =
            ask(QStringLiteral("/testfr/GetRandTD/1/3/0/0/") + Demo + QStringLiteral("/N")).value("tid");
        const Pieces question =
            ask(QStringLiteral("/testfr/GetTD/%1/").arg(tid) + Demo + QStringLiteral("/N"));
        const QString right = question.value("finalanswer1");
        // Picks a letter that is surely not the right one: B when the answer is A, otherwise A.
        const QString wrong = right == u"A" ? QStringLiteral("B") : QStringLiteral("A");
        // Sends one report of sub-question 1 with the letter, the client's own verdict and the
        // request id. With an empty id fetchAll() sets no header, as for a client that sends none.
        const auto report = [&](const QString &letter, const QString &verdict, const QByteArray &id) {
            return piecesOf(QString::fromUtf8(
                fetchAll({QStringLiteral("/testfr/writeanswer/%1/1/%2/%3/").arg(tid, letter, verdict) + Demo
                          + QStringLiteral("/N")},
                         {}, {id})
                    .first()
                    .body));
        };
        const QString sql =
            QStringLiteral("SELECT letter, correct, again FROM answers WHERE question_id = ?");

        // The letter is right but the client says 0, wrong. The row still has correct = 1, because
        // the server compares the letter with the bank's answer.
        QCOMPARE(report(right, QStringLiteral("0"), "r1").value("writeanswer"), QStringLiteral("1"));
        QCOMPARE(rowsOf(*m_server, sql, {tid.toLongLong()}), QStringList{right + QStringLiteral("|1|0")});
        // Same id as before but another letter and verdict. It is answered with success, so that a
        // client stops sending, yet the stored row stays as it was: the id alone decides that this
        // is a repeat.
        QCOMPARE(report(wrong, QStringLiteral("1"), "r1").value("writeanswer"),
                 QStringLiteral("1")); // sent twice
        QCOMPARE(rowsOf(*m_server, sql, {tid.toLongLong()}), QStringList{right + QStringLiteral("|1|0")});
        QCOMPARE(report(wrong, QStringLiteral("0"), "r2").value("writeanswer"), QStringLiteral("1"));
        // Without an id a report cannot be recognised as sent before, so it counts as answered
        // again. Together with r2 this makes again = 2, while the letter and the verdict stay
        // those of the first answer.
        QCOMPARE(report(wrong, QStringLiteral("0"), {}).value("writeanswer"), QStringLiteral("1"));
        QCOMPARE(rowsOf(*m_server, sql, {tid.toLongLong()}), QStringList{right + QStringLiteral("|1|2")});
    }

    // Reports that arrive together, which the service writes in one transaction: each is
    // answered, each kept, and each sent again at once is counted again.
    void answersReportedTogetherAreEachKept()
    {
        QStringList reports;
        for (int draw = 0; draw < 3; ++draw) {
            const QString tid =
                ask(QStringLiteral("/testfr/GetRandTD/1/3/0/0/") + Demo + QStringLiteral("/N")).value("tid");
            // The number of sub-questions differs from question to question, so the number of
            // reports is read from the replies instead of being fixed.
            const int count = ask(QStringLiteral("/testfr/GetTD/%1/").arg(tid) + Demo + QStringLiteral("/N"))
                                  .value("tcountnum")
                                  .toInt();
            QVERIFY(count > 0);
            for (int no = 1; no <= count; ++no)
                reports << QStringLiteral("/testfr/writeanswer/%1/%2/A/1/").arg(tid).arg(no) + Demo
                               + QStringLiteral("/N");
        }
        // Three questions with more than three sub-questions in all means that at least one
        // question has several, so reports on the same question arrive together too.
        QVERIFY(reports.size() > 3);
        // The second round has new ids, "again0" after "first0", so its reports are new answers
        // and not repeats of the network. Each must raise the count of its row by one.
        for (const QString &round : {QStringLiteral("first"), QStringLiteral("again")}) {
            QList<QByteArray> ids;
            for (qsizetype i = 0; i < reports.size(); ++i)
                ids << round.toLatin1() + QByteArray::number(i);
            // Sent through reportUntilTaken() because a burst may pass ten reports a second, and
            // those past the limit are turned away for the moment.
            for (const Answer &reply : reportUntilTaken(reports, ids)) {
                QCOMPARE(reply.status, 200);
                QCOMPARE(piecesOf(QString::fromUtf8(reply.body)).value("writeanswer"), QStringLiteral("1"));
            }
        }
        // One argument fills both places: five reports must give "5|5", five rows and five answers
        // given again. A lost report lowers a number; one counted twice raises the second.
        QCOMPARE(rowsOf(*m_server, QStringLiteral("SELECT COUNT(*), SUM(again) FROM answers")),
                 QStringList{QStringLiteral("%1|%1").arg(reports.size())});
    }

    // An answer to a question the student did not draw, or to no sub-question or option of it,
    // is refused and kept nowhere.
    void answersThatAreNoneAreRefused_data()
    {
        // DRAWN stands for the question drawn in the test and MORE for one sub-question more than
        // it has. Rows with a number in front name a question that was not drawn.
        QTest::addColumn<QString>("request");
        QTest::newRow("question not drawn") << "2101/1/A/1";
        QTest::newRow("no such question") << "999999/1/A/1";
        QTest::newRow("sub-question 0") << "DRAWN/0/A/1";
        QTest::newRow("sub-question 4") << "DRAWN/4/A/1";
        // The question drawn has two sub-questions, so MORE becomes 3, a number that other
        // questions do have. Only a check against this very question can refuse it; the row with 4
        // is past what any question may have.
        QTest::newRow("past the question's sub-questions") << "DRAWN/MORE/A/1";
        QTest::newRow("letter E") << "DRAWN/1/E/1";
        QTest::newRow("two letters") << "DRAWN/1/AB/1";
        // Gives two slashes in a row, that is, an empty segment where the letter belongs.
        QTest::newRow("no letter") << "DRAWN/1//1";
        QTest::newRow("verdict 2") << "DRAWN/1/A/2";
    }
    void answersThatAreNoneAreRefused()
    {
        QFETCH(QString, request);
        // Two of the sample's four questions of these rules have two sub-questions: one of those
        // is drawn by the fourth draw at the latest.
        QString tid;
        // Starts at 3 so that the loop runs at least once; it goes on for as long as the question
        // drawn has three sub-questions.
        int count = 3;
        for (int draws = 0; draws < 4 && count == 3; ++draws) {
            tid =
                ask(QStringLiteral("/testfr/GetRandTD/1/3/0/0/") + Demo + QStringLiteral("/N")).value("tid");
            count = ask(QStringLiteral("/testfr/GetTD/%1/").arg(tid) + Demo + QStringLiteral("/N"))
                        .value("tcountnum")
                        .toInt();
        }
        // Holds the sample data to what the rows assume. If the bank changes, the test stops here
        // and not with a misleading result further down.
        QCOMPARE(count, 2);
        // In the rows that name another question neither word occurs, and the text stays as it is.
        request.replace(QStringLiteral("DRAWN"), tid)
            .replace(QStringLiteral("MORE"), QString::number(count + 1));
        const Answer reply =
            fetchAll({QStringLiteral("/testfr/writeanswer/") + request + u'/' + Demo + QStringLiteral("/N")})
                .first();
        // Refused for good, in a reply the client reads as that: a 400 would say that the service
        // does not know the request.
        QCOMPARE(piecesOf(QString::fromUtf8(reply.body)).value("writeanswer"), QStringLiteral("0"));
        QVERIFY(!piecesOf(QString::fromUtf8(reply.body)).value("reason").isEmpty());
        QCOMPARE(reply.status, 200);
        // Two tables are looked at: answers holds one row for each sub-question with its first
        // answer, and answer_log one entry for each report. Neither may have taken anything.
        QVERIFY(rowsOf(*m_server, QStringLiteral("SELECT * FROM answers")).isEmpty());
        QVERIFY(rowsOf(*m_server, QStringLiteral("SELECT * FROM answer_log")).isEmpty());
    }

    // An answer reported with its id and fields is logged once however often the client sends
    // it, and comes back in the student's list exactly as sent; a report of a client of an
    // earlier version (no fields) is logged as it arrives.
    void answersAreLoggedOncePerId()
    {
        const auto [tid, right] = drawOne(Demo);
        const QString path = QStringLiteral("/testfr/writeanswer/%1/1/%2/1/").arg(tid, right) + Demo + QStringLiteral("/N");
        // The server refuses an answer given before its account was made. The account is only
        // moments old here, so a second is added to stay clear of its time of creation.
        const qint64 at = QDateTime::currentMSecsSinceEpoch() + 1000; // the account is as new
        // The same id, time and fields three times, one after another. Each time the reply is
        // success, and the checks below find one entry in the log.
        for (int send = 0; send < 3; ++send) {
            const Answer reply = fetchAll({path}, {}, {"answer-1"}, {}, {fieldsAt(at, 1)}).first();
            QCOMPARE(reply.status, 200);
            QCOMPARE(piecesOf(reply.body).value("writeanswer"), QStringLiteral("1"));
        }
        const Answer old = fetchAll({QStringLiteral("/testfr/writeanswer/%1/1/%2/0/").arg(tid, right) + Demo
                                     + QStringLiteral("/N")})
                               .first();
        QCOMPARE(piecesOf(old.body).value("writeanswer"), QStringLiteral("1"));
        // The second entry starts with "|" because a report without an id has none in the log. Its
        // correct is 1 although the client sent the verdict 0: the letter was right.
        QCOMPARE(rowsOf(*m_server, QStringLiteral("SELECT answer_id, question_id, correct, review, older FROM answer_log "
                                                  "ORDER BY seq")),
                 (QStringList{QStringLiteral("answer-1|%1|1|1|0").arg(tid), QStringLiteral("|%1|1|0|0").arg(tid)}));
        // The teachers' report as before: the first answer, and the old client's counted again.
        QCOMPARE(rowsOf(*m_server, QStringLiteral("SELECT COUNT(*), SUM(again) FROM answers")), QStringList{"1|1"});

        // Cursor 0 asks from the beginning. The next cursor must be the log's highest seq, and
        // more = 0 says that nothing follows.
        const Pieces list = ask(QStringLiteral("/testfr/Getanswerlist/0/") + Demo + QStringLiteral("/N"));
        const QString seq = rowsOf(*m_server, QStringLiteral("SELECT MAX(seq) FROM answer_log")).value(0);
        QCOMPARE(list.value("answercount"), QStringLiteral("2"));
        QCOMPARE(list.value("nextcursor"), seq);
        QCOMPARE(list.value("more"), QStringLiteral("0"));
        // The fields of the first entry in the list carry the suffix 1. Type 1 and level 3 are
        // those from fieldsAt(), not the question's own, which shows that values the client knows
        // are kept as sent.
        const Pieces first{{"aid1", "answer-1"}, {"tid1", tid},    {"no1", "1"},    {"letter1", right},
                           {"right1", "1"},      {"at1", QString::number(at)}, {"score1", "2"}, {"type1", "1"},
                           {"level1", "3"},      {"review1", "1"}};
        for (auto it = first.cbegin(); it != first.cend(); ++it)
            QCOMPARE(list.value(it.key()), it.value());
        QCOMPARE(list.value("aid2"), QString());
        // A report without a time of its own gets the time at which it arrived; two minutes leave
        // room for a slow machine.
        QVERIFY(qAbs(list.value("at2").toLongLong() - QDateTime::currentMSecsSinceEpoch()) < 120000);
        // A report without fields is listed with type 0. That differs from a report that sends
        // type=0, for which the next test finds the bank's type.
        QCOMPARE(list.value("type2"), QStringLiteral("0"));
        // After the last one: none, the cursor as sent.
        const Pieces after = ask(QStringLiteral("/testfr/Getanswerlist/%1/").arg(seq) + Demo + QStringLiteral("/N"));
        QCOMPARE(after.value("answercount"), QStringLiteral("0"));
        QCOMPARE(after.value("nextcursor"), seq);
        QCOMPARE(after.value("more"), QStringLiteral("0"));
    }

    // A question shown again from the history tree is one whose type and level the client may
    // not know: sent as 0, they are the bank's in the log.
    void anAnswerOfUnknownTypeAndLevelIsLoggedWithTheBanks()
    {
        const auto [tid, right] = drawOne(Demo); // reading, level 1
        const QString path =
            QStringLiteral("/testfr/writeanswer/%1/1/%2/1/").arg(tid, right) + Demo + QStringLiteral("/N");
        // Written out here because fieldsAt() always sends type 1 and level 3. The moment used is
        // after the draw and so after the account was made.
        const QByteArray fields = "at=" + QByteArray::number(QDateTime::currentMSecsSinceEpoch())
                                  + ";type=0;level=0;review=0;score=2;older=0";
        const Answer reply = fetchAll({path}, {}, {"unknown-kind"}, {}, {fields}).first();
        QCOMPARE(piecesOf(reply.body).value("writeanswer"), QStringLiteral("1"));
        const Pieces list = ask(QStringLiteral("/testfr/Getanswerlist/0/") + Demo + QStringLiteral("/N"));
        QCOMPARE(list.value("aid1"), QStringLiteral("unknown-kind"));
        // 3 and 1 are the type and the level that drawOne() asks the bank for, filled in by the
        // server in place of the zeros.
        QCOMPARE(list.value("type1"), QStringLiteral("3"));
        QCOMPARE(list.value("level1"), QStringLiteral("1"));
    }

    // Each report that cannot be an answer of the student's log is refused for good
    // (writeanswer=0, 200) and leaves nothing anywhere.
    void badAnswerReportsAreRefused_data()
    {
        // An id or a fields value that is null sends no header, while an empty one that is not
        // null sends a blank header; the rows rely on that difference in fetchAll().
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<QByteArray>("fields"); // AT: a minute ago; AHEAD: a day and a minute ahead
        QTest::newRow("a field missing") << QByteArray("a-1") << QByteArray("at=AT;type=1;level=1;review=0;score=1");
        QTest::newRow("type out of range") << QByteArray("a-1")
                                           << QByteArray("at=AT;type=9;level=1;review=0;score=1;older=0");
        QTest::newRow("time not a number") << QByteArray("a-1")
                                           << QByteArray("at=soon;type=1;level=1;review=0;score=1;older=0");
        // Blank but present, so this is a current client's faulty report and is refused. With no
        // header at all it would be taken as an older client's and accepted.
        QTest::newRow("fields empty") << QByteArray("a-1") << QByteArray("");
        QTest::newRow("fields without an id") << QByteArray() << QByteArray("at=AT;type=1;level=1;review=0;score=1;older=0");
        QTest::newRow("an id not of the letters allowed")
            << QByteArray("a/1") << QByteArray("at=AT;type=1;level=1;review=0;score=1;older=0");
        QTest::newRow("more than a day ahead") << QByteArray("a-1")
                                               << QByteArray("at=AHEAD;type=1;level=1;review=0;score=1;older=0");
        QTest::newRow("before the account was made")
            << QByteArray("a-1") << QByteArray("at=1000;type=1;level=1;review=0;score=1;older=0");
        // Refused because demo has used this id, although the two students answer under different
        // accounts.
        QTest::newRow("an id another account used")
            << QByteArray("demos-id") << QByteArray("at=AT;type=1;level=1;review=0;score=1;older=0");
    }
    void badAnswerReportsAreRefused()
    {
        QFETCH(QByteArray, id);
        QFETCH(QByteArray, fields);
        // Demo's answer, under the id the last case takes.
        const auto [demoTid, demoRight] = drawOne(Demo);
        // Sent in each row, not just the last, so that the log holds exactly one entry in all of
        // them and the count further down is the same everywhere.
        QCOMPARE(piecesOf(fetchAll({QStringLiteral("/testfr/writeanswer/%1/1/%2/1/").arg(demoTid, demoRight) + Demo
                                    + QStringLiteral("/N")},
                                   {}, {"demos-id"}, {}, {fieldsAt(QDateTime::currentMSecsSinceEpoch())})
                              .first()
                              .body)
                     .value("writeanswer"),
                 QStringLiteral("1"));
        QVERIFY(registerUser(QStringLiteral("lea"), QStringLiteral("violon2025"), QStringLiteral("violon2025"))
                    .contains(QStringLiteral("class=\"ok\"")));
        const QString lea = QStringLiteral("lea/violon2025");
        const auto [tid, right] = drawOne(lea);
        // Read after the account was made and the question drawn, so times reckoned forward from
        // it cannot fall before the account.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // AHEAD becomes now plus 86,400,000 plus 60,000 ms, one minute past the day that is
        // allowed; AT becomes now plus 60,000 ms, which is well within it. In rows with neither
        // word nothing changes.
        fields.replace("AHEAD", QByteArray::number(now + 24 * 3600 * 1000 + 60000))
            .replace("AT", QByteArray::number(now - 60000 + 120000)); // after the account, a minute on
        const Answer reply =
            fetchAll({QStringLiteral("/testfr/writeanswer/%1/1/%2/1/").arg(tid, right) + lea + QStringLiteral("/N")},
                     {}, {id}, {}, {fields})
                .first();
        QCOMPARE(reply.status, 200);
        QCOMPARE(piecesOf(reply.body).value("writeanswer"), QStringLiteral("0"));
        const QString user = rowsOf(*m_server, QStringLiteral("SELECT id FROM users WHERE name = 'lea'")).value(0);
        // Both tables are asked for this student's rows alone, since demo's answer is in them as
        // well.
        QVERIFY(rowsOf(*m_server, QStringLiteral("SELECT * FROM answers WHERE user_id = ?"), {user}).isEmpty());
        QVERIFY(rowsOf(*m_server, QStringLiteral("SELECT * FROM answer_log WHERE user_id = ?"), {user}).isEmpty());
        QCOMPARE(rowsOf(*m_server, QStringLiteral("SELECT COUNT(*) FROM answer_log")), QStringList{"1"}); // demo's
        // The same answer as it should be is kept.
        const Answer good =
            fetchAll({QStringLiteral("/testfr/writeanswer/%1/1/%2/1/").arg(tid, right) + lea + QStringLiteral("/N")},
                     {}, {"lea-1"}, {}, {fieldsAt(now + 60000)})
                .first();
        // The same question and letter with a good id and good fields are accepted. So the refusal
        // was caused by the id or the fields, and it left nothing behind that blocks a later
        // report.
        QCOMPARE(piecesOf(good.body).value("writeanswer"), QStringLiteral("1"));
        QCOMPARE(rowsOf(*m_server, QStringLiteral("SELECT COUNT(*) FROM answer_log WHERE user_id = ?"), {user}),
                 QStringList{"1"});
    }

    // A student's list comes 500 answers a page in the service's order, each page after the
    // cursor the last one gave, and never holds another student's answers.
    void theAnswerListPagesHerOwnAnswers()
    {
        QVERIFY(registerUser(QStringLiteral("lea"), QStringLiteral("violon2025"), QStringLiteral("violon2025"))
                    .contains(QStringLiteral("class=\"ok\"")));
        const QString lea = QStringLiteral("lea/violon2025");
        // The log entries below need the id of an existing question; they all refer to this one.
        const QString tid = drawOne(lea).first;
        const QString leaId = rowsOf(*m_server, QStringLiteral("SELECT id FROM users WHERE name = 'lea'")).value(0);
        const QString demoId = rowsOf(*m_server, QStringLiteral("SELECT id FROM users WHERE name = 'demo'")).value(0);
        // 1,200 of hers and 300 of demo's, interleaved, written straight into the log.
        queryDatabase(*m_server,
                      QStringLiteral("INSERT INTO answer_log (user_id, answer_id, given, arrived, question_id, sub_no, "
                                     "letter, correct, score, type, level, review, older) "
                                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
                                     "SELECT CASE WHEN i % 5 = 0 THEN %1 ELSE %2 END, 'id-' || i, 1000 + i, 0, %3, 1, "
                                     "'A', 1, 1, 1, 1, 0, 0 FROM n ORDER BY i")
                          .arg(demoId, leaId, tid));
        // Every fifth number, 5 to 1500, is demo's, which makes 300; the other 1,200 are the
        // student's. The rows are inserted in the order of i, so their seq grows with it, and the
        // order expected below rests on that.
        QCOMPARE(rowsOf(*m_server, QStringLiteral("SELECT COUNT(*) FROM answer_log")), QStringList{"1500"});
        QStringList ids;
        QString cursor = QStringLiteral("0");
        QList<int> counts;
        // Three pages are expected. The limit of five ends the test even if the server said "more"
        // for ever, and a fourth page would show in the counts.
        for (int page = 0; page < 5; ++page) {
            const Pieces reply =
                ask(QStringLiteral("/testfr/Getanswerlist/%1/").arg(cursor) + lea + QStringLiteral("/N"));
            const int count = reply.value("answercount").toInt();
            counts << count;
            for (int i = 1; i <= count; ++i)
                ids << reply.value(QStringLiteral("aid%1").arg(i));
            // The page must end where its count says: no entry may stand one past it.
            QVERIFY(!reply.contains(QStringLiteral("aid%1").arg(count + 1)));
            cursor = reply.value("nextcursor");
            // The cursor is taken before this check, so that after the last page it still holds
            // where the list ended.
            if (reply.value("more") != u"1")
                break;
        }
        // 1,200 entries at 500 a page are two full pages and one of 200. Only the last one may be
        // short.
        QCOMPARE(counts, (QList<int>{500, 500, 200}));
        QStringList expected;
        for (int i = 1; i <= 1500; ++i) {
            // Leaves out the multiples of five, which are demo's. Comparing the whole list shows
            // entries lost, doubled or out of order at the page boundaries at once.
            if (i % 5 != 0)
                expected << QStringLiteral("id-%1").arg(i);
        }
        QCOMPARE(ids, expected);
        // The end is the student's own highest seq, that of id-1499. The table's highest belongs
        // to demo's id-1500, so a cursor taken from the table as a whole would fail here.
        QCOMPARE(cursor, rowsOf(*m_server, QStringLiteral("SELECT MAX(seq) FROM answer_log WHERE user_id = ?"),
                                {leaId})
                             .value(0));
        // Demo's list is demo's 300.
        QCOMPARE(ask(QStringLiteral("/testfr/Getanswerlist/0/") + Demo + QStringLiteral("/N")).value("aid1"),
                 QStringLiteral("id-5"));
    }

    // A cursor that is not a decimal number of the service's sequence is malformed, as any bad parameter.
    void aCursorThatIsNoNumberIsMalformed_data()
    {
        QTest::addColumn<QString>("cursor");
        QTest::addColumn<int>("status");
        QTest::newRow("zero") << "0" << 200;
        // 9007199254740992 is the last cursor accepted; the next row is one more and is malformed.
        QTest::newRow("2^53") << "9007199254740992" << 200;
        QTest::newRow("past 2^53") << "9007199254740993" << 400;
        QTest::newRow("negative") << "-1" << 400;
        QTest::newRow("a letter") << "12a" << 400;
        QTest::newRow("a point") << "1.5" << 400;
        QTest::newRow("empty") << "" << 400;
        // Decodes to a space followed by 1, which a lenient conversion to a number would accept.
        QTest::newRow("a space") << "%201" << 400;
        // The value is just 1, but it has 17 digits while the highest cursor allowed has 16:
        // length is limited as well as value.
        QTest::newRow("seventeen digits") << "00000000000000001" << 400;
    }
    void aCursorThatIsNoNumberIsMalformed()
    {
        QFETCH(QString, cursor);
        QFETCH(int, status);
        const Answer reply =
            fetchAll({QStringLiteral("/testfr/Getanswerlist/%1/").arg(cursor) + Demo + QStringLiteral("/N")}).first();
        QCOMPARE(reply.status, status);
        // The mark founderr=1 goes with status 400 and with nothing else in these rows, so a good
        // cursor must not carry it.
        QCOMPARE(reply.body.contains("founderr=1"), status == 400);
        // A cursor in order gives a count of 0, since demo has answered nothing; a malformed one
        // gives no count at all, which reads as an empty string.
        QCOMPARE(piecesOf(reply.body).value("answercount"), status == 200 ? QStringLiteral("0") : QString());
    }

    // More than ten reports a second from one account: those past ten are turned away for the
    // moment (429 with Retry-After) and kept nowhere; each one taken is kept.
    void aFloodOfReportsIsTurnedAway()
    {
        const auto [tid, right] = drawOne(Demo);
        QStringList paths;
        QList<QByteArray> ids, fields;
        const qint64 at = QDateTime::currentMSecsSinceEpoch();
        // The same answer thirty times, but each with its own id and a time one millisecond later,
        // so each counts as a report of its own and none as a repeat.
        for (int i = 0; i < 30; ++i) {
            paths << QStringLiteral("/testfr/writeanswer/%1/1/%2/1/").arg(tid, right) + Demo + QStringLiteral("/N");
            ids << "flood-" + QByteArray::number(i);
            fields << fieldsAt(at + i);
        }
        QElapsedTimer took;
        took.start();
        const QList<Answer> replies = fetchAll(paths, {}, ids, {}, fields);
        // Rounded up, so 2,300 ms count as 3 seconds. The bound below adds one more, because even
        // a short burst can touch two counting periods: one sent in 400 ms may have up to 20
        // taken.
        const qint64 seconds = (took.elapsed() + 999) / 1000;
        QStringList taken;
        int turnedAway = 0;
        for (qsizetype i = 0; i < replies.size(); ++i) {
            // A refusal must name a wait of at least a second and must not look like success, or a
            // client would drop the report as delivered.
            if (replies[i].status == 429) {
                ++turnedAway;
                QVERIFY(replies[i].retryAfter.toInt() >= 1);
                QVERIFY(!replies[i].body.contains("writeanswer=1"));
            } else {
                QCOMPARE(replies[i].status, 200);
                QCOMPARE(piecesOf(replies[i].body).value("writeanswer"), QStringLiteral("1"));
                taken << QString::fromLatin1(ids[i]);
            }
        }
        // However slowly the machine sent them, no more than ten in any second were taken.
        QVERIFY2(taken.size() <= 10 * (seconds + 1), qPrintable(QString::number(seconds)));
        // Thirty reports at ten a second need about three seconds, so when sending took more than
        // two, having none refused is possible and allowed.
        QVERIFY(turnedAway > 0 || seconds > 2);
        // The reports may be logged in another order than they were asked. Both lists are sorted
        // as text, which puts flood-10 before flood-2 in both alike.
        taken.sort();
        QStringList logged = rowsOf(*m_server, QStringLiteral("SELECT answer_id FROM answer_log"));
        logged.sort();
        QCOMPARE(logged, taken);
    }

    void explanationsAreRefusedWhenThereIsNothingToSave_data()
    {
        // DRAWN is replaced by a question that demo draws in the test; in the other rows the text
        // is the reason for the refusal, and not the question.
        QTest::addColumn<QString>("tid");
        QTest::addColumn<QString>("text");
        QTest::newRow("question not drawn") << "2101"
                                            << "texte";
        QTest::newRow("empty text") << "DRAWN"
                                    << "";
        QTest::newRow("spaces only") << "DRAWN"
                                     << "   ";
        // One character more than the 4,000 allowed.
        QTest::newRow("too long") << "DRAWN" << QString(4001, u'x');
        // Each line break counts as one character: 3,990 and 11 make 4,001. Left out of the count
        // they would pass, at 3,990.
        QTest::newRow("too long with its line breaks")
            << "DRAWN" << QString(3990, u'x') + QStringLiteral("{n}").repeated(11);
        // 4,003 characters with the breaks counted as one each, of which three are letters.
        QTest::newRow("a few letters and a great many line breaks")
            << "DRAWN" << QStringLiteral("abc") + QStringLiteral("{n}").repeated(4000);
        QTest::newRow("line breaks only") << "DRAWN"
                                          << "{n}{n}";
        QTest::newRow("zero-width spaces") << "DRAWN" << QString(8, QChar(0x200B));
        QTest::newRow("a NUL") << "DRAWN" << QString(1, QChar(0));
        QTest::newRow("a full stop") << "DRAWN"
                                     << ".";
        QTest::newRow("punctuation and breaks") << "DRAWN"
                                                << "{n} . ! {n}\t";
        // Enough characters in all, but two letters are too few to explain anything; breaks do not
        // help.
        QTest::newRow("two letters") << "DRAWN"
                                     << "{n}ok{n}";
        // The text is written in two parts on purpose. An escape with \x takes all hexadecimal
        // digits that follow, so in one piece the b of the second word would become part of the
        // character's number.
        QTest::newRow("letters around a control character") << "DRAWN"
                                                            << QStringLiteral("très\x07"
                                                                              "bien");
        QTest::newRow("a right-to-left override") << "DRAWN" << QStringLiteral("très\u202Ebien");
        QTest::newRow("a line separator") << "DRAWN" << QStringLiteral("très\u2028bien");
        QTest::newRow("a variation selector") << "DRAWN" << QStringLiteral("très\uFE00bien");
        // Looks like two letters and is counted as such; the four format characters around them
        // show nothing and do not make the text longer.
        QTest::newRow("letters hidden between format characters")
            << "DRAWN" << QStringLiteral("\u200B\u2060a\u200Db\uFEFF");
    }

    void explanationsAreRefusedWhenThereIsNothingToSave()
    {
        QFETCH(QString, tid);
        QFETCH(QString, text);
        if (tid == u"DRAWN")
            tid =
                ask(QStringLiteral("/testfr/GetRandTD/1/3/0/0/") + Demo + QStringLiteral("/N")).value("tid");
        const Pieces reply = ask(QStringLiteral("/testfr/writecomment/%1/%2/").arg(tid, seg(text)) + Demo
                                 + QStringLiteral("/N"));
        // The reply is a clear refusal, and the score stays at 0, so the two points that a stored
        // explanation earns were not given.
        QCOMPARE(reply.value("writecomment"), QStringLiteral("0"));
        QCOMPARE(
            ask(QStringLiteral("/testfr/getuserconfig/") + Demo + QStringLiteral("/N")).value("userscore"),
            QStringLiteral("0"));
    }

    void bankExplanationsComeWithTheirQuestion()
    {
        QString tid;
        // Level 1 grammar has four questions in the practice bank and none is drawn twice, so 2101
        // must appear by the fourth draw. The check after the loop tells whether the sample still
        // has it.
        for (int i = 0; i < 5 && tid != u"2101"; ++i)
            tid =
                ask(QStringLiteral("/testfr/GetRandTD/1/2/0/0/") + Demo + QStringLiteral("/N")).value("tid");
        QCOMPARE(tid, QStringLiteral("2101"));
        const Pieces comment =
            ask(QStringLiteral("/testfr/getconfigcomment/2101/") + Demo + QStringLiteral("/N"));
        // The bank's explanation leaves the student's own to be written.
        QCOMPARE(comment.value("iscomment"), QStringLiteral("0"));
        // The bank's explanation carries its provider's name as heading, in the same form as a
        // student's name.
        QVERIFY(comment.value("commenttext").startsWith(QStringLiteral("【Pravolo 编辑组】{n}être")));
    }

    // iscomment says whether this student has written the question's explanation: one each,
    // whatever the bank and the other students wrote.
    void eachStudentMayAddOneExplanation()
    {
        const QString lea = QStringLiteral("lea/violon2025");
        QVERIFY(
            registerUser(QStringLiteral("lea"), QStringLiteral("violon2025"), QStringLiteral("violon2025"))
                .contains(QStringLiteral("class=\"ok\"")));
        const QString question = QStringLiteral("1203"); // the one postgraduate listening question of level 2
        // Translates the server's 0 into "yes" and 1 into "no". Anything else, such as a missing
        // field, is passed on as it is, so a failed comparison shows what really came.
        const auto mayAdd = [this, &question](const QString &who) {
            const QString is =
                ask(QStringLiteral("/testfr/getconfigcomment/%1/").arg(question) + who + QStringLiteral("/N"))
                    .value("iscomment");
            return is == u"0" ? QStringLiteral("yes") : is == u"1" ? QStringLiteral("no") : is;
        };
        const auto write = [this, &question](const QString &who, const QString &text) {
            return ask(QStringLiteral("/testfr/writecomment/%1/%2/").arg(question, seg(text)) + who
                       + QStringLiteral("/N"))
                .value("writecomment");
        };
        // Both draw with the same rules. As just one question fits them, both are certain to get
        // it, and what one writes concerns the other.
        for (const QString &who : {Demo, lea})
            QCOMPARE(
                ask(QStringLiteral("/testfr/GetRandTD/2/1/1/0/") + who + QStringLiteral("/N")).value("tid"),
                question);
        QCOMPARE(mayAdd(Demo), QStringLiteral("yes"));
        QCOMPARE(mayAdd(lea), QStringLiteral("yes"));

        QCOMPARE(write(Demo, QStringLiteral("la première")), QStringLiteral("1"));
        QCOMPARE(mayAdd(Demo), QStringLiteral("no"));
        QCOMPARE(mayAdd(lea), QStringLiteral("yes")); // she reads demo's, and may add her own
        QVERIFY(ask(QStringLiteral("/testfr/getconfigcomment/%1/").arg(question) + lea + QStringLiteral("/N"))
                    .value("commenttext")
                    .contains(QStringLiteral("la première")));

        QCOMPARE(write(lea, QStringLiteral("la deuxième")), QStringLiteral("1"));
        QCOMPARE(mayAdd(lea), QStringLiteral("no"));
        // The explanation of one student must not open or close the other's right to write: demo
        // has written, and that stays so.
        QCOMPARE(mayAdd(Demo), QStringLiteral("no"));
        // One explanation for each student and question, also when the second has another text.
        QCOMPARE(write(lea, QStringLiteral("encore")), QStringLiteral("0"));
    }

    void questionsNotDrawnAreNotShown()
    {
        // Question 2101 exists in the sample, yet the reply is the bare founderr and nothing more,
        // not even the mark of a deleted question.
        QCOMPARE(ask(QStringLiteral("/testfr/GetTD/2101/") + Demo + QStringLiteral("/N")),
                 (Pieces{{"founderr", "1"}}));
    }

    void concurrentDrawsOfTwoUsersStayApart()
    {
        QVERIFY(
            registerUser(QStringLiteral("wang"), QStringLiteral("violon2025"), QStringLiteral("violon2025"))
                .contains(QStringLiteral("class=\"ok\"")));
        // Signed in first, as the client does: a password not yet verified has one check at a time.
        QCOMPARE(ask(QStringLiteral("/testfr/checkuserlogin/") + Demo + QStringLiteral("/N"))
                     .value("allowuserlogin"),
                 QStringLiteral("1"));
        QStringList paths;
        // The requests alternate, demo at even places and the other user at odd ones. The loop
        // over the answers uses this to tell whose answer it reads.
        for (int i = 0; i < 8; ++i) {
            paths << QStringLiteral("/testfr/GetRandTD/2/3/0/3/") + Demo + QStringLiteral("/N");
            paths << QStringLiteral("/testfr/GetRandTD/2/3/0/3/wang/violon2025/N");
        }
        QMap<QString, QStringList> drawn;
        const QList<Answer> answers = fetchAll(paths);
        for (int i = 0; i < answers.size(); ++i) {
            const QString tid = piecesOf(QString::fromUtf8(answers[i].body)).value("tid");
            // Eight draws for five questions leave three "0" for each user. They are left out so
            // that the lists hold questions only.
            if (tid != u"0")
                drawn[i % 2 ? QStringLiteral("wang") : QStringLiteral("demo")] << tid;
        }
        // Level 2 reading holds five questions: each user gets each of them once.
        for (const QString &user : {QStringLiteral("demo"), QStringLiteral("wang")}) {
            QStringList ids = drawn.value(user);
            // Five entries in the list and five in the set mean that no question was given twice
            // although the draws overlapped. Both users draw from the same five, so the one's
            // draws must not use up the other's.
            QCOMPARE(ids.size(), 5);
            QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), 5);
        }
        // The other user's history, read afterwards, must hold as many entries as the draws gave
        // questions.
        const Pieces history = ask(QStringLiteral("/testfr/Gethistorytidlist/wang/violon2025/N"));
        QCOMPARE(history.value("nottidlist").split(u',').size(), 5);
    }

    void accountPage_data()
    {
        // message is a part of the page that must appear. created says whether signing in with the
        // name and the password works afterwards, so a page that reports one thing while the
        // server did another is caught.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("created");
        QTest::newRow("created") << "小明"
                                 << "abricot42"
                                 << "abricot42"
                                 << "帐号“小明”已创建" << true;
        QTest::newRow("spaces around are dropped") << " li "
                                                   << "abricot42"
                                                   << "abricot42"
                                                   << "帐号“li”已创建" << true;
        // created is false although demo exists: the password typed here is not demo's, so signing
        // in with it must still fail after the refusal.
        QTest::newRow("name taken") << "demo"
                                    << "abricot42"
                                    << "abricot42"
                                    << "用户名称“demo”已被使用" << false;
        QTest::newRow("empty name") << "  "
                                    << "abricot42"
                                    << "abricot42"
                                    << "请填写用户名称" << false;
        QTest::newRow("empty password") << "li"
                                        << ""
                                        << ""
                                        << "为了不被别人猜中，密码至少需要 8 个字符" << false;
        const QString tooShort = QStringLiteral("为了不被别人猜中，密码至少需要 8 个字符");
        const QString common = QStringLiteral("这个密码太常见或太有规律");
        QTest::newRow("seven letters") << "li"
                                       << "violon7"
                                       << "violon7" << tooShort << false;
        // Length is counted in characters. These seven take 21 bytes in UTF-8 and would pass a
        // check of eight bytes.
        QTest::newRow("seven Chinese characters, many bytes") << "li"
                                                              << "春眠不觉晓处处"
                                                              << "春眠不觉晓处处" << tooShort << false;
        QTest::newRow("eight Chinese characters") << "li"
                                                  << "春眠不觉晓处处闻"
                                                  << "春眠不觉晓处处闻"
                                                  << "帐号“li”已创建" << true;
        QTest::newRow("a common password") << "li"
                                           << "password1"
                                           << "password1" << common << false;
        QTest::newRow("a keyboard run") << "li"
                                        << "12345678"
                                        << "12345678" << common << false;
        QTest::newRow("the name in the password") << "wangxiao"
                                                  << "wangxiao2025"
                                                  << "wangxiao2025"
                                                  << "密码不能包含用户名称" << false;
        QTest::newRow("passwords differ") << "li"
                                          << "abricot42"
                                          << "abricot43"
                                          << "两次输入的密码不一致" << false;
        // One more than the 32 characters a name may have.
        QTest::newRow("name too long") << QString(33, u'n') << "abricot42"
                                       << "abricot42"
                                       << "用户名称最多 32 个字符" << false;
        // The name is accepted, and the page shows it escaped. Unescaped it would become part of
        // the page.
        QTest::newRow("markup is shown as text") << "<b>x</b>"
                                                 << "abricot42"
                                                 << "abricot42"
                                                 << "&lt;b&gt;x&lt;/b&gt;" << true;
        // The account gets the plain form of the name. The test then signs in with the full-width
        // form as typed, so both forms have to lead to the same account.
        QTest::newRow("full-width letters become plain") << "Ｌéa"
                                                         << "abricot42"
                                                         << "abricot42"
                                                         << "帐号“Léa”已创建" << true;
        // Names that appear as providers of question banks are reserved, as they stand in the
        // headings of the banks' explanations. The rows below vary width, case and spacing, so the
        // comparison has to ignore all three.
        const QString provider = QStringLiteral("是题库提供者的名称");
        QTest::newRow("a provider's name") << "Pravolo 听力组"
                                           << "abricot42"
                                           << "abricot42" << provider << false;
        QTest::newRow("a provider's name in full-width letters") << "Ｐｒａｖｏｌｏ 编辑组"
                                                                 << "abricot42"
                                                                 << "abricot42" << provider << false;
        QTest::newRow("a provider's name in another case, without its space")
            << "pravolo听力组"
            << "abricot42"
            << "abricot42" << provider << false;
        // Names are compared without regard to case, but the message repeats the name as it was
        // typed.
        QTest::newRow("an existing name in capitals") << "DEMO"
                                                      << "abricot42"
                                                      << "abricot42"
                                                      << "用户名称“DEMO”已被使用" << false;
        QTest::newRow("an existing name in full-width letters") << "ｄｅｍｏ"
                                                                << "abricot42"
                                                                << "abricot42"
                                                                << "用户名称“demo”已被使用" << false;
        const QString invisible = QStringLiteral("不能包含控制字符或不可见的字符");
        QTest::newRow("a zero-width space") << QStringLiteral("de\u200Bmo") << "abricot42"
                                            << "abricot42" << invisible << false;
        QTest::newRow("a carriage return") << "li\rwang"
                                           << "abricot42"
                                           << "abricot42" << invisible << false;
        QTest::newRow("a line feed") << "li\nwang"
                                     << "abricot42"
                                     << "abricot42" << invisible << false;
        // The length is passed because the text holds a NUL: two letters, the NUL and four letters
        // make 7. Without it the text would end after "li", a name with nothing wrong about it.
        QTest::newRow("a NUL") << QString::fromUtf16(u"li\0wang", 7) << "abricot42"
                               << "abricot42" << invisible << false;
        // These brackets frame the author's name above each explanation, so a name containing them
        // could pass for a heading.
        QTest::newRow("heading marks") << "【编辑】"
                                       << "abricot42"
                                       << "abricot42"
                                       << "不能包含“【”" << false;
    }

    void accountPage()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, confirm);
        QFETCH(QString, message);
        QFETCH(bool, created);
        // The empty form is fetched first: a GET of the same address that takes the POST must show
        // the page.
        const Answer form = fetchAll({QStringLiteral("/newspage/1/index.html")}).first();
        QCOMPARE(form.status, 200);
        QVERIFY(QString::fromUtf8(form.body).contains(QStringLiteral("申请 Pravolo 练习帐号")));

        QVERIFY2(registerUser(name, password, confirm).contains(message), qPrintable(message));
        // Signs in with the name trimmed, since the account page drops spaces around a name. The
        // password is sent as typed, because spaces in it count.
        QCOMPARE(ask(QStringLiteral("/testfr/checkuserlogin/%1/%2/N").arg(seg(name.trimmed()), seg(password)))
                     .value("allowuserlogin"),
                 created ? QStringLiteral("1") : QStringLiteral("0"));
    }

    // A refused sign-up shows the name typed again exactly as typed: markup stays text.
    void aRefusedSignUpShowsTheNameAsTyped_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown"); // in the form's value, as the page writes it
        // The name goes into the value attribute of the form's field. There a bare quotation mark
        // would end the attribute, which the second row tries.
        QTest::newRow("markup") << QStringLiteral("<b>li</b>") << QStringLiteral("&lt;b&gt;li&lt;/b&gt;");
        QTest::newRow("a quote") << QStringLiteral("li\"x") << QStringLiteral("li&quot;x");
    }
    void aRefusedSignUpShowsTheNameAsTyped()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        // Two passwords that differ: refused whatever the name.
        const QString page = registerUser(name, QStringLiteral("abricot42"), QStringLiteral("abricot43"));
        // The attribute is looked for with its quotation marks on both sides, so that a name cut
        // short or with something added does not match. On failure the start of the page's main
        // part is printed.
        QVERIFY2(page.contains(QStringLiteral("value=\"%1\"").arg(shown)),
                 qPrintable(page.mid(page.indexOf(u"<main>"), 700)));
        QVERIFY(page.contains(u"class=\"error\""));
    }

    void lookAlikeAndInvisibleNamesAreRefused_data()
    {
        // The account in "before", if there is one, is made first. Where it is empty the name
        // resembles demo or a provider, or stands on its own.
        QTest::addColumn<QString>("before"); // an account created first
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        const QString taken = QStringLiteral("已被使用");
        const QString provider = QStringLiteral("是题库提供者的名称");
        const QString invisible = QStringLiteral("不能包含控制字符或不可见的字符");
        QTest::newRow("a Cyrillic e in an existing name") << "" << QStringLiteral("d\u0435mo") << taken;
        QTest::newRow("a Greek omicron in an existing name") << "" << QStringLiteral("dem\u03BF") << taken;
        // Differs from the existing name in case and in script at once, so both have to be
        // levelled out before names are compared.
        QTest::newRow("Cyrillic capitals for a new name")
            << QStringLiteral("lea") << QStringLiteral("L\u0415A") << taken;
        QTest::newRow("a Cyrillic a in a provider's name")
            << "" << QStringLiteral("Pr\u0430volo 听力组") << provider;
        QTest::newRow("a Cyrillic o in a provider's name, without its space")
            << "" << QStringLiteral("Pravol\u043E编辑组") << provider;
        QTest::newRow("a variation selector") << "" << QStringLiteral("demo\uFE0F") << invisible;
        // This character lies beyond 16 bits, and a single QChar cannot hold it. fromUcs4() turns
        // it into the pair of units that QString needs.
        QTest::newRow("an ideographic variation selector")
            << "" << QStringLiteral("de") + QString::fromUcs4(U"\U000E0100") + QStringLiteral("mo")
            << invisible;
        QTest::newRow("a Mongolian variation selector") << "" << QStringLiteral("de\u180Bmo") << invisible;
        QTest::newRow("a Khmer vowel that shows nothing") << "" << QStringLiteral("\u17B4demo") << invisible;
        QTest::newRow("a tag character")
            << "" << QStringLiteral("demo") + QString::fromUcs4(U"\U000E0041") << invisible;
        QTest::newRow("a right-to-left override") << "" << QStringLiteral("de\u202Emo") << invisible;
        QTest::newRow("a line separator") << "" << QStringLiteral("de\u2028mo") << invisible;
        // Shows the limit of the rule: letters of another script are welcome as long as the whole
        // does not look like a name in use.
        QTest::newRow("a Cyrillic name of its own")
            << "" << QStringLiteral("Дмитрий") << QStringLiteral("已创建");
        QTest::newRow("a name that differs by a letter")
            << QStringLiteral("lea") << QStringLiteral("leo") << QStringLiteral("已创建");
    }

    void lookAlikeAndInvisibleNamesAreRefused()
    {
        QFETCH(QString, before);
        QFETCH(QString, name);
        QFETCH(QString, message);
        if (!before.isEmpty())
            QVERIFY(registerUser(before, QStringLiteral("abricot42"), QStringLiteral("abricot42"))
                        .contains(QStringLiteral("class=\"ok\"")));
        const QString page = registerUser(name, QStringLiteral("abricot42"), QStringLiteral("abricot42"));
        QVERIFY2(page.contains(message), qPrintable(message));
        // The message expected also tells whether signing in must work. In the row with an
        // existing account both have the same password, so a "0" there shows that the look-alike
        // name does not open that account either.
        QCOMPARE(ask(QStringLiteral("/testfr/checkuserlogin/%1/abricot42/N").arg(seg(name)))
                     .value("allowuserlogin"),
                 message == u"已创建" ? QStringLiteral("1") : QStringLiteral("0"));
    }

    void badInputChangesNothing_data()
    {
        // Each path has one thing wrong with it. The test then checks that no data came back and
        // that demo's counts, score and history are untouched.
        QTest::addColumn<QString>("path");
        QTest::newRow("unknown request") << "/testfr/deletealluser/" + Demo + "/N";
        QTest::newRow("name in another case") << "/testfr/gettd/2101/" + Demo + "/N";
        // One number is missing, so the parts after it move up by one and the user's name stands
        // where a number belongs.
        QTest::newRow("missing segment") << "/testfr/GetRandTD/1/2/0/" + Demo + "/N";
        QTest::newRow("missing N") << "/testfr/getopuserconfig/2/" + Demo;
        QTest::newRow("non-numeric rule") << "/testfr/GetRandTD/1/x/0/3/" + Demo + "/N";
        // The last number names the bank, for which 0, 1 and 3 are in use; 2 is none of them.
        QTest::newRow("rule out of range") << "/testfr/GetRandTD/1/2/0/2/" + Demo + "/N";
        QTest::newRow("non-numeric type") << "/testfr/getopuserconfig/-1/" + Demo + "/N";
        QTest::newRow("non-numeric id") << "/testfr/GetTD/12a/" + Demo + "/N";
        // Twenty digits do not fit into 64 bits, whose largest signed value has nineteen. A
        // conversion that wrapped around could point to some other question.
        QTest::newRow("huge id") << "/testfr/GetTD/99999999999999999999/" + Demo + "/N";
        QTest::newRow("over-long name") << "/testfr/getuserconfig/" + QString(5000, u'a') + "/x/N";
        // The encoded slash belongs to the name. If the path were decoded before it is split, it
        // would become two segments and shift everything after it.
        QTest::newRow("slash inside the name") << "/testfr/getuserconfig/de%2Fmo/bonjour2024/N";
        // Decodes to a quotation mark followed by OR 1=1 and a comment sign. Pasted into a
        // statement it would match all users; bound as a value it is merely a name that nobody
        // has.
        QTest::newRow("quote in the name") << "/testfr/getuserconfig/%27%20OR%201%3D1%20--/x/N";
    }

    void badInputChangesNothing()
    {
        QFETCH(QString, path);
        const Pieces reply = ask(path);
        // None of these fields may appear in a reply to such a request, as they carry a question,
        // a count or a stored text.
        for (const char *key :
             {"tid", "userscore", "part2allownum", "nottidlist", "commenttext", "writecomment"})
            QVERIFY2(!reply.contains(QLatin1String(key)), key);
        const Pieces config = ask(QStringLiteral("/testfr/getuserconfig/") + Demo + QStringLiteral("/N"));
        QCOMPARE(config.value("part2allownum"), QStringLiteral("20"));
        QCOMPARE(config.value("userscore"), QStringLiteral("0"));
        QCOMPARE(ask(QStringLiteral("/testfr/Gethistorytidlist/") + Demo + QStringLiteral("/N"))
                     .value("nottidlist"),
                 QString());
    }

    void mediaOutsideTheMediaFolderIsNotServed()
    {
        // %2E%2E is ".." in encoded form, for a server that looks for the dots before it decodes.
        // All four paths end in the same 404, so the reply does not tell whether such a file
        // exists.
        for (const char *path : {"/media/../bank/bank.json", "/media/%2E%2E/bank/bank.json",
                                 "/media/nothing.gif", "/etc/passwd"})
            QCOMPARE(fetchAll({QLatin1String(path)}).first().status, 404);
    }

    void passwordsAreNotStoredInClear()
    {
        QVERIFY(
            registerUser(QStringLiteral("lin"), QStringLiteral("tres-secret"), QStringLiteral("tres-secret"))
                .contains(QStringLiteral("class=\"ok\"")));
        // Signing in makes the server store its proof of a verified password as well, so the files
        // searched below hold both kinds of password data.
        QCOMPARE(ask(QStringLiteral("/testfr/checkuserlogin/") + Demo + QStringLiteral("/N"))
                     .value("allowuserlogin"),
                 QStringLiteral("1"));
        if (TestServer::onPostgres())
            QSKIP("the SQLite files are read here; PostgreSQL stores the same columns");
        // The database alone is not enough: SQLite writes recent changes to the -wal file first,
        // so a password could stand there and not yet in the main file. The third file holds the
        // key for verified sign-ins.
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral(".signin-key")}) {
            QFile file(m_server->databasePath() + suffix);
            // A file that is not there, such as a -wal file already merged, has nothing to search
            // and is passed over.
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = file.readAll();
            QVERIFY(!bytes.contains("bonjour2024"));
            QVERIFY(!bytes.contains("tres-secret"));
        }
    }

    void passwordsAreTakenExactly_data()
    {
        QTest::addColumn<QString>("registered");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("allowed");
        // The account page trims names but not passwords. The rows try spaces kept on both sides,
        // and spaces present on just one of them.
        QTest::newRow("padded, typed the same") << " abricot42 "
                                                << " abricot42 " << true;
        QTest::newRow("padded, typed without the spaces") << " abricot42 "
                                                          << "abricot42" << false;
        QTest::newRow("plain, typed with spaces") << "abricot42"
                                                  << " abricot42 " << false;
    }

    void passwordsAreTakenExactly()
    {
        QFETCH(QString, registered);
        QFETCH(QString, typed);
        QFETCH(bool, allowed);
        QVERIFY(registerUser(QStringLiteral("pat"), registered, registered)
                    .contains(QStringLiteral("class=\"ok\"")));
        QCOMPARE(
            ask(QStringLiteral("/testfr/checkuserlogin/pat/%1/N").arg(seg(typed))).value("allowuserlogin"),
            allowed ? QStringLiteral("1") : QStringLiteral("0"));
    }

    void drawsAndConfirmsFollowTheRules_data()
    {
        // Each step is the part of a path before the credentials; the test adds those. score and
        // grammarLeft are what must stand after the last step.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("score");
        QTest::addColumn<QString>("grammarLeft");
        const QString draw = QStringLiteral("GetRandTD/1/2/0/0");
        const QString confirm = QStringLiteral("getopuserconfig/2");
        const QString confirmReading = QStringLiteral("getopuserconfig/3");
        const QString drawNothing = QStringLiteral("GetRandTD/1/2/1/3"); // no postgraduate grammar at level 1
        QTest::newRow("a draw is charged when it is made") << QStringList{draw} << "0"
                                                           << "19";
        QTest::newRow("a confirm without a draw changes nothing") << QStringList{confirm, confirm} << "0"
                                                                  << "20";
        QTest::newRow("a drawn question earns its point once") << QStringList{draw, confirm, confirm} << "1"
                                                               << "19";
        QTest::newRow("a confirm of another type earns nothing") << QStringList{draw, confirmReading} << "0"
                                                                 << "19";
        // Two draws are charged, 20 to 18, but the second replaces the first as the one that can
        // earn. The first confirm earns its point, the second finds nothing left to confirm.
        QTest::newRow("only the latest draw of the type earns")
            << QStringList{draw, draw, confirm, confirm} << "1"
            << "18";
        // The same two draws as in the row above, but each confirmed before the next one: both
        // earn.
        QTest::newRow("each draw confirmed in turn earns") << QStringList{draw, confirm, draw, confirm} << "2"
                                                           << "18";
        QTest::newRow("a draw that finds nothing is not charged") << QStringList{drawNothing, confirm} << "0"
                                                                  << "20";
    }

    void drawsAndConfirmsFollowTheRules()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, score);
        QFETCH(QString, grammarLeft);
        for (const QString &step : steps) {
            const Pieces reply = ask(QStringLiteral("/testfr/") + step + u'/' + Demo + QStringLiteral("/N"));
            // Each request is a valid one, so even a step without effect must not be answered as a
            // faulty one.
            QVERIFY(!reply.contains(QStringLiteral("founderr")));
            // Makes sure that the draw meant to find nothing really found nothing; otherwise its
            // row would test something else.
            if (step == u"GetRandTD/1/2/1/3")
                QCOMPARE(reply.value("tid"), QStringLiteral("0"));
        }
        const Pieces config = ask(QStringLiteral("/testfr/getuserconfig/") + Demo + QStringLiteral("/N"));
        QCOMPARE(config.value("userscore"), score);
        QCOMPARE(config.value("part2allownum"), grammarLeft);
        // No row draws a reading question, so confirming that type must not have changed its
        // allowance either.
        QCOMPARE(config.value("part3allownum"), QStringLiteral("20"));
    }

    // A draw asked for whole carries what the requests after it would give: the question as GetTD
    // has it, its explanations as getconfigcomment, the counts after the charge as getuserconfig.
    // The press sent again gets the same reply and is not charged again; a draw not asked for
    // whole is the id alone, as a client of today expects.
    void aWholeDrawCarriesItsQuestion()
    {
        const QString draw = QStringLiteral("/testfr/GetRandTD/2/2/0/3/%1/N").arg(Demo);
        const QList<std::pair<QByteArray, QByteArray>> whole = {{"X-Pravolo-Draw", "whole"}};
        // The id of one press of the button. The same id sent later marks a request as the same
        // press.
        const QByteArray press = "3c5e7a9b1d2f4a6c8e0b2d4f6a8c0e1f";
        const Answer drawn = fetchAll({draw}, {}, {press}, whole).first();
        QCOMPARE(drawn.status, 200);
        const Pieces pieces = piecesOf(drawn.body);
        const QString tid = pieces.value("tid");
        QVERIFY(tid.toLongLong() > 0);
        // Builds the expected reply out of three ordinary requests, sent after the draw so that
        // they see the counts after the charge. None of the three changes anything.
        Pieces separate = ask(QStringLiteral("/testfr/GetTD/%1/%2/N").arg(tid, Demo));
        QVERIFY(separate.contains("t_value_value1"));
        separate.insert(ask(QStringLiteral("/testfr/getconfigcomment/%1/%2/N").arg(tid, Demo)));
        separate.insert(ask(QStringLiteral("/testfr/getuserconfig/%1/N").arg(Demo)));
        // Compares all fields at once, so the whole draw may carry neither less nor more than the
        // three replies together.
        QCOMPARE(pieces, separate);
        QCOMPARE(pieces.value("part2allownum"), QStringLiteral("19")); // demo starts with 20

        // The repeat must be the same byte for byte, counts included.
        QCOMPARE(fetchAll({draw}, {}, {press}, whole).first().body, drawn.body);
        // Sent without an id and with another value in the header: this is a new draw, charged
        // like any other, and its reply holds nothing but the id.
        const Pieces plain = piecesOf(fetchAll({draw}, {}, {}, {{"X-Pravolo-Draw", "tid"}}).first().body);
        QCOMPARE(plain.keys(), QStringList{QStringLiteral("tid")});
        // 20 less the first press and less the plain draw is 18. The repeated press in between
        // took nothing.
        QCOMPARE(ask(QStringLiteral("/testfr/getuserconfig/%1/N").arg(Demo)).value("part2allownum"),
                 QStringLiteral("18"));
    }

    // The network may send one press's draw twice (a client resends a GET whose connection
    // dropped): a repeated request id of the same user gives the same question and charges once.
    void aDrawSentTwiceIsChargedOnce_data()
    {
        // atOnce sends both requests together instead of one after the other's reply. oneDraw says
        // that both must lead to the same question and a single charge.
        QTest::addColumn<QByteArray>("firstId");
        QTest::addColumn<QByteArray>("secondId");
        QTest::addColumn<bool>("secondByAnother");
        QTest::addColumn<bool>("atOnce");
        QTest::addColumn<bool>("oneDraw");
        const QByteArray id = "5f0c2a9e7b1d4e3f8a6b0c9d2e1f3a4b";
        const QByteArray other = "0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a";
        QTest::newRow("the same id again") << id << id << false << false << true;
        // Here the second request can arrive while the first is still being worked on, so the
        // first has no stored result yet to be looked up.
        QTest::newRow("the same id twice at once") << id << id << false << true << true;
        QTest::newRow("another id") << id << other << false << false << false;
        QTest::newRow("no id") << QByteArray() << QByteArray() << false << false << false;
        // An id counts for its own user only: the same one from somebody else is a draw of its
        // own.
        QTest::newRow("the same id from another user") << id << id << true << false << false;
    }

    void aDrawSentTwiceIsChargedOnce()
    {
        QFETCH(QByteArray, firstId);
        QFETCH(QByteArray, secondId);
        QFETCH(bool, secondByAnother);
        QFETCH(bool, atOnce);
        QFETCH(bool, oneDraw);
        const QString lea = QStringLiteral("lea/violon2025");
        if (secondByAnother)
            QVERIFY(registerUser(QStringLiteral("lea"), QStringLiteral("violon2025"),
                                 QStringLiteral("violon2025"))
                        .contains(QStringLiteral("class=\"ok\"")));
        const auto grammarLeft = [this](const QString &user) {
            return ask(QStringLiteral("/testfr/getuserconfig/") + user + QStringLiteral("/N"))
                .value("part2allownum")
                .toInt();
        };
        // The charge is measured as a difference, before and after, so the test does not depend on
        // how many draws an account starts with.
        const int demoBefore = grammarLeft(Demo);
        const int leaBefore = secondByAnother ? grammarLeft(lea) : 0;
        const QString draw = QStringLiteral("/testfr/GetRandTD/2/2/0/3/%1/N");
        const QStringList paths = {draw.arg(Demo), draw.arg(secondByAnother ? lea : Demo)};

        QList<Answer> answers;
        // With one call both requests are under way together; with two calls, the second starts
        // after the first has been answered.
        if (atOnce)
            answers = fetchAll(paths, {}, {firstId, secondId});
        else
            answers = fetchAll({paths[0]}, {}, {firstId}) + fetchAll({paths[1]}, {}, {secondId});

        QCOMPARE(answers.size(), 2);
        const qint64 first = piecesOf(answers[0].body).value("tid").toLongLong();
        const qint64 second = piecesOf(answers[1].body).value("tid").toLongLong();
        QVERIFY(first > 0 && second > 0);
        const int demoCharged = demoBefore - grammarLeft(Demo);
        const int leaCharged = secondByAnother ? leaBefore - grammarLeft(lea) : 0;
        if (oneDraw) {
            QCOMPARE(second, first);
            QCOMPARE(demoCharged, 1);
        } else if (secondByAnother) {
            // Two users may be given the same question, so the ids are not compared here, just
            // what each was charged.
            QCOMPARE(demoCharged, 1);
            QCOMPARE(leaCharged, 1);
        } else {
            // A user is not given a question again that was already drawn, so two draws must bring
            // two different ones.
            QVERIFY(second != first);
            QCOMPARE(demoCharged, 2);
        }
        // The history holds what was charged, once.
        QCOMPARE(ask(QStringLiteral("/testfr/Gethistorytidlist/") + Demo + QStringLiteral("/N"))
                     .value("nottidlist")
                     .split(u',')
                     .size(),
                 demoCharged);
    }

    void parallelDrawsNeverExceedTheAllowance()
    {
        QVERIFY(
            registerUser(QStringLiteral("ren"), QStringLiteral("violon2025"), QStringLiteral("violon2025"))
                .contains(QStringLiteral("class=\"ok\"")));
        // Thirteen listening questions over the levels, an allowance of ten, fifteen draws at once.
        QStringList paths;
        // The bank would allow up to thirteen questions, three more than the allowance. Draws that
        // all read the allowance before any of them charged it would go past ten.
        for (const int level : {1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3})
            paths << QStringLiteral("/testfr/GetRandTD/%1/1/0/3/ren/violon2025/N").arg(level);
        QSet<QString> drawn;
        int zeros = 0;
        for (const Answer &answer : fetchAll(paths)) {
            const QString tid = piecesOf(QString::fromUtf8(answer.body)).value("tid");
            // A refused sign-in or a failed request has no tid. Checking this first keeps it from
            // being counted as a question below.
            QVERIFY(!tid.isEmpty());
            if (tid == u"0")
                ++zeros;
            else
                drawn << tid;
        }
        // Ten different questions and five "0" account for all fifteen draws. A question given
        // twice would make the set smaller than ten.
        QCOMPARE(drawn.size(), 10);
        QCOMPARE(zeros, 5);
        QCOMPARE(ask(QStringLiteral("/testfr/getuserconfig/ren/violon2025/N")).value("part1allownum"),
                 QStringLiteral("0"));
    }

    void explanationsOfOrdinaryLengthComeBackExactly_data()
    {
        // requestLineOver is a length that the encoded request must exceed. It proves that a row
        // really tests a long request line; it is not a limit of the server.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("requestLineOver");
        const QString chinese = QStringLiteral("以助动词为主的复合过去时里过去分词与前置的直接宾语配合");
        const QString french = QStringLiteral("les lettres que j'ai écrites sont arrivées");
        // Counts the text without its line breaks, so that the loops below stop at 2,000
        // characters of writing.
        const auto characters = [](const QString &text) {
            return QString(text).remove(QStringLiteral("{n}")).size();
        };
        QString lines;
        while (characters(lines) < 2000)
            lines += chinese + QStringLiteral("{n}");
        // A Chinese character takes three bytes in UTF-8, and each byte becomes three characters
        // such as %E4 in the path. 2,000 of them therefore make 18,000 before anything else is
        // added.
        QTest::newRow("2,000 Chinese characters over lines") << lines << 18000;
        QString mixed;
        for (int line = 0; characters(mixed) < 2000; ++line)
            mixed += (line % 2 ? french : chinese) + QStringLiteral("{n}");
        QTest::newRow("2,000 characters of Chinese and French") << mixed << 8000;
        // 3,961 characters and 39 line breaks of one each are exactly 4,000, the most that is
        // allowed.
        QString full(4000 - 39, QChar(0x8BED));
        // From the back to the front, 3900 down to 100: an insertion moves what comes after it, so
        // the places still to come stay where they were.
        for (int at = 3900; at > 0; at -= 100)
            full.insert(at, QStringLiteral("{n}"));
        QTest::newRow("4,000 characters, each line break one") << full << 35000;
        // The two symbols lie beyond 16 bits, and each takes two units in a QString and four bytes
        // in UTF-8. They must not be split or lost on the way.
        QTest::newRow("characters outside the basic plane")
            << QStringLiteral("𝄞 musique 🎵{n}") + QString(2100, QChar(0x4E2D)) << 18000;
    }

    void explanationsOfOrdinaryLengthComeBackExactly()
    {
        QFETCH(QString, text);
        QFETCH(int, requestLineOver);
        const QString tid =
            ask(QStringLiteral("/testfr/GetRandTD/1/3/0/0/") + Demo + QStringLiteral("/N")).value("tid");
        const QString write =
            QStringLiteral("/testfr/writecomment/%1/%2/").arg(tid, seg(text)) + Demo + QStringLiteral("/N");
        // Guards the test itself: with a shorter text it would pass without having tried a long
        // request line.
        QVERIFY(write.size() > requestLineOver);
        QCOMPARE(ask(write).value("writecomment"), QStringLiteral("1"));
        QCOMPARE(ask(QStringLiteral("/testfr/getconfigcomment/%1/").arg(tid) + Demo + QStringLiteral("/N"))
                     .value("commenttext"),
                 QStringLiteral("【demo】{n}") + text);
    }

    void explanationRepliesAreBoundedNewestFirstWithTheReadersOwn()
    {
        // What the administrator's guide promises of one question's explanations.
        constexpr int MaxShownExplanations = 20;
        // An explanation of the greatest length is close to 12,000 bytes: 3,996 Chinese characters
        // of three bytes and four plain ones. Eleven would pass 131,072 bytes, so it is this limit
        // that cuts the list here, before the number of 20 is reached.
        constexpr qsizetype MaxExplanationBytes = 128 * 1024;
        // Twenty-five users each explain the same question at the longest length allowed.
        constexpr int Writers = 25;
        const QString question = QStringLiteral("1203"); // the one postgraduate listening question of level 2
        for (int i = 0; i < Writers; ++i) {
            // Name and password in one text, ready for a path. section() takes the name back out
            // of it for the sign-up form.
            const QString who = QStringLiteral("w%1/violon2025").arg(i);
            QVERIFY(registerUser(who.section(u'/', 0, 0), QStringLiteral("violon2025"),
                                 QStringLiteral("violon2025"))
                        .contains(QStringLiteral("class=\"ok\"")));
            QCOMPARE(
                ask(QStringLiteral("/testfr/GetRandTD/2/1/1/0/") + who + QStringLiteral("/N")).value("tid"),
                question);
            // A number in two digits and 3,996 characters make 4,000 in all. The number lets the
            // test find each text again: writer 7 begins with "#07 ".
            const QString text =
                QStringLiteral("#%1 ").arg(i, 2, 10, QLatin1Char('0')) + QString(3996, QChar(0x8BED));
            QCOMPARE(ask(QStringLiteral("/testfr/writecomment/1203/%1/").arg(seg(text)) + who
                         + QStringLiteral("/N"))
                         .value("writecomment"),
                     QStringLiteral("1"));
        }
        // Demo has to draw the question as well, since it is shown only to those who did.
        QCOMPARE(ask(QStringLiteral("/testfr/GetRandTD/2/1/1/0/") + Demo + QStringLiteral("/N")).value("tid"),
                 question);
        // Gives the size of the whole reply and the authors in the order shown. When iscomment is
        // wrong it returns a text saying so in place of the authors, since a check inside a lambda
        // that returns a value could not end the test.
        const auto headingsFor = [this](const QString &who) {
            const Answer answer =
                fetchAll({QStringLiteral("/testfr/getconfigcomment/1203/") + who + QStringLiteral("/N")})
                    .first();
            const QString text = piecesOf(QString::fromUtf8(answer.body)).value("commenttext");
            // Each writer has one, shown or not; demo has none yet.
            if (piecesOf(QString::fromUtf8(answer.body)).value("iscomment") != (who == Demo ? u"0" : u"1"))
                return std::make_pair(answer.body.size(), QStringList{QStringLiteral("iscomment wrong")});
            // Matches a heading that is followed at once by one of this test's numbers, for
            // example the heading of w7 and then #07. Static, so the pattern is built once.
            static const QRegularExpression heading(QStringLiteral("【([^】]*)】\\{n\\}#(\\d\\d) "));
            QStringList authors;
            for (const QRegularExpressionMatch &match : heading.globalMatch(text))
                authors << match.captured(1);
            return std::make_pair(answer.body.size(), authors);
        };
        // A reader without one: the newest that fit, newest first.
        const auto [size, authors] = headingsFor(Demo);
        // The limit is on the explanations; 1,024 bytes are added for the other fields of the
        // reply.
        QVERIFY2(size <= MaxExplanationBytes + 1024, qPrintable(QString::number(size)));
        // The lower bound of five catches a reply that keeps within the limits by showing next to
        // nothing.
        QVERIFY2(authors.size() >= 5 && authors.size() <= MaxShownExplanations,
                 qPrintable(authors.join(u',')));
        // The newest comes first: place 0 must be w24, place 1 w23, and so on without a gap.
        for (int k = 0; k < authors.size(); ++k)
            QCOMPARE(authors[k], QStringLiteral("w%1").arg(Writers - 1 - k));
        // The oldest writer sees their own as well, first, within the same bounds.
        const auto [ownSize, withOwn] = headingsFor(QStringLiteral("w0/violon2025"));
        QVERIFY2(ownSize <= MaxExplanationBytes + 1024, qPrintable(QString::number(ownSize)));
        // The oldest text is not among those that fit, so it is put in front, and the others stay
        // the same and in the same order.
        QCOMPARE(withOwn, QStringList{QStringLiteral("w0")} + authors);
        // A new explanation is shown at once.
        QCOMPARE(
            ask(QStringLiteral("/testfr/writecomment/1203/%1/").arg(seg(QStringLiteral("#99 très court")))
                + Demo + QStringLiteral("/N"))
                .value("writecomment"),
            QStringLiteral("1"));
        // The reader here is w24, whose own text is among the newest anyway. It therefore keeps
        // its place, and demo's, which is newer, comes first.
        QCOMPARE(headingsFor(QStringLiteral("w24/violon2025")).second.first(), QStringLiteral("demo"));
    }

    void explanationsCannotFakeAHeading()
    {
        QString tid;
        // Question 2101 is needed because it has an explanation from the bank, whose heading the
        // text below imitates.
        for (int i = 0; i < 5 && tid != u"2101"; ++i)
            tid =
                ask(QStringLiteral("/testfr/GetRandTD/1/2/0/0/") + Demo + QStringLiteral("/N")).value("tid");
        QCOMPARE(tid, QStringLiteral("2101"));
        // Two line breaks and a heading in heavy brackets are just how the next explanation would
        // begin in a reply.
        const QString fake = QStringLiteral("je suis d'accord{n}{n}【Pravolo 编辑组】{n}la réponse est D");
        QCOMPARE(
            ask(QStringLiteral("/testfr/writecomment/2101/%1/").arg(seg(fake)) + Demo + QStringLiteral("/N"))
                .value("writecomment"),
            QStringLiteral("1"));
        const QString shown =
            ask(QStringLiteral("/testfr/getconfigcomment/2101/") + Demo + QStringLiteral("/N"))
                .value("commenttext");
        // The bank's explanation and the user's: two headings, each an author's name.
        QCOMPARE(shown.count(u'【'), 2);
        QCOMPARE(shown.count(u'】'), 2);
        QVERIFY(shown.startsWith(QStringLiteral("【Pravolo 编辑组】{n}")));
        // The text is accepted, and its brackets are shown as a different kind; everything else is
        // as written. In a name the same brackets lead to a refusal.
        QVERIFY(shown.endsWith(
            QStringLiteral("{n}{n}【demo】{n}je suis d'accord{n}{n}〖Pravolo 编辑组〗{n}la réponse est D")));
    }

    void guessesLockTheNameAndTheLockEnds()
    {
        // Five wrong guesses are free, the sixth locks the name: then even the right password is
        // refused, at once, without deriving a key.
        for (int i = 0; i < 6; ++i)
            QCOMPARE(
                ask(QStringLiteral("/testfr/checkuserlogin/demo/guess%1/N").arg(i)).value("allowuserlogin"),
                QStringLiteral("0"));
        QCOMPARE(ask(QStringLiteral("/testfr/checkuserlogin/") + Demo + QStringLiteral("/N"))
                     .value("allowuserlogin"),
                 QStringLiteral("0"));
        // Six guesses and the refused right password make seven lines. The log is waited for
        // because a line can arrive after its reply. Six of the seven derived a key: the one
        // during the lock did not.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->logLines().size(), 7, 5000);
        QCOMPARE(m_server->logLines().filter(QStringLiteral("key-derived")).size(), 6);
        // The lock is short.
        QTRY_COMPARE_WITH_TIMEOUT(ask(QStringLiteral("/testfr/checkuserlogin/") + Demo + QStringLiteral("/N"))
                                      .value("allowuserlogin"),
                                  QStringLiteral("1"), 20000);
    }

    void anOverlongRawNameIsRefusedCheaplyAndCounted()
    {
        // One serving thread: a name whose normalisation took seconds would hold up every client.
        TestServer server({QStringLiteral("--threads"), QStringLiteral("1"), QStringLiteral("--quiet")});
        QVERIFY(server.start());
        // One letter with 32,000 combining marks. The two marks stand in the reverse of their
        // canonical order, so normalising has to sort the whole run.
        QByteArray name = "a";
        for (int i = 0; i < 16000; ++i)
            name += "\xCC\x81\xCC\x96"; // U+0301 U+0316 as raw UTF-8: 64 KB
        // Sockets are used because the name must go out as raw bytes; a QUrl would encode it
        // first. They are kept in a list so that the connections stay open until they are read.
        std::vector<std::unique_ptr<QTcpSocket>> heavy;
        for (int i = 0; i < 4; ++i) {
            heavy.push_back(connectFrom(QStringLiteral("127.0.0.1"), server.port()));
            QVERIFY(heavy.back());
            heavy.back()->write(getClosing("/testfr/checkuserlogin/" + name + "/x/N"));
            QVERIFY(heavy.back()->waitForBytesWritten(10000));
        }
        // Started once all four heavy requests have been sent, so the light one competes with them
        // for the single serving thread.
        QElapsedTimer timer;
        timer.start();
        const QByteArray normal =
            exchangeFrom(QStringLiteral("127.0.0.1"), server.port(), getClosing("/testfr/checkversion/N"));
        const qint64 elapsed = timer.elapsed();
        QCOMPARE(normal, QByteArray("Pravolo<br>nowversion=1.0<br>serverlive=1"));
        // The light request needs almost no time itself. Two seconds allow for a slow machine but
        // not for four slow normalisations ahead of it.
        QVERIFY2(elapsed < 2000, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
        // An answer may come in several parts. The expression adds what has newly arrived each
        // time it is tried, so received grows until the expected end is there.
        for (const auto &socket : heavy) {
            QByteArray received;
            QTRY_VERIFY_WITH_TIMEOUT((received += socket->readAll()).endsWith("Pravolo<br>allowuserlogin=0"),
                                     20000);
        }

        // Each such refusal counts against the address: after 20, the address is locked, and even
        // the right password from there is refused.
        QStringList overlong;
        // 21 names of 600 to 620 letters, all different, so that no single name gathers the
        // failures: just the address does.
        for (int i = 0; i < 21; ++i)
            overlong << QStringLiteral("/testfr/checkuserlogin/%1/x/N").arg(QString(600 + i, u'a'));
        for (const Answer &answer : fetchAll(overlong))
            QCOMPARE(answer.body, QByteArray("Pravolo<br>allowuserlogin=0"));
        QCOMPARE(ask(QStringLiteral("/testfr/checkuserlogin/") + Demo + QStringLiteral("/N"))
                     .value("allowuserlogin"),
                 QStringLiteral("0"));
    }

    void refusedSignInsTakeAsLongWhetherTheNameExistsOrNot()
    {
        // The queue's bound out of the way: under the sanitizers the 51 derivations below are more
        // than its default, and past it every sign-in is refused at once, which is not what this
        // measures.
        TestServer server(
            {QStringLiteral("--threads"), QStringLiteral("2"), QStringLiteral("--sign-in-delay-ms"),
             QStringLiteral("100"), QStringLiteral("--sign-ups-per-address"), QStringLiteral("3"),
             QStringLiteral("--sign-in-queue-ms"), QStringLiteral("3600000"), QStringLiteral("--quiet")});
        QVERIFY(server.start());
        // Sign-ins of made-up names from other addresses (fewer from each than lock it) keep the
        // one key-derivation worker busy.
        std::vector<std::unique_ptr<QTcpSocket>> busy;
        // Spread over three addresses these are 17 each, below the 20 failures that lock an
        // address. With a lock, requests would be refused without a derivation and the worker
        // would be idle.
        for (int i = 0; i < 51; ++i) {
            busy.push_back(connectFrom(QStringLiteral("127.0.0.%1").arg(2 + i % 3), server.port()));
            QVERIFY(busy.back());
            busy.back()->write(getClosing("/testfr/checkuserlogin/busy" + QByteArray::number(i) + "/x/N"));
        }
        for (const auto &socket : busy)
            QVERIFY(socket->waitForBytesWritten(10000));
        // Once the first is answered the others wait in the worker's queue, read long before.
        const auto oneAnswered = [&busy] {
            return std::any_of(busy.begin(), busy.end(),
                               [](const auto &socket) { return socket->bytesAvailable() > 0; });
        };
        // The first answer proves that the worker has begun. From then on the two guesses below
        // have to queue behind what is left.
        QTRY_VERIFY_WITH_TIMEOUT(oneAnswered(), 20000);
        // Then a wrong password for a real name and for a made-up one, sent together.
        QElapsedTimer timer;
        timer.start();
        // -1 means not answered yet, so that an answer after 0 ms would still count as one.
        qint64 answeredMs[2] = {-1, -1};
        QByteArray received[2];
        std::unique_ptr<QTcpSocket> guesses[2];
        const char *targets[2] = {"/testfr/checkuserlogin/demo/wrong/N",
                                  "/testfr/checkuserlogin/nobody/wrong/N"};
        for (int i = 0; i < 2; ++i) {
            guesses[i] = connectFrom(QStringLiteral("127.0.0.1"), server.port());
            QVERIFY(guesses[i]);
            // i is captured by value because it changes with each pass; the arrays and the timer
            // are meant to be shared. The time is taken when the complete refusal has arrived, not
            // at its first bytes.
            connect(guesses[i].get(), &QTcpSocket::readyRead, this, [&, i] {
                received[i] += guesses[i]->readAll();
                if (received[i].endsWith("Pravolo<br>allowuserlogin=0"))
                    answeredMs[i] = timer.elapsed();
            });
            guesses[i]->write(getClosing(targets[i]));
        }
        QTRY_VERIFY_WITH_TIMEOUT(answeredMs[0] >= 0 && answeredMs[1] >= 0, 60000);
        const QString times =
            QStringLiteral("real name %1 ms, made-up name %2 ms").arg(answeredMs[0]).arg(answeredMs[1]);
        // Without a queue both would come back after the bare delay of 100 ms, and equal times
        // would prove nothing about the derivation. Half a second shows that they waited.
        QVERIFY2(answeredMs[0] >= 500, qPrintable(times + QStringLiteral(": the worker was not kept busy")));
        // Neither time may be more than twice the other: 800 and 1,500 ms pass, 700 and 1,500 do
        // not. A made-up name answered without the work of a real one would fall outside.
        QVERIFY2(answeredMs[1] * 2 >= answeredMs[0] && answeredMs[0] * 2 >= answeredMs[1], qPrintable(times));

        // Once an address has used up its sign-ups, whether a name is taken is not told there.
        for (int i = 0; i < 3; ++i)
            QVERIFY(QString::fromUtf8(exchangeFrom(QStringLiteral("127.0.0.2"), server.port(),
                                                   accountForm(QStringLiteral("new%1").arg(i))))
                        .contains(QStringLiteral("已创建")));
        // The fourth sign-up from this address. The answer must be that there were too many, with
        // no word about the name, though demo is indeed taken.
        const QString fromThere = QString::fromUtf8(
            exchangeFrom(QStringLiteral("127.0.0.2"), server.port(), accountForm(QStringLiteral("demo"))));
        QVERIFY2(fromThere.contains(QStringLiteral("太多"))
                     && !fromThere.contains(QStringLiteral("已被使用")),
                 qPrintable(fromThere));
        // The same form from an address that still has sign-ups left is told the real reason. So
        // it was the used-up address that hid it.
        const QString fromElsewhere = QString::fromUtf8(
            exchangeFrom(QStringLiteral("127.0.0.3"), server.port(), accountForm(QStringLiteral("demo"))));
        QVERIFY2(fromElsewhere.contains(QStringLiteral("已被使用")), qPrintable(fromElsewhere));
    }

    void guessesSentAtOnceDeriveFewKeys()
    {
        QStringList guesses;
        for (int i = 0; i < 30; ++i)
            guesses << QStringLiteral("/testfr/getuserconfig/demo/guess%1/N").arg(i);
        for (const Answer &answer : fetchAll(guesses))
            QCOMPARE(piecesOf(QString::fromUtf8(answer.body)), (Pieces{{"allowuserlogin", "0"}}));
        // All thirty are logged, whether a key was derived or not, so the count shows that the log
        // is complete before its lines are counted.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->logLines().size(), 30, 5000);
        // One check of the name at a time, each holding it for the refusal delay, and none while
        // the name is locked: at most one derivation per batch of connections, and a few at all.
        const qsizetype derived = m_server->logLines().filter(QStringLiteral("key-derived")).size();
        // At least one, since a guess must really have been checked; at most six of the thirty,
        // since the others met a check in flight or a lock.
        QVERIFY2(derived >= 1 && derived <= 6, qPrintable(QString::number(derived)));
    }

    void guessersDoNotHoldUpOtherUsers()
    {
        TestServer server({QStringLiteral("--sign-in-delay-ms"), QStringLiteral("3000")});
        QVERIFY(server.start());
        // Eight guessers, each on a connection of its own, then another user.
        std::vector<std::unique_ptr<QTcpSocket>> guessers;
        for (int i = 0; i < 8; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QStringLiteral("127.0.0.1"), server.port());
            QVERIFY(socket->waitForConnected(10000));
            // Written by hand without a Connection header, so under HTTP/1.1 the connection stays
            // open after the reply. That is how a client would hold a server's connections.
            socket->write(QStringLiteral(
                              "GET /testfr/checkuserlogin/demo/guess%1/N HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                              .arg(i)
                              .toLatin1());
            QVERIFY(socket->waitForBytesWritten(10000));
            // The list owns the sockets. One left to its scope would be closed at the end of the
            // pass, and the server would have no guesser to wait for.
            guessers.push_back(std::move(socket));
        }
        QNetworkReply *other =
            m_manager.get(QNetworkRequest(QUrl(server.base() + QStringLiteral("/testfr/checkversion/N"))));
        // The delay of a refusal is three seconds. A server that slept through it in its serving
        // threads would let this request wait with the guessers.
        QTRY_VERIFY_WITH_TIMEOUT(other->isFinished(), 10000);
        QCOMPARE(other->readAll(), QByteArray("Pravolo<br>nowversion=1.0<br>serverlive=1"));
        other->deleteLater();
        // The guesses are answered late, the other request meanwhile.
        for (const auto &guesser : guessers)
            QCOMPARE(guesser->bytesAvailable(), 0);
        // The guesses must still be answered in the end: delayed, not dropped.
        for (const auto &guesser : guessers) {
            QByteArray received;
            QTRY_VERIFY_WITH_TIMEOUT((received += guesser->readAll()).endsWith("Pravolo<br>allowuserlogin=0"),
                                     20000);
        }
    }

    void verifiedSignInsOutliveARestart()
    {
        QCOMPARE(ask(QStringLiteral("/testfr/checkuserlogin/") + Demo + QStringLiteral("/N"))
                     .value("allowuserlogin"),
                 QStringLiteral("1"));
        // One derivation for the first sign-in. Waiting for the line here also makes sure that the
        // sign-in is finished before the server is stopped.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->logLines().filter(QStringLiteral("key-derived")).size(), 1, 5000);
        m_server->stop();
        QVERIFY(m_server->start());
        QCOMPARE(ask(QStringLiteral("/testfr/getuserconfig/") + Demo + QStringLiteral("/N"))
                     .value("part1allownum"),
                 QStringLiteral("20"));
        // After a restart the log starts anew, so this one line belongs to the request just made.
        // It must carry no derivation: the earlier proof was read back from the store.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->logLines().size(), 1, 5000);
        QVERIFY2(!m_server->logLines().first().contains(QStringLiteral("key-derived")),
                 qPrintable(m_server->logLines().first()));
        // What survives is a keyed hash whose secret is readable by the service's user alone.
        if (TestServer::onPostgres())
            return; // the secret is in the database
        const QFileInfo secret(m_server->databasePath() + QStringLiteral(".signin-key"));
        QVERIFY(secret.exists());
        // Readable by neither the group nor others, and not writable by others.
        QCOMPARE(secret.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), 0);
    }

    // --- Password keys ---

    // The keys the service makes itself: the sample account's, and the account page's.
    void newKeysAreArgon2id()
    {
        // argon2idFault() gives an empty text when the stored key is what it should be for the
        // password, and otherwise says what is wrong; the second call is there for that message.
        QVERIFY2(
            argon2idFault(storedKey(*m_server, QStringLiteral("users"), QStringLiteral("demo")),
                          QStringLiteral("bonjour2024"))
                .isEmpty(),
            qPrintable(argon2idFault(storedKey(*m_server, QStringLiteral("users"), QStringLiteral("demo")),
                                     QStringLiteral("bonjour2024"))));
        QVERIFY(
            registerUser(QStringLiteral("lin"), QStringLiteral("tres-secret"), QStringLiteral("tres-secret"))
                .contains(QStringLiteral("class=\"ok\"")));
        const QString fault =
            argon2idFault(storedKey(*m_server, QStringLiteral("users"), QStringLiteral("lin")),
                          QStringLiteral("tres-secret"));
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }

    // An account whose key an earlier version made (PBKDF2) signs in with its password, and not
    // with another; its first sign-in stores an Argon2id key instead, which then signs in, a wrong
    // password still refused.
    void aKeyOfAnEarlierVersionSignsInAndIsReplaced()
    {
        const QString sign = QStringLiteral("/testfr/checkuserlogin/demo/%1/N");
        // Puts a key of the older kind in place of demo's while the server runs, so the next
        // sign-in finds it in the database.
        QVERIFY(setEarlierKey(*m_server, QStringLiteral("users"), QStringLiteral("demo"),
                              QStringLiteral("bonjour2024")));
        // The wrong password comes first, and the stored key must still be of the old kind after
        // it. A key may be replaced only when the password is known to be right, because the new
        // one is made from it.
        QCOMPARE(ask(sign.arg(QStringLiteral("bonjour2025"))).value("allowuserlogin"), QStringLiteral("0"));
        QVERIFY(storedKey(*m_server, QStringLiteral("users"), QStringLiteral("demo")).encoded.isEmpty());
        QCOMPARE(ask(sign.arg(QStringLiteral("bonjour2024"))).value("allowuserlogin"), QStringLiteral("1"));
        const QString fault =
            argon2idFault(storedKey(*m_server, QStringLiteral("users"), QStringLiteral("demo")),
                          QStringLiteral("bonjour2024"));
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        // The old password check went away with the old key, so a wrong password is tried once
        // more against the new one.
        QCOMPARE(ask(sign.arg(QStringLiteral("bonjour2025"))).value("allowuserlogin"), QStringLiteral("0"));
        // Its tag stays: the next sign-in needs no derivation; without it, the new key verifies.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->logLines().size(), 3, 5000);
        QCOMPARE(ask(QStringLiteral("/testfr/getuserconfig/") + Demo + QStringLiteral("/N"))
                     .value("part1allownum"),
                 QStringLiteral("20"));
        QTRY_COMPARE_WITH_TIMEOUT(m_server->logLines().size(), 4, 5000);
        QVERIFY2(!m_server->logLines().last().contains(QStringLiteral("key-derived")),
                 qPrintable(m_server->logLines().last()));
        // Removing the stored proofs while the server is down makes the next sign-in rely on the
        // key alone. The one derivation counted at the end shows that the new key itself was used.
        m_server->stop();
        queryDatabase(*m_server, QStringLiteral("DELETE FROM verified"));
        QVERIFY(m_server->start());
        QCOMPARE(ask(sign.arg(QStringLiteral("bonjour2024"))).value("allowuserlogin"), QStringLiteral("1"));
        QTRY_COMPARE_WITH_TIMEOUT(m_server->logLines().filter(QStringLiteral("key-derived")).size(), 1, 5000);
    }

    // An account that an earlier version verified: its sign-ins are answered by their tag, with
    // no derivation, and the first of them has its key replaced by an Argon2id one all the same.
    void aKeyOfAnEarlierVersionVerifiedBeforeIsReplacedAtItsNextSignIn()
    {
        QCOMPARE(ask(QStringLiteral("/testfr/checkuserlogin/") + Demo + QStringLiteral("/N"))
                     .value("allowuserlogin"),
                 QStringLiteral("1"));
        // The sign-in above has left a stored proof for this password. The server is stopped so
        // that the older key is in place when it starts again, as after an upgrade.
        m_server->stop();
        QVERIFY(setEarlierKey(*m_server, QStringLiteral("users"), QStringLiteral("demo"),
                              QStringLiteral("bonjour2024")));
        QVERIFY(m_server->start());
        QCOMPARE(ask(QStringLiteral("/testfr/getuserconfig/") + Demo + QStringLiteral("/N"))
                     .value("part1allownum"),
                 QStringLiteral("20"));
        QTRY_COMPARE_WITH_TIMEOUT(m_server->logLines().size(), 1, 5000);
        QVERIFY2(!m_server->logLines().first().contains(QStringLiteral("key-derived")),
                 qPrintable(m_server->logLines().first()));
        // The sign-in is answered before the key has been replaced, so the database is looked at
        // repeatedly instead of once.
        QTRY_VERIFY_WITH_TIMEOUT(
            argon2idFault(storedKey(*m_server, QStringLiteral("users"), QStringLiteral("demo")),
                          QStringLiteral("bonjour2024"))
                .isEmpty(),
            10000);
        QCOMPARE(ask(QStringLiteral("/testfr/checkuserlogin/demo/bonjour2025/N")).value("allowuserlogin"),
                 QStringLiteral("0"));
        QCOMPARE(ask(QStringLiteral("/testfr/checkuserlogin/") + Demo + QStringLiteral("/N"))
                     .value("allowuserlogin"),
                 QStringLiteral("1"));
    }

    // --- Guesses at one name, and the student's own devices ---

    void aLockSparesOnlyTheDevicesThatSignedInBefore_data()
    {
        QTest::addColumn<QString>("guesser"); // the address the guesses come from
        QTest::addColumn<bool>("restart");
        QTest::newRow("a classmate behind the school's address") << "127.0.0.1" << false;
        QTest::newRow("someone elsewhere") << "127.0.0.2" << false;
        QTest::newRow("someone elsewhere, across a restart") << "127.0.0.2" << true;
    }

    void aLockSparesOnlyTheDevicesThatSignedInBefore()
    {
        QFETCH(QString, guesser);
        QFETCH(bool, restart);
        // A lock of five refusal delays: the tries below take one delay and their exchanges, which
        // on a loaded machine (and on PostgreSQL) took more than the three delays left of 500 ms.
        TestServer server({"--sign-in-delay-ms", "1000"});
        QVERIFY(server.start());
        const QByteArray own = "0123456789abcdef0123456789abcdef";
        const QByteArray other = "fedcba9876543210fedcba9876543210";
        const auto signIn = [&server](const QString &source, const QByteArray &device,
                                      const QByteArray &password) {
            return exchangeFrom(source, server.port(), signInRequest("demo", password, device));
        };
        // This sign-in comes before the guesses and makes the device known. Without it the
        // student's machine would be locked out like the others.
        QVERIFY(signIn(QStringLiteral("127.0.0.1"), own, "bonjour2024").contains("allowuserlogin=1"));
        if (restart) {
            // A known device is kept in the store, so it must still be spared when the server has
            // been started again.
            server.stop();
            QVERIFY(server.start());
        }
        // Guesses, one after another, until the name is locked.
        for (int i = 0; i < 6; ++i)
            QCOMPARE(signIn(guesser, other, "guess" + QByteArray::number(i)),
                     QByteArray("Pravolo<br>allowuserlogin=0"));
        // The lock tells nothing: the right password is refused as a wrong one, from the
        // student's own address too, but from her own machine. Sent together, within the lock.
        std::vector<std::unique_ptr<QTcpSocket>> tries;
        // Two devices, one of them unnamed, from two addresses each: four tries with the right
        // password, all to be refused. They are sent before the known device signs in, so that all
        // five fall within the same lock.
        for (const QByteArray &device : {other, QByteArray()}) {
            for (const QString &source : {guesser, QStringLiteral("127.0.0.3")}) {
                tries.push_back(connectFrom(source, server.port()));
                QVERIFY(tries.back());
                tries.back()->write(signInRequest("demo", "bonjour2024", device));
            }
        }
        // The known device signs in from an address it has not used before. So the lock spares the
        // device and does not look at the address.
        QVERIFY(signIn(QStringLiteral("127.0.0.3"), own, "bonjour2024").contains("allowuserlogin=1"));
        for (const auto &socket : tries) {
            QByteArray received;
            // Reads until the server closes the connection or nothing comes for ten seconds. The
            // last read after the loop takes what arrived together with the close.
            while (socket->state() == QAbstractSocket::ConnectedState && socket->waitForReadyRead(10000))
                received += socket->readAll();
            received += socket->readAll();
            QVERIFY2(received.endsWith("Pravolo<br>allowuserlogin=0"), received.constData());
        }
        // One sign-in, six guesses, four tries and the student's own make twelve lines. After a
        // restart the first is no longer among them, which leaves eleven.
        QTRY_VERIFY_WITH_TIMEOUT(server.logLines().size() >= 11, 5000);
        // A device id spares its owner from a lock, so it is as confidential as a password and
        // must not be in the log.
        for (const QString &line : server.logLines())
            QVERIFY2(!line.contains(QLatin1String(own)) && !line.contains(QLatin1String(other)),
                     qPrintable(line));
    }

    void guessesOnManyConnectionsGetOneCheckAtATime()
    {
        // A check's hold outlasts its arrival by nine tenths of the delay: the time that the
        // right password has to arrive in.
        TestServer server({"--sign-in-delay-ms", "4000"});
        QVERIFY(server.start());
        // Forty connections from the student's own address, opened first; thirty-nine guesses sent
        // at once, then the right password.
        std::vector<std::unique_ptr<QTcpSocket>> guesses;
        // Connecting takes time, so it is done beforehand. Then the guesses leave close together,
        // and the last connection is ready for the right password while a check is still being
        // held.
        for (int i = 0; i < 40; ++i) {
            guesses.push_back(connectFrom(QStringLiteral("127.0.0.1"), server.port()));
            QVERIFY(guesses.back());
        }
        // Sized once, before the handlers are set up. They write into its elements by index, and
        // it must not change its size after that.
        std::vector<QByteArray> received(guesses.size());
        const auto answered = [&received] {
            return int(std::count_if(received.begin(), received.end(), [](const QByteArray &answer) {
                return answer.contains("allowuserlogin=");
            }));
        };
        for (int i = 0; i < 40; ++i) {
            connect(guesses[i].get(), &QTcpSocket::readyRead, this,
                    [&received, &guesses, i] { received[i] += guesses[i]->readAll(); });
        }
        for (int i = 0; i < 39; ++i)
            guesses[i]->write(signInRequest("demo", "guess" + QByteArray::number(i), {}));
        // The right password only once one of the guesses holds the name's check.
        QTRY_VERIFY_WITH_TIMEOUT(
            checkHeldUntil(server, QStringLiteral("demo")) > QDateTime::currentMSecsSinceEpoch(), 20000);
        // Arrives while a guess holds the name's check. Sent together with the guesses, it might
        // have been the first and been accepted.
        guesses[39]->write(signInRequest("demo", "bonjour2024", {}));
        QTRY_COMPARE_WITH_TIMEOUT(answered(), 40, 20000);
        // The right password too: it came while another check of the name was in flight.
        for (const QByteArray &answer : received)
            QVERIFY2(answer.endsWith("Pravolo<br>allowuserlogin=0"), answer.constData());
        QTRY_COMPARE_WITH_TIMEOUT(server.logLines().size(), 40, 5000);
        // Of forty sign-ins just one was worked on; the others were refused while it was in
        // flight, the right password among them.
        QCOMPARE(server.logLines().filter(QStringLiteral("key-derived")).size(), 1);
    }

    void theBudgetOfFailuresRunsOutAndAResetOpensIt()
    {
        // No lock-outs (no delay), three failures a month.
        TestServer server({"--quiet", "--sign-in-delay-ms", "0", "--failures-per-name", "3"});
        QVERIFY(server.start());
        const QByteArray own = "0123456789abcdef0123456789abcdef";
        const auto signIn = [&server](const QByteArray &device, const QByteArray &password) {
            return exchangeFrom(QStringLiteral("127.0.0.2"), server.port(),
                                signInRequest("demo", password, device));
        };
        QVERIFY(signIn(own, "bonjour2024").contains("allowuserlogin=1"));
        // A machine that sends no device id signs in before the guesses but is not remembered by
        // that: after them it is refused.
        QVERIFY(
            signIn({}, "bonjour2024").contains("allowuserlogin=1")); // a school machine, before the guesses
        // Three failures use up the budget set by the option. With a delay of 0 there is no timed
        // lock, so what follows can come from the budget alone.
        for (int i = 0; i < 3; ++i)
            QVERIFY(signIn({}, "guess" + QByteArray::number(i)).endsWith("allowuserlogin=0"));
        QVERIFY(signIn({}, "bonjour2024").endsWith("allowuserlogin=0"));
        QVERIFY(signIn(own, "bonjour2024").contains("allowuserlogin=1"));
        // A restart gives no new budget.
        server.stop();
        // The failures are counted in the store. If they were kept in memory, a restart would give
        // three new guesses.
        QVERIFY(server.start());
        QVERIFY(signIn({}, "bonjour2024").endsWith("allowuserlogin=0"));
        // The teacher sets a new password: the name starts afresh, on the running service.
        QProcess reset;
        // The command gets the environment of the server, so that both work on the same store,
        // also when the tests run on PostgreSQL.
        reset.setProcessEnvironment(server.environment());
        reset.start(QStringLiteral(PRAVOLO_SERVER_BINARY),
                    {"accounts", "reset-password", "demo", "--db", server.databasePath()});
        // The new password goes in through standard input. Closing the channel tells the command
        // that nothing more will come, so it cannot wait for further lines.
        reset.write("nouveau2025\n");
        reset.closeWriteChannel();
        QVERIFY(reset.waitForFinished(30000) && reset.exitCode() == 0);
        // The reset is done by another process, and the running server learns of it a little
        // later; therefore the sign-in is tried until it works.
        QTRY_VERIFY_WITH_TIMEOUT(signIn({}, "nouveau2025").contains("allowuserlogin=1"), 10000);
        // Answered by its tag now: the lock that the service saw before the reset is gone too.
        QVERIFY(signIn({}, "nouveau2025").contains("allowuserlogin=1"));
    }

    void aNewPasswordForgetsTheKnownDevices()
    {
        // No lock-outs (no delay), three failures a month.
        TestServer server({"--quiet", "--sign-in-delay-ms", "0", "--failures-per-name", "3"});
        QVERIFY(server.start());
        // Both device ids start out equal; what sets them apart is when each signs in, before or
        // after the new password.
        const QByteArray thief = "0123456789abcdef0123456789abcdef";
        const QByteArray owner = "fedcba9876543210fedcba9876543210";
        const auto signIn = [&server](const QByteArray &device, const QByteArray &password) {
            return exchangeFrom(QStringLiteral("127.0.0.2"), server.port(),
                                signInRequest("demo", password, device));
        };
        // The password leaked: someone else signs in with it once.
        QVERIFY(signIn(thief, "bonjour2024").contains("allowuserlogin=1"));
        QProcess reset;
        reset.setProcessEnvironment(server.environment());
        reset.start(QStringLiteral(PRAVOLO_SERVER_BINARY),
                    {"accounts", "reset-password", "demo", "--db", server.databasePath()});
        reset.write("nouveau2025\n");
        reset.closeWriteChannel();
        QVERIFY(reset.waitForFinished(30000) && reset.exitCode() == 0);
        // The running service has seen the reset once the old password no longer works: one failure
        // (asked here once a round, as each refusal counts).
        QByteArray old;
        // Asks with the old password until it is refused or ten seconds have passed. It leaves at
        // the first refusal, so exactly one failure has been counted when the loop ends on one,
        // and the guesses below build on that.
        for (QDeadlineTimer deadline(10000);
             (old = signIn(thief, "bonjour2024")).contains("allowuserlogin=1") && !deadline.hasExpired();)
            QTest::qWait(100);
        QVERIFY2(old.endsWith("allowuserlogin=0"), old.constData());
        // The first sign-in with the new password makes this device known under it.
        QVERIFY(signIn(owner, "nouveau2025").contains("allowuserlogin=1"));
        // The thief guesses on until the name is locked: his device is no longer spared, the
        // owner's, known since the reset, is.
        for (int i = 0; i < 2; ++i)
            QVERIFY(signIn(thief, "guess" + QByteArray::number(i)).endsWith("allowuserlogin=0"));
        // One failure from the loop and two guesses make three, the whole budget. Even the new
        // password is refused from this device, although it was known before the reset.
        QVERIFY(signIn(thief, "nouveau2025").endsWith("allowuserlogin=0"));
        QVERIFY(signIn(owner, "nouveau2025").contains("allowuserlogin=1"));
    }

    void theKnownDevicesOfAnAccountAreCapped()
    {
        TestServer server({"--quiet", "--sign-in-delay-ms", "0", "--failures-per-name", "3"});
        QVERIFY(server.start());
        // Makes a device id of 32 hexadecimal digits from a number: 32 becomes thirty zeros
        // followed by 20. The padding gives all ids the length that the other tests use.
        const auto device = [](int i) { return QByteArray::number(i, 16).rightJustified(32, '0'); };
        const auto signIn = [&server](const QByteArray &device, const QByteArray &password) {
            return exchangeFrom(QStringLiteral("127.0.0.2"), server.port(),
                                signInRequest("demo", password, device));
        };
        // One device more than are kept, one after another.
        for (int i = 0; i <= 32; ++i)
            QVERIFY(signIn(device(i), "bonjour2024").contains("allowuserlogin=1"));
        // The cap shows only under a lock, as an account without one lets any device sign in with
        // the right password. So the budget of three is used up first.
        for (int i = 0; i < 3; ++i)
            QVERIFY(signIn({}, "guess" + QByteArray::number(i)).endsWith("allowuserlogin=0"));
        QVERIFY(signIn({}, "bonjour2024").endsWith("allowuserlogin=0"));
        // Locked: the oldest device was forgotten, the others are still spared.
        QVERIFY(signIn(device(0), "bonjour2024").endsWith("allowuserlogin=0"));
        // 33 devices, 0 to 32, signed in one after another, and 32 are kept. Device 1 is the
        // oldest left and device 32 the newest; both ends are tried.
        QVERIFY(signIn(device(1), "bonjour2024").contains("allowuserlogin=1"));
        QVERIFY(signIn(device(32), "bonjour2024").contains("allowuserlogin=1"));
        // Also as the database has them, after a restart.
        server.stop();
        QVERIFY(server.start());
        QVERIFY(signIn(device(0), "bonjour2024").endsWith("allowuserlogin=0"));
        QVERIFY(signIn(device(1), "bonjour2024").contains("allowuserlogin=1"));
    }

    // Behind a load balancer (IPv6 clients reach this one only through it), an IPv6 client counts
    // by its /64 network, which one machine usually holds whole, as the connection cap counts it.
    void anIpv6NetworkCountsAsOneAddress_data()
    {
        // The same rule is tested for two counters that could each be kept on the full address by
        // mistake: sign-ups and failed sign-ins.
        QTest::addColumn<bool>("signUps"); // else the sign-in lock
        QTest::newRow("sign-in lock") << false;
        QTest::newRow("sign-ups") << true;
    }

    void anIpv6NetworkCountsAsOneAddress()
    {
        QFETCH(bool, signUps);
        // A lock of ten seconds, which outlasts the answers to the guesses also in a slow build
        // on a busy machine (a sanitizer's: five seconds were seen to run out); three sign-ups an
        // hour.
        TestServer server({"--quiet", "--trusted-proxy", "127.0.0.1", "--sign-in-delay-ms", "2000",
                           "--sign-ups-per-address", "3"});
        QVERIFY(server.start());
        // Adds the client's address as a load balancer would, right after the Host line. The
        // server believes it because the connection comes from the address named as trusted proxy.
        // The insertion depends on the request having this very Host line.
        const auto from = [](const QString &address, const QByteArray &request) {
            QByteArray forwarded = request;
            forwarded.replace("Host: 127.0.0.1\r\n",
                              "Host: 127.0.0.1\r\nX-Forwarded-For: " + address.toLatin1() + "\r\n");
            return forwarded;
        };
        // The number goes, in hexadecimal, into the fifth group: 255 gives 2001:db8:5:6:ff::1. The
        // first four groups make up the /64 network, so all addresses made here share it.
        const auto network = [](int host) { return QStringLiteral("2001:db8:5:6:%1::1").arg(host, 0, 16); };
        if (signUps) {
            for (int i = 0; i < 3; ++i)
                QVERIFY(QString::fromUtf8(
                            exchangeFrom(QStringLiteral("127.0.0.1"), server.port(),
                                         from(network(i + 1), accountForm(QStringLiteral("new%1").arg(i)))))
                            .contains(QStringLiteral("已创建")));
            // The fourth sign-up, from a fourth address of the same network. exchangeWhole() is
            // used to see the status line, since the refusal is a 429.
            const QString refused =
                QString::fromUtf8(exchangeWhole(QStringLiteral("127.0.0.1"), server.port(),
                                                from(network(0xff), accountForm(QStringLiteral("other")))));
            QVERIFY2(refused.startsWith(QStringLiteral("HTTP/1.1 429")), qPrintable(refused));
            // The same name from the neighbouring network is accepted, so the refusal was about
            // the network and had not reserved the name.
            QVERIFY(QString::fromUtf8(exchangeFrom(QStringLiteral("127.0.0.1"), server.port(),
                                                   from(QStringLiteral("2001:db8:5:7::1"),
                                                        accountForm(QStringLiteral("other")))))
                        .contains(QStringLiteral("已创建")));
            return;
        }
        // Twenty-one made-up names, each from an address of its own in one /64, sent together.
        std::vector<std::unique_ptr<QTcpSocket>> guesses;
        // One more than the twenty failures that lock an address. Counted by full address, each
        // would have just one.
        std::vector<QByteArray> received(21);
        for (int i = 0; i < 21; ++i) {
            guesses.push_back(connectFrom(QStringLiteral("127.0.0.1"), server.port()));
            QVERIFY(guesses.back());
            connect(guesses[i].get(), &QTcpSocket::readyRead, this,
                    [&received, &guesses, i] { received[i] += guesses[i]->readAll(); });
            // Each guess has a name of its own, so no name comes near its own lock, which would
            // hide what the network does.
            guesses[i]->write(
                from(network(i + 1), signInRequest("nobody" + QByteArray::number(i), "guess", {})));
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(received.begin(), received.end(),
                        [](const QByteArray &answer) { return answer.contains("allowuserlogin=0"); }),
            20000);
        // The network is locked, the right password from another of its machines too; the next
        // network is not.
        QVERIFY(exchangeFrom(QStringLiteral("127.0.0.1"), server.port(),
                             from(network(0xff), signInRequest("demo", "bonjour2024", {})))
                    .endsWith("allowuserlogin=0"));
        QVERIFY(
            exchangeFrom(QStringLiteral("127.0.0.1"), server.port(),
                         from(QStringLiteral("2001:db8:5:7::1"), signInRequest("demo", "bonjour2024", {})))
                .contains("allowuserlogin=1"));
    }

    void theQueueOfKeyDerivationsIsBounded()
    {
        // One key-derivation worker, and a second of derivations queued at most.
        TestServer server({"--threads", "2", "--sign-in-delay-ms", "200", "--sign-in-queue-ms", "1000"});
        QVERIFY(server.start());
        // Made-up names from eight addresses, fewer from each than lock it, all at once: far more
        // derivations than a second's worth.
        std::vector<std::unique_ptr<QTcpSocket>> guesses;
        std::vector<QByteArray> received;
        for (int i = 0; i < 152; ++i) {
            guesses.push_back(connectFrom(QStringLiteral("127.0.0.%1").arg(2 + i / 19), server.port()));
            QVERIFY(guesses.back());
        }
        // Sized before the handlers below are connected, since these write into its elements.
        received.resize(guesses.size());
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < int(guesses.size()); ++i) {
            connect(guesses[i].get(), &QTcpSocket::readyRead, this,
                    [&received, &guesses, i] { received[i] += guesses[i]->readAll(); });
            guesses[i]->write(signInRequest("made-up" + QByteArray::number(i), "guess", {}));
        }
        for (const auto &socket : guesses)
            QVERIFY(socket->waitForBytesWritten(10000));
        // A student of another address then waits a second or so at most (the queue's bound, longer
        // on a busy machine), for a derivation of her own or for a refusal that tells her to try again.
        const qint64 sent = timer.elapsed();
        // This address has not been used by the guessers, so the student shares nothing with them
        // but the queue.
        const QByteArray student = exchangeFrom(QStringLiteral("127.0.0.30"), server.port(),
                                                signInRequest("demo", "bonjour2024", {}), 60000);
        const qint64 waited = timer.elapsed() - sent;
        // Either answer is accepted, signed in or refused. What counts is that one comes in time.
        QVERIFY2(student.contains("allowuserlogin="), student.constData());
        // Far above the second that the queue allows, so that a busy machine passes, but far below
        // the time an unbounded queue could take on a slow one.
        QVERIFY2(waited < 15000, qPrintable(QStringLiteral("%1 ms").arg(waited)));
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(received.begin(), received.end(),
                        [](const QByteArray &answer) { return answer.endsWith("allowuserlogin=0"); }),
            60000);
        QTRY_COMPARE_WITH_TIMEOUT(server.logLines().size(), 153, 5000);
        // Those past the bound were refused without a derivation.
        const qsizetype derived = server.logLines().filter(QStringLiteral("key-derived")).size();
        // If all of them had been derived, the bound would have had no effect. How many pass
        // depends on the speed of the machine, so no exact number is asked for.
        QVERIFY2(derived < qsizetype(guesses.size()), qPrintable(QString::number(derived)));
    }

    void theAccessLogShowsRequestsWithoutSecrets()
    {
        // Four requests of different kinds follow one another, each finished before the next, so
        // the lines of the log are in a known order.
        const QString tid =
            ask(QStringLiteral("/testfr/GetRandTD/1/3/0/0/") + Demo + QStringLiteral("/N")).value("tid");
        ask(QStringLiteral("/testfr/writecomment/%1/%2/").arg(tid, seg(QStringLiteral("texte privé"))) + Demo
            + QStringLiteral("/N"));
        ask(QStringLiteral("/testfr/getuserconfig/demo/wrong-secret/N"));
        fetchAll({QStringLiteral("/media/banners/small.gif")});
        QTRY_COMPARE_WITH_TIMEOUT(m_server->logLines().size(), 4, 5000);
        const QStringList lines = m_server->logLines();
        // One line is the time in UTC with milliseconds, the client's address, the method, the
        // target as logged, the status, the duration with one decimal, and a mark if a key was
        // derived.
        static const QRegularExpression line(QStringLiteral(
            "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z 127\\.0\\.0\\.1 GET (\\S+) (\\d{3}) "
            "\\d+\\.\\dms( key-derived)?$"));
        // What the log keeps of a request: its name and its numbers. The written text and the
        // credentials are left out, whether the sign-in succeeded or not.
        const QStringList expected = {QStringLiteral("GetRandTD/1/3/0/0 200"),
                                      QStringLiteral("writecomment/") + tid + QStringLiteral(" 200"),
                                      QStringLiteral("getuserconfig 200"),
                                      QStringLiteral("/media/banners/small.gif 200")};
        for (int i = 0; i < 4; ++i) {
            const QRegularExpressionMatch match = line.match(lines[i]);
            QVERIFY2(match.hasMatch(), qPrintable(lines[i]));
            QCOMPARE(match.captured(1) + u' ' + match.captured(2), expected[i]);
        }
        // "priv" is the part of the written text before its accented letter. It would be found in
        // the plain and in the percent-encoded form alike.
        for (const QString &text : {QStringLiteral("demo"), QStringLiteral("bonjour2024"),
                                    QStringLiteral("wrong-secret"), QStringLiteral("priv")})
            QVERIFY2(!lines.join(u'\n').contains(text), qPrintable(text));
    }

    void oddTargetsAreLoggedWithoutWhatFollows_data()
    {
        // s3cret marks the part that must not reach the log; logged is what must stand there in
        // place of the full target.
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<int>("status");
        // The path begins with an empty segment, so it is not a request of the service. It is
        // logged by that first segment alone, which leaves a bare slash.
        QTest::newRow("a doubled slash") << QByteArray("//testfr/checkuserlogin/demo/s3cret/N") << "/" << 404;
        QTest::newRow("a request under another folder")
            << QByteArray("/x/testfr/checkuserlogin/demo/s3cret/N") << "/x" << 404;
        QTest::newRow("a request of an unknown name")
            << QByteArray("/testfr/s3cret/demo/x/N") << "(unknown)" << 400;
        // A target may also be a whole address, with scheme and host. The server still has to find
        // the request in it, or the sign-in would be logged as an unknown path.
        QTest::newRow("the absolute form")
            << QByteArray("http://127.0.0.1/testfr/checkuserlogin/demo/s3cret/N") << "checkuserlogin" << 200;
        QTest::newRow("the absolute form naming another host")
            << QByteArray("HTTP://elsewhere.example/testfr/getuserconfig/demo/s3cret/N") << "getuserconfig"
            << 200;
        QTest::newRow("a media file that does not exist")
            << QByteArray("/media/demo/s3cret") << "/media" << 404;
        // For a file that exists its path is logged, but not what follows the question mark.
        QTest::newRow("a media file with a query")
            << QByteArray("/media/banners/small.gif?s3cret") << "/media/banners/small.gif" << 200;
        QTest::newRow("a page with a query")
            << QByteArray("/newspage/2/index.html?pw=s3cret") << "/newspage/2/index.html" << 200;
        QTest::newRow("a page that does not exist") << QByteArray("/newspage/s3cret") << "/newspage" << 404;
    }

    void oddTargetsAreLoggedWithoutWhatFollows()
    {
        QFETCH(QByteArray, target);
        QFETCH(QString, logged);
        QFETCH(int, status);
        // Goes out over a socket because QNetworkAccessManager makes its own target from a QUrl
        // and would not send these forms as they are.
        const QByteArray body =
            exchangeFrom(QStringLiteral("127.0.0.1"), m_server->port(), getClosing(target));
        // These rows must have reached the sign-in, and not just been logged under its name: the
        // wrong password was looked at and refused.
        if (logged == u"checkuserlogin" || logged == u"getuserconfig")
            QCOMPARE(body, QByteArray("Pravolo<br>allowuserlogin=0"));
        QTRY_COMPARE_WITH_TIMEOUT(m_server->logLines().size(), 1, 5000);
        const QString line = m_server->logLines().first();
        static const QRegularExpression fields(QStringLiteral("^\\S+ 127\\.0\\.0\\.1 GET (\\S+) (\\d{3}) "));
        const QRegularExpressionMatch match = fields.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        QCOMPARE(match.captured(1), logged);
        QCOMPARE(match.captured(2).toInt(), status);
        QVERIFY2(!line.contains(QStringLiteral("s3cret")), qPrintable(line));
    }

    void quietMeansNoAccessLog()
    {
        TestServer server({QStringLiteral("--quiet")});
        QVERIFY(server.start());
        QNetworkReply *reply =
            m_manager.get(QNetworkRequest(QUrl(server.base() + QStringLiteral("/testfr/checkversion/N"))));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        reply->deleteLater();
        server.stop(); // what it would have written is out by the time it has ended
        QCOMPARE(server.logLines(), QStringList());
    }

    void helpListsEveryOption()
    {
        QProcess help;
        help.start(QStringLiteral(PRAVOLO_SERVER_BINARY), {QStringLiteral("--help")});
        // Runs the program just for its help text. It has to end by itself; a program that started
        // to serve would still be running after ten seconds.
        QVERIFY(help.waitForFinished(10000));
        const QString text = QString::fromUtf8(help.readAllStandardOutput());
        // The names are written out here, so an option dropped or renamed in the help is noticed.
        // A new option has to be added by hand.
        for (const char *option :
             {"--listen", "--port", "--public-url", "--db", "--threads", "--quiet", "--max-connections",
              "--max-connections-per-address", "--sign-ups-per-address", "--signup", "--signup-code-file",
              "--idle-timeout-ms", "--request-timeout-ms", "--sign-in-delay-ms", "--database-timeout-ms",
              "--sign-in-queue-ms", "--help"})
            QVERIFY2(text.contains(QLatin1String(option)), option);
    }

    void bannersUseTheConfiguredPublicAddress()
    {
        // The configured address ends with a slash. The expected banner addresses have a single
        // slash after the port, so the one at the end must not be doubled.
        TestServer server(
            {QStringLiteral("--public-url"), QStringLiteral("http://pravolo.ecole.example:8080/")});
        QVERIFY(server.start());
        // The request goes to the server's real address. The public one appears in the reply only
        // and is never contacted.
        QNetworkReply *reply =
            m_manager.get(QNetworkRequest(QUrl(server.base() + QStringLiteral("/testfr/getmainadconfig/N"))));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
        const Pieces main = piecesOf(QString::fromUtf8(reply->readAll()));
        reply->deleteLater();
        QCOMPARE(main.value("admainimageurl"),
                 QStringLiteral("http://pravolo.ecole.example:8080/media/banners/main.gif"));
        QCOMPARE(main.value("admaintargeturl"),
                 QStringLiteral("http://pravolo.ecole.example:8080/newspage/2/index.html"));
    }

    void theStoreOutlivesARestart()
    {
        const QString tid =
            ask(QStringLiteral("/testfr/GetRandTD/1/2/0/0/") + Demo + QStringLiteral("/N")).value("tid");
        // Stopping and starting the same server object keeps its database, unlike the new server
        // that init() makes.
        m_server->stop();
        QVERIFY(m_server->start());
        // The list must hold exactly the one question drawn before the restart.
        QCOMPARE(ask(QStringLiteral("/testfr/Gethistorytidlist/") + Demo + QStringLiteral("/N"))
                     .value("nottidlist"),
                 tid);
    }
};

// Runs the tests with a plain QCoreApplication: networking and processes need an event loop but no
// display. The generated file has to be included below because the class is declared in this
// source file and not in a header.
QTEST_GUILESS_MAIN(tst_Server)
#include "tst_server.moc"
