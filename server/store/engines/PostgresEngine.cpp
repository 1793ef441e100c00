// The database on PostgreSQL: shared by several instances, on the network.

#include "Database.h"
#include "Engine.h"
#include "StoreError.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <libpq-fe.h>
#include <sys/socket.h>

namespace {

// The advisory locks that instances on one database take: the schema while it is prepared, the
// accounts while one is created (a name is checked against the others' before it is written,
// which no single constraint covers for look-alike names).
constexpr qint64 SchemaLock = 0x5072766f6c6f01;
constexpr qint64 AccountsLock = 0x5072766f6c6f02;
// Held by the transaction of one change of the schema, in which it reads whether another instance
// made the change first: each change is made once, whoever starts with it.
constexpr qint64 MigrationLock = 0x5072766f6c6f03;

} // namespace

// libpq's connection under Qt's.
PGconn *PostgresEngine::connectionOf(const Database &db)
{
    if (db.m_connection.isEmpty())
        return nullptr;
    const QVariant handle = QSqlDatabase::database(db.m_connection, false).driver()->handle();
    // Qt's driver gives libpq's PGconn, named by the struct it stands for (or by itself).
    const char *type = handle.typeName();
    if (!handle.isValid() || (qstrcmp(type, "pg_conn*") != 0 && qstrcmp(type, "PGconn*") != 0))
        return nullptr;
    return *static_cast<PGconn *const *>(handle.constData());
}

QString PostgresEngine::shown(const QString &location) const
{
    return QUrl(location).toDisplayString(QUrl::RemovePassword);
}

bool PostgresEngine::open(Database &database, const QString &location, QString *error)
{
    const QUrl url(location, QUrl::StrictMode);
    const QString name = url.path().mid(1);
    if (!url.isValid() || url.host().isEmpty() || name.isEmpty() || name.contains(u'/')) {
        *error =
            QStringLiteral("the database address is not postgresql://user[:password]@host[:port]/dbname");
        return false;
    }
    QSqlDatabase connection = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), database.m_connection);
    if (!connection.isValid()) {
        *error = QStringLiteral("Qt's PostgreSQL driver (QPSQL) is not installed");
        return false;
    }
    connection.setHostName(url.host());
    connection.setPort(url.port(5432));
    connection.setDatabaseName(name);
    connection.setUserName(url.userName());
    if (!url.password().isEmpty())
        connection.setPassword(url.password()); // else libpq reads PGPASSWORD or ~/.pgpass
    // A database that does not answer is a fault within seconds, not a request that hangs: the
    // connection within the statements' deadline (libpq counts whole seconds, two at least), a
    // machine that vanished within as long through keepalives and a time-out on what it has not
    // acknowledged; a database that hangs but acknowledges is left to the deadline itself.
    const int deadlineMs = int(Database::statementDeadline().count());
    const int waitMs = deadlineMs > 0 ? deadlineMs : 5000;
    connection.setConnectOptions(
        QStringLiteral("connect_timeout=%1;keepalives=1;keepalives_idle=5;keepalives_interval=2;"
                       "keepalives_count=3;tcp_user_timeout=%2")
            .arg(std::max(2, (waitMs + 999) / 1000))
            .arg(waitMs));
    if (!connection.open()) {
        *error = StoreError(connection.lastError()).message();
        return false;
    }
    if (PGconn *const pg = connectionOf(database); pg && PQsocket(pg) >= 0)
        database.m_watchedSocket = ::fcntl(PQsocket(pg), F_DUPFD_CLOEXEC, 0);
    // The schema's "already exists, skipping" and the like are no news for the log.
    if (!database.run(QStringLiteral("SET client_min_messages TO WARNING"))) {
        *error = database.m_lastError;
        return false;
    }
    return true;
}

void PostgresEngine::beginWrite(Database &db) const
{
    // A plain transaction: each change takes the row locks it needs, and guards its rules with
    // constraints and conditions in its statements.
    db.command("BEGIN");
    db.m_inTransaction = true;
}

void PostgresEngine::serializeAccounts(Database &db) const
{
    db.execute("SELECT pg_advisory_xact_lock(?)", {AccountsLock});
}

QString PostgresEngine::commitRisk(Database &db) const
{
    // As this connection sees it: the server's file, or a setting of the role or the database.
    const QList<Database::Row> rows = db.rows("SELECT current_setting('synchronous_commit')");
    if (rows.isEmpty() || rows.first().value(0).toString() != u"off")
        return {};
    return QStringLiteral(
        "PostgreSQL acknowledges a commit before it is on disk (synchronous_commit=off): a crash "
        "of PostgreSQL or of its machine loses the last moments' draws, answers, explanations "
        "and passwords that students were told were kept");
}

bool PostgresEngine::lockSchema(Database &db, QString *error) const
{
    try {
        db.execute("SELECT pg_advisory_lock(?)", {SchemaLock});
    } catch (const StoreError &fault) {
        *error = fault.message();
        return false;
    }
    return true;
}

void PostgresEngine::unlockSchema(Database &db) const
{
    try {
        db.execute("SELECT pg_advisory_unlock(?)", {SchemaLock});
    } catch (const StoreError &) {
        // A lost connection has given the lock back already.
    }
}

QString PostgresEngine::withTypes(QString sql) const
{
    // Ids are identity columns; integers have 64 bits as SQLite's do.
    sql.replace(QLatin1String("{rowid}"),
                QLatin1String("BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"));
    sql.replace(QLatin1String("{serial}"),
                QLatin1String("BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"));
    sql.replace(QLatin1String("{int}"), QLatin1String("BIGINT"));
    sql.replace(QLatin1String("{blob}"), QLatin1String("BYTEA"));
    return sql;
}

bool PostgresEngine::hasColumn(Database &db, const QString &table, const QString &column) const
{
    QSqlQuery query(QSqlDatabase::database(db.m_connection, false));
    query.prepare(QStringLiteral("SELECT 1 FROM information_schema.columns WHERE table_schema = "
                                 "current_schema() AND table_name = ? AND column_name = ?"));
    query.addBindValue(table);
    query.addBindValue(column);
    return query.exec() && query.next();
}

void PostgresEngine::migrate(Database &db, const std::function<void()> &change) const
{
    // PostgreSQL changes tables within a transaction; a plain one reads what others committed
    // before the lock was granted.
    db.writing([&] {
        db.execute("SELECT pg_advisory_xact_lock(?)", {MigrationLock});
        change();
    });
}

void PostgresEngine::afterSeeding(Database &db) const
{
    // Identity columns count on from the highest id given, as SQLite's row ids do.
    db.execute("SELECT setval(pg_get_serial_sequence('questions', 'id'), (SELECT MAX(id) FROM questions))");
}

bool PostgresEngine::endedByDatabase(const Database &db) const
{
    if (db.m_connection.isEmpty())
        return false;
    PGconn *const connection = connectionOf(db);
    const int socket = connection ? PQsocket(connection) : -1;
    if (socket < 0)
        return true;
    // Between statements the database sends nothing, but its goodbye, or the end of the stream.
    char byte;
    const ssize_t got = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

bool PostgresEngine::mayTryAgain(const QSqlError &error) const
{
    // The database may have dropped the connection while it was idle (a restart), which only the
    // next statement finds out; a conflict is the transaction's to try again.
    return !StoreError(error).isConflict();
}

// A draw is one statement, which commits by itself: a round trip to the database instead of five,
// where the draws of a whole region meet. Its rules, as the transaction's on SQLite: a request id
// seen before gives its question and changes nothing; else it charges only when a question is
// left to draw, and records what it charged. Two draws of a user and type at once take turns on
// the charge's row lock; the second's pick may still be the question the first drew (it was read
// before the wait), or the second may carry the first's request id, which the history's unique
// keys refuse, undoing the whole statement: it is then tried again, and sees the first's draw.
qint64 PostgresEngine::draw(Database &db, qint64 user, int level, int type, bool kaoyanOnly, int bank,
                            const QVariant &request) const
{
    for (int tries = 1;; ++tries) {
        try {
            // Not tried again on a new connection: a statement lost on the way may have committed.
            static const std::string sql =
                std::string("WITH seen AS (SELECT question_id FROM history WHERE user_id = ? AND request = "
                            "CAST(? AS TEXT)), "
                            "pick AS MATERIALIZED (SELECT q.id FROM questions q WHERE NOT EXISTS "
                            "(SELECT 1 FROM seen) AND q.type = ? AND q.level = ? AND q.deleted = 0 "
                            "AND (? = 0 OR q.kaoyan = 1) AND (? = 3 OR q.free = ?) AND NOT EXISTS "
                            "(SELECT 1 FROM history h WHERE h.user_id = ? AND h.question_id = q.id) AND (")
                + ClassScope
                + ") ORDER BY random() LIMIT 1), "
                  "charge AS (UPDATE allowances SET remaining = remaining - 1 WHERE user_id = ? AND type = ? "
                  "AND remaining > 0 AND EXISTS (SELECT 1 FROM pick) RETURNING user_id), "
                  "drawn AS (INSERT INTO history (user_id, question_id, confirmed, request, drawn_at) "
                  "SELECT charge.user_id, pick.id, 0, CAST(? AS TEXT), CAST(? AS BIGINT) FROM charge, pick "
                  "RETURNING question_id) "
                  "SELECT question_id FROM seen UNION ALL SELECT question_id FROM drawn";
            return db
                .single(sql.c_str(),
                        {user, request, type, level, int(kaoyanOnly), bank, bank, user, user, user, user,
                         type, request, QDateTime::currentSecsSinceEpoch()},
                        Database::Resend::Never)
                .value_or(0);
        } catch (const StoreError &fault) {
            // Another draw of the user took the same question meanwhile, or the same request
            // arrived twice at once and the other got there first.
            if (!fault.isUniqueViolation() || tries == Database::ConflictTries)
                throw;
        }
    }
}
