// The service's command line, read in-process: defaults, every value's range, and the options
// that go together.

#include "ServerOptions.h"
#include "UsableCpus.h"

#include <QtTest>

#include <sched.h>

// Each test hands an argument list to ServerOptions::parse and compares the returned fields, so no
// server is started and a refusal comes back as plain data in error and exitStatus. The
// table-driven tests take their rows from the function of the same name ending in _data, joined by
// column name. The affinity test is different: it changes the mask of the running test process,
// and so has to put it back before anything else runs.
class tst_ServerOptions : public QObject {
    Q_OBJECT

    static ServerOptions parse(const QStringList &arguments)
    {
        // The program name goes first, as in main's argument list. The 4 is the processor count
        // that the default of --threads is taken from; fixing it keeps the expected default the
        // same on every machine.
        return ServerOptions::parse(QStringList{QStringLiteral("pravolo-server")} + arguments, 4);
    }

private slots:
    // The default of --threads: the processors the process may use, not those of the machine.
    void usableProcessorsFollowTheAffinityAndTheQuota_data()
    {
        QTest::addColumn<QByteArray>("cpuMax");
        // 0 means that the text sets no limit, which also covers text that can't be read as a
        // quota.
        QTest::addColumn<int>("cpus");
        QTest::newRow("no limit") << QByteArray("max 100000") << 0;
        QTest::newRow("two") << QByteArray("200000 100000") << 2;
        // The first number is the quota and the second the period, and their quotient is rounded
        // up: 150000 / 100000 = 1.5 gives 2, and 10000 / 100000 = 0.1 gives 1, so a small quota
        // never comes out as 0.
        QTest::newRow("one and a half: two threads") << QByteArray("150000 100000") << 2;
        QTest::newRow("a tenth: one") << QByteArray("10000 100000") << 1;
        QTest::newRow("with a line end") << QByteArray("400000 100000\n") << 4;
        QTest::newRow("not a quota") << QByteArray("lots") << 0;
        QTest::newRow("empty") << QByteArray() << 0;
    }
    void usableProcessorsFollowTheAffinityAndTheQuota()
    {
        QFETCH(QByteArray, cpuMax);
        QFETCH(int, cpus);
        QCOMPARE(cpusOfQuota(cpuMax), cpus);
    }

    // The mask is read, narrowed to one processor for a single measurement, then restored. Pid 0
    // in these calls means the calling thread.
    void usableProcessorsAreThoseOfTheAffinity()
    {
        cpu_set_t all;
        QCOMPARE(sched_getaffinity(0, sizeof all, &all), 0);
        int first = 0;
        // The first permitted processor need not be number 0: with a mask of 2 and 3 the search
        // stops at 2. Asking for one outside the permitted set could make sched_setaffinity fail.
        while (!CPU_ISSET(first, &all))
            ++first;
        // As under taskset -c N: one processor, whatever the machine has.
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        QCOMPARE(sched_setaffinity(0, sizeof one, &one), 0);
        // The result is kept and compared only after the mask is restored: a failing QCOMPARE
        // returns at once, which would leave the later tests on one processor.
        const int usable = usableCpus();
        QCOMPARE(sched_setaffinity(0, sizeof all, &all), 0);
        QCOMPARE(usable, 1);
        // A range rather than an equality, as a quota may leave fewer processors than the mask
        // has.
        QVERIFY(usableCpus() >= 1 && usableCpus() <= CPU_COUNT(&all));
        QVERIFY(ServerOptions::parse({QStringLiteral("pravolo-server"), QStringLiteral("--help")}, 3)
                    .help.contains(QStringLiteral("this process may use")));
    }

    void withoutOptionsTheDefaultsHold()
    {
        const ServerOptions o = parse({});
        // Checked first, so that an unexpected refusal shows its message instead of a puzzling
        // mismatch in some later field.
        QCOMPARE(o.error, QString());
        QCOMPARE(o.help, QString());
        QCOMPARE(o.listen, QStringLiteral("127.0.0.1"));
        // The cast gives both sides of QCOMPARE the same type, since a bare 8765 is an int.
        QCOMPARE(o.port, quint16(8765));
        QCOMPARE(o.threads, 4); // one per core
        QCOMPARE(o.maxConnections, 1000);
        QCOMPARE(o.maxPerAddress, 200);
        QCOMPARE(o.idleTimeout, std::chrono::milliseconds(30000));
        QCOMPARE(o.requestTimeout, std::chrono::milliseconds(30000));
        QCOMPARE(o.headerTimeout, std::chrono::milliseconds(5000));
        QCOMPARE(o.minBodyRate, 16384);
        QCOMPARE(o.signInDelay, std::chrono::milliseconds(1000));
        QCOMPARE(o.databaseTimeout, std::chrono::milliseconds(5000));
        QCOMPARE(o.signInQueue, std::chrono::milliseconds(5000));
        QCOMPARE(o.signUpsPerHour, 10);
        QCOMPARE(o.failuresPerName, 100);
        QCOMPARE(o.teacherSession, std::chrono::hours(12));
        QCOMPARE(o.questionsPerTeacher, 5000);
        QCOMPARE(o.signUp, PracticeService::SignUp::Open);
        QVERIFY(!o.quiet && !o.noSample);
        QVERIFY(o.database.isEmpty() && o.publicUrl.isEmpty() && o.tlsCert.isEmpty());
    }

    // The values differ from the defaults checked above, so an option that was parsed but not
    // stored would show. Options that depend on each other are given together, because half a pair
    // is refused.
    void givenValuesAreTaken()
    {
        const ServerOptions o = parse({"--listen",
                                       "0.0.0.0",
                                       "--port",
                                       "0",
                                       "--threads",
                                       "16",
                                       "--db",
                                       "postgresql://p@h/d",
                                       "--public-url",
                                       "https://pravolo.example//",
                                       "--trusted-proxy",
                                       "10.0.0.1",
                                       "--trusted-proxy",
                                       "10.0.0.2",
                                       "--signup",
                                       "code",
                                       "--signup-code-file",
                                       "code.txt",
                                       "--tls-cert",
                                       "c.pem",
                                       "--tls-key",
                                       "k.pem",
                                       "--quiet",
                                       "--no-sample",
                                       "--database-timeout-ms",
                                       "100",
                                       "--sign-in-delay-ms",
                                       "0",
                                       "--header-timeout-ms",
                                       "2000",
                                       "--min-body-rate",
                                       "1024"});
        QCOMPARE(o.error, QString());
        QCOMPARE(o.listen, QStringLiteral("0.0.0.0"));
        // 0 is a value of its own here and must not fall back to 8765; binding to port 0 lets the
        // system pick a free one.
        QCOMPARE(o.port, quint16(0));
        QCOMPARE(o.threads, 16);
        QCOMPARE(o.database, QStringLiteral("postgresql://p@h/d"));
        QCOMPARE(o.publicUrl, QStringLiteral("https://pravolo.example")); // without its trailing slashes
        // A repeated option adds to the list in the order given, rather than replacing the earlier
        // value. The outer parentheses keep the comma in the braces from splitting the macro's
        // arguments.
        QCOMPARE(o.trustedProxies, (QStringList{"10.0.0.1", "10.0.0.2"}));
        QCOMPARE(o.signUp, PracticeService::SignUp::Code);
        QCOMPARE(o.signUpCodeFile, QStringLiteral("code.txt"));
        QCOMPARE(o.tlsCert, QStringLiteral("c.pem"));
        QCOMPARE(o.tlsKey, QStringLiteral("k.pem"));
        QVERIFY(o.quiet && o.noSample);
        QCOMPARE(o.databaseTimeout, std::chrono::milliseconds(100));
        // The lowest value allowed, which must not be mistaken for "not given" and become 1000.
        QCOMPARE(o.signInDelay, std::chrono::milliseconds(0));
        QCOMPARE(o.headerTimeout, std::chrono::milliseconds(2000));
        QCOMPARE(o.minBodyRate, 1024);
    }

    void faultyCommandLinesAreRefused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // 1 for an option that isn't known, 2 for a known one with a bad value or without its
        // partner.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // Builds a whole row from one option: "--port" with "65536" becomes the row "--port
        // 65536", expecting status 2 and "--port takes a number from 0 to 65535".
        const auto range = [](const char *option, const char *value, const char *range) {
            QTest::newRow(
                qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(option), QLatin1String(value))))
                << QStringList{QLatin1String(option), QLatin1String(value)} << 2
                << QStringLiteral("%1 takes a number from %2")
                       .arg(QLatin1String(option), QLatin1String(range));
        };
        range("--port", "65536", "0 to 65535");
        range("--port", "-1", "0 to 65535");
        // Digits followed by a letter are refused as a whole, not read as 80.
        range("--port", "80a", "0 to 65535");
        range("--threads", "0", "1 to 256");
        range("--threads", "257", "1 to 256");
        range("--max-connections", "0", "1 to 1000000");
        range("--max-connections-per-address", "0", "1 to 1000000");
        range("--idle-timeout-ms", "0", "1 to 86400000");
        range("--request-timeout-ms", "86400001", "1 to 86400000");
        range("--header-timeout-ms", "0", "1 to 86400000");
        range("--min-body-rate", "0", "1 to 1000000000");
        range("--sign-in-delay-ms", "3600001", "0 to 3600000");
        // One below the lower bound; 100 itself is accepted in givenValuesAreTaken.
        range("--database-timeout-ms", "99", "100 to 3600000");
        range("--sign-in-queue-ms", "99", "100 to 3600000");
        range("--sign-ups-per-address", "0", "1 to 1000000000");
        range("--failures-per-name", "0", "1 to 1000000000");
        range("--teacher-session-hours", "0", "1 to 24");
        range("--teacher-session-hours", "25", "1 to 24");
        range("--questions-per-teacher", "0", "1 to 50000");
        QTest::newRow("an unknown option") << QStringList{"--prot", "80"} << 1 << "Unknown option 'prot'.";
        QTest::newRow("a certificate without its key")
            << QStringList{"--tls-cert", "c.pem"} << 2 << "--tls-cert and --tls-key go together";
        // Either half alone gives the same message, so both directions need a row.
        QTest::newRow("a key without its certificate")
            << QStringList{"--tls-key", "k.pem"} << 2 << "--tls-cert and --tls-key go together";
        QTest::newRow("an unknown sign-up mode")
            << QStringList{"--signup", "closed"} << 2 << "--signup takes open, code or off";
        QTest::newRow("a code mode without its file")
            << QStringList{"--signup", "code"} << 2
            << "--signup code needs --signup-code-file, a readable file";
        QTest::newRow("a public address that is no web address")
            << QStringList{"--public-url", "pravolo.example"} << 2
            << "--public-url takes an http or https address";
        // This one does have a scheme, so merely finding one is not enough to accept an address.
        QTest::newRow("a public address of another scheme")
            << QStringList{"--public-url", "ftp://pravolo.example"} << 2
            << "--public-url takes an http or https address";
    }

    void faultyCommandLinesAreRefused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, error);
        const ServerOptions o = parse(arguments);
        // The whole message is compared, so rewording one in the parser means changing its row
        // too.
        QCOMPARE(o.error, error);
        QCOMPARE(o.exitStatus, status);
    }

    void helpIsGivenInsteadOfOptions()
    {
        // "--port x" alone would be refused; beside --help it leaves no error and status 0, so
        // help wins over faulty values.
        const ServerOptions o = parse({"--help", "--port", "x"});
        QCOMPARE(o.error, QString());
        QVERIFY(o.help.contains(QStringLiteral("--database-timeout-ms <ms>")));
        QCOMPARE(o.exitStatus, 0);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include below is
// there because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_ServerOptions)
#include "tst_serveroptions.moc"
