#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <array>

namespace Progress {

// How far an answer has reached the service.
enum class Delivery {
    Waiting = 0, // to be sent
    Sent = 1,    // the service keeps it
    Refused = 2, // the service refused it for good: never sent again
};

// One verdict as the practice window gave it.
struct Verdict {
    QDateTime time;
    qint64 question = 0;
    int type = 0;        // 1 listening, 2 grammar, 3 reading; 0 when the window did not know it
    int level = 0;       // 1 to 3; 0 when the window did not know it
    int subQuestion = 0; // 1 to 3, the tab it was given on
    QChar chosen;
    bool right = false;
    double points = 0; // what the verdict showed the sub-question to be worth
    // Given again while the sub-question stays on screen after its verdict (not kept: it tells
    // the review schedule that the answer says nothing of memory).
    bool retry = false;
    // The sub-question was due for review when it was answered.
    bool review = false;
    // The answer's own id, made once on this computer when it is kept (empty: make one), with
    // which the service keeps it once however often it is sent.
    QByteArray aid;
    Delivery delivery = Delivery::Waiting;
    // Kept by a journal of an earlier version, before answers had ids.
    bool older = false;
};

// A verdict as the journal keeps it: a type or level the window did not know is taken from the
// question's earlier answers, and only the first answer to a sub-question counts for accuracy.
struct Answer : Verdict {
    qint64 id = 0;
    bool first = false;
};

// The texts of the types and levels, as the rules dialog names them; 0 is "not known".
QString typeName(int type);
QString levelName(int level);

struct Accuracy {
    int answered = 0;
    int right = 0;
};

// What the progress window shows, computed once from the journal and then kept up to date
// answer by answer.
struct Summary {
    static constexpr int Days = 30;

    // First answers by [type][level], index 0 for not known.
    std::array<std::array<Accuracy, 4>, 4> accuracy{};
    int answers = 0; // retries included
    // Answers given on each of the last Days days, the oldest first; the last one is `today`.
    QDate today;
    std::array<int, Days> perDay{};
    // The most recent day with an answer and the run of days with answers that ends on it.
    QDate lastDay;
    int run = 0;
    // First answers that were wrong, the newest first.
    QList<Answer> wrong;

    // Days in a row with practice up to today; a run that ended yesterday still counts until today
    // is over.
    int streak() const;
    Accuracy total() const;
    // Takes in a new answer, as computing the summary again would.
    void add(const Answer &answer);
};

// A sub-question whose review is due.
struct DueReview {
    qint64 question = 0;
    int subQuestion = 0;
    int type = 0;
    int level = 0;
    QDate due;
    // Answered wrong at today's review, it comes back once more after the others.
    bool again = false;
};

// What the reviews ask of the student, as of one day.
struct ReviewPlan {
    static constexpr int Ahead = 14;

    QDate today;
    // Today's reviews, the longest overdue first, no more than the daily cap leaves; then those
    // answered wrong today that come back once more, the longest waiting first.
    QList<DueReview> due;
    // Reviews due on each of the next Ahead days, today (with every overdue one and every one
    // that comes back once more) first.
    std::array<int, Ahead> ahead{};
    // Reviews answered today, which the daily cap counts.
    int doneToday = 0;
};

} // namespace Progress
