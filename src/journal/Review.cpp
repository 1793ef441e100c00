/*
 * Turns each answer into a new schedule state by pure calculation: states come in and go out by
 * value, and only the daily cap is stored, in the user's settings. The core is `next`, which
 * measures the recall chance left since the last counted day, feeds it to the stability and
 * difficulty formulas and turns the new stability into a due date. `answered` wraps it with the
 * same-day return, while `replay` folds it over a history. Answers must arrive oldest first,
 * because one dated on or before the state's last day changes nothing in `next`.
 */
#include "Review.h"

#include <QSettings>

#include <algorithm>
#include <array>
#include <cmath>

namespace Progress::Review {

namespace {

// FSRS-6's default parameters w0 to w20, as published with the algorithm (py-fsrs 6, fsrs-rs 6).
constexpr std::array<double, 21> W = {0.212,  1.2931, 2.3065, 8.2956, 6.4133, 0.8334, 3.0194,
                                      0.001,  1.8722, 0.1666, 0.796,  1.4835, 0.0614, 0.2629,
                                      1.6483, 0.6014, 1.8729, 0.5425, 0.0912, 0.0658, 0.1542};
constexpr double MinStability = 0.001;
constexpr double MaxStability = 36500;

// The grades FSRS knows that a verdict maps to.
enum Grade { Again = 1, Good = 3, Easy = 4 };

double decay() { return -W[20]; }
// Makes the curve pass 90 % at t = S.
double factor() { return std::pow(0.9, 1.0 / decay()) - 1.0; }

// The positive floor keeps the division in `retrievability` and the negative power in
// `stabilityAfterRecall` finite.
double clampStability(double s) { return std::clamp(s, MinStability, MaxStability); }
double clampDifficulty(double d) { return std::clamp(d, 1.0, 10.0); }

double initialStability(Grade g) { return clampStability(W[g - 1]); }
// For Easy this gives about -4.77; `nextDifficulty` needs that raw value, which clamping would
// lift to 1.
double initialDifficultyUnclamped(Grade g) { return W[4] - std::exp(W[5] * (g - 1)) + 1.0; }
double initialDifficulty(Grade g) { return clampDifficulty(initialDifficultyUnclamped(g)); }

double nextDifficulty(double d, Grade g)
{
    // Good gives a delta of 0, Again about +6.04. The factor (10 - d) / 9 shrinks the step near
    // the top: a wrong answer takes 6.41 to about 8.81.
    const double delta = -W[6] * (g - 3);
    const double damped = d + delta * (10.0 - d) / 9.0;
    // Mean reversion towards the difficulty of a first "Easy", so that no item stays hard forever.
    return clampDifficulty(W[7] * initialDifficultyUnclamped(Easy) + (1.0 - W[7]) * damped);
}

double stabilityAfterRecall(double d, double s, double r)
{
    // The gain grows as r falls: at r = 1 the last factor is 0 and the stability would stay as it
    // is.
    return clampStability(
        s * (1.0 + std::exp(W[8]) * (11.0 - d) * std::pow(s, -W[9]) * (std::exp(W[10] * (1.0 - r)) - 1.0)));
}

double stabilityAfterLapse(double d, double s, double r)
{
    const double longTerm =
        W[11] * std::pow(d, -W[12]) * (std::pow(s + 1.0, W[13]) - 1.0) * std::exp(W[14] * (1.0 - r));
    // A lapse never leaves the memory stronger than it was.
    const double ceiling = s / std::exp(W[17] * W[18]);
    return clampStability(std::min(longTerm, ceiling));
}

QSettings settings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Pravolo"),
                     QStringLiteral("Pravolo"));
}

} // namespace

int dailyCap()
{
    const int cap = settings().value(QStringLiteral("review/dailyCap"), DefaultDailyCap).toInt();
    // Text that is no number reads as 0, so it too falls back to the default.
    return cap > 0 ? cap : DefaultDailyCap;
}

void setDailyCap(int cap) { settings().setValue(QStringLiteral("review/dailyCap"), qMax(1, cap)); }

double retrievability(double stability, double days)
{
    return std::pow(1.0 + factor() * std::max(days, 0.0) / clampStability(stability), decay());
}

int intervalDays(double stability)
{
    // With a desired retention of 0.9 the power term equals `factor()`, so the days equal the
    // stability: 10 gives 10 days, while a first wrong answer's 0.212 rounds to 0 and is raised to
    // 1.
    const double days =
        clampStability(stability) / factor() * (std::pow(DesiredRetention, 1.0 / decay()) - 1.0);
    return std::clamp(static_cast<int>(std::lround(days)), 1, MaximumIntervalDays);
}

std::optional<ReviewState> next(const std::optional<ReviewState> &state, bool right, const QDate &day,
                                const QDate &rightAtOnceOn)
{
    if (!state) {
        if (right || day == rightAtOnceOn)
            return std::nullopt;
        ReviewState first;
        first.last = day;
        first.stability = initialStability(Again);
        first.difficulty = initialDifficulty(Again);
        first.due = day.addDays(intervalDays(first.stability));
        return first;
    }
    if (day <= state->last)
        return state;

    const Grade grade = right ? Good : Again;
    // Must use the old `last` and stability, before `after` replaces them.
    const double r = retrievability(state->stability, state->last.daysTo(day));
    ReviewState after = *state;
    // The stability moves with the difficulty the item had when it was answered.
    after.stability = right ? stabilityAfterRecall(state->difficulty, state->stability, r)
                            : stabilityAfterLapse(state->difficulty, state->stability, r);
    after.difficulty = nextDifficulty(state->difficulty, grade);
    after.last = day;
    after.due = day.addDays(intervalDays(after.stability));
    ++after.reviews;
    if (!right)
        ++after.lapses;
    return after;
}

std::optional<ReviewState> answered(const std::optional<ReviewState> &state, bool right,
                                    const QDateTime &time, bool retry, const QDate &rightAtOnceOn)
{
    const QDate day = time.date();
    std::optional<ReviewState> after = next(state, right, day, rightAtOnceOn);
    // A first answer is no review: the student has just seen the question.
    if (!state || !after)
        return after;
    // Same test as in `next`, so a review here is exactly an answer that moved the schedule.
    const bool review = day > state->last;
    // A same-day answer counts here only while a return is waiting; it changes `again` alone,
    // since `next` handed the state back untouched.
    const bool cameBack = !review && state->again.isValid() && !retry;
    if (review || cameBack)
        after->again = right ? QDateTime() : time;
    return after;
}

std::optional<ReviewState> replay(const QList<QPair<QDate, bool>> &answers)
{
    std::optional<ReviewState> state;
    // Taken from the very first answer: right then wrong on one day schedules nothing, but a wrong
    // answer the day after does.
    const QDate rightAtOnceOn =
        !answers.isEmpty() && answers.first().second ? answers.first().first : QDate();
    for (const auto &[day, right] : answers)
        state = next(state, right, day, rightAtOnceOn);
    return state;
}

} // namespace Progress::Review
