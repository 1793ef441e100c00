#include "ScratchPostgres.h"
#include "TestServer.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include <cmath>
#include <memory>

#include <sys/stat.h>

namespace {

const QString ExampleBank = QStringLiteral(PRAVOLO_EXAMPLE_BANK "/bank.json");
const QString TestData = QStringLiteral(PRAVOLO_TEST_DATA);

struct Run {
    int status = -1;
    QStringList lines; // standard output
    QString errors;
};

// pravolo-server with these arguments, to its end.
Run server(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(PRAVOLO_SERVER_BINARY), arguments);
    Run run;
    if (!process.waitForFinished(60000))
        return run;
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.lines = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

Run bank(const QStringList &arguments) { return server(QStringList{QStringLiteral("bank")} + arguments); }

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every row of the tables that hold the questions and their media, in a fixed order.
QStringList bankRows(const QString &database)
{
    QStringList rows;
    const QString connection = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(database);
        if (!db.open())
            return {QStringLiteral("cannot open")};
        for (const char *sql :
             {"SELECT * FROM questions ORDER BY id", "SELECT * FROM subquestions ORDER BY question_id, no",
              "SELECT question_id, author, text FROM explanations WHERE user_id IS NULL ORDER BY question_id",
              "SELECT path, hex(data) FROM media ORDER BY path"}) {
            QSqlQuery query(db);
            if (!query.exec(QLatin1String(sql)))
                rows << QStringLiteral("failed: ") + QLatin1String(sql);
            while (query.next()) {
                QStringList values;
                for (int c = 0; c < query.record().count(); ++c)
                    values << query.value(c).toString();
                rows << values.join(u'|');
            }
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return rows;
}

// A question without fault, which each row of the fault table spoils in one place.
QJsonObject goodQuestion(qint64 id = 7001)
{
    return QJsonObject{{"id", id},
                       {"type", 3},
                       {"level", 1},
                       {"provider", "Mme Martin"},
                       {"picture", "pictures/small.gif"},
                       {"sub", QJsonArray{QJsonObject{{"title", "Compréhension"},
                                                      {"text", "Où est Léa ?"},
                                                      {"options", QJsonArray{"A. Ici", "B. Là"}},
                                                      {"score", 2},
                                                      {"answer", "A"}}}}};
}

// A field left out of a question.
const QJsonValue Absent(QJsonValue::Undefined);

QJsonObject with(QJsonObject question, const QString &key, const QJsonValue &value)
{
    if (value.isUndefined())
        question.remove(key);
    else
        question.insert(key, value);
    return question;
}

QJsonObject withSub(QJsonObject question, const QString &key, const QJsonValue &value)
{
    QJsonArray subs = question.value("sub").toArray();
    subs[0] = with(subs[0].toObject(), key, value);
    question.insert("sub", subs);
    return question;
}

QByteArray bankOf(const QJsonArray &questions)
{
    return QJsonDocument(QJsonObject{{"questions", questions}}).toJson();
}

// An eighth of a second of 16-bit PCM in a WAV file, as a sound recorder saves it: a tone as quiet
// as the start of a recording, in whose samples a decoder that searches for frames finds some.
QByteArray tinyWav()
{
    constexpr int rate = 16000;
    QByteArray samples;
    for (int i = 0; i < rate / 8; ++i) {
        const auto value = qint16(2 * std::sin(2 * M_PI * 440 * i / rate));
        samples.append(char(value & 0xff)).append(char((value >> 8) & 0xff));
    }
    const auto le32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char *>(&v), 4); };
    const auto le16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char *>(&v), 2); };
    return "RIFF" + le32(36 + quint32(samples.size())) + "WAVEfmt " + le32(16) + le16(1) + le16(1)
           + le32(rate) + le32(rate * 2) + le16(2) + le16(16) + "data" + le32(quint32(samples.size()))
           + samples;
}

QString seg(const QString &text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

} // namespace

class tst_Bank : public QObject {
    Q_OBJECT

    QTemporaryDir m_media; // a bank folder with good and bad media, for the fault table
    QTemporaryDir m_outside;
    QNetworkAccessManager m_manager;

    QByteArray fetch(const TestServer &running, const QString &path, const QByteArray &postBody = {})
    {
        QNetworkRequest request(QUrl(running.base() + path));
        QNetworkReply *reply = nullptr;
        if (postBody.isNull()) {
            reply = m_manager.get(request);
        } else {
            request.setHeader(QNetworkRequest::ContentTypeHeader,
                              QByteArray("application/x-www-form-urlencoded"));
            reply = m_manager.post(request, postBody);
        }
        if (!reply->isFinished()) {
            QEventLoop loop;
            connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            QTimer::singleShot(20000, &loop, &QEventLoop::quit);
            loop.exec();
        }
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        return body;
    }

    Pieces ask(const TestServer &running, const QString &request)
    {
        Pieces pieces;
        const QStringList parts = QString::fromUtf8(fetch(running, QStringLiteral("/testfr/") + request))
                                      .split(QStringLiteral("<br>"));
        for (qsizetype i = 1; i < parts.size(); ++i)
            pieces.insert(parts[i].section(u'=', 0, 0), parts[i].section(u'=', 1));
        return pieces;
    }

    // The account form's answer to a new account of this name.
    QString createAccount(const TestServer &running, const QString &name)
    {
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("name"), name);
        form.addQueryItem(QStringLiteral("password"), QStringLiteral("Tour-Eiffel-1889-soir"));
        form.addQueryItem(QStringLiteral("confirm"), QStringLiteral("Tour-Eiffel-1889-soir"));
        return QString::fromUtf8(fetch(running, QStringLiteral("/newspage/1/index.html"),
                                       form.toString(QUrl::FullyEncoded).toUtf8()));
    }
    bool createLea(const TestServer &running)
    {
        return createAccount(running, QStringLiteral("lea")).contains(QStringLiteral("已创建"));
    }

    static QString lea(const QString &request)
    {
        return request + QStringLiteral("lea/Tour-Eiffel-1889-soir/N");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_media.isValid() && m_outside.isValid());
        const QString folder = m_media.path();
        QVERIFY(writeFile(folder + "/pictures/small.gif", readFile(TestData + "/small.gif")));
        QVERIFY(writeFile(folder + "/pictures/not-a-picture.gif", readFile(TestData + "/not-a-picture.gif")));
        // A picture over the size limit (its bytes are never decoded) and one over the pixels' limit.
        QVERIFY(writeFile(folder + "/pictures/big.gif", QByteArray(2 * 1024 * 1024 + 1, 'x')));
        QByteArray wide = readFile(TestData + "/small.gif");
        wide[6] = char(5000 & 0xff);
        wide[7] = char(5000 >> 8);
        QVERIFY(writeFile(folder + "/pictures/wide.gif", wide));
        QByteArray cut = readFile(TestData + "/small.gif");
        cut.chop(1);
        QVERIFY(writeFile(folder + "/pictures/cut.gif", cut));
        QVERIFY(writeFile(folder + "/pictures/message-de-lea.png",
                          readFile(PRAVOLO_EXAMPLE_BANK "/pictures/message-de-lea.png")));
        QByteArray cutPng = readFile(PRAVOLO_EXAMPLE_BANK "/pictures/message-de-lea.png");
        cutPng.chop(1);
        QVERIFY(writeFile(folder + "/pictures/cut.png", cutPng));
        QVERIFY(writeFile(folder + "/audio/short.mp3", readFile(TestData + "/short.mp3")));
        QVERIFY(writeFile(folder + "/audio/fake.mp3", readFile(TestData + "/small.gif")));
        QVERIFY(writeFile(folder + "/audio/speech.mp3", tinyWav()));
        QVERIFY(writeFile(folder + "/audio/long.mp3", QByteArray(8 * 1024 * 1024 + 1, 'x')));
        // A link inside the folder that leads out of it.
        QVERIFY(writeFile(m_outside.filePath("secret.gif"), readFile(TestData + "/small.gif")));
        QVERIFY(QFile::link(m_outside.filePath("secret.gif"), folder + "/pictures/link.gif"));
        // Links that stay inside, a folder that is a link out, and a FIFO, which a read waits on.
        QVERIFY(QFile::link(folder + "/pictures/small.gif", folder + "/pictures/inner-link.gif"));
        QVERIFY(QFile::link(m_outside.path(), folder + "/through"));
        QVERIFY(::mkfifo(QFile::encodeName(folder + "/pictures/fifo.gif").constData(), 0644) == 0);
    }

    void exampleBankPassesTheCheck()
    {
        const Run run = bank({QStringLiteral("check"), ExampleBank});
        QCOMPARE(run.lines, QStringList{ExampleBank + QStringLiteral(": 共 3 个题目，没有错误。")});
        QCOMPARE(run.status, 0);
    }

    void checkPrintsEachFault_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("fault"); // the line after "FILE: "

        const QJsonObject good = goodQuestion();
        const auto row = [](const char *name, const QJsonObject &question, const QString &fault) {
            QTest::newRow(name) << bankOf({question}) << fault;
        };
        QTest::newRow("not JSON") << QByteArray("{\"questions\": [\n  {\"id\": 1 \"type\": 2}\n]}")
                                  << "2:12: 不是正确的 JSON：对象 { ... } 没有结束（是否缺少“,”或“}”？）。";
        QTest::newRow("no questions")
            << QByteArray("{\"question\": []}") << "文件应为 { \"questions\": [ ... ] } 的形式。";
        row("id missing", with(good, "id", Absent), "第 1 个题目：缺少“id”。");
        row("id as a text", with(good, "id", "7001"), "第 1 个题目：“id”应为整数。");
        row("id of ten digits", with(good, "id", 1234567890),
            "第 1 个题目：“id”应为 1 到 999999999 的整数。");
        row("type 4", with(good, "type", 4), "题目 7001：“type”应为 1（听力）、2（语法）或 3（阅读）。");
        row("level 0", with(good, "level", 0), "题目 7001：“level”应为 1、2 或 3。");
        row("level as a text", with(good, "level", "1"), "题目 7001：“level”应为整数。");
        row("level 1.5", with(good, "level", 1.5), "题目 7001：“level”应为整数。");
        row("provider missing", with(good, "provider", Absent), "题目 7001：缺少“provider”。");
        row("kaoyan not true or false", with(good, "kaoyan", "yes"),
            "题目 7001：“kaoyan”应为 true 或 false。");
        row("sub not a list", with(good, "sub", "a"), "题目 7001：“sub”应为小题的列表。");
        row("no sub-question", with(good, "sub", QJsonArray{}), "题目 7001：没有小题。");
        const QJsonValue sub = good.value("sub").toArray().first();
        row("four sub-questions", with(good, "sub", QJsonArray{sub, sub, sub, sub}),
            "题目 7001：有 4 个小题，而学生最多只能看到 3 个：请把它拆成两个题目。");
        row("text missing", withSub(good, "text", Absent), "题目 7001：第 1 小题：缺少“text”。");
        row("one option", withSub(good, "options", QJsonArray{"A. Ici"}),
            "题目 7001：第 1 小题：选项少于两个。");
        row("five options", withSub(good, "options", QJsonArray{"A", "B", "C", "D", "E"}),
            "题目 7001：第 1 小题：选项多于四个（只能有 A 到 D）。");
        row("an empty option", withSub(good, "options", QJsonArray{"A. Ici", " ", "C. Là"}),
            "题目 7001：第 1 小题：选项 B 是空的。");
        row("answer E", withSub(good, "answer", "E"),
            "题目 7001：第 1 小题：答案“E”不是任何一个选项的字母。");
        row("answer naming no option", withSub(good, "answer", "c"),
            "题目 7001：第 1 小题：答案“c”不是任何一个选项的字母。");
        row("answer of two letters", withSub(good, "answer", "AB"),
            "题目 7001：第 1 小题：答案“AB”不是任何一个选项的字母。");
        row("answer missing", withSub(good, "answer", Absent), "题目 7001：第 1 小题：缺少“answer”。");
        row("score 0", withSub(good, "score", 0), "题目 7001：第 1 小题：“score”至少为 1。");
        QTest::newRow("duplicate id")
            << bankOf({good, goodQuestion(7002), good}) << "题目 7001：这个“id”用了两次。";
        row("<br> in a text", withSub(good, "text", "Où<br>est Léa ?"),
            "题目 7001：第 1 小题：“text”含有“<br>”，服务无法发送（换行请写作 {n}）。");
        row("<br> in an option", withSub(good, "options", QJsonArray{"A. Ici<br>", "B. Là"}),
            "题目 7001：第 1 小题：选项 A 含有“<br>”，服务无法发送（换行请写作 {n}）。");
        row("line break in the explanation", with(good, "explanation", "Léa\nest ici"),
            "题目 7001：“explanation”含有控制字符（换行请写作 {n}）。");
        row("picture missing", with(good, "picture", "pictures/none.gif"),
            "题目 7001：找不到图片“pictures/none.gif”。");
        row("picture not an image", with(good, "picture", "pictures/not-a-picture.gif"),
            "题目 7001：图片“pictures/not-a-picture.gif”不是 PNG、GIF 或 JPEG 图像。");
        row("picture cut short", with(good, "picture", "pictures/cut.gif"),
            "题目 7001：图片“pictures/cut.gif”不是 PNG、GIF 或 JPEG 图像。");
        row("PNG picture cut short", with(good, "picture", "pictures/cut.png"),
            "题目 7001：图片“pictures/cut.png”不是 PNG、GIF 或 JPEG 图像。");
        row("picture over the size limit", with(good, "picture", "pictures/big.gif"),
            "题目 7001：图片“pictures/big.gif”有 2097153 字节，超过了 2 MB 的上限。");
        row("picture over the pixels' limit", with(good, "picture", "pictures/wide.gif"),
            "题目 7001：图片“pictures/wide.gif”为 5000 × 3 像素，每边最多 4096 像素。");
        row("picture outside the folder", with(good, "picture", "../outside.gif"),
            "题目 "
            "7001：图片的路径“../"
            "outside.gif”应在题库的文件夹之内，各级名称只能由字母、数字和“.”“-”“_”组成。");
        row("picture by an absolute path", with(good, "picture", "/etc/passwd"),
            "题目 "
            "7001：图片的路径“/etc/passwd”应在题库的文件夹之内，各级名称只能由字母、数字和“.”“-”“_”组成。");
        row("picture through a link out of the folder", with(good, "picture", "pictures/link.gif"),
            "题目 7001：图片“pictures/link.gif”是链接：请把文件本身放进题库的文件夹。");
        row("picture through a link inside the folder", with(good, "picture", "pictures/inner-link.gif"),
            "题目 7001：图片“pictures/inner-link.gif”是链接：请把文件本身放进题库的文件夹。");
        row("picture in a folder that links out", with(good, "picture", "through/secret.gif"),
            "题目 7001：图片“through/secret.gif”是链接：请把文件本身放进题库的文件夹。");
        row("picture that is a FIFO", with(good, "picture", "pictures/fifo.gif"),
            "题目 7001：图片“pictures/fifo.gif”不是普通文件。");
        // Texts are bounded in characters, not bytes.
        row("provider longer than a name", with(good, "provider", QString(33, u'师')),
            "题目 7001：“provider”有 33 个字符，最多 32 个。");
        row("explanation over its bound", with(good, "explanation", QString(20001, u'é')),
            "题目 7001：“explanation”有 20001 个字符，最多 20000 个。");
        row("text over its bound", withSub(good, "text", QString(4001, u'x')),
            "题目 7001：第 1 小题：“text”有 4001 个字符，最多 4000 个。");
        row("title over its bound", withSub(good, "title", QString(201, u'x')),
            "题目 7001：第 1 小题：“title”有 201 个字符，最多 200 个。");
        row("option over its bound", withSub(good, "options", QJsonArray{QString(1001, u'x'), "B. Là"}),
            "题目 7001：第 1 小题：选项 A 有 1001 个字符，最多 1000 个。");
        QTest::newRow("more questions than a file holds")
            << bankOf(QJsonArray::fromVariantList(QVariantList(20001, QVariantMap())))
            << "有 20001 个题目，一个文件最多 20000 个：请把题库分成几个文件。";
        QByteArray large = bankOf({good});
        large.append(QByteArray(16 * 1024 * 1024 + 1 - large.size(), ' '));
        QTest::newRow("a file over its bound")
            << large << "文件有 16777217 字节，超过了 16 MB 的上限：请把题库分成几个文件。";
        const QJsonObject listening = with(with(good, "type", 1), "audio", "audio/short.mp3");
        row("clip missing", with(listening, "audio", "audio/none.mp3"),
            "题目 7001：找不到音频“audio/none.mp3”。");
        row("clip not an MP3", with(listening, "audio", "audio/fake.mp3"),
            "题目 7001：音频“audio/fake.mp3”不是 MP3 音频。");
        row("clip over the size limit", with(listening, "audio", "audio/long.mp3"),
            "题目 7001：音频“audio/long.mp3”有 8388609 字节，超过了 8 MB 的上限。");
        row("clip a WAV file named .mp3", with(listening, "audio", "audio/speech.mp3"),
            "题目 7001：音频“audio/speech.mp3”不是 MP3 音频。");
        row("listening without a clip", with(listening, "audio", Absent),
            "题目 7001：听力题需要音频（“audio”）。");
    }

    void checkPrintsEachFault()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, fault);
        const QString file = m_media.filePath(QStringLiteral("bank.json"));
        QVERIFY(writeFile(file, json));
        const Run run = bank({QStringLiteral("check"), file});
        QCOMPARE(run.status, 1);
        QCOMPARE(run.lines.size(), 2);
        if (fault.at(0).isDigit()) // a JSON syntax error: FILE:LINE:COLUMN
            QCOMPARE(run.lines.at(0), file + QStringLiteral(":") + fault);
        else
            QCOMPARE(run.lines.at(0), file + QStringLiteral(": ") + fault);
        QVERIFY2(run.lines.at(1).endsWith(QStringLiteral("，1 处错误。")), qPrintable(run.lines.at(1)));
    }

    void aFaultyLastQuestionImportsNothing()
    {
        QTemporaryDir dir;
        const QString database = dir.filePath(QStringLiteral("practice.db"));
        QCOMPARE(bank({QStringLiteral("import"), ExampleBank, QStringLiteral("--db"), database}).status, 0);
        const QStringList before = bankRows(database);

        // A change of a question that is there, a new one, and a faulty one last.
        QJsonObject changed =
            QJsonDocument::fromJson(readFile(ExampleBank)).object()["questions"][2].toObject();
        changed["provider"] = "M. Dupont";
        const QString file = m_media.filePath(QStringLiteral("bank.json"));
        QVERIFY(
            writeFile(file, bankOf({changed, goodQuestion(7001), withSub(goodQuestion(7002), "score", 0)})));
        const Run run = bank({QStringLiteral("import"), file, QStringLiteral("--db"), database});
        QCOMPARE(run.status, 1);
        QCOMPARE(run.lines.value(0), file + QStringLiteral(": 题目 7002：第 1 小题：“score”至少为 1。"));
        QCOMPARE(run.lines.value(1), file + QStringLiteral(": 共 3 个题目，1 处错误；没有导入任何题目。"));
        QCOMPARE(bankRows(database), before);
    }

    void aStoreFaultOnTheLastQuestionImportsNothing()
    {
        QTemporaryDir dir;
        const QString database = dir.filePath(QStringLiteral("practice.db"));
        QCOMPARE(bank({QStringLiteral("import"), ExampleBank, QStringLiteral("--db"), database}).status, 0);
        // The database refuses the last question's sub-questions, as a full disk would refuse a write.
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("trigger"));
            db.setDatabaseName(database);
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(
                QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON subquestions "
                               "WHEN NEW.question_id = 7002 BEGIN SELECT RAISE(ABORT, 'refused'); END")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("trigger"));
        const QStringList before = bankRows(database);

        QJsonObject changed =
            QJsonDocument::fromJson(readFile(ExampleBank)).object()["questions"][0].toObject();
        changed["level"] = 3;
        const QString file = m_media.filePath(QStringLiteral("bank.json"));
        QVERIFY(writeFile(file, bankOf({changed, goodQuestion(7001), goodQuestion(7002)})));
        const Run run = bank({QStringLiteral("import"), file, QStringLiteral("--db"), database});
        QCOMPARE(run.status, 1);
        QVERIFY2(run.errors.contains(QStringLiteral("没有导入任何题目：refused")),
                 qPrintable(run.lines.join(u'\n') + run.errors));
        QCOMPARE(bankRows(database), before);
    }

    // A database that an older version filled may hold a question with more sub-questions than a
    // student is shown: the service's start and every import name it, and it stays whole until
    // the teacher splits it.
    void aStoredQuestionWithTooManySubQuestionsIsNamed()
    {
        TestServer running({QStringLiteral("--no-sample"), QStringLiteral("--quiet")});
        QVERIFY(running.start());
        const QStringList database = {QStringLiteral("--db"), running.databasePath()};
        QCOMPARE(bank(QStringList{QStringLiteral("import"), ExampleBank} + database).status, 0);
        running.stop();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("older"));
            db.setDatabaseName(running.databasePath());
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral(
                "INSERT INTO subquestions (question_id, no, title, text, a, b, c, d, score, answer) "
                "SELECT question_id, 4, title, text, a, b, c, d, score, answer FROM subquestions "
                "WHERE question_id = 900103 AND no = 1")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("older"));
        QStringList before = bankRows(running.databasePath());
        const QString named = QStringLiteral("题目 900103 有 4 个小题，而学生最多只能看到 3 个：请用 bank "
                                             "export 导出题库，把它拆成两个题目后再导入。");

        QVERIFY(running.start());
        QTRY_VERIFY_WITH_TIMEOUT(running.errorLines().contains(QStringLiteral("pravolo-server: ") + named),
                                 5000);
        // It serves the question all the same.
        QVERIFY(createLea(running));
        QCOMPARE(ask(running, lea("GetRandTD/2/2/0/0/")).value("tid"), QStringLiteral("900103"));
        QCOMPARE(ask(running, lea("GetTD/900103/")).value("t_value_value1"),
                 QStringLiteral("Hier, nous ___ au cinéma."));
        running.stop();
        QCOMPARE(bankRows(running.databasePath()), before);

        const QString file = m_media.filePath(QStringLiteral("bank.json"));
        QVERIFY(writeFile(file, bankOf({goodQuestion(7001)})));
        const Run run = bank(QStringList{QStringLiteral("import"), file} + database);
        QCOMPARE(run.status, 0);
        QVERIFY2(run.errors.contains(QStringLiteral("pravolo-server: ") + named), qPrintable(run.errors));
        // Once split, nothing is named any more.
        QVERIFY(writeFile(file, readFile(ExampleBank)));
        QVERIFY(writeFile(m_media.filePath("pictures/message-de-lea.png"),
                          readFile(PRAVOLO_EXAMPLE_BANK "/pictures/message-de-lea.png")));
        QVERIFY(writeFile(m_media.filePath("audio/au-marche.mp3"),
                          readFile(PRAVOLO_EXAMPLE_BANK "/audio/au-marche.mp3")));
        const Run mended = bank(QStringList{QStringLiteral("import"), file} + database);
        QCOMPARE(mended.status, 0);
        QVERIFY2(!mended.errors.contains(QStringLiteral("900103")), qPrintable(mended.errors));
    }

    void importAddsUpdatesAndLeavesTheRest()
    {
        QTemporaryDir dir;
        const QString database = dir.filePath(QStringLiteral("practice.db"));
        const QStringList onDatabase = {QStringLiteral("--db"), database};
        QCOMPARE(bank(QStringList{QStringLiteral("import"), ExampleBank, QStringLiteral("--no-sample")}
                      + onDatabase)
                     .lines,
                 QStringList({"题目 900101：已添加", "题目 900102：已添加", "题目 900103：已添加",
                              ExampleBank + ": 添加 3 个，更新 0 个，0 个没有变化。"}));

        // 900101 changes, 900102's clip has new bytes under the same path, 900103 stays as it is,
        // 7001 is new.
        QJsonArray questions = QJsonDocument::fromJson(readFile(ExampleBank)).object()["questions"].toArray();
        QJsonObject first = questions[0].toObject();
        first["level"] = 2;
        const QString file = m_media.filePath(QStringLiteral("bank.json"));
        QVERIFY(writeFile(file, bankOf({first, questions[1], questions[2], goodQuestion(7001)})));
        QVERIFY(writeFile(m_media.filePath("audio/au-marche.mp3"), readFile(TestData + "/short.mp3")));
        const Run run = bank(QStringList{QStringLiteral("import"), file} + onDatabase);
        QCOMPARE(run.lines,
                 QStringList({"题目 900101：已更新", "题目 900102：已更新", "题目 900103：没有变化",
                              "题目 7001：已添加", file + ": 添加 1 个，更新 2 个，1 个没有变化。"}));
        QCOMPARE(run.status, 0);
        // The same file again changes nothing.
        QCOMPARE(bank(QStringList{QStringLiteral("import"), file} + onDatabase).lines.constLast(),
                 file + ": 添加 0 个，更新 0 个，4 个没有变化。");
        // Nor does a file without the others: an import removes nothing.
        const QStringList before = bankRows(database);
        QVERIFY(writeFile(file, bankOf({goodQuestion(7001)})));
        QCOMPARE(bank(QStringList{QStringLiteral("import"), file} + onDatabase).lines.constLast(),
                 file + ": 添加 0 个，更新 0 个，1 个没有变化。");
        QCOMPARE(bankRows(database), before);
    }

    void exportImportsAgainAsItWas()
    {
        QTemporaryDir dir;
        const QString first = dir.filePath(QStringLiteral("first.db"));
        const QString second = dir.filePath(QStringLiteral("second.db"));
        const QString folder = dir.filePath(QStringLiteral("export"));
        QCOMPARE(bank({QStringLiteral("import"), ExampleBank, QStringLiteral("--no-sample"),
                       QStringLiteral("--db"), first})
                     .status,
                 0);
        const Run exported = bank({QStringLiteral("export"), folder, QStringLiteral("--db"), first});
        QCOMPARE(exported.status, 0);
        QCOMPARE(readFile(folder + "/pictures/message-de-lea.png"),
                 readFile(PRAVOLO_EXAMPLE_BANK "/pictures/message-de-lea.png"));
        QCOMPARE(readFile(folder + "/audio/au-marche.mp3"),
                 readFile(PRAVOLO_EXAMPLE_BANK "/audio/au-marche.mp3"));

        const Run imported = bank({QStringLiteral("import"), folder + "/bank.json",
                                   QStringLiteral("--no-sample"), QStringLiteral("--db"), second});
        QCOMPARE(imported.status, 0);
        QCOMPARE(imported.lines.constLast(), folder + "/bank.json: 添加 3 个，更新 0 个，0 个没有变化。");
        const QStringList rows = bankRows(first);
        QVERIFY(rows.size() > 3 + 5 + 2); // questions, sub-questions, explanations, then the media
        QCOMPARE(bankRows(second), rows);

        // Nothing is written over.
        QVERIFY(writeFile(folder + "/bank.json", "mine"));
        QCOMPARE(bank({QStringLiteral("export"), folder, QStringLiteral("--db"), first}).status, 1);
        QCOMPARE(readFile(folder + "/bank.json"), QByteArray("mine"));
    }

    // A folder that is there already may hold another user's links: export makes its own.
    void exportWritesOnlyIntoAFolderItMakes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("an empty folder") << "folder";
        QTest::newRow("a link to a folder") << "link";
    }

    void exportWritesOnlyIntoAFolderItMakes()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString database = dir.filePath(QStringLiteral("practice.db"));
        QCOMPARE(bank({QStringLiteral("import"), ExampleBank, QStringLiteral("--db"), database}).status, 0);
        const QString target = dir.filePath(QStringLiteral("target"));
        const QString folder = dir.filePath(QStringLiteral("export"));
        QVERIFY(QDir().mkpath(target));
        QVERIFY(kind == u"link" ? QFile::link(target, folder) : QDir().mkpath(folder));

        const Run run = bank({QStringLiteral("export"), folder, QStringLiteral("--db"), database});
        QCOMPARE(run.status, 1);
        QVERIFY2(run.errors.contains(QStringLiteral("已存在")), qPrintable(run.errors));
        QVERIFY(QDir(target).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        QVERIFY(QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    }

    void aBankFileThatIsNoFileIsRefusedAtOnce()
    {
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("bank.json"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0644) == 0);
        const Run run = bank({QStringLiteral("check"), fifo});
        QCOMPARE(run.status, 1);
        QCOMPARE(run.lines.value(0), fifo + QStringLiteral(": 不是普通文件。"));
    }

    // The store holds a bounded bank, whatever the number of imports.
    void importsStopAtTheStoresBound()
    {
        QTemporaryDir dir;
        const QString database = dir.filePath(QStringLiteral("practice.db"));
        const QJsonObject plain = with(goodQuestion(), "picture", Absent);
        const auto file = [&](qint64 first, qsizetype count) {
            QJsonArray questions;
            for (qint64 id = first; id < first + count; ++id)
                questions.append(with(plain, "id", id));
            const QString path = dir.filePath(QStringLiteral("bank-%1.json").arg(first));
            return writeFile(path, bankOf(questions)) ? path : QString();
        };
        for (const qint64 first : {1, 20001}) {
            const Run run = bank({QStringLiteral("import"), file(first, 20000), QStringLiteral("--no-sample"),
                                  QStringLiteral("--db"), database});
            QCOMPARE(run.status, 0);
        }
        const QString over = file(40001, 10001);
        const QStringList before = bankRows(database);
        const Run refused = bank({QStringLiteral("import"), over, QStringLiteral("--db"), database});
        QCOMPARE(refused.status, 1);
        QVERIFY2(refused.errors.contains(
                     QStringLiteral("数据库已有 40000 个题目，再添加 10001 个就超过了 50000 个的上限。")),
                 qPrintable(refused.errors));
        QCOMPARE(bankRows(database), before);
        // Updates of questions that are there are not new ones.
        QCOMPARE(
            bank({QStringLiteral("import"), file(30001, 20000), QStringLiteral("--db"), database}).status, 0);
    }

    // A provider's heading must not be a student's: an account with a name like it stops the import.
    void aProviderNamedLikeAnAccountIsRefused()
    {
        TestServer running({QStringLiteral("--no-sample"), QStringLiteral("--quiet")});
        QVERIFY(running.start());
        QVERIFY(createAccount(running, QStringLiteral("Mme Dupont")).contains(QStringLiteral("已创建")));
        running.stop();
        const QString file = m_media.filePath(QStringLiteral("bank.json"));
        QVERIFY(writeFile(file, bankOf({with(goodQuestion(), "provider", "mme  DUPONT")})));
        const QStringList before = bankRows(running.databasePath());

        const Run run =
            bank({QStringLiteral("import"), file, QStringLiteral("--db"), running.databasePath()});
        QCOMPARE(run.status, 1);
        QVERIFY2(run.errors.contains(QStringLiteral("提供者“mme  DUPONT”与帐号“Mme Dupont”的名称相像")),
                 qPrintable(run.errors));
        QCOMPARE(bankRows(running.databasePath()), before);
    }

    // postgresql://user:password@...: the password is no other user's to read in the process list,
    // nor printed with a fault.
    void theDatabasePasswordIsNeitherShownNorPrinted()
    {
        QTcpServer silent; // takes the connection and answers nothing, so the command waits
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        const QString secret = QStringLiteral("Secret-Word-4711");
        QProcess process;
        process.start(QStringLiteral(PRAVOLO_SERVER_BINARY),
                      {QStringLiteral("bank"), QStringLiteral("import"), ExampleBank, QStringLiteral("--db"),
                       QStringLiteral("postgresql://pravolo:%1@127.0.0.1:%2/pravolo")
                           .arg(secret)
                           .arg(silent.serverPort())});
        QVERIFY(silent.waitForNewConnection(30000));
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(process.processId()));
        QVERIFY(cmdline.open(QIODevice::ReadOnly));
        const QByteArray shown = cmdline.readAll();
        QVERIFY(shown.contains("postgresql://pravolo:"));
        QVERIFY2(!shown.contains(secret.toUtf8()), shown.constData());
        delete silent.nextPendingConnection(); // the "database" goes away
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 1);
        const QByteArray printed = process.readAllStandardOutput() + process.readAllStandardError();
        QVERIFY2(printed.contains("127.0.0.1"), printed.constData());
        QVERIFY2(!printed.contains(secret.toUtf8()), printed.constData());
    }

    // A teacher's command on a new shared database waits, as a starting instance does, for the one
    // that sets it up.
    void aCommandWaitsWhileTheDatabaseIsSetUp_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("bank import") << QStringList{"bank", "import", ExampleBank};
        QTest::newRow("bank export") << QStringList{"bank", "export", "EXPORT"};
        QTest::newRow("accounts list") << QStringList{"accounts", "list"};
    }

    void aCommandWaitsWhileTheDatabaseIsSetUp()
    {
        QFETCH(QStringList, arguments);
        QString error;
        ScratchPostgres *postgres = ScratchPostgres::shared(&error);
        if (!postgres)
            QSKIP(qPrintable(error)); // PostgreSQL's programs are not installed here
        const QString name = postgres->createDatabase(&error);
        QVERIFY2(!name.isEmpty(), qPrintable(error));
        const auto advisoryLocks = [&](bool granted) {
            return postgres->query(name,
                                   QStringLiteral("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' "
                                                  "AND granted = %1")
                                       .arg(granted ? QStringLiteral("true") : QStringLiteral("false")));
        };
        // Another instance holds the schema's lock, as while it seeds.
        const std::unique_ptr<QProcess> setting = postgres->session(name);
        setting->write("SELECT pg_advisory_lock(22643851137937153);\n");
        QTRY_COMPARE_WITH_TIMEOUT(advisoryLocks(true), QStringLiteral("1"), 20000);

        QTemporaryDir dir;
        arguments.replaceInStrings(QStringLiteral("EXPORT"), dir.filePath(QStringLiteral("export")));
        QProcess command;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PGPASSWORD"), postgres->password());
        command.setProcessEnvironment(environment);
        command.start(QStringLiteral(PRAVOLO_SERVER_BINARY),
                      arguments + QStringList{"--db", postgres->uri(name)});
        QTRY_COMPARE_WITH_TIMEOUT(advisoryLocks(false), QStringLiteral("1"), 20000);
        QCOMPARE(postgres->query(name, QStringLiteral("SELECT to_regclass('questions') IS NULL")),
                 QStringLiteral("t"));
        QVERIFY(command.state() != QProcess::NotRunning); // still waiting

        setting->closeWriteChannel(); // the other instance is done
        QVERIFY(setting->waitForFinished(30000));
        QVERIFY(command.waitForFinished(60000));
        QCOMPARE(command.exitCode(), 0);
    }

    void anExportOnPostgresImportsAgainAsItWas()
    {
        QString error;
        ScratchPostgres *postgres = ScratchPostgres::shared(&error);
        if (!postgres)
            QSKIP(qPrintable(error)); // PostgreSQL's programs are not installed here
        const QString name = postgres->createDatabase(&error);
        QVERIFY2(!name.isEmpty(), qPrintable(error));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PGPASSWORD"), postgres->password());
        const auto run = [&](const QStringList &arguments) {
            QProcess process;
            process.setProcessEnvironment(environment);
            process.start(QStringLiteral(PRAVOLO_SERVER_BINARY),
                          QStringList{QStringLiteral("bank")} + arguments);
            process.waitForFinished(60000);
            return process.exitCode() == 0 && process.exitStatus() == QProcess::NormalExit
                       ? QString()
                       : QString::fromUtf8(process.readAllStandardError());
        };
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("export"));
        QCOMPARE(run({QStringLiteral("import"), ExampleBank, QStringLiteral("--no-sample"),
                      QStringLiteral("--db"), postgres->uri(name)}),
                 QString());
        QCOMPARE(run({QStringLiteral("export"), folder, QStringLiteral("--db"), postgres->uri(name)}),
                 QString());
        const QString second = dir.filePath(QStringLiteral("second.db"));
        QCOMPARE(run({QStringLiteral("import"), folder + "/bank.json", QStringLiteral("--no-sample"),
                      QStringLiteral("--db"), second}),
                 QString());
        QCOMPARE(readFile(folder + "/pictures/message-de-lea.png"),
                 readFile(PRAVOLO_EXAMPLE_BANK "/pictures/message-de-lea.png"));
        const QStringList rows = bankRows(second);
        QVERIFY(rows.size() > 3 + 5 + 2);
        const QString direct = dir.filePath(QStringLiteral("direct.db"));
        QCOMPARE(run({QStringLiteral("import"), ExampleBank, QStringLiteral("--no-sample"),
                      QStringLiteral("--db"), direct}),
                 QString());
        QCOMPARE(rows, bankRows(direct));
    }

    void theSampleExportsAndImportsUnchanged()
    {
        QTemporaryDir dir;
        const QString first = dir.filePath(QStringLiteral("first.db"));
        const QString folder = dir.filePath(QStringLiteral("export"));
        QCOMPARE(
            bank({QStringLiteral("import"), ExampleBank, QStringLiteral("--db"), first}).lines.constLast(),
            ExampleBank + ": 添加 3 个，更新 0 个，0 个没有变化。");
        QCOMPARE(bank({QStringLiteral("export"), folder, QStringLiteral("--db"), first}).status, 0);
        // Into another database with the sample: its forty-one are as they were, the example's are new.
        const Run run = bank({QStringLiteral("import"), folder + "/bank.json", QStringLiteral("--db"),
                              dir.filePath(QStringLiteral("second.db"))});
        QCOMPARE(run.lines.constLast(), folder + "/bank.json: 添加 3 个，更新 0 个，41 个没有变化。");
        QCOMPARE(bankRows(dir.filePath(QStringLiteral("second.db"))), bankRows(first));
    }

    void aRunningServiceServesWhatIsImported()
    {
        TestServer running({QStringLiteral("--no-sample"), QStringLiteral("--quiet")});
        QVERIFY(running.start());
        QVERIFY(createLea(running));
        QCOMPARE(ask(running, lea("GetRandTD/1/3/0/0/")).value("tid"), QStringLiteral("0"));

        // Imported from a copy that is gone by the time it is served: the store holds the media.
        auto copy = std::make_unique<QTemporaryDir>();
        for (const char *name : {"bank.json", "pictures/message-de-lea.png", "audio/au-marche.mp3"})
            QVERIFY(writeFile(copy->filePath(name),
                              readFile(PRAVOLO_EXAMPLE_BANK "/" + QString::fromLatin1(name))));
        QCOMPARE(bank({QStringLiteral("import"), copy->filePath("bank.json"), QStringLiteral("--db"),
                       running.databasePath()})
                     .status,
                 0);
        copy.reset();
        QCOMPARE(ask(running, lea("GetRandTD/1/3/0/0/")).value("tid"), QStringLiteral("900101"));
        const Pieces question = ask(running, lea("GetTD/900101/"));
        QCOMPARE(question.value("t_value_value1"), QStringLiteral("Où habite Léa ?"));
        QCOMPARE(question.value("picurl"), QStringLiteral("media/pictures/message-de-lea.png"));
        const QByteArray picture = readFile(PRAVOLO_EXAMPLE_BANK "/pictures/message-de-lea.png");
        QVERIFY(!picture.isEmpty());
        QCOMPARE(fetch(running, QStringLiteral("/media/pictures/message-de-lea.png")), picture);
        // The new provider's name is no student's to take.
        QVERIFY(createAccount(running, QStringLiteral("Mme Martin")).contains(QStringLiteral("题库提供者")));
        // The built-in banners are still served beside the store's media.
        QVERIFY(!fetch(running, QStringLiteral("/media/banners/main.gif")).isEmpty());
    }

    void anUpdateKeepsHistoryAndExplanations()
    {
        TestServer running({QStringLiteral("--no-sample"), QStringLiteral("--quiet")});
        QVERIFY(running.start());
        QVERIFY(createLea(running));
        const QStringList database = {QStringLiteral("--db"), running.databasePath()};
        QCOMPARE(bank(QStringList{QStringLiteral("import"), ExampleBank} + database).status, 0);
        QCOMPARE(ask(running, lea("GetRandTD/2/2/0/0/")).value("tid"), QStringLiteral("900103"));
        QCOMPARE(ask(running, lea("GetTD/900103/")).value("t_value_value1"),
                 QStringLiteral("Hier, nous ___ au cinéma."));
        QCOMPARE(
            ask(running, lea("writecomment/900103/" + seg(QStringLiteral("être au passé composé")) + u'/'))
                .value("writecomment"),
            QStringLiteral("1"));

        QJsonObject changed =
            QJsonDocument::fromJson(readFile(ExampleBank)).object()["questions"][2].toObject();
        QJsonArray subs = changed["sub"].toArray();
        QJsonObject sub = subs[0].toObject();
        sub["text"] = "Hier soir, nous ___ au cinéma.";
        subs[0] = sub;
        changed["sub"] = subs;
        changed["explanation"] = "aller：être";
        const QString file = m_media.filePath(QStringLiteral("bank.json"));
        QVERIFY(writeFile(file, bankOf({changed})));
        QCOMPARE(bank(QStringList{QStringLiteral("import"), file} + database).lines.constLast(),
                 file + ": 添加 0 个，更新 1 个，0 个没有变化。");

        // Served within seconds, without a restart.
        QTRY_COMPARE_WITH_TIMEOUT(ask(running, lea("GetTD/900103/")).value("t_value_value1"),
                                  QStringLiteral("Hier soir, nous ___ au cinéma."), 5000);
        QCOMPARE(ask(running, lea("Gethistorytidlist/")).value("nottidlist"), QStringLiteral("900103"));
        QCOMPARE(ask(running, lea("getconfigcomment/900103/")).value("commenttext"),
                 QStringLiteral("【Mme Martin】{n}aller：être{n}{n}【lea】{n}être au passé composé"));
        QCOMPARE(ask(running, lea("getuserconfig/")).value("userscore"), QStringLiteral("2"));
    }

    void aDatabaseWithoutTheSampleStaysWithout()
    {
        TestServer running({QStringLiteral("--no-sample"), QStringLiteral("--quiet")});
        QVERIFY(running.start());
        QCOMPARE(ask(running, QStringLiteral("checkuserlogin/demo/bonjour2024/N")).value("allowuserlogin"),
                 QStringLiteral("0"));
        running.stop();
        QVERIFY(bankRows(running.databasePath()).isEmpty());

        // Started again without the option: still no sample, no demo account.
        TestServer again({QStringLiteral("--quiet")});
        QVERIFY(QFile::copy(running.databasePath(), again.databasePath()));
        QVERIFY(again.start());
        QCOMPARE(ask(again, QStringLiteral("checkuserlogin/demo/bonjour2024/N")).value("allowuserlogin"),
                 QStringLiteral("0"));
        again.stop();
        QVERIFY(bankRows(again.databasePath()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_Bank)
#include "tst_bank.moc"
