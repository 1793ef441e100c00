#include "ServerProcess.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

using Pieces = QMap<QString, QString>;

namespace {

// The service's reply as its key=value pieces; the first piece is not one of them.
Pieces piecesOf(const QString &reply)
{
    Pieces pieces;
    const QStringList parts = reply.split(QStringLiteral("<br>"));
    for (qsizetype i = 1; i < parts.size(); ++i)
        pieces.insert(parts[i].section(u'=', 0, 0), parts[i].section(u'=', 1));
    return pieces;
}

QString seg(const QString &text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

const QString Demo = QStringLiteral("demo/bonjour2024");

} // namespace

class tst_Server : public QObject {
    Q_OBJECT

    ServerProcess *m_server = nullptr;
    QNetworkAccessManager m_manager;

    struct Answer {
        int status = 0;
        QByteArray body;
    };

    // Sends several requests at once and gives the answers in the order asked.
    QList<Answer> fetchAll(const QStringList &paths, const QByteArray &postBody = {})
    {
        QList<QNetworkReply *> replies;
        for (const QString &path : paths) {
            QNetworkRequest request(QUrl(m_server->base() + path));
            if (postBody.isNull()) {
                replies << m_manager.get(request);
            } else {
                request.setHeader(QNetworkRequest::ContentTypeHeader,
                                  QByteArray("application/x-www-form-urlencoded"));
                replies << m_manager.post(request, postBody);
            }
        }
        QList<Answer> answers;
        for (QNetworkReply *reply : replies) {
            if (!reply->isFinished()) {
                QEventLoop loop;
                connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
                QTimer::singleShot(20000, &loop, &QEventLoop::quit);
                loop.exec();
            }
            answers.append(
                {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()});
            reply->deleteLater();
        }
        return answers;
    }

    Pieces ask(const QString &path) { return piecesOf(QString::fromUtf8(fetchAll({path}).first().body)); }

    QString registerUser(const QString &name, const QString &password, const QString &confirm)
    {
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
    void init()
    {
        m_server = new ServerProcess;
        QVERIFY(m_server->start());
    }
    void cleanup() { delete m_server; }

    void repliesForAFreshDemoUser_data()
    {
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
        QTest::newRow("Gethistorytidlist") << "/testfr/Gethistorytidlist/" + Demo + "/N"
                                           << Pieces{{"nottidlist", ""}, {"nottidtypelist", ""}};
        QTest::newRow("getopuserconfig") << "/testfr/getopuserconfig/3/" + Demo + "/N"
                                         << Pieces{{"userscore", "1"},
                                                   {"part1allownum", "20"},
                                                   {"part2allownum", "20"},
                                                   {"part3allownum", "19"}};
    }

    void repliesForAFreshDemoUser()
    {
        QFETCH(QString, path);
        QFETCH(Pieces, expected);
        QCOMPARE(ask(path), expected);
    }

    void bannersAreAbsoluteAddressesOfThisService()
    {
        const Pieces main = ask(QStringLiteral("/testfr/getmainadconfig/N"));
        const Pieces ads = ask(QStringLiteral("/testfr/getadconfig/") + Demo + QStringLiteral("/N"));
        for (const QString &address :
             {main.value("admainimageurl"), ads.value("ad1imageurl"), ads.value("ad2imageurl")}) {
            QVERIFY2(address.startsWith(m_server->base() + QStringLiteral("/media/banners/")),
                     qPrintable(address));
            QCOMPARE(fetchAll({address.mid(m_server->base().size())}).first().status, 200);
        }
        QVERIFY(main.value("admaintargeturl").startsWith(m_server->base()));
        QVERIFY(ads.value("ad1targeturl").startsWith(m_server->base()));
    }

    void aDrawnQuestionComesWholeWithItsMedia()
    {
        // Level 1 listening from the practice bank: every such question has audio and sub-questions.
        const Pieces draw = ask(QStringLiteral("/testfr/GetRandTD/1/1/0/0/") + Demo + QStringLiteral("/N"));
        const QString tid = draw.value("tid");
        QVERIFY(tid.toInt() > 0);
        const Pieces question =
            ask(QStringLiteral("/testfr/GetTD/%1/").arg(tid) + Demo + QStringLiteral("/N"));
        QCOMPARE(question.value("tid"), tid);
        QCOMPARE(question.value("freeflag"), QStringLiteral("0"));
        QVERIFY(question.value("mp3url").startsWith(QStringLiteral("media/audio/")));
        const int count = question.value("tcountnum").toInt();
        QVERIFY(count >= 1 && count <= 3);
        for (int k = 1; k <= count; ++k) {
            QCOMPARE(question.value(QStringLiteral("t_no%1").arg(k)), QString::number(k));
            QVERIFY(!question.value(QStringLiteral("t_value_value%1").arg(k)).isEmpty());
            QVERIFY(question.value(QStringLiteral("optd_value%1").arg(k)).startsWith(QStringLiteral("D. ")));
            QVERIFY(QStringLiteral("ABCD").contains(question.value(QStringLiteral("finalanswer%1").arg(k))));
        }
        const Answer audio = fetchAll({QStringLiteral("/") + question.value("mp3url")}).first();
        QCOMPARE(audio.status, 200);
        QVERIFY(audio.body.startsWith("ID3") || audio.body.startsWith("\xFF\xFB")
                || audio.body.startsWith("\xFF\xF3"));
    }

    void historyAndCountsFollowTheDraws()
    {
        QStringList drawn;
        for (int i = 0; i < 3; ++i) {
            drawn << ask(QStringLiteral("/testfr/GetRandTD/2/2/0/3/") + Demo + QStringLiteral("/N"))
                         .value("tid");
            ask(QStringLiteral("/testfr/getopuserconfig/2/") + Demo + QStringLiteral("/N"));
        }
        drawn << ask(QStringLiteral("/testfr/GetRandTD/3/3/0/3/") + Demo + QStringLiteral("/N")).value("tid");

        const Pieces history =
            ask(QStringLiteral("/testfr/Gethistorytidlist/") + Demo + QStringLiteral("/N"));
        QCOMPARE(history.value("nottidlist"), drawn.join(u','));
        QCOMPARE(history.value("nottidtypelist"), QStringLiteral("2,2,2,3"));
        QCOMPARE(QSet<QString>(drawn.begin(), drawn.end()).size(), 4);
        const Pieces config = ask(QStringLiteral("/testfr/getuserconfig/") + Demo + QStringLiteral("/N"));
        QCOMPARE(config.value("part2allownum"), QStringLiteral("17"));
        QCOMPARE(config.value("part3allownum"), QStringLiteral("20"));
        QCOMPARE(config.value("userscore"), QStringLiteral("3"));
    }

    void aBankThatRunsDryGivesTidZero()
    {
        // Level 1 grammar holds four practice questions and one free-practice item.
        QSet<QString> drawn;
        for (int i = 0; i < 5; ++i)
            drawn << ask(QStringLiteral("/testfr/GetRandTD/1/2/0/3/") + Demo + QStringLiteral("/N"))
                         .value("tid");
        QCOMPARE(drawn.size(), 5);
        QVERIFY(!drawn.contains(QStringLiteral("0")));
        QCOMPARE(ask(QStringLiteral("/testfr/GetRandTD/1/2/0/3/") + Demo + QStringLiteral("/N")).value("tid"),
                 QStringLiteral("0"));
        // Postgraduate questions only: level 1 has none.
        QCOMPARE(ask(QStringLiteral("/testfr/GetRandTD/1/1/1/3/") + Demo + QStringLiteral("/N")).value("tid"),
                 QStringLiteral("0"));
    }

    void drawsFollowTheBankRules()
    {
        const Pieces free = ask(QStringLiteral("/testfr/GetRandTD/3/3/0/1/") + Demo + QStringLiteral("/N"));
        QCOMPARE(ask(QStringLiteral("/testfr/GetTD/%1/").arg(free.value("tid")) + Demo + QStringLiteral("/N"))
                     .value("freeflag"),
                 QStringLiteral("1"));
        const Pieces kaoyan = ask(QStringLiteral("/testfr/GetRandTD/3/1/1/0/") + Demo + QStringLiteral("/N"));
        QVERIFY(QStringList({"1303", "1304"}).contains(kaoyan.value("tid")));
    }

    void noQuestionLeftOfTheTypeGivesTidZero()
    {
        QVERIFY(registerUser(QStringLiteral("lea"), QStringLiteral("mot de passe"),
                             QStringLiteral("mot de passe"))
                    .contains(QStringLiteral("class=\"ok\"")));
        const QString lea = QStringLiteral("lea/") + seg(QStringLiteral("mot de passe"));
        for (int i = 0; i < 10; ++i)
            ask(QStringLiteral("/testfr/getopuserconfig/1/") + lea + QStringLiteral("/N"));
        QCOMPARE(
            ask(QStringLiteral("/testfr/getuserconfig/") + lea + QStringLiteral("/N")).value("part1allownum"),
            QStringLiteral("0"));
        QCOMPARE(ask(QStringLiteral("/testfr/GetRandTD/1/1/0/3/") + lea + QStringLiteral("/N")).value("tid"),
                 QStringLiteral("0"));
    }

    void aWrongPasswordGetsNothing_data()
    {
        QTest::addColumn<QString>("request");
        for (const char *request :
             {"checkuserlogin/", "getuserconfig/", "getadconfig/", "Gethistorytidlist/", "GetRandTD/1/2/0/3/",
              "getopuserconfig/2/", "getconfigcomment/2101/", "GetTD/2101/", "writecomment/2101/text/"})
            QTest::newRow(request) << QString::fromLatin1(request);
    }

    void aWrongPasswordGetsNothing()
    {
        QFETCH(QString, request);
        for (const QString &who : {QStringLiteral("demo/wrong"), QStringLiteral("nobody/bonjour2024")})
            QCOMPARE(ask(QStringLiteral("/testfr/") + request + who + QStringLiteral("/N")),
                     (Pieces{{"allowuserlogin", "0"}}));
        QCOMPARE(ask(QStringLiteral("/testfr/getuserconfig/") + Demo + QStringLiteral("/N"))
                     .value("part2allownum"),
                 QStringLiteral("20"));
    }

    void explanationsAreStoredAndComeBack()
    {
        const QString tid =
            ask(QStringLiteral("/testfr/GetRandTD/1/3/0/0/") + Demo + QStringLiteral("/N")).value("tid");
        const QString text = QStringLiteral("第一行：être/avoir ?{n}deuxième ligne #2");
        const QString write =
            QStringLiteral("/testfr/writecomment/%1/%2/").arg(tid, seg(text)) + Demo + QStringLiteral("/N");

        QCOMPARE(ask(write).value("writecomment"), QStringLiteral("1"));
        const Pieces comment =
            ask(QStringLiteral("/testfr/getconfigcomment/%1/").arg(tid) + Demo + QStringLiteral("/N"));
        QCOMPARE(comment.value("iscomment"), QStringLiteral("1"));
        QCOMPARE(comment.value("commenttext"), QStringLiteral("【demo】{n}") + text);
        QCOMPARE(ask(write).value("writecomment"), QStringLiteral("0")); // one per user and question
        QCOMPARE(
            ask(QStringLiteral("/testfr/getuserconfig/") + Demo + QStringLiteral("/N")).value("userscore"),
            QStringLiteral("2"));
    }

    void explanationsAreRefusedWhenThereIsNothingToSave_data()
    {
        QTest::addColumn<QString>("tid");
        QTest::addColumn<QString>("text");
        QTest::newRow("question not drawn") << "2101"
                                            << "texte";
        QTest::newRow("empty text") << "DRAWN"
                                    << "";
        QTest::newRow("spaces only") << "DRAWN"
                                     << "   ";
        QTest::newRow("too long") << "DRAWN" << QString(2001, u'x');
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
        QCOMPARE(reply.value("writecomment"), QStringLiteral("0"));
        QCOMPARE(
            ask(QStringLiteral("/testfr/getuserconfig/") + Demo + QStringLiteral("/N")).value("userscore"),
            QStringLiteral("0"));
    }

    void bankExplanationsComeWithTheirQuestion()
    {
        QString tid;
        for (int i = 0; i < 5 && tid != u"2101"; ++i)
            tid =
                ask(QStringLiteral("/testfr/GetRandTD/1/2/0/0/") + Demo + QStringLiteral("/N")).value("tid");
        QCOMPARE(tid, QStringLiteral("2101"));
        const Pieces comment =
            ask(QStringLiteral("/testfr/getconfigcomment/2101/") + Demo + QStringLiteral("/N"));
        QCOMPARE(comment.value("iscomment"), QStringLiteral("1"));
        QVERIFY(comment.value("commenttext").startsWith(QStringLiteral("【Pravolo 编辑组】{n}être")));
    }

    void questionsNotDrawnAreNotShown()
    {
        QCOMPARE(ask(QStringLiteral("/testfr/GetTD/2101/") + Demo + QStringLiteral("/N")),
                 (Pieces{{"founderr", "1"}}));
    }

    void concurrentDrawsOfTwoUsersStayApart()
    {
        QVERIFY(registerUser(QStringLiteral("wang"), QStringLiteral("secret1"), QStringLiteral("secret1"))
                    .contains(QStringLiteral("class=\"ok\"")));
        QStringList paths;
        for (int i = 0; i < 8; ++i) {
            paths << QStringLiteral("/testfr/GetRandTD/2/3/0/3/") + Demo + QStringLiteral("/N");
            paths << QStringLiteral("/testfr/GetRandTD/2/3/0/3/wang/secret1/N");
        }
        QMap<QString, QStringList> drawn;
        const QList<Answer> answers = fetchAll(paths);
        for (int i = 0; i < answers.size(); ++i) {
            const QString tid = piecesOf(QString::fromUtf8(answers[i].body)).value("tid");
            if (tid != u"0")
                drawn[i % 2 ? QStringLiteral("wang") : QStringLiteral("demo")] << tid;
        }
        // Level 2 reading holds five questions: each user gets each of them once.
        for (const QString &user : {QStringLiteral("demo"), QStringLiteral("wang")}) {
            QStringList ids = drawn.value(user);
            QCOMPARE(ids.size(), 5);
            QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), 5);
        }
        const Pieces history = ask(QStringLiteral("/testfr/Gethistorytidlist/wang/secret1/N"));
        QCOMPARE(history.value("nottidlist").split(u',').size(), 5);
    }

    void accountPage_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("created");
        QTest::newRow("created") << "小明"
                                 << "abcd"
                                 << "abcd"
                                 << "帐号“小明”已创建" << true;
        QTest::newRow("spaces around are dropped") << " li "
                                                   << "abcd"
                                                   << "abcd"
                                                   << "帐号“li”已创建" << true;
        QTest::newRow("name taken") << "demo"
                                    << "abcd"
                                    << "abcd"
                                    << "用户名称“demo”已被使用" << false;
        QTest::newRow("empty name") << "  "
                                    << "abcd"
                                    << "abcd"
                                    << "请填写用户名称" << false;
        QTest::newRow("empty password") << "li"
                                        << ""
                                        << ""
                                        << "密码至少需要 4 个字符" << false;
        QTest::newRow("passwords differ") << "li"
                                          << "abcd"
                                          << "abce"
                                          << "两次输入的密码不一致" << false;
        QTest::newRow("name too long") << QString(33, u'n') << "abcd"
                                       << "abcd"
                                       << "用户名称最多 32 个字符" << false;
        QTest::newRow("markup is shown as text") << "<b>x</b>"
                                                 << "abcd"
                                                 << "abcd"
                                                 << "&lt;b&gt;x&lt;/b&gt;" << true;
    }

    void accountPage()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, confirm);
        QFETCH(QString, message);
        QFETCH(bool, created);
        const Answer form = fetchAll({QStringLiteral("/newspage/1/index.html")}).first();
        QCOMPARE(form.status, 200);
        QVERIFY(QString::fromUtf8(form.body).contains(QStringLiteral("申请 Pravolo 练习帐号")));

        QVERIFY2(registerUser(name, password, confirm).contains(message), qPrintable(message));
        QCOMPARE(ask(QStringLiteral("/testfr/checkuserlogin/%1/%2/N").arg(seg(name.trimmed()), seg(password)))
                     .value("allowuserlogin"),
                 created ? QStringLiteral("1") : QStringLiteral("0"));
    }

    void badInputChangesNothing_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("unknown request") << "/testfr/deletealluser/" + Demo + "/N";
        QTest::newRow("name in another case") << "/testfr/gettd/2101/" + Demo + "/N";
        QTest::newRow("missing segment") << "/testfr/GetRandTD/1/2/0/" + Demo + "/N";
        QTest::newRow("missing N") << "/testfr/getopuserconfig/2/" + Demo;
        QTest::newRow("non-numeric rule") << "/testfr/GetRandTD/1/x/0/3/" + Demo + "/N";
        QTest::newRow("rule out of range") << "/testfr/GetRandTD/1/2/0/2/" + Demo + "/N";
        QTest::newRow("non-numeric type") << "/testfr/getopuserconfig/-1/" + Demo + "/N";
        QTest::newRow("non-numeric id") << "/testfr/GetTD/12a/" + Demo + "/N";
        QTest::newRow("huge id") << "/testfr/GetTD/99999999999999999999/" + Demo + "/N";
        QTest::newRow("over-long name") << "/testfr/getuserconfig/" + QString(5000, u'a') + "/x/N";
        QTest::newRow("slash inside the name") << "/testfr/getuserconfig/de%2Fmo/bonjour2024/N";
        QTest::newRow("quote in the name") << "/testfr/getuserconfig/%27%20OR%201%3D1%20--/x/N";
    }

    void badInputChangesNothing()
    {
        QFETCH(QString, path);
        const Pieces reply = ask(path);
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
        for (const char *path : {"/media/../bank/bank.json", "/media/%2E%2E/bank/bank.json",
                                 "/media/nothing.gif", "/etc/passwd"})
            QCOMPARE(fetchAll({QLatin1String(path)}).first().status, 404);
    }

    void passwordsAreNotStoredInClear()
    {
        QVERIFY(
            registerUser(QStringLiteral("lin"), QStringLiteral("tres-secret"), QStringLiteral("tres-secret"))
                .contains(QStringLiteral("class=\"ok\"")));
        for (const QString &suffix : {QString(), QStringLiteral("-wal")}) {
            QFile file(m_server->databasePath() + suffix);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = file.readAll();
            QVERIFY(!bytes.contains("bonjour2024"));
            QVERIFY(!bytes.contains("tres-secret"));
        }
    }

    void theStoreOutlivesARestart()
    {
        const QString tid =
            ask(QStringLiteral("/testfr/GetRandTD/1/2/0/0/") + Demo + QStringLiteral("/N")).value("tid");
        m_server->stop();
        QVERIFY(m_server->start());
        QCOMPARE(ask(QStringLiteral("/testfr/Gethistorytidlist/") + Demo + QStringLiteral("/N"))
                     .value("nottidlist"),
                 tid);
    }
};

QTEST_GUILESS_MAIN(tst_Server)
#include "tst_server.moc"
