#pragma once

#include "Engine.h"
#include "Store.h"

#include <mutex>

// A write transaction, begun as the store's engine begins one (see Engine::beginWrite). Commits
// when told to; rolls back otherwise, also when a statement of it raised StoreError.
class WriteTransaction {
public:
    explicit WriteTransaction(Store &store) : m_store(store)
    {
        if (std::mutex *turn = m_store.m_engine->writeTurn())
            m_turn = std::unique_lock(*turn);
        m_store.m_engine->beginWrite(m_store);
    }
    // Only one such transaction at a time across every instance.
    void serializeAccounts() { m_store.m_engine->serializeAccounts(m_store); }
    ~WriteTransaction()
    {
        if (m_open)
            m_store.rollBack();
    }
    WriteTransaction(const WriteTransaction &) = delete;
    WriteTransaction &operator=(const WriteTransaction &) = delete;
    void commit()
    {
        m_open = false;
        try {
            m_store.command("COMMIT"); // never tried again: on a new connection it would commit nothing
            m_store.m_inTransaction = false;
        } catch (const StoreError &) {
            m_store.rollBack(); // a commit that failed may leave the transaction open
            throw;
        }
    }

private:
    std::unique_lock<std::mutex> m_turn;
    Store &m_store;
    bool m_open = true;
};
