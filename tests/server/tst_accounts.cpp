// A class's accounts: the teacher's import, list and password reset, the account page's modes,
// and the limit on sign-ups from one address.

#include "StoredKeys.h"
#include "TestServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#include <sys/stat.h>
#include <vector>

namespace {

// What a command left behind. The status stays -1 when it did not start, did not end in time or
// crashed, so it matches no exit code a test expects.
struct Run {
    int status = -1;
    QString out;
    QString err;
};

// pravolo-server with these arguments, standard input given, in this environment.
Run runServer(const QStringList &arguments, const QByteArray &input = {},
              const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(PRAVOLO_SERVER_BINARY), arguments);
    process.write(input);
    // Ends the command's standard input. A command that asks for a password and was given none
    // then reads the end of its input instead of waiting for more.
    process.closeWriteChannel();
    Run run;
    // After a minute the command is given up: out and err stay empty, and the QProcess kills it
    // when it goes out of scope.
    if (!process.waitForFinished(60000))
        return run;
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// "pravolo-server accounts ..." on the server's database, as its administrator would run it.
Run accounts(const TestServer &server, const QStringList &arguments, const QByteArray &input = {})
{
    // The address in --db holds no password on PostgreSQL; the server's environment brings it in
    // PGPASSWORD.
    return runServer(QStringList{"accounts"} + arguments + QStringList{"--db", server.databasePath()}, input,
                     server.environment());
}

// The service's answer to a sign-in: "1" accepted, "0" refused.
QString signIn(const TestServer &server, const QString &name, const QString &password)
{
    const QByteArray body = exchangeFrom(QStringLiteral("127.0.0.1"), server.port(),
                                         getClosing("/testfr/checkuserlogin/" + QUrl::toPercentEncoding(name)
                                                    + '/' + QUrl::toPercentEncoding(password) + "/N"));
    // Takes the one character after "allowuserlogin=". An answer without that key, or none at all,
    // gives an empty string, which equals neither "1" nor "0", so a service that is down is not
    // taken for a refusal.
    return QString::fromUtf8(body).section(QStringLiteral("allowuserlogin="), 1).left(1);
}

// The whole answer to getuserconfig, asked with the account's own password. Tests compare its end,
// where the three allowances stand.
QString userConfig(const TestServer &server, const QString &name, const QString &password)
{
    return QString::fromUtf8(exchangeFrom(QStringLiteral("127.0.0.1"), server.port(),
                                          getClosing("/testfr/getuserconfig/" + QUrl::toPercentEncoding(name)
                                                     + '/' + QUrl::toPercentEncoding(password) + "/N")));
}

// In "HTTP/1.1 429 ..." the version and its space take nine characters, and the next three are the
// code. An empty answer gives 0.
int statusOf(const QByteArray &response) { return response.mid(9, 3).toInt(); }

} // namespace

// Drives the server's administration commands as separate processes and checks their effect from
// outside: by exit status and printed text, by signing in over HTTP, or by reading the stored key.
// A test that needs a service makes a TestServer of its own, so no account passes from one test or
// row to the next. Only m_dir is shared, for the files the commands read.
class tst_Accounts : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Writes the class file a command is to import and gives its path, empty on failure. Each call
    // overwrites the same class.csv, so a command must have read it before the next call. The file
    // is closed, and so flushed, when the function returns.
    QString writeClass(const QByteArray &content)
    {
        const QString path = m_dir.filePath(QStringLiteral("class.csv"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
            return {};
        return path;
    }

private slots:
    // --- The teacher's import ---

    void importingAClass_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("skipFaulty");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("faults");       // lines on standard error, after "class.csv:"
        QTest::addColumn<QStringList>("signIn");       // name/password pairs that sign in afterwards
        QTest::addColumn<QString>("allowanceOfFirst"); // the first account's getuserconfig, if checked

        // The base of many rows: wang names no allowances and gets the default of 10 each, while
        // li brings 3, 4 and 5. The last column checks the first account, here wang, and so the
        // default.
        const QByteArray good = "wang,motdepasse\nli,prune2025,3,4,5\nzhao,mirabelle9\n";
        const QStringList everyone{"wang/motdepasse", "li/prune2025", "zhao/mirabelle9"};
        QTest::newRow("a good class") << good << false << 0 << QStringList() << everyone
                                      << "part1allownum=10<br>part2allownum=10<br>part3allownum=10";
        // The empty line between li and zhao is no fault either: the row expects none and all
        // three accounts.
        QTest::newRow("a spreadsheet's file: byte-order mark, CR LF, a heading")
            << QByteArray("\xEF\xBB\xBFname,password\r\nwang,motdepasse\r\nli,prune2025,3,4,5\r\n\r\nzhao,"
                          "mirabelle9\r\n")
            << false << 0 << QStringList() << everyone
            << "part1allownum=10<br>part2allownum=10<br>part3allownum=10";
        // A heading in either language, in any case, with or without the allowances' columns.
        for (const char *heading :
             {"名称,密码", "名称,密码,听力,语法,阅读", "NAME,Password",
              " Name , password,listening,grammar,reading", "用户名称,密码", "姓名,密码,听力,语法,阅读"})
            QTest::addRow("heading %s", heading)
                << QByteArray(heading) + "\nwang,motdepasse\nli,prune2025,3,4,5\nzhao,mirabelle9\n"
                << false << 0 << QStringList() << everyone
                << "part1allownum=10<br>part2allownum=10<br>part3allownum=10";
        // Inside quotes a comma separates nothing and a doubled quote stands for one, so the
        // second field is read as vi"olon,2025.
        QTest::newRow("quoted fields") << QByteArray("\"Wang, Xiao\",\"vi\"\"olon,2025\",1,2,3\n") << false
                                       << 0 << QStringList() << QStringList{"Wang, Xiao/vi\"olon,2025"}
                                       << "part1allownum=1<br>part2allownum=2<br>part3allownum=3";
        // EF BC B7 is the full-width W (U+FF37); the account signs in with the plain letter. The
        // literal is cut in two because the "a" after \xB7 would be read as one more hexadecimal
        // digit.
        QTest::newRow("full-width letters are made plain")
            << QByteArray("\xEF\xBC\xB7"
                          "ang,motdepasse\n")
            << false << 0 << QStringList() << QStringList{"Wang/motdepasse"} << QString();
        // A spreadsheet writes a column left empty as an empty cell: the default allowance.
        QTest::newRow("blank allowance cells")
            << QByteArray("li,prune2025,,,\nwang,motdepasse\n") << false << 0 << QStringList()
            << QStringList{"li/prune2025", "wang/motdepasse"}
            << "part1allownum=10<br>part2allownum=10<br>part3allownum=10";
        // Each cell is judged by itself, and a lone space counts as blank: 3 and 5 are kept and
        // the middle one becomes 10.
        QTest::newRow("some blank allowance cells")
            << QByteArray("li,prune2025,3, ,5\n") << false << 0 << QStringList()
            << QStringList{"li/prune2025"} << "part1allownum=3<br>part2allownum=10<br>part3allownum=5";

        const auto faulty = [&](const char *row, const QByteArray &line, const QString &fault) {
            QTest::newRow(row) << QByteArray("wang,motdepasse\n" + line + "\nzhao,mirabelle9\n") << false << 1
                               << QStringList{QStringLiteral("2: ") + fault} << QStringList() << QString();
        };
        // A name of spaces alone counts as empty.
        faulty("an empty name", " ,motdepasse", QStringLiteral("请填写用户名称。"));
        // E2 80 8B is the zero-width space (U+200B): on screen this name could not be told from
        // "li".
        faulty("a refused character", "li\xE2\x80\x8B,motdepasse",
               QStringLiteral("用户名称不能包含控制字符或不可见的字符。"));
        // The bytes around "li" are the brackets 【 and 】, two of the characters the message lists.
        faulty("heading marks", "\xE3\x80\x90li\xE3\x80\x91,motdepasse",
               QStringLiteral("用户名称不能包含“【”“】”“{”“}”。"));
        // The bytes after "Pravolo " are the UTF-8 of the three characters that the message
        // quotes.
        faulty("a provider's name", "Pravolo \xE5\x90\xAC\xE5\x8A\x9B\xE7\xBB\x84,motdepasse",
               QStringLiteral("用户名称“Pravolo 听力组”是题库提供者的名称，请换一个。"));
        faulty("a short password", "li,violon7", QStringLiteral("为了不被别人猜中，密码至少需要 8 个字符。"));
        faulty("a common password", "li,password1",
               QStringLiteral(
                   "这个密码太常见或太有规律，很容易被别人猜中，请换一个：例如把几个不相关的词连在一起。"));
        faulty("a duplicate inside the file", "WANG,autre123",
               QStringLiteral("用户名称“WANG”与第 1 行的重复。"));
        // D0 B0 is the Cyrillic letter that looks like a Latin "a". Folding case would not join
        // the two names; they are compared by their look as well.
        faulty("a look-alike inside the file", "w\xD0\xB0ng,autre123",
               QStringLiteral("用户名称“wаng”与第 1 行的重复。"));
        faulty("a bad allowance", "li,motdepasse,3,x,5", QStringLiteral("题量应为 0 到 100000 的整数。"));
        faulty("a negative allowance", "li,motdepasse,3,-1,5",
               QStringLiteral("题量应为 0 到 100000 的整数。"));
        // A line has two fields or five. The two rows here have four and one, whereas blank cells,
        // as in the rows above, still count as fields. Only the start of the message is given,
        // since it is searched for within the output.
        faulty("two allowances only", "li,motdepasse,3,4", QStringLiteral("每行应为"));
        faulty("no password", "li", QStringLiteral("每行应为"));
        // In UTF-8 the byte E9 opens a sequence of three bytes, and "o" cannot continue it, so the
        // line is refused rather than read as some other name.
        faulty("a file in Latin-1", "l\xE9o,motdepasse", QStringLiteral("不是 UTF-8 文本"));

        // With --skip-faulty the fault is still reported, but the command ends with 0 and the
        // lines around it become accounts.
        QTest::newRow("skipping the faulty lines")
            << QByteArray("wang,motdepasse\nli,violon7\nzhao,mirabelle9\n") << true << 0
            << QStringList{QStringLiteral("2: 为了不被别人猜中，密码至少需要 8 个字符。")}
            << QStringList{"wang/motdepasse", "zhao/mirabelle9"} << QString();
        // A line break inside quotes belongs to its field: the record is one faulty account.
        QTest::newRow("skipping a quoted line break")
            << QByteArray("wang,motdepasse\n\"li\nlines\",prune2025\nzhao,mirabelle9\n") << true << 0
            << QStringList{QStringLiteral("2: 用户名称不能包含控制字符或不可见的字符。")}
            << QStringList{"wang/motdepasse", "zhao/mirabelle9"} << QString();
    }

    void importingAClass()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, skipFaulty);
        QFETCH(int, status);
        QFETCH(QStringList, faults);
        // This variable hides the function of the same name, hence ::signIn in this test.
        QFETCH(QStringList, signIn);
        QFETCH(QString, allowanceOfFirst);
        TestServer server({QStringLiteral("--quiet")});
        QVERIFY(server.start());
        const QString path = writeClass(file);
        QVERIFY(!path.isEmpty());

        QStringList arguments{"import", path};
        if (skipFaulty)
            arguments << QStringLiteral("--skip-faulty");
        const Run run = accounts(server, arguments);

        QCOMPARE(run.status, status);
        for (const QString &fault : faults)
            QVERIFY2(run.err.contains(path + u':' + fault), qPrintable(run.err));
        // Every fault starts with the file's path and a colon, so the count shows that nothing was
        // reported beyond the faults the row lists.
        QCOMPARE(run.err.count(path + u':'), faults.size());
        // The running service serves the new accounts; a refused file leaves none behind.
        for (const QString &pair : signIn)
            QCOMPARE(::signIn(server, pair.section(u'/', 0, 0), pair.section(u'/', 1)), QStringLiteral("1"));
        // A refused file must be refused whole: the good lines before and after the faulty one are
        // tried, as an import that stopped halfway would have kept wang.
        if (status != 0) {
            QCOMPARE(::signIn(server, QStringLiteral("wang"), QStringLiteral("motdepasse")),
                     QStringLiteral("0"));
            QCOMPARE(::signIn(server, QStringLiteral("zhao"), QStringLiteral("mirabelle9")),
                     QStringLiteral("0"));
        }
        // Nothing but the lines that sign in was made: the list holds demo and them.
        const Run list = accounts(server, {"list"});
        // The 2 are the heading and demo, which a new database already holds. Three accounts that
        // sign in make five lines.
        QCOMPARE(list.out.split(u'\n', Qt::SkipEmptyParts).size(), 2 + signIn.size());
        if (!allowanceOfFirst.isEmpty())
            QVERIFY2(userConfig(server, signIn.first().section(u'/', 0, 0), signIn.first().section(u'/', 1))
                         .endsWith(allowanceOfFirst),
                     qPrintable(allowanceOfFirst));
    }

    void existingNamesAreLeftAlone()
    {
        TestServer server({QStringLiteral("--quiet")});
        QVERIFY(server.start());
        // DEMO is the demo of the new database in other letters, and comes with a password of its
        // own that must not replace hers.
        const QString path = writeClass("wang,motdepasse\nDEMO,flute-douce\n");
        const Run run = accounts(server, {"import", path});
        QCOMPARE(run.status, 0);
        // A name already taken is told on standard output and leaves the status at 0; faults go to
        // standard error.
        QVERIFY2(run.out.contains(path + QStringLiteral(":2: 用户名称“DEMO”已被使用，未改动。")),
                 qPrintable(run.out));
        QVERIFY2(run.out.contains(QStringLiteral("已创建 1 个帐号；1 个名称已被使用")), qPrintable(run.out));
        QCOMPARE(signIn(server, QStringLiteral("demo"), QStringLiteral("bonjour2024")), QStringLiteral("1"));
        QCOMPARE(signIn(server, QStringLiteral("demo"), QStringLiteral("flute-douce")), QStringLiteral("0"));
        QCOMPARE(signIn(server, QStringLiteral("wang"), QStringLiteral("motdepasse")), QStringLiteral("1"));
    }

    void aDatabaseThatIsNotThereIsNotMade()
    {
        const QString missing = m_dir.filePath(QStringLiteral("typo.db"));
        const Run run = runServer({"accounts", "list", "--db", missing});
        QCOMPARE(run.status, 1);
        // SQLite creates a missing file when it is opened in the usual way, so a mistyped path
        // could leave an empty database behind and pass for a school without accounts.
        QVERIFY(!QFile::exists(missing));
        // Status 2 is for a command line that is incomplete, 1 for a command that was understood
        // and failed.
        QCOMPARE(runServer({"accounts", "import", "--db", missing}).status, 2); // no file named
    }

    // --- The list and the password reset ---

    void theListShowsEveryAccountButNoPassword()
    {
        TestServer server({QStringLiteral("--quiet")});
        QVERIFY(server.start());
        // Names that a spreadsheet would run as formulas are listed as text.
        const QString path =
            writeClass("li,prune2025,3,4,5\n=1+2,prune2025\n+SUM(1;2),prune2025\n"
                       "-2+3,prune2025\n@SUM(1),prune2025\n\"=cmd|' /C calc'!A0\",prune2025\n");
        QCOMPARE(accounts(server, {"import", path}).status, 0);
        // Gives demo a time of last sign-in. The imported accounts have none, and their last
        // column shows "-".
        QCOMPARE(signIn(server, QStringLiteral("demo"), QStringLiteral("bonjour2024")), QStringLiteral("1"));

        const Run run = accounts(server, {"list"});
        QCOMPARE(run.status, 0);
        const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
        // The heading, demo and the six imported accounts. The apostrophe before a name such as
        // =1+2 makes a spreadsheet take the cell as text.
        QCOMPARE(lines.size(), 8);
        // By name: the formulas' first characters come before the letters.
        QCOMPARE(
            lines.mid(1, 5),
            (QStringList{"'+SUM(1;2)\t0\t10\t10\t10\t-", "'-2+3\t0\t10\t10\t10\t-", "'=1+2\t0\t10\t10\t10\t-",
                         "'=cmd|' /C calc'!A0\t0\t10\t10\t10\t-", "'@SUM(1)\t0\t10\t10\t10\t-"}));
        QCOMPARE(lines.at(0), QStringLiteral("名称\t积分\t听力剩余\t语法剩余\t阅读剩余\t最近登录"));
        const QStringList demo = lines.at(6).split(u'\t');
        QCOMPARE(demo.mid(0, 5), (QStringList{"demo", "0", "20", "20", "20"}));
        // The time depends on when the test runs, so only its form is checked.
        QVERIFY2(QDateTime::fromString(demo.value(5), QStringLiteral("yyyy-MM-dd HH:mm")).isValid(),
                 qPrintable(lines.at(6)));
        QCOMPARE(lines.at(7), QStringLiteral("li\t0\t3\t4\t5\t-"));
        for (const char *secret : {"bonjour2024", "prune2025"})
            QVERIFY(!run.out.contains(QLatin1String(secret)));
    }

    void aResetPasswordReplacesTheOldOneInTheRunningService()
    {
        TestServer server({QStringLiteral("--quiet")});
        QVERIFY(server.start());
        // Signed in: the service knows this password without deriving its key again.
        QCOMPARE(signIn(server, QStringLiteral("demo"), QStringLiteral("bonjour2024")), QStringLiteral("1"));

        // The command reads the new password from standard input, and finds demo under "Demo" as
        // names ignore case.
        const Run run = accounts(server, {"reset-password", "Demo"}, "nouveau2025\n");
        QCOMPARE(run.status, 0);
        QVERIFY(!run.out.contains(QStringLiteral("nouveau2025")));

        // The command is another process that writes to the database, so the running service may
        // need a moment to drop the password it remembers; the sign-in is tried again for up to
        // ten seconds.
        QTRY_COMPARE_WITH_TIMEOUT(signIn(server, QStringLiteral("demo"), QStringLiteral("bonjour2024")),
                                  QStringLiteral("0"), 10000);
        QCOMPARE(signIn(server, QStringLiteral("demo"), QStringLiteral("nouveau2025")), QStringLiteral("1"));
        // And after a restart, from the database.
        server.stop();
        QVERIFY(server.start());
        // A new process remembers no password, so these two answers come from the stored key
        // alone.
        QCOMPARE(signIn(server, QStringLiteral("demo"), QStringLiteral("bonjour2024")), QStringLiteral("0"));
        QCOMPARE(signIn(server, QStringLiteral("demo"), QStringLiteral("nouveau2025")), QStringLiteral("1"));
    }

    void aResetThatCannotBeDoneChangesNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("no such account") << "nobody" << QByteArray("nouveau2025\n");
        QTest::newRow("a short password") << "demo" << QByteArray("abc\n");
        QTest::newRow("a common password") << "demo" << QByteArray("password1\n");
        // The input ends at once, before any line.
        QTest::newRow("no password") << "demo" << QByteArray();
    }

    void aResetThatCannotBeDoneChangesNothing()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, input);
        TestServer server({QStringLiteral("--quiet")});
        QVERIFY(server.start());
        // The first start was needed to make the database with its demo account. The command then
        // works on it with no service running.
        server.stop();
        const Run run = accounts(server, {"reset-password", name}, input);
        QCOMPARE(run.status, 1);
        // The service starts again and reads the account afresh, so a key changed in spite of the
        // error would show here.
        QVERIFY(server.start());
        QCOMPARE(signIn(server, QStringLiteral("demo"), QStringLiteral("bonjour2024")), QStringLiteral("1"));
    }

    // Every command that sets a password stores an Argon2id key of it: a class's import, a
    // student's new password, a teacher added and a teacher's new password.
    void everyCommandThatSetsAPasswordStoresArgon2id_data()
    {
        QTest::addColumn<QStringList>("before"); // a command run first, if any
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("nameKey");
        QTest::addColumn<QString>("password");
        // Used twice below: as the command under test, and as the step that makes the teacher
        // whose password is then reset.
        const QStringList addTeacher{"teachers", "add", "Mme Dupont"};
        // "CLASS" stands for the path of the class file, which is not known yet when the rows are
        // made; the test puts it in.
        QTest::newRow("accounts import")
            << QStringList() << QStringList{"accounts", "import", "CLASS"} << QByteArray() << "users"
            << "li"
            << "prune2025";
        QTest::newRow("accounts reset-password")
            << QStringList() << QStringList{"accounts", "reset-password", "Demo"}
            << QByteArray("nouveau2025\n") << "users"
            << "demo"
            << "nouveau2025";
        QTest::newRow("teachers add")
            << QStringList() << addTeacher << QByteArray("violon-bleu-2025\n") << "teachers"
            << "mme dupont"
            << "violon-bleu-2025";
        // The teacher is first added with another password, "premier-violon-2024" in the test, so
        // a key that fits the new one shows that the reset replaced it.
        QTest::newRow("teachers reset-password")
            << addTeacher << QStringList{"teachers", "reset-password", "mme dupont"}
            << QByteArray("nouveau-violon-2026\n") << "teachers"
            << "mme dupont"
            << "nouveau-violon-2026";
    }
    void everyCommandThatSetsAPasswordStoresArgon2id()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, command);
        QFETCH(QByteArray, input);
        QFETCH(QString, table);
        QFETCH(QString, nameKey);
        QFETCH(QString, password);
        TestServer server({QStringLiteral("--quiet")});
        QVERIFY(server.start());
        server.stop();
        const auto run = [&](QStringList arguments, const QByteArray &input) {
            // Replaces the placeholder wherever it occurs. The file is written for each command,
            // also for those that do not name it.
            arguments.replaceInStrings(QStringLiteral("CLASS"),
                                       writeClass("wang,motdepasse\nli,prune2025\n"));
            return runServer(arguments + QStringList{"--db", server.databasePath()}, input,
                             server.environment());
        };
        // Runs the preparing command with a password that differs from the one checked at the end.
        if (!before.isEmpty())
            QCOMPARE(run(before, "premier-violon-2024\n").status, 0);
        QCOMPARE(run(command, input).status, 0);
        // Reads the key columns straight from the database. An account that was not made has no
        // row, which argon2idFault() reports like any other fault.
        const QString fault = argon2idFault(storedKey(server, table, nameKey), password);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }

    // --- The teachers' accounts ---

    void teachersAreAddedListedAndRemoved()
    {
        TestServer server({QStringLiteral("--quiet")});
        QVERIFY(server.start());
        server.stop();
        const auto teachers = [&](const QStringList &arguments, const QByteArray &input = {}) {
            return runServer(QStringList{"teachers"} + arguments + QStringList{"--db", server.databasePath()},
                             input, server.environment());
        };
        // The name has two spaces; the list further down shows it with one.
        Run run = teachers({"add", "Mme  Dupont"}, "violon-bleu-2025\n");
        QCOMPARE(run.status, 0);
        QVERIFY(!run.out.contains(QStringLiteral("violon")));
        // The taken name is recognised without regard to case, and the second password is not
        // stored.
        QCOMPARE(teachers({"add", "MME DUPONT"}, "autre-violon-2025\n").status, 1); // taken
        QCOMPARE(teachers({"add", "demo"}, "autre-violon-2025\n").status, 0);       // a student's name too
        run = teachers({"list"});
        QCOMPARE(run.status, 0);
        // Each line has the name, a tab and the classes, none here. The order ignores case: by
        // character codes "M" would come before "d".
        QCOMPARE(run.out, QStringLiteral("老师\t班级\ndemo\t\nMme Dupont\t\n"));
        QCOMPARE(teachers({"reset-password", "mme dupont"}, "nouveau-violon-2026\n").status, 0);
        QCOMPARE(teachers({"reset-password", "Mme Martin"}, "nouveau-violon-2026\n").status, 1);
        QCOMPARE(teachers({"remove", "Mme Dupont"}).status, 0);
        // The first removal took the account away, so the same command now fails for want of one.
        QCOMPARE(teachers({"remove", "Mme Dupont"}).status, 1);
        QCOMPARE(teachers({"list"}).out, QStringLiteral("老师\t班级\ndemo\t\n"));
        // The student "demo" is still the student she was.
        QVERIFY(server.start());
        QCOMPARE(signIn(server, QStringLiteral("demo"), QStringLiteral("bonjour2024")), QStringLiteral("1"));
        // The teacher demo has this password. It must not open the student's account of the same
        // name, as the two are kept apart.
        QCOMPARE(signIn(server, QStringLiteral("demo"), QStringLiteral("autre-violon-2025")),
                 QStringLiteral("0"));
    }

    void aTeacherThatCannotBeAddedIsNot_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("a short password") << "Mme Dupont" << QByteArray("abc\n");
        QTest::newRow("a common password") << "Mme Dupont" << QByteArray("password1\n");
        // The password is long enough but holds the teacher's name, here in small letters while
        // the name has a capital.
        QTest::newRow("the name in it") << "Dupont" << QByteArray("dupont2025dupont\n");
        QTest::newRow("no password") << "Mme Dupont" << QByteArray();
        QTest::newRow("an invisible character") << "Mme\u200bDupont" << QByteArray("violon-bleu-2025\n");
        QTest::newRow("no name") << "  " << QByteArray("violon-bleu-2025\n");
    }
    void aTeacherThatCannotBeAddedIsNot()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, input);
        TestServer server({QStringLiteral("--quiet")});
        QVERIFY(server.start());
        server.stop();
        const QStringList db{"--db", server.databasePath()};
        const Run run = runServer(QStringList{"teachers", "add", name} + db, input, server.environment());
        QCOMPARE(run.status, 1);
        QVERIFY(!run.err.isEmpty());
        // The heading alone: a refused teacher leaves no entry behind. The service made none of
        // its own either.
        QCOMPARE(runServer(QStringList{"teachers", "list"} + db, {}, server.environment()).out,
                 QStringLiteral("老师\t班级\n"));
    }

    // Accounts go into a class only when it is there; otherwise none is made.
    void anImportIntoNoSuchClassMakesNothing()
    {
        TestServer server({QStringLiteral("--quiet")});
        QVERIFY(server.start());
        server.stop();
        const QString file = writeClass("léa,violon-bleu-2025\n");
        const Run run = accounts(server, {"import", file, "--class", "C1"});
        QCOMPARE(run.status, 1);
        // The message must name the class that was asked for, so that the administrator sees which
        // code was not found.
        QVERIFY2(run.err.contains(QStringLiteral("“C1”")), qPrintable(run.err));
        QVERIFY(!accounts(server, {"list"}).out.contains(QStringLiteral("léa")));
    }

    // --- The account page's modes ---

    void theAccountPageFollowsTheSchoolsChoice_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("typedCode"); // null: no code field sent
        QTest::addColumn<bool>("askedForCode");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("created");
        QTest::newRow("open") << "open" << QString() << false << 200 << "已创建" << true;
        QTest::newRow("code, the right one") << "code"
                                             << " Classe-3B " << true << 200 << "已创建" << true;
        QTest::newRow("code, a wrong one") << "code"
                                           << "Classe-3C" << true << 200 << "班级代码不正确" << false;
        QTest::newRow("code, none") << "code" << QString() << true << 200 << "班级代码不正确" << false;
        QTest::newRow("code, the code's start") << "code"
                                                << "Classe" << true << 200 << "班级代码不正确" << false;
        // With the page switched off the answer is 403. A wrong code is answered with 200, and the
        // page itself carries the message.
        QTest::newRow("off") << "off" << QString() << false << 403 << "请向老师索取" << false;
    }

    void theAccountPageFollowsTheSchoolsChoice()
    {
        QFETCH(QString, mode);
        QFETCH(QString, typedCode);
        QFETCH(bool, askedForCode);
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(bool, created);
        const QString codeFile = m_dir.filePath(QStringLiteral("code.txt"));
        QFile file(codeFile);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The line's end is not part of the code, nor are the spaces around " Classe-3B " in the
        // second row: both sides come down to "Classe-3B".
        file.write("Classe-3B\n");
        // Leaves the file to its owner alone; a code file that everyone can read makes the service
        // print a warning.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        file.close();
        TestServer server({"--quiet", "--signup", mode, "--signup-code-file", codeFile});
        QVERIFY(server.start());

        const QString form = QString::fromUtf8(
            exchangeFrom(QStringLiteral("127.0.0.1"), server.port(), getClosing("/newspage/1/index.html")));
        QCOMPARE(form.contains(QStringLiteral("name=\"code\"")), askedForCode);
        // When sign-ups are off, the page has no form at all, not just no code field.
        QCOMPARE(form.contains(QStringLiteral("name=\"password\"")), mode != u"off");

        // The form is sent even where the page did not offer it: the refusal must come from the
        // service and not from a missing field in the page.
        const QByteArray answer = exchangeWhole(QStringLiteral("127.0.0.1"), server.port(),
                                                accountForm(QStringLiteral("lea"), typedCode));
        QCOMPARE(statusOf(answer), status);
        QVERIFY2(QString::fromUtf8(answer).contains(message), answer.constData());
        // The message alone does not prove an account, so the sign-in decides whether lea exists.
        QCOMPARE(signIn(server, QStringLiteral("lea"), QStringLiteral("violon2025")),
                 created ? QStringLiteral("1") : QStringLiteral("0"));
    }

    void aCodeModeNeedsItsCode_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("no file") << QStringList{"--signup", "code"};
        // Reading /dev/null gives nothing, like a file without a code in it.
        QTest::newRow("an empty file") << QStringList{"--signup", "code", "--signup-code-file", "/dev/null"};
        QTest::newRow("an unknown mode") << QStringList{"--signup", "closed"};
    }

    void aCodeModeNeedsItsCode()
    {
        QFETCH(QStringList, options);
        // The server has to end by itself over such options. If it started instead, runServer()
        // would give up after a minute with status -1 and no error text, and the search for
        // "--signup" would fail the test.
        const Run run =
            runServer(QStringList{"--port", "0", "--db", m_dir.filePath(QStringLiteral("x.db"))} + options);
        QVERIFY2(run.status != 0 && run.err.contains(QStringLiteral("--signup")), qPrintable(run.err));
    }

    void aClassCodeEveryoneCanReadIsWarnedOf_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("warned");
        QTest::newRow("everyone may read it") << 0644 << true;
        QTest::newRow("its owner and group only") << 0640 << false;
    }

    void aClassCodeEveryoneCanReadIsWarnedOf()
    {
        QFETCH(int, mode);
        QFETCH(bool, warned);
        // The mode is written in octal, so 0644 gives code-644.txt and each row has a file of its
        // own.
        const QString codeFile = m_dir.filePath(QStringLiteral("code-%1.txt").arg(mode, 0, 8));
        QFile file(codeFile);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("Classe-3B\n");
        file.close();
        // Set after writing, and by chmod, so the umask has no say in it. The last octal digit
        // counts here: 4 lets everyone read, 0 does not.
        QVERIFY(::chmod(QFile::encodeName(codeFile).constData(), mode_t(mode)) == 0);
        // Without --quiet, as the test waits for the log line of a request.
        TestServer server({"--signup", "code", "--signup-code-file", codeFile});
        QVERIFY(server.start());
        // The warning comes before the service listens; a request's log line comes after it.
        QCOMPARE(signIn(server, QStringLiteral("demo"), QStringLiteral("bonjour2024")), QStringLiteral("1"));
        // Without this wait, the row that expects no warning could pass simply because the output
        // had not been read yet. The macro also runs the event loop, which lets the output be
        // read.
        QTRY_VERIFY(!server.logLines().isEmpty());
        QTRY_COMPARE(server.errorLines().join(u'\n').contains(QStringLiteral("can read the class code")),
                     warned);
    }

    // --- Floods of sign-ups ---

    void aFloodFromOneAddressIsRefusedPastTheLimit()
    {
        TestServer server({"--quiet", "--sign-ups-per-address", "3"});
        QVERIFY(server.start());
        // One after the other, each waiting for its answer, so all three are counted before the
        // next one is tried.
        for (int i = 0; i < 3; ++i)
            QVERIFY(QString::fromUtf8(exchangeFrom(QStringLiteral("127.0.0.2"), server.port(),
                                                   accountForm(QStringLiteral("flood%1").arg(i))))
                        .contains(QStringLiteral("已创建")));
        // Tries a fourth account from the same address. With 3598 seconds left, the page speaks of
        // 60 minutes and the header reads "Retry-After: 3598"; only its first digit is fixed here,
        // since the seconds depend on the test's pace.
        const auto refusedThere = [&] {
            const QByteArray answer = exchangeWhole(QStringLiteral("127.0.0.2"), server.port(),
                                                    accountForm(QStringLiteral("flood9")));
            const QString text = QString::fromUtf8(answer);
            return statusOf(answer) == 429 && text.contains(QStringLiteral("请在 60 分钟后再试"))
                   && text.contains(QStringLiteral("\r\nRetry-After: 3")); // an hour less the seconds gone
        };
        QVERIFY(refusedThere());
        // The refused form made no account.
        QCOMPARE(signIn(server, QStringLiteral("flood9"), QStringLiteral("violon2025")), QStringLiteral("0"));
        // Another address still signs up.
        QVERIFY(QString::fromUtf8(exchangeFrom(QStringLiteral("127.0.0.3"), server.port(),
                                               accountForm(QStringLiteral("other"))))
                    .contains(QStringLiteral("已创建")));
        // The count is the database's: a restart (or another service on it) does not start it afresh.
        server.stop();
        QVERIFY(server.start());
        QVERIFY(refusedThere());
    }

    void aSignInDuringASignUpFloodIsAnsweredAtItsNormalSpeed()
    {
        // Two threads for forty sign-ups make work pile up. The limit of 1000 lets them all
        // through, as refusals would cost the service next to nothing, and the sign-in delay is
        // set to 0 so that the times show the work itself.
        TestServer server(
            {"--quiet", "--threads", "2", "--sign-ups-per-address", "1000", "--sign-in-delay-ms", "0"});
        QVERIFY(server.start());
        // A sign-in that needs a derivation: a wrong password (each from an address of its own,
        // fewer than lock it).
        int guess = 0;
        const auto timedSignIn = [&] {
            QElapsedTimer timer;
            timer.start();
            exchangeFrom(QStringLiteral("127.0.1.%1").arg(++guess), server.port(),
                         getClosing("/testfr/checkuserlogin/demo/wrong/N"));
            return timer.elapsed();
        };
        std::vector<qint64> quiet;
        for (int i = 0; i < 3; ++i)
            quiet.push_back(timedSignIn());

        // Holds the connections open until the test ends; a socket that is destroyed closes its
        // connection, and the service would lose its client.
        std::vector<std::unique_ptr<QTcpSocket>> flood;
        for (int i = 0; i < 40; ++i) {
            flood.push_back(connectFrom(QStringLiteral("127.0.0.2"), server.port()));
            QVERIFY(flood.back());
            flood.back()->write(accountForm(QStringLiteral("flood%1").arg(i)));
            // Sends the form now. Without it the bytes would stay in the socket's buffer until the
            // event loop runs, and the flood would begin late.
            QVERIFY(flood.back()->waitForBytesWritten(10000));
        }
        // The first answer shows that the service is at work on the sign-ups, so the measuring
        // below does not start before the flood does.
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(flood.begin(), flood.end(),
                                             [](const auto &socket) { return socket->bytesAvailable() > 0; }),
                                 20000);
        // The middle of three on each side: one sign-in alone may meet a loaded machine's pause.
        std::vector<qint64> during;
        for (int i = 0; i < 3; ++i)
            during.push_back(timedSignIn());
        const bool floodStillWaiting = std::any_of(flood.begin(), flood.end(), [](const auto &socket) {
            return socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0;
        });
        // Sorted, index 1 is the middle: 90, 400 and 100 ms become 90, 100 and 400, and 100
        // counts.
        std::sort(quiet.begin(), quiet.end());
        std::sort(during.begin(), during.end());
        const QString times =
            QStringLiteral("alone %1 ms, during the flood %2 ms").arg(quiet[1]).arg(during[1]);
        QVERIFY2(floodStillWaiting, qPrintable(times + QStringLiteral(": the flood was over")));
        // Waiting behind forty derivations would take twenty times as long, and the flood would be
        // over (checked above); memory-hard derivations side by side on a loaded machine slow each
        // other by several times without any waiting.
        QVERIFY2(during[1] <= 10 * quiet[1] + 100, qPrintable(times));
    }
};

// Makes a QCoreApplication, so the tests have an event loop but need no display. The include after
// it brings in the meta-object code of the class, which is declared in a source file and not in a
// header.
QTEST_GUILESS_MAIN(tst_Accounts)
#include "tst_accounts.moc"
