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
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include <cmath>
#include <memory>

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
    }

    void exampleBankPassesTheCheck()
    {
        const Run run = bank({QStringLiteral("check"), ExampleBank});
        QCOMPARE(run.lines, QStringList{ExampleBank + QStringLiteral(": 3 questions, no faults")});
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
                                  << "2:12: ";
        QTest::newRow("no questions")
            << QByteArray("{\"question\": []}") << "the file must hold { \"questions\": [ ... ] }";
        row("id missing", with(good, "id", Absent), "question #1: \"id\" is missing");
        row("id as a text", with(good, "id", "7001"), "question #1: \"id\" must be a whole number");
        row("id of ten digits", with(good, "id", 1234567890),
            "question #1: \"id\" must be a whole number from 1 to 999999999");
        row("type 4", with(good, "type", 4),
            "question 7001: \"type\" must be 1 (listening), 2 (grammar) or 3 (reading)");
        row("level 0", with(good, "level", 0), "question 7001: \"level\" must be 1, 2 or 3");
        row("level as a text", with(good, "level", "1"), "question 7001: \"level\" must be a whole number");
        row("level 1.5", with(good, "level", 1.5), "question 7001: \"level\" must be a whole number");
        row("provider missing", with(good, "provider", Absent), "question 7001: \"provider\" is missing");
        row("kaoyan not true or false", with(good, "kaoyan", "yes"),
            "question 7001: \"kaoyan\" must be true or false");
        row("sub not a list", with(good, "sub", "a"),
            "question 7001: \"sub\" must be a list of sub-questions");
        row("no sub-question", with(good, "sub", QJsonArray{}), "question 7001: no sub-question");
        const QJsonValue sub = good.value("sub").toArray().first();
        row("four sub-questions", with(good, "sub", QJsonArray{sub, sub, sub, sub}),
            "question 7001: 4 sub-questions, more than the 3 a student is shown: split the question in two");
        row("text missing", withSub(good, "text", Absent),
            "question 7001: sub-question 1: \"text\" is missing");
        row("one option", withSub(good, "options", QJsonArray{"A. Ici"}),
            "question 7001: sub-question 1: fewer than two options");
        row("five options", withSub(good, "options", QJsonArray{"A", "B", "C", "D", "E"}),
            "question 7001: sub-question 1: more than four options (A to D)");
        row("an empty option", withSub(good, "options", QJsonArray{"A. Ici", " ", "C. Là"}),
            "question 7001: sub-question 1: option B is empty");
        row("answer E", withSub(good, "answer", "E"),
            "question 7001: sub-question 1: the answer \"E\" is not the letter of an option");
        row("answer naming no option", withSub(good, "answer", "c"),
            "question 7001: sub-question 1: the answer \"c\" is not the letter of an option");
        row("answer of two letters", withSub(good, "answer", "AB"),
            "question 7001: sub-question 1: the answer \"AB\" is not the letter of an option");
        row("answer missing", withSub(good, "answer", Absent),
            "question 7001: sub-question 1: \"answer\" is missing");
        row("score 0", withSub(good, "score", 0),
            "question 7001: sub-question 1: the score must be 1 or more");
        QTest::newRow("duplicate id")
            << bankOf({good, goodQuestion(7002), good}) << "question 7001: the id is used twice";
        row("<br> in a text", withSub(good, "text", "Où<br>est Léa ?"),
            "question 7001: sub-question 1: \"text\" holds \"<br>\", which the service cannot send (write a "
            "line break as {n})");
        row("<br> in an option", withSub(good, "options", QJsonArray{"A. Ici<br>", "B. Là"}),
            "question 7001: sub-question 1: option A holds \"<br>\", which the service cannot send (write a "
            "line break as {n})");
        row("line break in the explanation", with(good, "explanation", "Léa\nest ici"),
            "question 7001: \"explanation\" holds a control character (write a line break as {n})");
        row("picture missing", with(good, "picture", "pictures/none.gif"),
            "question 7001: the picture \"pictures/none.gif\" is missing");
        row("picture not an image", with(good, "picture", "pictures/not-a-picture.gif"),
            "question 7001: the picture \"pictures/not-a-picture.gif\" is not a PNG, GIF or JPEG image");
        row("picture cut short", with(good, "picture", "pictures/cut.gif"),
            "question 7001: the picture \"pictures/cut.gif\" is not a PNG, GIF or JPEG image");
        row("PNG picture cut short", with(good, "picture", "pictures/cut.png"),
            "question 7001: the picture \"pictures/cut.png\" is not a PNG, GIF or JPEG image");
        row("picture over the size limit", with(good, "picture", "pictures/big.gif"),
            "question 7001: the picture \"pictures/big.gif\" is 2097153 bytes, more than the 2 MB allowed");
        row("picture over the pixels' limit", with(good, "picture", "pictures/wide.gif"),
            "question 7001: the picture \"pictures/wide.gif\" is 5000 × 3 pixels, more than 4096 on a side");
        row("picture outside the folder", with(good, "picture", "../outside.gif"),
            "question 7001: the picture's path \"../outside.gif\" must lead into the bank's folder, through "
            "names of letters, digits, \".\", \"-\" and \"_\"");
        row("picture by an absolute path", with(good, "picture", "/etc/passwd"),
            "question 7001: the picture's path \"/etc/passwd\" must lead into the bank's folder, through "
            "names of letters, digits, \".\", \"-\" and \"_\"");
        row("picture through a link out of the folder", with(good, "picture", "pictures/link.gif"),
            "question 7001: the picture \"pictures/link.gif\" is a link out of the bank's folder");
        const QJsonObject listening = with(with(good, "type", 1), "audio", "audio/short.mp3");
        row("clip missing", with(listening, "audio", "audio/none.mp3"),
            "question 7001: the clip \"audio/none.mp3\" is missing");
        row("clip not an MP3", with(listening, "audio", "audio/fake.mp3"),
            "question 7001: the clip \"audio/fake.mp3\" is not an MP3 clip");
        row("clip over the size limit", with(listening, "audio", "audio/long.mp3"),
            "question 7001: the clip \"audio/long.mp3\" is 8388609 bytes, more than the 8 MB allowed");
        row("clip a WAV file named .mp3", with(listening, "audio", "audio/speech.mp3"),
            "question 7001: the clip \"audio/speech.mp3\" is not an MP3 clip");
        row("listening without a clip", with(listening, "audio", Absent),
            "question 7001: a listening question needs a clip (\"audio\")");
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
        if (fault.at(0).isDigit()) // a JSON syntax error: FILE:LINE:COLUMN, then the parser's words
            QVERIFY2(run.lines.at(0).startsWith(file + QStringLiteral(":") + fault),
                     qPrintable(run.lines.at(0)));
        else
            QCOMPARE(run.lines.at(0), file + QStringLiteral(": ") + fault);
        QVERIFY2(run.lines.at(1).endsWith(QStringLiteral(", 1 fault")), qPrintable(run.lines.at(1)));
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
        QCOMPARE(run.lines.value(0),
                 file + QStringLiteral(": question 7002: sub-question 1: the score must be 1 or more"));
        QCOMPARE(run.lines.value(1), file + QStringLiteral(": 3 questions, 1 fault; nothing imported"));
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
        QVERIFY2(run.errors.contains(QStringLiteral("nothing imported: refused")),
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
        const QString named = QStringLiteral(
            "question 900103 has 4 sub-questions, more than the 3 a student is shown: export the bank, "
            "split the question in two and import it");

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
                 QStringList({"question 900101: added", "question 900102: added", "question 900103: added",
                              ExampleBank + ": 3 added, 0 updated, 0 unchanged"}));

        // 900101 changes, 900102's clip has new bytes under the same path, 900103 stays as it is,
        // 7001 is new.
        QJsonArray questions = QJsonDocument::fromJson(readFile(ExampleBank)).object()["questions"].toArray();
        QJsonObject first = questions[0].toObject();
        first["level"] = 2;
        const QString file = m_media.filePath(QStringLiteral("bank.json"));
        QVERIFY(writeFile(file, bankOf({first, questions[1], questions[2], goodQuestion(7001)})));
        QVERIFY(writeFile(m_media.filePath("audio/au-marche.mp3"), readFile(TestData + "/short.mp3")));
        const Run run = bank(QStringList{QStringLiteral("import"), file} + onDatabase);
        QCOMPARE(run.lines, QStringList({"question 900101: updated", "question 900102: updated",
                                         "question 900103: unchanged", "question 7001: added",
                                         file + ": 1 added, 2 updated, 1 unchanged"}));
        QCOMPARE(run.status, 0);
        // The same file again changes nothing.
        QCOMPARE(bank(QStringList{QStringLiteral("import"), file} + onDatabase).lines.constLast(),
                 file + ": 0 added, 0 updated, 4 unchanged");
        // Nor does a file without the others: an import removes nothing.
        const QStringList before = bankRows(database);
        QVERIFY(writeFile(file, bankOf({goodQuestion(7001)})));
        QCOMPARE(bank(QStringList{QStringLiteral("import"), file} + onDatabase).lines.constLast(),
                 file + ": 0 added, 0 updated, 1 unchanged");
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
        QCOMPARE(imported.lines.constLast(), folder + "/bank.json: 3 added, 0 updated, 0 unchanged");
        const QStringList rows = bankRows(first);
        QVERIFY(rows.size() > 3 + 5 + 2); // questions, sub-questions, explanations, then the media
        QCOMPARE(bankRows(second), rows);

        // Nothing is written over.
        QVERIFY(writeFile(folder + "/bank.json", "mine"));
        QCOMPARE(bank({QStringLiteral("export"), folder, QStringLiteral("--db"), first}).status, 1);
        QCOMPARE(readFile(folder + "/bank.json"), QByteArray("mine"));
    }

    void theSampleExportsAndImportsUnchanged()
    {
        QTemporaryDir dir;
        const QString first = dir.filePath(QStringLiteral("first.db"));
        const QString folder = dir.filePath(QStringLiteral("export"));
        QCOMPARE(
            bank({QStringLiteral("import"), ExampleBank, QStringLiteral("--db"), first}).lines.constLast(),
            ExampleBank + ": 3 added, 0 updated, 0 unchanged");
        QCOMPARE(bank({QStringLiteral("export"), folder, QStringLiteral("--db"), first}).status, 0);
        // Into another database with the sample: its forty-one are as they were, the example's are new.
        const Run run = bank({QStringLiteral("import"), folder + "/bank.json", QStringLiteral("--db"),
                              dir.filePath(QStringLiteral("second.db"))});
        QCOMPARE(run.lines.constLast(), folder + "/bank.json: 3 added, 0 updated, 41 unchanged");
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
                 file + ": 0 added, 1 updated, 0 unchanged");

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
