#include "Engine.h"

std::unique_ptr<Engine> Engine::forLocation(const QString &location)
{
    if (location.startsWith(QLatin1String("postgresql://"))
        || location.startsWith(QLatin1String("postgres://")))
        return std::make_unique<PostgresEngine>();
    return std::make_unique<SqliteEngine>();
}
