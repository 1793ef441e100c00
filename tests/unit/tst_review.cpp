#include "progress/Review.h"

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

} // namespace

class TestReview : public QObject {
    Q_OBJECT
private slots:
    void schedulesFromAnswers_data();
    void schedulesFromAnswers();
    void reviewsOnTimeMoveOutToTheCap();
    void lateRightReviewWaitsLongerThanOnTime();
    void wrongReviewComesBackSoonAndCountsALapse();
    void curvePassesTheRetentionAtTheStability();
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
    QTest::newRow("wrong, right, right, right: seventeen days on")
        << Given{{0, false}, {1, true}, {3, true}, {9, true}} << 26;
    QTest::newRow("wrong, right, wrong: back the next day") << Given{{0, false}, {1, true}, {3, false}} << 4;
    QTest::newRow("a second try the day of a review does not count")
        << Given{{0, false}, {1, true}, {1, false}} << 3;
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
    QVERIFY(late->last.daysTo(late->due) > onTime->last.daysTo(onTime->due));
}

void TestReview::wrongReviewComesBackSoonAndCountsALapse()
{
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
    for (double stability : {0.5, 3.0, 40.0})
        QVERIFY(qAbs(Review::retrievability(stability, stability) - Review::DesiredRetention) < 1e-9);
    QCOMPARE(Review::retrievability(5.0, 0), 1.0);
    QVERIFY(Review::retrievability(5.0, 10) < Review::retrievability(5.0, 2));
}

QTEST_GUILESS_MAIN(TestReview)
#include "tst_review.moc"
