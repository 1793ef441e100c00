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

    enum class Kept { First, Again };
    struct Report {
        qint64 user = 0;
        qint64 question = 0;
        int subQuestion = 0;
        QChar letter;
        bool right = false;
        QByteArray requestId; // the client's id of the report; empty: none
    };
    // Keeps each answer, or counts it as given again; an answer that the network sent twice (the
    // same request id as the last one counted) is counted once. The reports are taken in order,
    // all in one write transaction: many students' answers cost one commit.
    QList<Kept> recordAll(const QList<Report> &reports);
    Kept record(qint64 user, qint64 question, int subQuestion, QChar letter, bool right,
                const QByteArray &requestId)
    {
        return recordAll({{user, question, subQuestion, letter, right, requestId}}).front();
    }

    struct Answer {
        qint64 question = 0;
        int subQuestion = 0;
        QChar letter;
        bool right = false;
        QDateTime at;
        int again = 0; // how often it was answered again
    };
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
        Tally tally[3][3]{}; // by type, then level (each from 1, at [n - 1])
        std::optional<QDateTime> lastPractice;                // the latest of her sign-in, draws and answers
        void notePractice(const QVariant &secondsSinceEpoch); // a later one, or null for none
        std::array<int, 3> remaining{}; // questions left to draw, by type (from 1, at [type - 1])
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
    ClassReport classReport(qint64 classId);

private:
    Database &m_db;
};
