#include "Stores.h"

#include <cstdio>
#include <memory>

namespace {
thread_local std::unique_ptr<Store> t_store;
}

Store &Stores::local()
{
    if (!t_store) {
        t_store = std::make_unique<Store>();
        QString error;
        // A connection that cannot open fails each of its statements, and the request with them.
        if (!t_store->database.open(m_path, &error))
            std::fprintf(stderr, "pravolo-server: cannot open the database: %s\n", qPrintable(error));
    }
    return *t_store;
}

void Stores::closeLocal() { t_store.reset(); }
