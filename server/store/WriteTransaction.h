#pragma once

#include "Database.h"
#include "Engine.h"

#include <mutex>

// A write transaction, begun as the database's engine begins one (see Engine::beginWrite). Commits
// when told to; rolls back otherwise, also when a statement of it raised StoreError.
class WriteTransaction {
public:
    explicit WriteTransaction(Database &db) : m_db(db)
    {
        if (std::mutex *turn = m_db.m_engine->writeTurn())
            m_turn = std::unique_lock(*turn);
        m_db.m_engine->beginWrite(m_db);
    }
    // Only one such transaction at a time across every instance.
    void serializeAccounts() { m_db.m_engine->serializeAccounts(m_db); }
    ~WriteTransaction()
    {
        if (m_open)
            m_db.rollBack();
    }
    WriteTransaction(const WriteTransaction &) = delete;
    WriteTransaction &operator=(const WriteTransaction &) = delete;
    void commit()
    {
        m_open = false;
        try {
            m_db.command("COMMIT"); // never tried again: on a new connection it would commit nothing
            m_db.m_inTransaction = false;
            m_db.m_engine->committed();
        } catch (const StoreError &) {
            m_db.rollBack(); // a commit that failed may leave the transaction open
            throw;
        }
    }

private:
    std::unique_lock<std::mutex> m_turn;
    Database &m_db;
    bool m_open = true;
};
