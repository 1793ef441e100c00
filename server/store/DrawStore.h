#pragma once

#include <QByteArray>
#include <QList>

class Database;

// What each student drew: the draw itself under the rules, charged against the questions left of
// its type, and the point earned once the student has seen the question through.
class DrawStore {
public:
    explicit DrawStore(Database &db) : m_db(db) {}

    struct HistoryEntry {
        qint64 questionId;
        int type;
    };
    // The user's draws, in the order drawn.
    QList<HistoryEntry> history(qint64 user);

    // Draws a random question under the four rules that the user has not drawn before, records
    // it and charges one question of the type, in one transaction; 0 when none is left or the
    // user has no question of the type left (a fault is no such answer: it raises StoreError).
    // A draw with the request id of one the user made before gives that draw's question again,
    // charging nothing: the network may send a request twice (a client resends a GET whose
    // connection dropped), and the student pressed once. The ids are kept with the history, so
    // that every instance on the database knows them.
    qint64 draw(qint64 user, int level, int type, bool kaoyanOnly, int bank,
                const QByteArray &requestId = {});
    // Earns the point of the user's latest drawn question of the type, once; false (and no
    // change) when there is none or it was confirmed already.
    bool confirm(qint64 user, int type);
    bool hasDrawn(qint64 user, qint64 question);

    static constexpr int PointsPerQuestion = 1;

private:
    Database &m_db;
};
