// What a client tells of each answer it reports, and how many reports an account may send.

#include "Protocol.h"
#include "ReportRate.h"

#include <QtTest>

using namespace std::chrono_literals;

class tst_AnswerReports : public QObject {
    Q_OBJECT

private slots:
    // The fields as a client sends them, in any order, with spaces; each one missing, twice,
    // out of range or not a number refuses the whole report.
    void answerFieldsAreReadOrRefused_data()
    {
        QTest::addColumn<QByteArray>("fields");
        QTest::addColumn<QString>("read"); // "at type level review score older"; empty: refused
        QTest::newRow("all") << QByteArray("at=1767225600123;type=2;level=3;review=1;score=5;older=0")
                             << "1767225600123 2 3 1 5 0";
        QTest::newRow("any order, spaces")
            << QByteArray(" older=1 ; score=0;review=0;level=1;type=3;at=0") << "0 3 1 0 0 1";
        QTest::newRow("a field of a later version")
            << QByteArray("at=1;type=1;level=1;review=0;score=1;older=0;x=y") << "1 1 1 0 1 0";
        QTest::newRow("empty") << QByteArray("") << "";
        QTest::newRow("no at") << QByteArray("type=1;level=1;review=0;score=1;older=0") << "";
        QTest::newRow("no older") << QByteArray("at=1;type=1;level=1;review=0;score=1") << "";
        QTest::newRow("no score") << QByteArray("at=1;type=1;level=1;review=0;older=0") << "";
        // 0: not known to the client (the bank's is taken).
        QTest::newRow("type and level 0") << QByteArray("at=1;type=0;level=0;review=0;score=1;older=0")
                                          << "1 0 0 0 1 0";
        QTest::newRow("type -1") << QByteArray("at=1;type=-1;level=1;review=0;score=1;older=0") << "";
        QTest::newRow("type 4") << QByteArray("at=1;type=4;level=1;review=0;score=1;older=0") << "";
        QTest::newRow("level 4") << QByteArray("at=1;type=1;level=4;review=0;score=1;older=0") << "";
        QTest::newRow("review 2") << QByteArray("at=1;type=1;level=1;review=2;score=1;older=0") << "";
        QTest::newRow("older yes") << QByteArray("at=1;type=1;level=1;review=0;score=1;older=yes") << "";
        QTest::newRow("negative score") << QByteArray("at=1;type=1;level=1;review=0;score=-1;older=0") << "";
        QTest::newRow("negative time") << QByteArray("at=-5;type=1;level=1;review=0;score=1;older=0") << "";
        QTest::newRow("time in seconds with a point")
            << QByteArray("at=1767225600.5;type=1;level=1;review=0;score=1;older=0") << "";
        QTest::newRow("time past 15 digits")
            << QByteArray("at=1234567890123456;type=1;level=1;review=0;score=1;older=0") << "";
        QTest::newRow("empty value") << QByteArray("at=;type=1;level=1;review=0;score=1;older=0") << "";
        QTest::newRow("twice") << QByteArray("at=1;type=1;level=1;review=0;score=1;older=0;type=2") << "";
        QTest::newRow("no equals sign") << QByteArray("at=1;type=1;level=1;review;score=1;older=0") << "";
        QTest::newRow("comma for semicolon")
            << QByteArray("at=1,type=1,level=1,review=0,score=1,older=0") << "";
    }
    void answerFieldsAreReadOrRefused()
    {
        QFETCH(QByteArray, fields);
        QFETCH(QString, read);
        const std::optional<AnswerStore::Given> given = Protocol::given(fields);
        QCOMPARE(given.has_value(), !read.isEmpty());
        if (given)
            QCOMPARE(QStringLiteral("%1 %2 %3 %4 %5 %6")
                         .arg(given->at)
                         .arg(given->type)
                         .arg(given->level)
                         .arg(int(given->review))
                         .arg(given->score)
                         .arg(int(given->older)),
                     read);
    }

    // Ten reports in any second go ahead, the eleventh waits until the first of them is a second
    // old; reports turned away do not count; each account has its own ten.
    void tenReportsASecondPerAccount_data()
    {
        QTest::addColumn<QList<int>>("at");       // ms from the start, account 1's reports
        QTest::addColumn<QList<qint64>>("waits"); // what each is told: 0 goes ahead
        const QList<int> burst{0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        QTest::newRow("ten at once") << burst << QList<qint64>(10, 0);
        QTest::newRow("the eleventh at once")
            << burst + QList<int>{0} << QList<qint64>(10, 0) + QList<qint64>{1};
        QTest::newRow("the eleventh just before the second")
            << burst + QList<int>{999} << QList<qint64>(10, 0) + QList<qint64>{1};
        QTest::newRow("the eleventh a second on") << burst + QList<int>{1000} << QList<qint64>(11, 0);
        QTest::newRow("turned away, then a second on")
            << burst + QList<int>{10, 20, 1000, 1000} << QList<qint64>(10, 0) + QList<qint64>{1, 1, 0, 0};
        QTest::newRow("one a tenth of a second")
            << QList<int>{0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1050, 1100}
            << QList<qint64>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
        QTest::newRow("a wait of more than half a second rounds up")
            << QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 400, 400} << QList<qint64>(10, 0) + QList<qint64>{1};
    }
    void tenReportsASecondPerAccount()
    {
        QFETCH(QList<int>, at);
        QFETCH(QList<qint64>, waits);
        ReportRate rate;
        const ReportRate::Clock::time_point start = ReportRate::Clock::now();
        QList<qint64> told;
        for (int i = 0; i < at.size(); ++i) {
            told << rate.admit(1, start + std::chrono::milliseconds(at[i]));
            // Another account beside it at each step is never held back by account 1.
            QCOMPARE(rate.admit(1000 + i, start + std::chrono::milliseconds(at[i])), qint64(0));
        }
        QCOMPARE(told, waits);
    }

    // Accounts quiet for a while are forgotten, and come back with ten reports of their own.
    void quietAccountsStartAfresh()
    {
        ReportRate rate;
        const ReportRate::Clock::time_point start = ReportRate::Clock::now();
        for (int i = 0; i < 11; ++i)
            rate.admit(7, start);
        QCOMPARE(rate.admit(7, start + 999ms), qint64(1));
        const ReportRate::Clock::time_point later = start + 1h;
        for (int i = 0; i < 10; ++i)
            QCOMPARE(rate.admit(7, later), qint64(0));
        QCOMPARE(rate.admit(7, later), qint64(1));
    }
};

QTEST_GUILESS_MAIN(tst_AnswerReports)
#include "tst_answerreports.moc"
