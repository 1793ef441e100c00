/*
 * Writes students' explanations and reads them back, going to the database on each call. Adding
 * one stores the text, raises the question's mark and pays the author's points in a single
 * transaction, so that the three stand or fall together. A caller that keeps what latest() gave
 * can compare mark() later to learn whether its copy has aged.
 */
#include "ExplanationStore.h"

#include "Database.h"
#include "WriteTransaction.h"

QList<ExplanationStore::Explanation> ExplanationStore::latest(qint64 question, int limit)
{
    QList<Explanation> result;
    // IS NOT NULL is false for the bank's own row, and false sorts before true, so that row leads
    // and is kept even with a limit of 1. Its null user_id reads as 0 through toLongLong().
    for (const Database::Row &row :
         m_db.rows("SELECT author, text, user_id FROM explanations WHERE question_id = ? "
                   "ORDER BY user_id IS NOT NULL, id DESC LIMIT ?",
                   {question, limit}))
        result.append({row[0].toString(), row[1].toString(), row[2].toLongLong()});
    return result;
}

std::optional<ExplanationStore::Explanation> ExplanationStore::byUser(qint64 question, qint64 user)
{
    const QList<Database::Row> found = m_db.rows(
        "SELECT author, text FROM explanations WHERE question_id = ? AND user_id = ?", {question, user});
    if (found.isEmpty())
        return std::nullopt;
    return Explanation{found.first()[0].toString(), found.first()[1].toString(), user};
}

bool ExplanationStore::add(qint64 user, qint64 question, const QString &text)
{
    return m_db.retried([&] {
        WriteTransaction transaction(m_db);
        const QList<Database::Row> author = m_db.rows("SELECT name FROM users WHERE id = ?", {user});
        if (author.isEmpty())
            return false;
        // A second explanation is refused by the unique key, without failing: a statement that
        // fails is a fault of the store. Two written at once on two connections: one is kept.
        const bool added =
            m_db.single("INSERT INTO explanations (question_id, user_id, author, text) VALUES (?, ?, ?, ?) "
                        "ON CONFLICT (question_id, user_id) DO NOTHING RETURNING id",
                        {question, user, author.first()[0], text})
                .has_value();
        if (!added)
            return false;
        // The first explanation sets the question's mark to 1, the second raises it to 2.
        m_db.execute("INSERT INTO explanation_marks (question_id, mark) VALUES (?, 1) "
                     "ON CONFLICT (question_id) DO UPDATE SET mark = explanation_marks.mark + 1",
                     {question});
        m_db.execute("UPDATE users SET score = score + ? WHERE id = ?", {PointsPerExplanation, user});
        transaction.commit();
        return true;
    });
}

std::pair<qint64, qint64> ExplanationStore::mark(qint64 question)
{
    // An inner SELECT that finds no row gives NULL, which toLongLong() reads as 0: a question that
    // no student has explained has mark 0.
    const QList<Database::Row> marks = m_db.rows("SELECT (SELECT generation FROM bank_state WHERE id = 1), "
                                                 "(SELECT mark FROM explanation_marks WHERE question_id = ?)",
                                                 {question});
    if (marks.isEmpty())
        return {0, 0};
    return {marks.first()[0].toLongLong(), marks.first()[1].toLongLong()};
}
