#pragma once

#include <QByteArray>
#include <QChar>
#include <QDateTime>
#include <QList>

class Database;

// The students' answers, as their clients report each verdict: the first answer per student,
// question and sub-question is kept, and the answers given again to it are counted, for the
// teachers' reports. The journal on each student's computer stays the student's own.
class AnswerStore {
public:
    explicit AnswerStore(Database &db) : m_db(db) {}

    enum class Kept { First, Again };
    // Keeps the answer, or counts it as given again; an answer that the network sent twice (the
    // same request id as the last one counted) is counted once.
    Kept record(qint64 user, qint64 question, int subQuestion, QChar letter, bool right,
                const QByteArray &requestId);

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

private:
    Database &m_db;
};
