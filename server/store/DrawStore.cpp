#include "DrawStore.h"

#include "Database.h"
#include "WriteTransaction.h"

#include "Engine.h"

QList<DrawStore::HistoryEntry> DrawStore::history(qint64 user)
{
    QList<HistoryEntry> entries;
    for (const Database::Row &row :
         m_db.rows("SELECT h.question_id, q.type FROM history h JOIN questions q ON q.id = h.question_id "
                   "WHERE h.user_id = ? ORDER BY h.seq",
                   {user}))
        entries.append({row[0].toLongLong(), row[1].toInt()});
    return entries;
}

qint64 DrawStore::draw(qint64 user, int level, int type, bool kaoyanOnly, int bank,
                       const QByteArray &requestId)
{
    // Without an id, NULL: the history's unique key of user and request lets any number of those be.
    const QVariant request = requestId.isEmpty() ? QVariant(QMetaType::fromType<QString>())
                                                 : QVariant(QString::fromLatin1(requestId));
    return m_db.engine().draw(m_db, user, level, type, kaoyanOnly, bank, request);
}

bool DrawStore::confirm(qint64 user, int type)
{
    return m_db.retried([&] {
        WriteTransaction transaction(m_db);
        const QList<Database::Row> latest =
            m_db.rows("SELECT h.seq, h.confirmed FROM history h JOIN questions q ON q.id = h.question_id "
                      "WHERE h.user_id = ? AND q.type = ? ORDER BY h.seq DESC LIMIT 1",
                      {user, type});
        if (latest.isEmpty() || latest.first()[1].toInt() != 0)
            return false;
        // Still unconfirmed when its row is locked: a confirm that got there first on another
        // connection leaves nothing to earn here.
        const bool marked = m_db.changed("UPDATE history SET confirmed = 1 WHERE seq = ? AND confirmed = 0",
                                         {latest.first()[0]})
                            == 1;
        if (!marked)
            return false;
        m_db.execute("UPDATE users SET score = score + ? WHERE id = ?", {PointsPerQuestion, user});
        transaction.commit();
        return true;
    });
}

bool DrawStore::hasDrawn(qint64 user, qint64 question)
{
    return m_db.single("SELECT 1 FROM history WHERE user_id = ? AND question_id = ?", {user, question})
        .has_value();
}
