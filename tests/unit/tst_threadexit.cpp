// Threads that matched regular expressions end, and the program ends after them within seconds.
// On Windows a thread's regular-expression stack was freed at the thread's very end, after
// MinGW's thread-local storage had gone: the fault there left a lock held, and the program hung
// at exit (the journal's thread matches expressions). CTest's short limit on this test is the
// check that it ends.

#include <QAtomicInt>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <memory>
#include <vector>

class tst_ThreadExit : public QObject
{
    Q_OBJECT

private slots:
    void threadsThatMatchedExpressionsEnd()
    {
        // A long run of alternatives needs more than the default stack of the compiled matcher,
        // so that some threads get a stack of their own as well.
        const QString deep = QString(5000, u'a') + u'c';
        QAtomicInt matched = 0;
        constexpr int Rounds = 8, Threads = 8;
        for (int round = 0; round < Rounds; ++round) {
            std::vector<std::unique_ptr<QThread>> threads;
            for (int i = 0; i < Threads; ++i) {
                threads.emplace_back(QThread::create([&deep, &matched, i] {
                    const QRegularExpression key(QStringLiteral("^[0-9]+-[a-z]+$"));
                    const QRegularExpression alternatives(QStringLiteral("(a|b)*c"));
                    if (key.match(QStringLiteral("%1-journal").arg(i)).hasMatch()
                        && alternatives.match(deep).hasMatch())
                        matched.fetchAndAddRelaxed(1);
                }));
                threads.back()->start();
            }
            for (const auto &thread : threads)
                QVERIFY(thread->wait(QDeadlineTimer(60000)));
        }
        QCOMPARE(matched.loadRelaxed(), Rounds * Threads);
    }
};

QTEST_GUILESS_MAIN(tst_ThreadExit)
#include "tst_threadexit.moc"
