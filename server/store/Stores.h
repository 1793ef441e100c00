#pragma once

#include "Engine.h"
#include "Store.h"

#include <QString>

// Gives each thread that serves requests its own connection to the database, opened on first
// use: a Qt Sql connection may only be used by the thread that opened it.
class Stores {
public:
    explicit Stores(QString path) : m_path(std::move(path)), m_shared(Engine::forLocation(m_path)->isShared())
    {}

    // This thread's store; its statements stay prepared for the thread's life.
    Store &local();
    // Closes this thread's connection; a thread calls it before it ends.
    static void closeLocal();
    // Other instances may write to the same database: nothing read may be kept as it was.
    bool isShared() const { return m_shared; }

private:
    QString m_path;
    bool m_shared;
};
