#pragma once

#include <QByteArray>
#include <QChar>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

#include <array>
#include <optional>

class Database;

// The students' answers, as their clients report each verdict: the first answer per student,
// question and sub-question is kept, and the answers given again to it are counted, for the
// teachers' reports. The journal on each student's computer stays the student's own.
//
// Each first answer is also counted with the student's draw of the question (its history row):
// answered, right, each wrong letter and the last one's time, so that a class's report reads
// one row per draw rather than every answer. The service takes answers to drawn questions only.
class AnswerStore {
public:
    explicit AnswerStore(Database &db) : m_db(db) {}

    // First, Again: counted so. Resent: this account's answer of that id is kept already.
    // LogOnly: an answer of an earlier version's journal, logged, whose sub-question the report
    // already counts. Refused: its id is another account's, or it was given before the account
    // was made; nothing of it is kept.
    enum class Kept { First, Again, Resent, LogOnly, Refused };
    // What a client tells of an answer beside its verdict, for the student's log.
    // How far behind the service's a computer's clock may be: an answer stamped up to this long
    // before its account was made is still taken as the account's.
    static constexpr qint64 MaxClockBehindMs = 24 * 3600 * qint64(1000);
    struct Given {
        qint64 at = 0; // ms since 1970 UTC, on the client's clock
        int type = 0;
        int level = 0;
        bool review = false;
        qint64 score = 0;   // the points it showed
        bool older = false; // from a journal of an earlier version, which had no ids
    };
    struct Report {
        qint64 user = 0;
        qint64 question = 0;
        int subQuestion = 0;
        QChar letter;
        bool right = false;
        QByteArray requestId;       // the client's id of the report (with `given`, the answer's); empty: none
        std::optional<Given> given; // none: a client of an earlier version, logged as it arrives
    };
    // Keeps each answer, or counts it as given again; an answer that the network sent twice (the
    // same request id as the last one counted) is counted once. The reports are taken in order,
    // all in one write transaction: many students' answers cost one commit. Each is logged too:
    // one with `given` once under its id, one without each time the report counts it.
    QList<Kept> recordAll(const QList<Report> &reports);
    Kept record(qint64 user, qint64 question, int subQuestion, QChar letter, bool right,
                const QByteArray &requestId)
    {
        return recordAll({{user, question, subQuestion, letter, right, requestId, std::nullopt}}).front();
    }

    struct Answer {
        qint64 question = 0;
        int subQuestion = 0;
        QChar letter;
        bool right = false;
        QDateTime at;
        int again = 0; // how often it was answered again
    };
    // One answer of a student's log, as her clients bring their journals up to date from it.
    struct Logged {
        qint64 seq = 0; // the service's order
        QByteArray id;  // empty for a report of a client of an earlier version
        qint64 question = 0;
        int subQuestion = 0;
        QChar letter;
        bool right = false;
        qint64 at = 0; // ms since 1970 UTC, as the client sent it (or when it arrived)
        qint64 score = 0;
        int type = 0;
        int level = 0;
        bool review = false;
    };
    // The user's logged answers after `cursor` (a seq), in the service's order, at most `limit`.
    QList<Logged> logAfter(qint64 user, qint64 cursor, int limit);

    // The user's first answers, by question and sub-question.
    QList<Answer> firstAnswers(qint64 user);

    // Counts every draw's first answers anew from the answers kept, inside a write transaction:
    // for the answers kept before the draws counted them.
    void countDraws();

    // How a class answers, from its students' first answers (an answer given again counts only
    // in `again`) and their draws.
    struct Tally {
        int drawn = 0;    // questions drawn
        int answered = 0; // first answers to sub-questions
        int right = 0;    // of those, right
        double accuracy() const { return answered ? double(right) / answered : 0; }
    };
    struct StudentRow {
        QString name;
        qint64 points = 0;
        Tally tally[3][3]{};                                  // by type, then level (each from 1, at [n - 1])
        std::optional<QDateTime> lastPractice;                // the latest of her sign-in, draws and answers
        void notePractice(const QVariant &secondsSinceEpoch); // a later one, or null for none
        std::array<int, 3> remaining{}; // questions left to draw, by type (from 1, at [type - 1])
        int reviewsDone = 0;            // reviews answered in the seven days to now
        int reviewsDue = 0; // sub-questions whose review falls due on the service's date or before
                            // and that were not answered that day
        Tally total() const;
    };
    struct QuestionRow {
        qint64 question = 0;
        int type = 0;
        int level = 0;
        int drawn = 0;    // by the class's students
        int answered = 0; // first answers to its sub-questions
        int right = 0;
        QChar commonestWrong; // the wrong letter chosen most (the first in A-D on a tie); null: none
        double accuracy() const { return answered ? double(right) / answered : 0; }
    };
    struct ClassReport {
        QList<StudentRow> students;   // by name
        QList<QuestionRow> questions; // each drawn by one of them at least, by id
    };
    // `now` is the service's clock: its local date is the day that reviews fall due on.
    ClassReport classReport(qint64 classId, const QDateTime &now = QDateTime::currentDateTime());

private:
    // The sub-question's review, due on the service's local date, from its logged answers.
    void reschedule(qint64 user, qint64 question, int subQuestion);

    Database &m_db;
};
