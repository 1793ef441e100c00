#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>

#include <optional>

namespace Progress {

// When a sub-question answered wrong comes back, by the Free Spaced Repetition Scheduler, version 6
// (FSRS-6: J. Ye et al., open-spaced-repetition, "The Algorithm" of fsrs4anki and py-fsrs 6), with
// its published default parameters. A verdict is either right (FSRS's "Good") or wrong ("Again").
// Everything counts in the student's local days: a review due tomorrow is due after midnight.
struct ReviewState {
    QDate due;
    QDate last;            // the day of the answer that set this state
    double stability = 0;  // days until the chance of recalling it falls to 90 %
    double difficulty = 0; // 1 (easy) to 10 (hard)
    int reviews = 0;       // reviews answered since the first answer
    int lapses = 0;        // reviews answered wrong
    // When a review was last answered wrong that day, where it waits to come back once more;
    // invalid when nothing waits.
    QDateTime again;

    bool operator==(const ReviewState &) const = default;
};

namespace Review {

// The chance of recall the schedule aims at when a review falls due.
inline constexpr double DesiredRetention = 0.9;
// The longest wait between two reviews: past half a year the level's exam is over anyway.
inline constexpr int MaximumIntervalDays = 180;
// How many reviews a day bring back at most, unless the student says otherwise: a short sitting
// (about ten minutes at half a minute a sub-question) even after days away.
inline constexpr int DefaultDailyCap = 20;

// The student's daily cap (setting review/dailyCap), or the default when she set none.
int dailyCap();
void setDailyCap(int cap);

// The schedule after an answer given on `day`, from the schedule before it (none: not scheduled).
// A sub-question answered wrong and not yet scheduled is due the next day, unless it was answered
// right at once that same day (`rightAtOnceOn`): trying the other options after the right one
// says nothing of memory. One answered right and not scheduled stays so, since the student knows
// it and reviews are for what she missed. On a scheduled one only the first answer of a day
// counts: a second try the same day, right after the verdict, says nothing of memory either.
std::optional<ReviewState> next(const std::optional<ReviewState> &state, bool right, const QDate &day,
                                const QDate &rightAtOnceOn = {});

// `next` for an answer given at `time`, with FSRS's relearning step: a review answered wrong comes
// back once more that day, after the day's other reviews, and again each time it is answered wrong
// when it comes back, until it is answered right; the due date the day's first answer gave stays.
// A `retry` (another answer while the sub-question is still on screen after its verdict) is not
// its coming back.
std::optional<ReviewState> answered(const std::optional<ReviewState> &state, bool right,
                                    const QDateTime &time, bool retry, const QDate &rightAtOnceOn = {});

// The same sub-question's answers, the oldest first: the schedule they lead to. This is how a
// journal kept before reviews gets its schedule.
std::optional<ReviewState> replay(const QList<QPair<QDate, bool>> &answers);

// Days from `last` until recall falls to the desired retention, at least one.
int intervalDays(double stability);
// The chance of recall after `days` days for a memory of this stability.
double retrievability(double stability, double days);

} // namespace Review

} // namespace Progress
