#include "AnswerStore.h"

#include "Database.h"

AnswerStore::Kept AnswerStore::record(qint64 user, qint64 question, int subQuestion, QChar letter, bool right,
                                      const QByteArray &requestId)
{
    // Without an id, NULL, which is never the same as another's: each such report counts.
    const QVariant request = requestId.isEmpty() ? QVariant(QMetaType::fromType<QString>())
                                                 : QVariant(QString::fromLatin1(requestId));
    // One statement, never sent again on a new connection: a report whose answer was lost may
    // have been counted.
    const qint64 again =
        m_db.singleWrite(
                "INSERT INTO answers (user_id, question_id, sub_no, letter, correct, at, again, request) "
                "VALUES (?, ?, ?, ?, ?, ?, 0, ?) ON CONFLICT (user_id, question_id, sub_no) DO UPDATE SET "
                "again = answers.again + CASE WHEN answers.request = excluded.request THEN 0 ELSE 1 END, "
                "request = excluded.request RETURNING again",
                {user, question, subQuestion, QString(letter), int(right), QDateTime::currentSecsSinceEpoch(),
                 request},
                Database::Resend::Never)
            .value_or(0);
    return again == 0 ? Kept::First : Kept::Again;
}

QList<AnswerStore::Answer> AnswerStore::firstAnswers(qint64 user)
{
    QList<Answer> answers;
    for (const Database::Row &row :
         m_db.rows("SELECT question_id, sub_no, letter, correct, at, again FROM answers "
                   "WHERE user_id = ? ORDER BY question_id, sub_no",
                   {user}))
        answers.append({row[0].toLongLong(), row[1].toInt(), row[2].toString().front(), row[3].toBool(),
                        QDateTime::fromSecsSinceEpoch(row[4].toLongLong()), row[5].toInt()});
    return answers;
}
