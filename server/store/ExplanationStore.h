#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <utility>

class Database;

// The explanations of each question: the bank's own and one of each student who drew it.
class ExplanationStore {
public:
    explicit ExplanationStore(Database &db) : m_db(db) {}

    struct Explanation {
        QString author;
        QString text;
        qint64 user = 0; // 0: the bank's own
    };
    // The bank's explanation of the question first, then the users' newest first: at most limit.
    QList<Explanation> latest(qint64 question, int limit);
    std::optional<Explanation> byUser(qint64 question, qint64 user);
    // One explanation per user and question, false for a second one; the text keeps its "{n}"
    // line breaks. The author earns PointsPerExplanation.
    bool add(qint64 user, qint64 question, const QString &text);
    // What the question's explanations are now, as two numbers that change whenever they do, on
    // any instance: the bank's generation and the question's own mark, which every new
    // explanation raises.
    std::pair<qint64, qint64> mark(qint64 question);

    static constexpr int PointsPerExplanation = 2;

private:
    Database &m_db;
};
