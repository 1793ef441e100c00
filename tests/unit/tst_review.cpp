/*
 * Tests when a missed sub-question comes back for review. The first tests drive Review alone,
 * where next() takes a state, an answer and a day to a new state and replay() folds a list of
 * answers into one. The others go through JournalStore, which records verdicts in an SQLite file
 * and turns them into a plan for a given day under a cap. Two tests write files in older formats
 * by hand and let the store open them. Days count from a fixed Monday and are passed in, so
 * results do not depend on the clock.
 */
#include "journal/JournalStore.h"
#include "journal/Review.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Progress;

namespace {

using Given = QList<QPair<int, bool>>;

const QDate Monday(2026, 12, 7);

// Answers as days after Monday, right or wrong.
QList<QPair<QDate, bool>> answersOf(const Given &given)
{
    QList<QPair<QDate, bool>> answers;
    for (const auto &[day, right] : given)
        answers.append({Monday.addDays(day), right});
    return answers;
}

// A verdict on a day at a time of day, in the student's local time.
Verdict verdict(const QDate &day, const QTime &time, qint64 question, int sub, bool right)
{
    // Type 2 and level 1 are fixed here, and the journal test reads them back from the plan. The
    // retry mark is left at its default; a test that needs it sets it afterwards.
    return {QDateTime(day, time), question, 2, 1, sub, QLatin1Char(right ? 'A' : 'B'), right, 2};
}

Verdict verdict(const QDate &day, qint64 question, int sub, bool right)
{
    // Noon keeps clear of midnight. Answers of one day then share one time, so their order is that
    // of the record() calls.
    return verdict(day, QTime(12, 0), question, sub, right);
}

QList<qint64> questionsOf(const ReviewPlan &plan)
{
    QList<qint64> ids;
    for (const DueReview &due : plan.due)
        ids << due.question;
    return ids;
}

// An answer on the day of the reviews, minutes into the sitting.
struct Step {
    qint64 question;
    bool right;
    bool retry = false; // given again while the sub-question stays on screen after its verdict
};

} // namespace

// Lets data columns carry lists of steps inside QVariant. The macro has to stand outside a
// namespace, so it follows the closed one.
Q_DECLARE_METATYPE(QList<Step>)

class TestReview : public QObject {
    Q_OBJECT
private slots:
    void schedulesFromAnswers_data();
    void schedulesFromAnswers();
    void reviewsOnTimeMoveOutToTheCap();
    void lateRightReviewWaitsLongerThanOnTime();
    void wrongReviewComesBackSoonAndCountsALapse();
    void curvePassesTheRetentionAtTheStability();

    void initTestCase();
    void journalSchedulesWrongAnswers();
    void dueAfterMidnightNotADayLater();
    void skippedDaysBringTheOldestFirstWithinTheCap();
    void journalBeforeReviewsGetsItsScheduleOnce();
    void clearForgetsTheSchedule();
    void aMissedReviewComesBackTheSameDay_data();
    void aMissedReviewComesBackTheSameDay();
    void aJournalOfTheVersionBeforeTakesTheReturns();

private:
    // Gives a new path at each call and creates no file, so each journal test starts with a
    // journal of its own.
    QString newJournal() { return m_folder.filePath(QStringLiteral("journal-%1.sqlite").arg(++m_files)); }
    QTemporaryDir m_folder;
    int m_files = 0;
};

// Expected days are FSRS-6 with its default parameters, desired retention 0.9, whole days.
void TestReview::schedulesFromAnswers_data()
{
    QTest::addColumn<Given>("answers");
    QTest::addColumn<int>("due"); // days after Monday; -1 not scheduled

    QTest::newRow("right at once: not scheduled") << Given{{0, true}} << -1;
    QTest::newRow("right at once, right again later: not scheduled") << Given{{0, true}, {5, true}} << -1;
    QTest::newRow("wrong on Monday: due Tuesday") << Given{{0, false}} << 1;
    QTest::newRow("wrong, then right the same day: still Tuesday") << Given{{0, false}, {0, true}} << 1;
    QTest::newRow("wrong, right on Tuesday: two days on") << Given{{0, false}, {1, true}} << 3;
    QTest::newRow("wrong, right, right: six days on") << Given{{0, false}, {1, true}, {3, true}} << 9;
    // Intervals are added to the day of the last review, not to Monday: 1 + 2 = 3, 3 + 6 = 9, 9 +
    // 17 = 26.
    QTest::newRow("wrong, right, right, right: seventeen days on")
        << Given{{0, false}, {1, true}, {3, true}, {9, true}} << 26;
    // Due on day 3 and missed there, it falls back from an interval of two days to one: 3 + 1 = 4.
    QTest::newRow("wrong, right, wrong: back the next day") << Given{{0, false}, {1, true}, {3, false}} << 4;
    QTest::newRow("a second try the day of a review does not count")
        << Given{{0, false}, {1, true}, {1, false}} << 3;
    // The first answer of a day decides. Here it was right, so the wrong ones after it start
    // nothing; in the next row the wrong answer is the first of its day and starts a schedule.
    QTest::newRow("right at once, then the other options the same day: not scheduled")
        << Given{{0, true}, {0, false}, {0, false}} << -1;
    QTest::newRow("right at once, wrong a week later: due the day after")
        << Given{{0, true}, {7, false}} << 8;
}

void TestReview::schedulesFromAnswers()
{
    QFETCH(Given, answers);
    QFETCH(int, due);

    const std::optional<ReviewState> state = Review::replay(answersOf(answers));
    if (due < 0) {
        QVERIFY(!state);
        return;
    }
    QVERIFY(state);
    QCOMPARE(state->due, Monday.addDays(due));
    QCOMPARE(state->last, Monday.addDays(answers.last().first));
}

void TestReview::reviewsOnTimeMoveOutToTheCap()
{
    std::optional<ReviewState> state = Review::next(std::nullopt, false, Monday);
    int previous = 0;
    for (int review = 0; review < 10; ++review) {
        const QDate due = state->due;
        state = Review::next(state, true, due);
        const int interval = due.daysTo(state->due);
        QVERIFY2(interval >= previous, qPrintable(QString::number(interval)));
        QVERIFY(interval <= Review::MaximumIntervalDays);
        previous = interval;
    }
    QCOMPARE(previous, Review::MaximumIntervalDays);
    // The wrong answer that opened the schedule is not a review and not a lapse, so ten right
    // answers give 10 and 0.
    QCOMPARE(state->reviews, 10);
    QCOMPARE(state->lapses, 0);
}

void TestReview::lateRightReviewWaitsLongerThanOnTime()
{
    const auto first = Review::next(std::nullopt, false, Monday);
    const auto onTime = Review::next(first, true, first->due);
    const auto late = Review::next(first, true, first->due.addDays(9));
    // Recalled after a longer wait, the memory proved stronger.
    QVERIFY(late->stability > onTime->stability);
    // The distances are compared, not the dates, as the late review starts nine days further on
    // and would be due later even with an equal interval.
    QVERIFY(late->last.daysTo(late->due) > onTime->last.daysTo(onTime->due));
}

void TestReview::wrongReviewComesBackSoonAndCountsALapse()
{
    // The opening miss and three right answers make three reviews, with 17 days to the next. The
    // miss below is the fourth review and the first lapse, and brings the interval down to three
    // days or fewer.
    auto state = Review::replay(answersOf({{0, false}, {1, true}, {3, true}, {9, true}}));
    const double before = state->stability;
    const double difficultyBefore = state->difficulty;
    state = Review::next(state, false, state->due);
    QVERIFY(state->stability < before);
    QVERIFY(state->difficulty > difficultyBefore);
    QVERIFY(state->last.daysTo(state->due) <= 3);
    QCOMPARE(state->lapses, 1);
    QCOMPARE(state->reviews, 4);
}

void TestReview::curvePassesTheRetentionAtTheStability()
{
    // In FSRS stability is the number of days after which recall has fallen to 0.9, so passing it
    // as the elapsed time has to give the desired retention. The tolerance allows for rounding.
    for (double stability : {0.5, 3.0, 40.0})
        QVERIFY(qAbs(Review::retrievability(stability, stability) - Review::DesiredRetention) < 1e-9);
    QCOMPARE(Review::retrievability(5.0, 0), 1.0);
    QVERIFY(Review::retrievability(5.0, 10) < Review::retrievability(5.0, 2));
}

void TestReview::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QStandardPaths::setTestModeEnabled(true);
}

void TestReview::journalSchedulesWrongAnswers()
{
    JournalStore store(newJournal());
    // Question 7: sub-question 1 wrong, 2 right; question 8: wrong, then right the same day.
    QVERIFY(store.record(verdict(Monday, 7, 1, false)));
    QVERIFY(store.record(verdict(Monday, 7, 2, true)));
    QVERIFY(store.record(verdict(Monday, 8, 1, false)));
    QVERIFY(store.record(verdict(Monday, 8, 1, true)));
    // Question 9: right at once, then the other options tried: nothing to review.
    QVERIFY(store.record(verdict(Monday, 9, 1, true)));
    QVERIFY(store.record(verdict(Monday, 9, 1, false)));

    // Nothing is due on the day of the miss itself. In ahead the index is the number of days from
    // the day asked for, so the two misses stand at 1.
    QVERIFY(store.reviews(Monday, 20).due.isEmpty());
    QCOMPARE(store.reviews(Monday, 20).ahead.at(1), 2);
    const ReviewPlan tuesday = store.reviews(Monday.addDays(1), 20);
    QCOMPARE(questionsOf(tuesday), (QList<qint64>{7, 8}));
    QCOMPARE(tuesday.due.at(0).subQuestion, 1);
    QCOMPARE(tuesday.due.at(0).type, 2);
    QCOMPARE(tuesday.due.at(0).level, 1);

    // Reviewed on Tuesday: 7 right moves out two days, 8 wrong comes back once more today and is
    // due on Wednesday.
    QVERIFY(store.record(verdict(Monday.addDays(1), 7, 1, true)));
    QVERIFY(store.record(verdict(Monday.addDays(1), 8, 1, false)));
    const ReviewPlan after = store.reviews(Monday.addDays(1), 20);
    QCOMPARE(questionsOf(after), QList<qint64>{8});
    QCOMPARE(after.doneToday, 2);
    // Question 8 counts twice: at 0 for its return today and at 1 for its date on Wednesday.
    // Question 7 stands at 2, Thursday.
    QCOMPARE(after.ahead.at(0), 1);
    QCOMPARE(after.ahead.at(1), 1);
    QCOMPARE(after.ahead.at(2), 1);
    // Ordered by due date before number: 8 has been due since Wednesday, 7 since Thursday.
    QCOMPARE(questionsOf(store.reviews(Monday.addDays(3), 20)), (QList<qint64>{8, 7}));
}

void TestReview::dueAfterMidnightNotADayLater()
{
    JournalStore store(newJournal());
    QVERIFY(store.record(verdict(Monday, QTime(23, 59), 5, 1, false)));
    // Due on Tuesday from its first minute, not 24 hours after the answer.
    QCOMPARE(questionsOf(store.reviews(Monday.addDays(1), 20)), QList<qint64>{5});
    QVERIFY(store.reviews(Monday, 20).due.isEmpty());
}

// Numbers fall as days go on, from 500 to 504 for Monday down to 100 to 104 for Friday, so an
// order by number alone would put the newest first and fail.
void TestReview::skippedDaysBringTheOldestFirstWithinTheCap()
{
    JournalStore store(newJournal());
    // Five wrong answers a day for five days, then ten days away.
    for (int day = 0; day < 5; ++day)
        for (int i = 0; i < 5; ++i)
            QVERIFY(store.record(verdict(Monday.addDays(day), 100 * (5 - day) + i, 1, false)));
    const QDate back = Monday.addDays(15);
    ReviewPlan plan = store.reviews(back, 8);
    QCOMPARE(plan.due.size(), 8);
    QCOMPARE(plan.ahead.at(0), 25);
    // Monday's five first, then Tuesday's, by question within a day.
    QCOMPARE(questionsOf(plan), (QList<qint64>{500, 501, 502, 503, 504, 400, 401, 402}));
    for (int i = 1; i < plan.due.size(); ++i)
        QVERIFY(plan.due.at(i - 1).due <= plan.due.at(i).due);

    // Three reviewed: five more today, never past the cap.
    for (qint64 question : {500, 501, 502})
        QVERIFY(store.record(verdict(back, question, 1, true)));
    // The cap covers the day: 8 less 3 done leaves 5, and the plan goes on where it stopped.
    plan = store.reviews(back, 8);
    QCOMPARE(plan.doneToday, 3);
    QCOMPARE(questionsOf(plan), (QList<qint64>{503, 504, 400, 401, 402}));
    // The next day brings the next ones.
    QCOMPARE(store.reviews(back.addDays(1), 8).due.size(), 8);
}

void TestReview::journalBeforeReviewsGetsItsScheduleOnce()
{
    const QString path = newJournal();
    {
        // A journal as kept before reviews: answers only, format 0.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        // A new SQLite file has user_version 0, so format 0 needs no mark of its own; there is no
        // reviews table for the store to find.
        QVERIFY(q.exec(QStringLiteral(
            "CREATE TABLE answers (id INTEGER PRIMARY KEY, time INTEGER NOT NULL, day TEXT NOT NULL, "
            "question INTEGER NOT NULL, type INTEGER NOT NULL, level INTEGER NOT NULL, sub INTEGER NOT NULL, "
            "chosen TEXT NOT NULL, correct INTEGER NOT NULL, points REAL NOT NULL, first INTEGER NOT "
            "NULL)")));
        // 11: wrong Monday, right Tuesday (due Thursday); 12: right at once; 13: wrong Wednesday.
        const QList<std::tuple<int, qint64, bool, bool>> rows = {
            {0, 11, false, true}, {1, 11, true, false}, {0, 12, true, true}, {2, 13, false, true}};
        for (const auto &[day, question, right, first] : rows) {
            const QDateTime at(Monday.addDays(day), QTime(10, 0));
            QVERIFY(q.exec(
                QStringLiteral("INSERT INTO answers (time, day, question, type, level, sub, chosen, "
                               "correct, points, first) VALUES (%1, '%2', %3, 2, 1, 1, 'A', %4, 2, %5)")
                    .arg(at.toMSecsSinceEpoch())
                    .arg(at.date().toString(Qt::ISODate))
                    .arg(question)
                    .arg(right ? 1 : 0)
                    .arg(first ? 1 : 0)));
        }
        db.close();
    }
    // The connection and query objects have to be gone by now, which is why they sit in a block;
    // Qt warns when a connection is removed while in use.
    QSqlDatabase::removeDatabase(QStringLiteral("old"));

    {
        JournalStore store(path);
        QCOMPARE(questionsOf(store.reviews(Monday.addDays(3), 20)), (QList<qint64>{11, 13}));
        QCOMPARE(store.reviews(Monday.addDays(3), 20).due.at(0).due, Monday.addDays(3));
        // Reviewed now, the schedule moves on from there.
        QVERIFY(store.record(verdict(Monday.addDays(3), 11, 1, true)));
    }
    // Opened again, it is not built a second time over what moved on.
    JournalStore again(path);
    // Question 11 has moved past Thursday by the review just recorded, and 13 is left.
    QCOMPARE(questionsOf(again.reviews(Monday.addDays(3), 20)), QList<qint64>{13});
}

void TestReview::clearForgetsTheSchedule()
{
    JournalStore store(newJournal());
    QVERIFY(store.record(verdict(Monday, 3, 1, false)));
    QVERIFY(store.clear());
    const ReviewPlan plan = store.reviews(Monday.addDays(1), 20);
    QVERIFY(plan.due.isEmpty());
    QCOMPARE(plan.ahead.at(0), 0);
}

// 7, 8 and 9 missed on Monday are Tuesday's reviews; `steps` are Tuesday's answers.
void TestReview::aMissedReviewComesBackTheSameDay_data()
{
    QTest::addColumn<int>("cap");
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QList<qint64>>("plan"); // Tuesday's reviews afterwards, in order
    QTest::addColumn<int>("returns");        // how many of them, at its end, come back once more
    QTest::addColumn<int>("doneToday");

    QTest::newRow("missed: back after the others")
        << 20 << QList<Step>{{7, false}} << QList<qint64>{8, 9, 7} << 1 << 1;
    QTest::newRow("missed, the others done: back now")
        << 20 << QList<Step>{{7, false}, {8, true}, {9, true}} << QList<qint64>{7} << 1 << 3;
    QTest::newRow("right when it comes back: done for the day")
        << 20 << QList<Step>{{7, false}, {8, true}, {9, true}, {7, true}} << QList<qint64>{} << 0 << 3;
    // Reviews not yet done come first, then returns by the time of their latest miss: 8 was missed
    // at the second step, 7 again at the third. Both count once in doneToday however often they
    // are answered.
    QTest::newRow("wrong when it comes back: back once more, behind a newer miss")
        << 20 << QList<Step>{{7, false}, {8, false}, {7, false}} << QList<qint64>{9, 8, 7} << 2 << 2;
    QTest::newRow("back once more, then right")
        << 20 << QList<Step>{{7, false}, {7, false}, {7, true}} << QList<qint64>{8, 9} << 0 << 1;
    // Marked as a retry, the right answer does not settle the return, unlike the unmarked right
    // answer in the row before.
    QTest::newRow("a retry right after the verdict is not its return")
        << 20 << QList<Step>{{7, false}, {7, true, true}, {8, true}} << QList<qint64>{9, 7} << 1 << 2;
    QTest::newRow("right at its review: not back")
        << 20 << QList<Step>{{7, true}} << QList<qint64>{8, 9} << 0 << 1;
    // Question 10 had no schedule before, so the answer opens one for Wednesday and is neither a
    // review nor a return.
    QTest::newRow("a first answer wrong is no review: tomorrow")
        << 20 << QList<Step>{{10, false}} << QList<qint64>{7, 8, 9} << 0 << 0;
    // The cap counts sub-questions reviewed: a return neither uses it up nor waits for it.
    QTest::newRow("the cap counts sub-questions, not returns")
        << 2 << QList<Step>{{7, false}} << QList<qint64>{8, 7} << 1 << 1;
    QTest::newRow("the cap reached, the return still comes")
        << 2 << QList<Step>{{7, false}, {8, true}} << QList<qint64>{7} << 1 << 2;
}

void TestReview::aMissedReviewComesBackTheSameDay()
{
    QFETCH(int, cap);
    QFETCH(QList<Step>, steps);
    QFETCH(QList<qint64>, plan);
    QFETCH(int, returns);
    QFETCH(int, doneToday);

    JournalStore store(newJournal());
    for (qint64 question : {7, 8, 9})
        QVERIFY(store.record(verdict(Monday, question, 1, false)));
    const QDate tuesday = Monday.addDays(1);
    // Follows question 7 by Review alone, next to the journal, to check below that its date
    // agrees. Monday's miss is the start.
    std::optional<ReviewState> expected7 = Review::next(std::nullopt, false, Monday);
    for (int i = 0; i < steps.size(); ++i) {
        Verdict v = verdict(tuesday, QTime(10, i), steps[i].question, 1, steps[i].right);
        v.retry = steps[i].retry;
        QVERIFY(store.record(v));
        if (steps[i].question == 7)
            expected7 = Review::next(expected7, steps[i].right, tuesday);
    }
    const ReviewPlan after = store.reviews(tuesday, cap);
    QCOMPARE(questionsOf(after), plan);
    QCOMPARE(after.doneToday, doneToday);
    for (int i = 0; i < after.due.size(); ++i) {
        // Returns fill the end of the plan: with three entries and two returns, the entries at 1
        // and 2 are marked.
        QCOMPARE(after.due.at(i).again, i >= after.due.size() - returns);
        QCOMPARE(after.due.at(i).due, tuesday);
    }
    // Today's bar: what is due and not reviewed yet, whatever the cap, and the returns.
    QCOMPARE(after.ahead.at(0), 3 - doneToday + returns);
    // Its date stays the one FSRS-6 gave the day's first answer to it (missed: Wednesday).
    const bool dueByWednesday = expected7->due <= tuesday.addDays(1);
    QCOMPARE(questionsOf(store.reviews(tuesday.addDays(1), 20)).contains(7), dueByWednesday);
    // A miss puts 7 on Wednesday and a right answer on Thursday, and later answers the same day
    // leave that alone.
    if (steps.first().question == 7)
        QCOMPARE(dueByWednesday, !steps.first().right);
}

// A journal with reviews but without their returns (format 1) keeps its schedule and takes them.
void TestReview::aJournalOfTheVersionBeforeTakesTheReturns()
{
    const QString path = newJournal();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v1"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral(
            "CREATE TABLE answers (id INTEGER PRIMARY KEY, time INTEGER NOT NULL, day TEXT NOT NULL, "
            "question INTEGER NOT NULL, type INTEGER NOT NULL, level INTEGER NOT NULL, sub INTEGER NOT NULL, "
            "chosen TEXT NOT NULL, correct INTEGER NOT NULL, points REAL NOT NULL, first INTEGER NOT "
            "NULL)")));
        // The answers table above stays empty, so a plan with question 4 shows that this table was
        // kept and not rebuilt from answers.
        QVERIFY(q.exec(QStringLiteral(
            "CREATE TABLE reviews (question INTEGER NOT NULL, sub INTEGER NOT NULL, due TEXT NOT NULL, "
            "last TEXT NOT NULL, stability REAL NOT NULL, difficulty REAL NOT NULL, reviews INTEGER NOT "
            "NULL, "
            "lapses INTEGER NOT NULL, PRIMARY KEY (question, sub))")));
        const ReviewState state = *Review::next(std::nullopt, false, Monday);
        QVERIFY(q.exec(QStringLiteral("INSERT INTO reviews VALUES (4, 1, '%1', '%2', %3, %4, 0, 0)")
                           .arg(state.due.toString(Qt::ISODate), Monday.toString(Qt::ISODate))
                           .arg(state.stability)
                           .arg(state.difficulty)));
        // Tells the store that the file is in format 1; left at 0 it would count as a journal
        // without a schedule.
        QVERIFY(q.exec(QStringLiteral("PRAGMA user_version = 1")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("v1"));

    JournalStore store(path);
    const QDate tuesday = Monday.addDays(1);
    QCOMPARE(questionsOf(store.reviews(tuesday, 20)), QList<qint64>{4});
    // This answer needs the return that format 1 could not hold; the store has to have brought the
    // file up to date by then.
    QVERIFY(store.record(verdict(tuesday, 4, 1, false)));
    const ReviewPlan plan = store.reviews(tuesday, 20);
    QCOMPARE(questionsOf(plan), QList<qint64>{4});
    QVERIFY(plan.due.first().again);
}

QTEST_GUILESS_MAIN(TestReview)
#include "tst_review.moc"
