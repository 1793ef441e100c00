/*
 * Checks the practice journal at two levels: JournalStore, which writes verdicts to an SQLite file
 * and reads figures back at once, and Journal, which takes requests and answers later through
 * signals. Test rows are written as short Given records, which verdictOf turns into full verdicts;
 * Kept records say how the store should have classed them. Most tests write through one store or
 * journal, then read through the same or a fresh one, so that the file itself is checked. Failures
 * are provoked with damaged bytes, a read-only file or a second connection holding the lock, and
 * MessageRecorder counts what is printed meanwhile.
 */
#include "journal/Journal.h"
#include "journal/JournalStore.h"
#include "ReadOnlyFile.h"
#include "Wine.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace Progress;

namespace {

// A verdict as a test writes it: days ago, question, type, level, sub-question, letter, right.
struct Given {
    int daysAgo;
    qint64 question;
    // In the rows below, 0 as type or level means that it was not known when the answer was given.
    int type;
    int level;
    int sub;
    char letter;
    bool right;
};

// What the journal kept of it: first answer or retry, with the type and level it settled on.
struct Kept {
    bool first;
    int type;
    int level;
    // Lets QCOMPARE compare whole lists of Kept, so a row fails on a wrong entry, order or length
    // alike.
    bool operator==(const Kept &) const = default;
};

// Gives the verdict a time on the wanted day; secondsIn spaces out answers of the same day so that
// their order is definite. For daysAgo 1 and secondsIn 2 it is yesterday at 12:00:02. The closing
// 2 is the same for every verdict, and csvOpensBack finds it again in the points column.
Verdict verdictOf(const Given &g, int secondsIn = 0)
{
    // Noon lies far from both ends of the day, so the few seconds added never move an answer to
    // another date.
    const QDateTime noon(QDate::currentDate().addDays(-g.daysAgo), QTime(12, 0));
    return {noon.addSecs(secondsIn), g.question, g.type, g.level, g.sub, QLatin1Char(g.letter), g.right, 2};
}

// Every message the code under test prints, from any thread.
class MessageRecorder {
public:
    // Takes over Qt's message handler for as long as the object lives. The lines are shared by all
    // recorders, so use one at a time, and create it before the code whose messages are to be
    // counted.
    MessageRecorder()
    {
        // Lines left by an earlier recorder would otherwise count in this test.
        s_lines.clear();
        m_previous = qInstallMessageHandler(&MessageRecorder::handle);
    }
    // Puts back the handler that was there before, also when a failing check leaves the test
    // early.
    ~MessageRecorder() { qInstallMessageHandler(m_previous); }
    QStringList lines() const { return s_lines; }

private:
    // Static, as is the list it fills, because qInstallMessageHandler takes a plain function
    // pointer and passes no object along.
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message) { s_lines << message; }
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};

// Keeps the order of the answers, so comparing the result with a list of numbers checks the order
// too.
QList<qint64> questionsOf(const QList<Answer> &answers)
{
    QList<qint64> ids;
    for (const Answer &a : answers)
        ids << a.question;
    return ids;
}

// When a journal that could not be written can be written again.
enum class Then { NextTry, Closing, SignedInAgain };

} // namespace

// Lets the data tables carry these types as columns, which QFETCH looks up by type.
Q_DECLARE_METATYPE(Then)
Q_DECLARE_METATYPE(QList<Given>)
Q_DECLARE_METATYPE(QList<Kept>)

class tst_Journal : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;
    // Never set back, so no two tests of a run get the same file from newPath.
    int m_files = 0;

    // Only makes up a name, journal-1.sqlite first; the file does not exist until a store or a
    // connection creates it. Tests rely on that where a journal must be missing.
    QString newPath() { return m_folder.filePath(QStringLiteral("journal-%1.sqlite").arg(++m_files)); }

private slots:
    // QTest runs this once before the other tests, and runs none of them when a check in it fails.
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        // Written only where the journal is told: no answers in this machine's own data folder.
        QStandardPaths::setTestModeEnabled(true);
    }

    // --- Each verdict, a row: the first answer to a sub-question counts, later ones are retries ---

    void verdicts_data()
    {
        // The columns answered and right count first answers only, while wrong lists the questions
        // with a wrong first answer, the newest first.
        QTest::addColumn<QList<Given>>("given");
        QTest::addColumn<QList<Kept>>("kept");
        QTest::addColumn<int>("answered");
        QTest::addColumn<int>("right");
        QTest::addColumn<QList<qint64>>("wrong");

        // Sub-question 1 is first answered wrong, then retried; sub-question 2 is right at once.
        // That makes two first answers, one of them right, and 734 stays among the wrong ones.
        QTest::newRow("first answers and retries")
            << QList<Given>{{0, 734, 2, 1, 1, 'A', false},
                            {0, 734, 2, 1, 1, 'B', true},
                            {0, 734, 2, 1, 2, 'C', true}}
            << QList<Kept>{{true, 2, 1}, {false, 2, 1}, {true, 2, 1}} << 2 << 1 << QList<qint64>{734};
        QTest::newRow("a retry that is right leaves the first answer wrong")
            << QList<Given>{{0, 9, 3, 2, 1, 'D', false},
                            {0, 9, 3, 2, 1, 'A', true},
                            {0, 9, 3, 2, 1, 'A', true}}
            << QList<Kept>{{true, 3, 2}, {false, 3, 2}, {false, 3, 2}} << 1 << 0 << QList<qint64>{9};
        // Shown again from the tree, a question's level is not known: it is the one it was drawn at.
        QTest::newRow("a question shown again keeps its level")
            << QList<Given>{{1, 734, 2, 3, 1, 'A', true},
                            {0, 734, 2, 0, 1, 'B', false},
                            {0, 734, 2, 0, 2, 'B', false}}
            << QList<Kept>{{true, 2, 3}, {false, 2, 3}, {true, 2, 3}} << 2 << 1 << QList<qint64>{734};
        // Sub-question 3 has no answer yet, so it counts as a first one, but its type and level
        // come from the earlier answer to question 5: 0 and 0 become 1 and 2.
        QTest::newRow("shown again with neither type nor level")
            << QList<Given>{{0, 5, 1, 2, 1, 'A', true}, {0, 5, 0, 0, 3, 'C', true}}
            << QList<Kept>{{true, 1, 2}, {true, 1, 2}} << 2 << 2 << QList<qint64>{};
        QTest::newRow("a listening question's three sub-questions")
            << QList<Given>{{0, 12, 1, 1, 1, 'A', true},
                            {0, 12, 1, 1, 2, 'B', false},
                            {0, 12, 1, 1, 3, 'C', true}}
            << QList<Kept>{{true, 1, 1}, {true, 1, 1}, {true, 1, 1}} << 3 << 2 << QList<qint64>{12};
        // There is no earlier answer to take a level from, so 0 is kept, and the answer still
        // counts in the totals.
        QTest::newRow("a level never known stays unknown")
            << QList<Given>{{0, 40, 2, 0, 1, 'A', false}} << QList<Kept>{{true, 2, 0}} << 1 << 0
            << QList<qint64>{40};
        // Question 2 is answered a second after question 1, hence the order 2, 1 in the list of
        // wrong ones.
        QTest::newRow("the same sub-question of another question is a first answer")
            << QList<Given>{{0, 1, 2, 1, 1, 'A', false}, {0, 2, 2, 1, 1, 'A', false}}
            << QList<Kept>{{true, 2, 1}, {true, 2, 1}} << 2 << 0 << QList<qint64>{2, 1};
    }

    void verdicts()
    {
        QFETCH(QList<Given>, given);
        QFETCH(QList<Kept>, kept);
        QFETCH(int, answered);
        QFETCH(int, right);
        QFETCH(QList<qint64>, wrong);

        JournalStore store(newPath());
        QList<Kept> result;
        for (int i = 0; i < given.size(); ++i) {
            // An empty result means that the answer was not written. Otherwise it holds the answer
            // as the journal classed it, which can differ from the verdict in type and level.
            const std::optional<Answer> answer = store.record(verdictOf(given[i], i));
            QVERIFY(answer);
            QCOMPARE(answer->question, given[i].question);
            QCOMPARE(answer->chosen, QLatin1Char(given[i].letter));
            QCOMPARE(answer->right, given[i].right);
            result << Kept{answer->first, answer->type, answer->level};
        }
        QCOMPARE(result, kept);
        const Summary summary = store.summary(QDate::currentDate());
        // This figure counts retries as well, unlike total().answered: the first row has 3 answers
        // but only 2 answered.
        QCOMPARE(summary.answers, int(given.size()));
        QCOMPARE(summary.total().answered, answered);
        QCOMPARE(summary.total().right, right);
        QCOMPARE(questionsOf(summary.wrong), wrong);
    }

    // The window keeps its figures up to date answer by answer: they must be what reading the
    // whole journal again gives.
    void summaryFollowsEachAnswer()
    {
        // Chosen to reach the awkward cases: an answer from before the 30 days of the chart, a
        // retry whose level is unknown, a wrong answer retried the next day, and a new
        // sub-question of question 2 given with neither type nor level.
        const QList<Given> given = {
            {45, 1, 2, 1, 1, 'A', true}, {6, 2, 2, 2, 1, 'B', false}, {2, 3, 3, 3, 1, 'C', true},
            {1, 3, 3, 0, 1, 'A', false}, {1, 4, 1, 1, 2, 'D', false}, {0, 4, 1, 1, 2, 'A', true},
            {0, 5, 2, 3, 1, 'B', false}, {0, 2, 0, 0, 2, 'C', true},
        };
        // Tries every place where the window could have been opened: the first split answers are
        // read from the file, the others added one by one. At 0 everything is added to an empty
        // summary; at 8 nothing is.
        for (int split = 0; split <= given.size(); ++split) {
            JournalStore store(newPath());
            for (int i = 0; i < split; ++i)
                QVERIFY(store.record(verdictOf(given[i], i)));
            Summary followed = store.summary(QDate::currentDate());
            // What is added is the answer that the store returned, not the verdict: only the
            // former knows whether it is a first answer and which type and level apply.
            for (int i = split; i < given.size(); ++i)
                followed.add(*store.record(verdictOf(given[i], i)));
            const Summary read = store.summary(QDate::currentDate());

            QCOMPARE(followed.answers, read.answers);
            // Compares every cell, index 0 included, so an answer counted under the wrong type or
            // level shows up even where the totals agree.
            for (int type = 0; type < 4; ++type) {
                for (int level = 0; level < 4; ++level) {
                    QCOMPARE(followed.accuracy[type][level].answered, read.accuracy[type][level].answered);
                    QCOMPARE(followed.accuracy[type][level].right, read.accuracy[type][level].right);
                }
            }
            QCOMPARE(followed.perDay, read.perDay);
            QCOMPARE(followed.lastDay, read.lastDay);
            QCOMPARE(followed.run, read.run);
            QCOMPARE(questionsOf(followed.wrong), questionsOf(read.wrong));
        }
    }

    // --- The days: answers per day over the last 30, and the run of days with practice ---

    void days_data()
    {
        QTest::addColumn<QList<int>>("daysAgo"); // one answer on each
        QTest::addColumn<int>("streak");
        QTest::addColumn<int>("answers");

        QTest::newRow("none") << QList<int>{} << 0 << 0;
        QTest::newRow("today") << QList<int>{0} << 1 << 1;
        // Two answers today are one day of practice: a run of 3 days from 4 answers.
        QTest::newRow("three days in a row to today") << QList<int>{2, 1, 0, 0} << 3 << 4;
        QTest::newRow("a run to yesterday lasts today") << QList<int>{3, 2, 1} << 3 << 3;
        QTest::newRow("a run that ended two days ago is over") << QList<int>{4, 3, 2} << 0 << 3;
        // Nothing was answered two days ago, so only yesterday and today belong to the run, and
        // the three days before the gap do not count.
        QTest::newRow("a gap starts the run again") << QList<int>{5, 4, 3, 1, 0} << 2 << 5;
        // The days 39 to 0 make 40, more than the chart has, so the run must not be worked out
        // from the chart's figures alone.
        QTest::newRow("a run longer than the chart") << [] {
            QList<int> days;
            for (int d = 39; d >= 0; --d)
                days << d;
            return days;
        }() << 40 << 40;
    }

    void days()
    {
        QFETCH(QList<int>, daysAgo);
        QFETCH(int, streak);
        QFETCH(int, answers);

        JournalStore store(newPath());
        // Each answer goes to a question of its own, from 100 up, so none of them is a retry.
        for (int i = 0; i < daysAgo.size(); ++i)
            QVERIFY(store.record(verdictOf({daysAgo[i], 100 + i, 2, 1, 1, 'A', true})));
        const QDate today = QDate::currentDate();
        const Summary summary = store.summary(today);
        QCOMPARE(summary.streak(), streak);
        QCOMPARE(summary.answers, answers);
        std::array<int, Summary::Days> perDay{};
        for (int ago : daysAgo) {
            // The last place of the array is today. With 30 days, an answer of today goes to index
            // 29 and one of 29 days ago to index 0; one of 30 days ago or more has no place and is
            // left out.
            if (ago < Summary::Days)
                ++perDay[Summary::Days - 1 - ago];
        }
        QCOMPARE(summary.perDay, perDay);
        QCOMPARE(summary.today, today);
    }

    // --- Export and clearing ---

    void csvOpensBack()
    {
        JournalStore store(newPath());
        // The second answer gives level 0 for a question drawn at level 3, so its line in the
        // export must show the level that the store filled in.
        const QList<Given> given = {
            {1, 734, 1, 3, 1, 'B', true}, {0, 734, 1, 0, 1, 'C', false}, {0, 88, 3, 2, 2, 'D', false}};
        QList<Answer> kept;
        for (int i = 0; i < given.size(); ++i)
            kept << *store.record(verdictOf(given[i], i));

        // The name is not ASCII on purpose, so the export is tried with such a path as well.
        const QString file = m_folder.filePath(QStringLiteral("学习记录.csv"));
        QVERIFY(store.exportCsv(file));
        QFile csv(file);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QByteArray bytes = csv.readAll();
        QVERIFY2(bytes.startsWith("\xEF\xBB\xBF"), "a spreadsheet needs the byte-order mark to read UTF-8");
        // Skips the three bytes of the mark just checked. As each line ends in a line break,
        // splitting leaves one empty piece at the end, which is taken off before the lines are
        // counted.
        QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"));
        QCOMPARE(lines.takeLast(), QString()); // the last line ends too
        QCOMPARE(lines.takeFirst(), QStringLiteral("时间,题号,类型,级别,小题,所选,结果,分值,首次作答"));
        QCOMPARE(lines.size(), kept.size());
        for (int i = 0; i < kept.size(); ++i) {
            const QStringList fields = lines[i].split(u',');
            QCOMPARE(fields.size(), 9);
            // Times are exported to the second. The comparison is exact because verdictOf gives
            // times without milliseconds.
            QCOMPARE(QDateTime::fromString(fields[0], QStringLiteral("yyyy-MM-dd HH:mm:ss")), kept[i].time);
            QCOMPARE(fields[1].toLongLong(), given[i].question);
            QCOMPARE(fields[2], typeName(kept[i].type));
            QCOMPARE(fields[3], levelName(kept[i].level));
            QCOMPARE(fields[4].toInt(), given[i].sub);
            QCOMPARE(fields[5], QString(QLatin1Char(given[i].letter)));
            QCOMPARE(fields[6], given[i].right ? QStringLiteral("正确") : QStringLiteral("错误"));
            QCOMPARE(fields[7].toDouble(), 2.0);
            QCOMPARE(fields[8], kept[i].first ? QStringLiteral("是") : QStringLiteral("否"));
        }
        QCOMPARE(lines[1].section(u',', 3, 3), QStringLiteral("高级")); // the level of its draw

        // A file that cannot be created must be reported as a failure, not pass as an empty
        // export.
        QVERIFY(!store.exportCsv(m_folder.filePath(QStringLiteral("no-such-folder/x.csv"))));
    }

    void clearDeletesTheAnswers()
    {
        JournalStore store(newPath());
        QVERIFY(store.record(verdictOf({0, 734, 2, 1, 1, 'A', false})));
        QVERIFY(store.clear());
        const Summary summary = store.summary(QDate::currentDate());
        QCOMPARE(summary.answers, 0);
        QVERIFY(summary.wrong.isEmpty());
        QCOMPARE(summary.streak(), 0);
        // The same sub-question answered after clearing is a first answer again.
        QVERIFY(store.record(verdictOf({0, 734, 2, 1, 1, 'A', false}))->first);
    }

    // --- A journal that cannot be written, or a damaged one: practice goes on ---

    void damagedFile_data()
    {
        QTest::addColumn<bool>("keepHeader");
        QTest::newRow("not a database") << false;
        QTest::newRow("a damaged table") << true;
    }

    void damagedFile()
    {
        QFETCH(bool, keepHeader);
        const QString path = newPath();
        {
            // The store lives in a block of its own so that it has closed the file before its
            // bytes are overwritten. The 300 answers make the file long enough to have content
            // after the first 4096 bytes.
            JournalStore store(path);
            for (int i = 0; i < 300; ++i)
                QVERIFY(store.record(verdictOf({0, 1000 + i, 2, 1, 1, 'A', false})));
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        // Past SQLite's header, or from the first byte; the file keeps its size.
        const qsizetype from = keepHeader ? 4096 : 0;
        // The exclusive-or with i * 7 gives bytes that change from place to place instead of one
        // repeated value.
        for (qsizetype i = from; i < bytes.size(); ++i)
            bytes[i] = char(0xA5 ^ (i * 7));
        // Reading left the position at the end of the file; without this step the damaged bytes
        // would be appended and the good ones kept.
        QVERIFY(file.seek(0));
        QCOMPARE(file.write(bytes), bytes.size());
        file.close();

        MessageRecorder messages;
        JournalStore store(path);
        const std::optional<Answer> answer = store.record(verdictOf({0, 734, 2, 1, 1, 'A', true}));
        QVERIFY2(answer, "a new journal takes the answer");
        QVERIFY(answer->first);
        QCOMPARE(store.summary(QDate::currentDate()).answers, 1);

        QCOMPARE(messages.lines().size(), 1);
        QVERIFY2(messages.lines()[0].contains(QStringLiteral("was damaged; it was moved to")),
                 qPrintable(messages.lines()[0]));
        // The damaged file is looked for beside the journal, under the same name with an ending
        // added; exactly one may be there.
        const QStringList aside = QDir(QFileInfo(path).absolutePath())
                                      .entryList({QFileInfo(path).fileName() + QStringLiteral(".damaged-*")});
        QCOMPARE(aside.size(), 1);
        QFile moved(QFileInfo(path).absolutePath() + u'/' + aside[0]);
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), bytes); // kept as it was, for whoever wants to look at it
        moved.close();                    // Windows removes no file that is open
        QVERIFY(QFile::remove(moved.fileName()));
    }

    void readOnlyFile()
    {
        const QString path = newPath();
        {
            JournalStore store(path);
            QVERIFY(store.record(verdictOf({0, 734, 2, 1, 1, 'A', false})));
        }
        QVERIFY(setReadOnly(path, true));
        // Runs on every way out, also when a check fails or the next line skips the test, so it
        // has to be set up before them. A file left read-only could hinder the removal of the
        // temporary folder.
        const auto writable = qScopeGuard([&] { setReadOnly(path, false); });
        SKIP_UNDER_WINE_IF_WRITABLE(path);
        {
            MessageRecorder messages;
            JournalStore store(path);
            QVERIFY(!store.record(verdictOf({0, 735, 2, 1, 1, 'A', true})));
            QVERIFY(!store.record(verdictOf({0, 736, 2, 1, 1, 'A', true})));
            QCOMPARE(messages.lines().size(), 1); // one line, not one for each answer
            QVERIFY2(messages.lines()[0].contains(QStringLiteral("readonly")),
                     qPrintable(messages.lines()[0]));
            QCOMPARE(store.failure(), QStringLiteral("文件是只读的")); // what the student is told
            // What is there can still be read, and nothing was moved aside.
            const Summary summary = store.summary(QDate::currentDate());
            QCOMPARE(summary.answers, 1);
            QCOMPARE(questionsOf(summary.wrong), QList<qint64>{734});
        }
        QVERIFY(setReadOnly(path, false));
        JournalStore store(path);
        QVERIFY(store.record(verdictOf({0, 737, 2, 1, 1, 'A', true})));
        // These are 734 and 737. The refused 735 and 736 are not made up for by the store; keeping
        // such answers is left to Journal, which the next test checks.
        QCOMPARE(store.summary(QDate::currentDate()).answers, 2);
        QVERIFY(store.failure().isEmpty());
    }

    // Answers given while the journal cannot be written are kept, and written once it can be, in
    // order and once each: at its next try, when it closes at the latest (the program's end), or
    // by the next journal of the account when it closed still failing (signed out and in again).

    void answersWaitForTheJournal_data()
    {
        QTest::addColumn<Then>("then");
        QTest::newRow("at the next try") << Then::NextTry;
        QTest::newRow("when it closes") << Then::Closing;
        QTest::newRow("signed in again") << Then::SignedInAgain;
    }

    // Gives a Journal three answers while its file is read-only, makes the file writable at the
    // moment the row names, then reads the file to see that each answer arrived once and in order.
    void answersWaitForTheJournal()
    {
        QFETCH(Then, then);
        // True for both rows in which the journal is closed with answers still waiting; in those
        // no fifth answer is given.
        const bool closing = then != Then::NextTry;
        const QString service = QStringLiteral("http://127.0.0.1:9");
        // Each row gets an account, and so a file, of its own: waits-0, waits-1 and waits-2.
        const QString account = QStringLiteral("waits-%1").arg(int(then));
        const QString path = JournalStore::pathFor(service, account);
        // This path lies in the data folder of Qt's test mode, not in the temporary folder, so a
        // file of an earlier run could still be there.
        QFile::remove(path);
        {
            JournalStore store(path);
            QVERIFY(store.record(verdictOf({0, 700, 2, 1, 1, 'A', false})));
        }
        QVERIFY(setReadOnly(path, true));
        const auto writable = qScopeGuard([&] { setReadOnly(path, false); });
        SKIP_UNDER_WINE_IF_WRITABLE(path);

        auto journal = std::make_unique<Journal>(service, account);
        QList<qint64> recorded;
        QStringList failures;
        int writtenAgain = 0;
        int plans = 0;
        connect(journal.get(), &Journal::recorded, this, [&](const Answer &a) { recorded << a.question; });
        // Only asked for (a summary also comes when the file changes).
        connect(journal.get(), &Journal::reviewsReady, this, [&] { ++plans; });
        connect(journal.get(), &Journal::writeFailed, this, [&](const QString &line) { failures << line; });
        connect(journal.get(), &Journal::writtenAgain, this, [&] { ++writtenAgain; });
        // 702 is the wrong one of the three, which the check of the reviews at the end relies on.
        // The times are 1, 2 and 3 seconds past noon.
        for (int i = 1; i <= 3; ++i)
            journal->record(verdictOf({0, 700 + i, 2, 1, 1, 'A', i != 2}, i));
        // The journal answers in order: the plan comes once the three were tried.
        journal->requestReviews(20);
        QTRY_COMPARE(plans, 1);
        QVERIFY(recorded.isEmpty());
        QCOMPARE(failures, QStringList{QStringLiteral(
                               "学习记录无法保存：文件是只读的。练习可以继续，但这期间的答题不会记入"
                               "学习记录和错题复习。")});
        QCOMPARE(journal->failure(), failures.first());
        // Tried again while it still fails: nothing lost, nothing told twice.
        journal->TimerRetry_Timer();
        // The second plan marks the point at which the retry has been dealt with; checking the
        // failures earlier could miss a repeated message.
        journal->requestReviews(20);
        QTRY_COMPARE(plans, 2);
        QCOMPARE(failures.size(), 1);

        if (then == Then::SignedInAgain) {
            // Closed while the file is still read-only, so the write at closing fails too and the
            // answers have to outlive this journal.
            journal.reset();
            QVERIFY(setReadOnly(path, false));
            journal = std::make_unique<Journal>(service, account);
            // The earlier connections went with the old journal, so the new one has to be
            // connected itself.
            connect(journal.get(), &Journal::recorded, this,
                    [&](const Answer &a) { recorded << a.question; });
            QTRY_COMPARE(recorded, (QList<qint64>{701, 702, 703}));
            journal.reset();
        } else if (closing) {
            // The order matters: the file is writable before the journal closes, so its last
            // attempt can succeed.
            QVERIFY(setReadOnly(path, false));
            journal.reset();
        } else {
            QVERIFY(setReadOnly(path, false));
            journal->TimerRetry_Timer();
            QTRY_COMPARE(writtenAgain, 1);
            QCOMPARE(recorded, (QList<qint64>{701, 702, 703}));
            QVERIFY(journal->failure().isEmpty());
            journal->record(verdictOf({0, 704, 2, 1, 1, 'A', true}, 4));
            QTRY_COMPARE(recorded.size(), 4);
            journal.reset();
            // Neither the ordinary write of 704 nor closing with nothing left to write announces a
            // recovery again.
            QCOMPARE(writtenAgain, 1);
        }
        JournalStore store(path);
        const QList<Answer> answers = store.answers().value_or(QList<Answer>());
        QCOMPARE(questionsOf(answers),
                 closing ? (QList<qint64>{700, 701, 702, 703}) : (QList<qint64>{700, 701, 702, 703, 704}));
        // Their own times, and the review of the wrong one scheduled.
        QCOMPARE(answers.at(2).time, verdictOf({0, 702, 2, 1, 1, 'A', false}, 2).time);
        // The two due tomorrow are 700 and 702, the wrong answers; 702 was among those that had to
        // wait.
        QCOMPARE(store.reviews(QDate::currentDate().addDays(1), 20).due.size(), 2);
    }

    // Another program (a second Pravolo of the same student) holds the journal's write lock.
    void lockedJournal()
    {
        const QString path = newPath();
        JournalStore store(path);
        QVERIFY(store.record(verdictOf({0, 734, 2, 1, 1, 'A', false})));
        {
            // A second connection under its own name plays the other program; SQLite locks
            // connections of one process against each other as well.
            QSqlDatabase other =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
            other.setDatabaseName(path);
            QVERIFY(other.open());
            QSqlQuery lock(other);
            QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
            // Changes the data without committing, so the summary below can show that it still
            // reads the last committed state. SQLite allows reading beside such a transaction in
            // its write-ahead mode only.
            QVERIFY(lock.exec(QStringLiteral("DELETE FROM answers")));

            MessageRecorder messages;
            QVERIFY(!store.record(verdictOf({0, 735, 2, 1, 1, 'A', true})));
            QCOMPARE(messages.lines().size(), 1);
            QVERIFY2(messages.lines()[0].contains(QStringLiteral("locked")), qPrintable(messages.lines()[0]));
            QCOMPARE(store.failure(), QStringLiteral("文件被另一个程序占用"));
            QCOMPARE(store.summary(QDate::currentDate()).answers,
                     1); // the lock holder's change is not in yet
            // Undoes the deletion and frees the lock, so 734 is still there and 736 makes the
            // count 2.
            QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
            other.close();
        }
        // Has to wait until the block has destroyed the connection and its query; Qt warns when a
        // connection is removed while still in use.
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
        QVERIFY(store.record(verdictOf({0, 736, 2, 1, 1, 'A', true})));
        QCOMPARE(store.summary(QDate::currentDate()).answers, 2);
        QVERIFY(store.failure().isEmpty());
    }

    // --- Two clients of one student on one journal ---

    void anotherConnectionsChangesAreSeen()
    {
        const QString path = newPath();
        JournalStore mine(path);
        JournalStore other(path);
        QVERIFY(mine.changedElsewhere()); // the first look reads where it stands
        QVERIFY(!mine.changedElsewhere());
        QVERIFY(mine.record(verdictOf({0, 734, 2, 1, 1, 'A', false})));
        QVERIFY(!mine.changedElsewhere()); // its own answer
        QVERIFY(other.record(verdictOf({0, 735, 2, 1, 1, 'A', false})));
        // The change is reported once: asking notes the new state, so the next call answers no
        // until something else is written.
        QVERIFY(mine.changedElsewhere());
        QVERIFY(!mine.changedElsewhere());
        QCOMPARE(mine.summary(QDate::currentDate()).answers, 2);
        QVERIFY(other.clear());
        QVERIFY(mine.changedElsewhere());
        QCOMPARE(mine.summary(QDate::currentDate()).answers, 0);
    }

    // The journal that the practice window keeps open hears of the other client's answers and
    // of its clearing.
    void aJournalFollowsItsFile()
    {
        const QString service = QStringLiteral("http://127.0.0.1:9");
        QFile::remove(JournalStore::pathFor(service, QStringLiteral("follows")));
        Journal journal(service, QStringLiteral("follows"));
        // Empty means that no summary has come yet, which differs from a summary with 0 answers.
        std::optional<Summary> last;
        int recorded = 0;
        connect(&journal, &Journal::summaryReady, this, [&](const Summary &s) { last = s; });
        connect(&journal, &Journal::recorded, this, [&] { ++recorded; });
        journal.requestSummary();
        QTRY_VERIFY(last.has_value());
        QCOMPARE(last->answers, 0);

        journal.record(verdictOf({0, 734, 2, 1, 1, 'A', false}));
        QTRY_COMPARE(recorded, 1);
        // Forgets what came before, so the check below needs a summary sent after this point. None
        // is requested: it has to come from the journal noticing the change in its file.
        last.reset();
        {
            JournalStore other(journal.path());
            QVERIFY(other.record(verdictOf({0, 735, 3, 2, 1, 'B', false})));
        }
        // Waits for the count rather than for just any summary, as one that knows only the
        // journal's own answer would show 1.
        QTRY_VERIFY(last.has_value() && last->answers == 2);
        QCOMPARE(last->wrong.size(), 2);
        JournalStore other(journal.path());
        QVERIFY(other.clear());
        QTRY_VERIFY(last.has_value() && last->answers == 0);
    }

    // A journal that could not be set up (another program held the file's lock past the wait)
    // is set up by the next operation once it can be: the failure lasts as long as its cause.
    void aJournalThatCouldNotBeSetUpIsSetUpLater()
    {
        const QString path = newPath();
        {
            QSqlDatabase other =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
            other.setDatabaseName(path);
            QVERIFY(other.open());
            QSqlQuery lock(other);
            // Writes a real database file that holds none of the journal's tables, so the store
            // created under the lock still has everything to set up.
            QVERIFY(lock.exec(QStringLiteral("CREATE TABLE unrelated (x INTEGER)")));
            QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));

            MessageRecorder messages;
            auto store = std::make_unique<JournalStore>(path);
            QCOMPARE(messages.lines().size(), 1);
            QVERIFY2(messages.lines()[0].contains(QStringLiteral("locked")), qPrintable(messages.lines()[0]));
            QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
            other.close();

            // The same store is used, not a new one: recording has to do the setup that failed in
            // the constructor before it can write.
            QVERIFY(store->record(verdictOf({0, 734, 2, 1, 1, 'A', false})));
            QCOMPARE(store->summary(QDate::currentDate()).answers, 1);
        }
        QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    }

    // --- Where the journal lives ---

    // The account's number names the journal: "demo" and "Demo" are one. A journal under the
    // name as typed is carried over once: moved, or added to the account's.
    void oneJournalPerAccount()
    {
        const QString service = QStringLiteral("http://127.0.0.1:8765");
        QCOMPARE(JournalStore::pathFor(service,
                                       JournalStore::accountOf(QStringLiteral("7"), QStringLiteral("demo"))),
                 JournalStore::pathFor(service,
                                       JournalStore::accountOf(QStringLiteral("7"), QStringLiteral("Demo"))));
        // The reverse case: the same name under another number is another account, and must not
        // share its journal.
        QVERIFY(JournalStore::pathFor(service,
                                      JournalStore::accountOf(QStringLiteral("7"), QStringLiteral("demo")))
                != JournalStore::pathFor(
                    service, JournalStore::accountOf(QStringLiteral("8"), QStringLiteral("demo"))));
        // Without the number, the name as typed, as before.
        QCOMPARE(JournalStore::accountOf(QString(), QStringLiteral("demo")), QStringLiteral("demo"));
        // The number is not used bare, so a student who typed the name 7, with no number known,
        // does not end up in the journal of account 7.
        QVERIFY(JournalStore::accountOf(QStringLiteral("7"), QStringLiteral("demo")) != QStringLiteral("7"));
    }

    void aFormerJournalIsCarriedOver_data()
    {
        QTest::addColumn<QList<Given>>("former");
        QTest::addColumn<QList<Given>>("account");
        QTest::addColumn<QList<Kept>>("kept"); // the account's journal afterwards, oldest first
        QTest::newRow("moved") << QList<Given>{{2, 734, 2, 1, 1, 'A', false}, {1, 734, 2, 1, 1, 'B', true}}
                               << QList<Given>{} << QList<Kept>{{true, 2, 1}, {false, 2, 1}};
        // The account's answer was a first one in its own file. The former journal holds an older
        // answer to the same sub-question, so after merging it has to become a retry: true turns
        // into false.
        QTest::newRow("added to the account's")
            << QList<Given>{{2, 734, 2, 1, 1, 'A', false}} << QList<Given>{{1, 734, 2, 1, 1, 'B', true}}
            << QList<Kept>{{true, 2, 1}, {false, 2, 1}};
        QTest::newRow("none") << QList<Given>{} << QList<Given>{{1, 735, 3, 2, 1, 'C', true}}
                              << QList<Kept>{{true, 3, 2}};
    }

    void aFormerJournalIsCarriedOver()
    {
        QFETCH(QList<Given>, former);
        QFETCH(QList<Given>, account);
        QFETCH(QList<Kept>, kept);
        const QString from = newPath();
        const QString to = newPath();
        // For an empty list no store is opened, so the file does not exist at all. That is how the
        // rows get a missing former journal, or an account without one.
        if (!former.isEmpty()) {
            JournalStore store(from);
            for (const Given &g : former)
                QVERIFY(store.record(verdictOf(g)));
        }
        if (!account.isEmpty()) {
            JournalStore store(to);
            for (const Given &g : account)
                QVERIFY(store.record(verdictOf(g)));
        }

        JournalStore::carryOver(from, to);
        QVERIFY(!QFile::exists(from));
        // SQLite may keep recent changes in this side file; left behind, it would be a remnant of
        // a journal that is gone.
        QVERIFY(!QFile::exists(from + QStringLiteral("-wal")));
        JournalStore store(to);
        const QList<Answer> answers = store.answers().value_or(QList<Answer>());
        QList<Kept> found;
        for (const Answer &a : answers)
            found << Kept{a.first, a.type, a.level};
        QCOMPARE(found, kept);
        // Once: nothing is carried over again.
        JournalStore::carryOver(from, to);
        // The first call took the former file away, so the second finds nothing to add, and the
        // count stays the same although the store is open.
        QCOMPARE(store.answers().value_or(QList<Answer>()).size(), kept.size());
    }

    void onePerServiceAndUser()
    {
        const QString marie =
            JournalStore::pathFor(QStringLiteral("http://127.0.0.1:8765"), QStringLiteral("marie"));
        // The local data folder: on Windows not the roaming profile.
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
        QVERIFY(marie.startsWith(folder + QStringLiteral("/journals/")));
        QCOMPARE(JournalStore::pathFor(QStringLiteral("http://127.0.0.1:8765"), QStringLiteral("marie")),
                 marie);
        QVERIFY(JournalStore::pathFor(QStringLiteral("http://127.0.0.1:8765"), QStringLiteral("paul"))
                != marie);
        QVERIFY(JournalStore::pathFor(QStringLiteral("https://school.example"), QStringLiteral("marie"))
                != marie);
        // No name reaches outside the folder, nor shows in the file's name.
        const QString climbing =
            JournalStore::pathFor(QStringLiteral("http://x"), QStringLiteral("../../etc/passwd"));
        QCOMPARE(QFileInfo(climbing).absolutePath(), folder + QStringLiteral("/journals"));
        // The name is 32 hexadecimal digits whatever the account is called, so slashes and dots in
        // it cannot form a path.
        QVERIFY(QFileInfo(climbing).fileName().contains(
            QRegularExpression(QStringLiteral("^[0-9a-f]{32}\\.sqlite$"))));
    }
};

// Runs the tests with an event loop, which the QTRY checks need for the journal's signals to
// arrive, but without a graphical interface, so no display is needed.
QTEST_GUILESS_MAIN(tst_Journal)
#include "tst_journal.moc"
