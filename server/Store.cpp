#include "Store.h"

#include "Passwords.h"
#include "StatementWatch.h"
#include "Texts.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <libpq-fe.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The service's connections to a SQLite file write one at a time: waiting here hands the turn
// over at once, where SQLite's busy handler would sleep for milliseconds between tries.
std::mutex writeTurn;

// PostgreSQL's advisory locks that instances on one database take: the schema while it is
// prepared, the accounts while one is created (a name is checked against the others' before it
// is written, which no single constraint covers for look-alike names).
constexpr qint64 SchemaLock = 0x5072766f6c6f01;
constexpr qint64 AccountsLock = 0x5072766f6c6f02;

// How often a change that lost to another transaction's is tried again.
constexpr int ConflictTries = 5;

// How long the service waits for PostgreSQL to answer one statement; 0: as long as it takes.
std::atomic<int> statementDeadlineMs{0};
// A statement went unanswered past its deadline: until one is answered again, the others fail at
// once instead of each waiting out a deadline of its own, so that the serving threads stay free
// for what needs no database. One statement at a time tries the database, at most one a second.
std::atomic<bool> unanswered{false};
std::atomic<qint64> nextTryMs{0};
constexpr qint64 TriesApartMs = 1000;

} // namespace

// A write transaction. On SQLite it takes the write lock at once: two connections that both read
// and then write would otherwise fail on the upgrade instead of waiting their turn. On
// PostgreSQL it is a plain transaction: each change takes the row locks it needs, and guards its
// rules with constraints and conditions in its statements. Commits when told to; rolls back
// otherwise, also when a statement of it raised StoreError.
class WriteTransaction {
public:
    explicit WriteTransaction(Store &store) : m_store(store)
    {
        if (m_store.m_engine == Store::Engine::PostgreSQL) {
            m_store.command("BEGIN");
            m_store.m_inTransaction = true;
            return;
        }
        m_turn = std::unique_lock(writeTurn);
        if (m_store.m_readOnlyFile)
            m_store.m_broken = true; // opened again, to write once the file is writable
        m_store.execute("BEGIN IMMEDIATE");
    }
    // Only one such transaction at a time across every instance: SQLite's write lock already is.
    void serializeAccounts()
    {
        if (m_store.m_engine == Store::Engine::PostgreSQL)
            m_store.execute("SELECT pg_advisory_xact_lock(?)", {AccountsLock});
    }
    ~WriteTransaction()
    {
        if (m_open)
            m_store.rollBack();
    }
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

Store::~Store() { disconnect(); }

void Store::setStatementDeadline(std::chrono::milliseconds deadline)
{
    statementDeadlineMs = int(deadline.count());
}

void Store::disconnect()
{
    m_statements.clear();
    if (m_watchedSocket >= 0) {
        ::close(m_watchedSocket);
        m_watchedSocket = -1;
    }
    m_cut = false;
    if (!m_connection.isEmpty()) {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
        m_connection.clear();
    }
}

void Store::reconnect()
{
    disconnect();
    QString error;
    if (!open(m_path, &error))
        throw StoreError(error);
}

void Store::fail(const QSqlError &error)
{
    StoreError fault(error);
    // A conflict with another transaction, or a row refused by a unique key, leaves the
    // connection sound; anything else may not.
    if (!fault.isConflict() && !fault.isUniqueViolation())
        m_broken = true;
    throw fault;
}

template <typename Change> auto Store::retried(Change change)
{
    for (int tries = 1;; ++tries) {
        try {
            return change();
        } catch (const StoreError &fault) {
            if (!fault.isConflict() || tries == ConflictTries)
                throw;
        }
    }
}

void Store::rollBack()
{
    m_inTransaction = false;
    // A connection whose statement went unanswered, or one to a database that does not answer
    // now: closing it ends the transaction as well, without waiting for anything.
    if (m_cut || (m_engine == Engine::PostgreSQL && unanswered.load())) {
        disconnect();
        m_broken = true;
        return;
    }
    // Not through statement(): after a fault that would open a new connection first, and the
    // old one would keep the transaction, and its write lock, until the thread's next request.
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    watched([&query] { return query.exec(QStringLiteral("ROLLBACK")); }); // refused when rolled back already
}

PGconn *Store::postgresConnection() const
{
    if (m_engine != Engine::PostgreSQL || m_connection.isEmpty())
        return nullptr;
    const QVariant handle = QSqlDatabase::database(m_connection, false).driver()->handle();
    // Qt's driver gives libpq's PGconn, named by the struct it stands for (or by itself).
    const char *type = handle.typeName();
    if (!handle.isValid() || (qstrcmp(type, "pg_conn*") != 0 && qstrcmp(type, "PGconn*") != 0))
        return nullptr;
    return *static_cast<PGconn *const *>(handle.constData());
}

template <typename Exchange> bool Store::watched(Exchange exchange)
{
    const int deadlineMs = statementDeadlineMs.load(std::memory_order_relaxed);
    if (m_watchedSocket < 0 || deadlineMs <= 0)
        return exchange();
    StatementWatch &watch = StatementWatch::instance();
    const std::uint64_t ticket =
        watch.begin(m_watchedSocket, StatementWatch::Clock::now() + std::chrono::milliseconds(deadlineMs));
    const bool done = exchange();
    if (watch.end(ticket)) {
        m_cut = true;
        m_broken = true;
        nextTryMs = QDateTime::currentMSecsSinceEpoch() + TriesApartMs;
        unanswered = true;
        return false;
    }
    if (unanswered.load(std::memory_order_relaxed))
        unanswered = false;
    return done;
}

void Store::refuseWhileUnanswered()
{
    if (m_engine != Engine::PostgreSQL || !unanswered.load(std::memory_order_relaxed))
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    qint64 next = nextTryMs.load();
    if (now >= next && nextTryMs.compare_exchange_strong(next, now + TriesApartMs))
        return; // this one tries whether it answers again
    throw StoreError(QStringLiteral("the database does not answer"));
}

[[noreturn]] void Store::failUnanswered()
{
    throw StoreError(
        QStringLiteral("the database did not answer within %1 ms").arg(statementDeadlineMs.load()));
}

bool Store::endedByDatabase() const
{
    if (m_engine != Engine::PostgreSQL || m_connection.isEmpty())
        return false;
    PGconn *const connection = postgresConnection();
    const int socket = connection ? PQsocket(connection) : -1;
    if (socket < 0)
        return true;
    // Between statements the database sends nothing, but its goodbye, or the end of the stream.
    char byte;
    const ssize_t got = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

bool Store::mayTryAgain(const QSqlError &error) const
{
    return m_engine == Engine::PostgreSQL && !m_inTransaction && !StoreError(error).isConflict();
}

QSqlQuery &Store::statement(const char *sql, const QVariantList &values, bool again)
{
    // Nothing is sent on a connection that the database ended (a restart): a statement that is
    // never sent twice would fail, and a read would fail as its rows come, past the trying again.
    if (!m_inTransaction && endedByDatabase())
        m_broken = true;
    refuseWhileUnanswered();
    // The connection that failed may be the cause (opened while the file was read-only, or lost):
    // a new one costs little next to a fault, and serves as soon as the database does again.
    if (m_broken)
        reconnect();
    auto found = m_statements.find(sql);
    if (found == m_statements.end()) {
        QSqlQuery query(QSqlDatabase::database(m_connection, false));
        query.setForwardOnly(true);
        if (!watched([&] { return query.prepare(QLatin1String(sql)); })) {
            if (m_cut)
                failUnanswered();
            fail(query.lastError()); // not kept: it is prepared again once its table is back
        }
        found = m_statements.insert(sql, query);
    }
    QSqlQuery &query = found.value();
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i));
    if (!watched([&query] { return query.exec(); })) {
        if (m_cut)
            failUnanswered(); // never sent again: it may have been done
        if (again && mayTryAgain(query.lastError())) {
            reconnect();
            return statement(sql, values, false);
        }
        fail(query.lastError());
    }
    return query;
}

QList<Store::Row> Store::rows(const char *sql, const QVariantList &values)
{
    QSqlQuery &query = statement(sql, values);
    QList<Row> result;
    const int columns = query.record().count();
    while (query.next()) {
        Row row;
        for (int c = 0; c < columns; ++c)
            row << query.value(c);
        result << row;
    }
    // next() ends the rows also when reading one failed: that is no shorter result.
    const QSqlError error = query.lastError();
    query.finish(); // a statement left open would hold its read lock
    if (error.isValid())
        fail(error);
    return result;
}

std::optional<qint64> Store::single(const char *sql, const QVariantList &values, bool again)
{
    QSqlQuery &query = statement(sql, values, again);
    std::optional<qint64> value;
    if (query.next())
        value = query.value(0).toLongLong();
    const QSqlError error = query.lastError();
    query.finish();
    if (error.isValid())
        fail(error);
    return value;
}

QList<qint64> Store::numbers(const char *sql, const QVariantList &values)
{
    QSqlQuery &query = statement(sql, values);
    QList<qint64> result;
    while (query.next())
        result.append(query.value(0).toLongLong());
    const QSqlError error = query.lastError();
    query.finish();
    if (error.isValid())
        fail(error);
    return result;
}

void Store::execute(const char *sql, const QVariantList &values, qint64 *newId)
{
    QSqlQuery &query = statement(sql, values);
    if (newId)
        *newId = query.lastInsertId().toLongLong();
    query.finish();
}

void Store::command(const char *sql, bool again)
{
    // PostgreSQL prepares only statements that read or change rows, not BEGIN or COMMIT.
    if (m_engine == Engine::SQLite) {
        execute(sql);
        return;
    }
    refuseWhileUnanswered();
    if (m_broken)
        reconnect();
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!watched([&] { return query.exec(QLatin1String(sql)); })) {
        if (m_cut)
            failUnanswered();
        if (again && mayTryAgain(query.lastError())) {
            reconnect();
            command(sql, false);
            return;
        }
        fail(query.lastError());
    }
}

bool Store::run(const QString &sql)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (query.exec(forEngine(sql)))
        return true;
    m_lastError = query.lastError().text();
    return false;
}

bool Store::isDatabaseUri(const QString &location)
{
    return location.startsWith(QLatin1String("postgresql://")) || location.startsWith(QLatin1String("postgres://"));
}

QString Store::shownLocation(const QString &location)
{
    return isDatabaseUri(location) ? QUrl(location).toDisplayString(QUrl::RemovePassword) : location;
}

bool Store::open(const QString &path, QString *error)
{
    m_path = path;
    m_broken = true; // until it is open: the first statement tries again
    m_connection = QUuid::createUuid().toString();
    if (isDatabaseUri(path))
        return openPostgres(path, error);
    m_engine = Engine::SQLite;
    // SQLite opens a file that it may not write read-only, and the connection stays so even once
    // the file is writable again: such a connection is opened anew before each write.
    m_readOnlyFile = ::access(QFile::encodeName(path).constData(), W_OK) != 0 && errno != ENOENT;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(path);
    // Writers take turns: a connection waits for another's write instead of failing.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    if (!db.open()) {
        *error = db.lastError().text();
        return false;
    }
    // With a write-ahead log readers never wait for the writer, and a crash loses nothing
    // committed; only a power cut may lose the last moments, which spares a flush per draw.
    if (!run(QStringLiteral("PRAGMA journal_mode=WAL")) || !run(QStringLiteral("PRAGMA synchronous=NORMAL"))
        || !run(QStringLiteral("PRAGMA foreign_keys=ON"))
        // A checkpoint flushes to disk under the write lock: every 10,000 pages (40 MB of log)
        // rather than 1,000 keeps draws from waiting on it, and the log is cut back to 16 MB.
        || !run(QStringLiteral("PRAGMA wal_autocheckpoint=10000"))
        || !run(QStringLiteral("PRAGMA journal_size_limit=16777216"))) {
        *error = m_lastError;
        return false;
    }
    m_broken = false;
    return true;
}

bool Store::openPostgres(const QString &uri, QString *error)
{
    m_engine = Engine::PostgreSQL;
    const QUrl url(uri, QUrl::StrictMode);
    const QString name = url.path().mid(1);
    if (!url.isValid() || url.host().isEmpty() || name.isEmpty() || name.contains(u'/')) {
        *error = QStringLiteral("the database address is not postgresql://user[:password]@host[:port]/dbname");
        return false;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connection);
    if (!db.isValid()) {
        *error = QStringLiteral("Qt's PostgreSQL driver (QPSQL) is not installed");
        return false;
    }
    db.setHostName(url.host());
    db.setPort(url.port(5432));
    db.setDatabaseName(name);
    db.setUserName(url.userName());
    if (!url.password().isEmpty())
        db.setPassword(url.password()); // else libpq reads PGPASSWORD or ~/.pgpass
    // A database that does not answer is a fault within seconds, not a request that hangs: the
    // connection within the statements' deadline (libpq counts whole seconds, two at least), a
    // machine that vanished within as long through keepalives and a time-out on what it has not
    // acknowledged; a database that hangs but acknowledges is left to the deadline itself.
    const int deadlineMs = statementDeadlineMs.load();
    const int waitMs = deadlineMs > 0 ? deadlineMs : 5000;
    db.setConnectOptions(
        QStringLiteral("connect_timeout=%1;keepalives=1;keepalives_idle=5;keepalives_interval=2;"
                       "keepalives_count=3;tcp_user_timeout=%2")
            .arg(std::max(2, (waitMs + 999) / 1000))
            .arg(waitMs));
    if (!db.open()) {
        *error = StoreError(db.lastError()).message();
        return false;
    }
    if (PGconn *const connection = postgresConnection(); connection && PQsocket(connection) >= 0)
        m_watchedSocket = ::fcntl(PQsocket(connection), F_DUPFD_CLOEXEC, 0);
    // The schema's "already exists, skipping" and the like are no news for the log.
    if (!run(QStringLiteral("SET client_min_messages TO WARNING"))) {
        *error = m_lastError;
        return false;
    }
    m_broken = false;
    return true;
}

QString Store::forEngine(const QString &sql) const
{
    if (m_engine == Engine::SQLite)
        return sql;
    // SQLite's row ids become identity columns; its integers are 64 bits, its blobs bytea.
    static const QRegularExpression autoIncrement(QStringLiteral("\\b(\\w+) INTEGER PRIMARY KEY AUTOINCREMENT\\b"));
    static const QRegularExpression rowId(QStringLiteral("\\bid INTEGER PRIMARY KEY\\b"));
    static const QRegularExpression integer(QStringLiteral("\\bINTEGER\\b"));
    static const QRegularExpression blob(QStringLiteral("\\bBLOB\\b"));
    QString translated = sql;
    translated.replace(autoIncrement, QStringLiteral("\\1 BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"));
    translated.replace(rowId, QStringLiteral("id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"));
    translated.replace(integer, QStringLiteral("BIGINT"));
    translated.replace(blob, QStringLiteral("BYTEA"));
    return translated;
}

bool Store::lockSchema(QString *error)
{
    if (m_engine == Engine::SQLite)
        return true; // one process per file
    try {
        execute("SELECT pg_advisory_lock(?)", {SchemaLock});
    } catch (const StoreError &fault) {
        *error = fault.message();
        return false;
    }
    return true;
}

void Store::unlockSchema()
{
    if (m_engine == Engine::SQLite)
        return;
    try {
        execute("SELECT pg_advisory_unlock(?)", {SchemaLock});
    } catch (const StoreError &) {
        // A lost connection has given the lock back already.
    }
}

bool Store::hasColumn(const QString &table, const QString &column)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (m_engine == Engine::PostgreSQL) {
        query.prepare(QStringLiteral("SELECT 1 FROM information_schema.columns WHERE table_schema = "
                                     "current_schema() AND table_name = ? AND column_name = ?"));
        query.addBindValue(table);
        query.addBindValue(column);
        return query.exec() && query.next();
    }
    query.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table));
    while (query.next()) {
        if (query.value(1).toString() == column)
            return true;
    }
    return false;
}

bool Store::prepareSchema(QString *error)
{
    const char *statements[] = {
        "CREATE TABLE IF NOT EXISTS users (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, "
        "salt BLOB NOT NULL, pbkdf2 BLOB NOT NULL, iterations INTEGER NOT NULL, "
        "score INTEGER NOT NULL DEFAULT 0, name_key TEXT)",
        "CREATE TABLE IF NOT EXISTS allowances (user_id INTEGER NOT NULL REFERENCES users(id), "
        "type INTEGER NOT NULL, remaining INTEGER NOT NULL, PRIMARY KEY (user_id, type))",
        "CREATE TABLE IF NOT EXISTS questions (id INTEGER PRIMARY KEY, type INTEGER NOT NULL, "
        "level INTEGER NOT NULL, free INTEGER NOT NULL, kaoyan INTEGER NOT NULL, "
        "provider TEXT NOT NULL, picture TEXT NOT NULL, audio TEXT NOT NULL)",
        "CREATE TABLE IF NOT EXISTS subquestions (question_id INTEGER NOT NULL REFERENCES questions(id), "
        "no INTEGER NOT NULL, title TEXT NOT NULL, text TEXT NOT NULL, a TEXT NOT NULL, b TEXT NOT NULL, "
        "c TEXT NOT NULL, d TEXT NOT NULL, score INTEGER NOT NULL, answer TEXT NOT NULL, "
        "PRIMARY KEY (question_id, no))",
        "CREATE TABLE IF NOT EXISTS history (seq INTEGER PRIMARY KEY AUTOINCREMENT, "
        "user_id INTEGER NOT NULL REFERENCES users(id), question_id INTEGER NOT NULL REFERENCES "
        "questions(id), confirmed INTEGER NOT NULL DEFAULT 0, UNIQUE (user_id, question_id))",
        "CREATE TABLE IF NOT EXISTS explanations (id INTEGER PRIMARY KEY, "
        "question_id INTEGER NOT NULL REFERENCES questions(id), user_id INTEGER REFERENCES users(id), "
        "author TEXT NOT NULL, text TEXT NOT NULL, UNIQUE (question_id, user_id))",
        "CREATE TABLE IF NOT EXISTS verified (user_id INTEGER PRIMARY KEY REFERENCES users(id), "
        "tag BLOB NOT NULL, address TEXT)",
        // Each account form's attempt, by address and second, for the limit per hour.
        "CREATE TABLE IF NOT EXISTS sign_ups (address TEXT NOT NULL, at BIGINT NOT NULL)",
        "CREATE INDEX IF NOT EXISTS sign_ups_by_address ON sign_ups(address, at)",
        "CREATE INDEX IF NOT EXISTS sign_ups_by_time ON sign_ups(at)",
        "CREATE TABLE IF NOT EXISTS sign_ins (user_id INTEGER PRIMARY KEY REFERENCES users(id), "
        "at BIGINT NOT NULL)",
        // Passwords a teacher set anew, for running services to forget the old sign-in tags.
        "CREATE TABLE IF NOT EXISTS password_resets (user_id INTEGER NOT NULL REFERENCES users(id), "
        "at BIGINT NOT NULL)",
        "CREATE INDEX IF NOT EXISTS password_resets_by_time ON password_resets(at)",
        // The devices (keyed hashes of their tokens) each user signed in from: a lock spares them.
        "CREATE TABLE IF NOT EXISTS known_devices (user_id INTEGER NOT NULL REFERENCES users(id), "
        "device BLOB NOT NULL, seq BIGINT NOT NULL DEFAULT 0, PRIMARY KEY (user_id, device))",
        // A mark that each new explanation of a question raises, in the transaction that adds it:
        // what an instance built from the question's explanations stays good while it is the same.
        "CREATE TABLE IF NOT EXISTS explanation_marks (question_id INTEGER PRIMARY KEY, "
        "mark BIGINT NOT NULL)",
        // The one password check in flight per name, across every instance, and until when.
        "CREATE TABLE IF NOT EXISTS checks (name_key TEXT PRIMARY KEY, until BIGINT NOT NULL)",
        "CREATE TABLE IF NOT EXISTS secrets (name TEXT PRIMARY KEY, value BLOB NOT NULL)",
        "CREATE TABLE IF NOT EXISTS throttle (kind TEXT NOT NULL, key TEXT NOT NULL, failures INTEGER NOT NULL, "
        "last_failure INTEGER NOT NULL, locked_until INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (kind, key))",
        // The keys that failed lately, which every instance reads a few times a second (LockWatch).
        "CREATE INDEX IF NOT EXISTS throttle_by_failure ON throttle(last_failure)",
    };
    for (const char *sql : statements) {
        if (!run(QLatin1String(sql))) {
            *error = m_lastError;
            return false;
        }
    }
    // Databases of earlier versions: their draws were already paid for when shown, and their
    // names are compared case-folded from now on.
    if (!hasColumn(QStringLiteral("history"), QStringLiteral("confirmed"))
        && !run(QStringLiteral("ALTER TABLE history ADD COLUMN confirmed INTEGER NOT NULL DEFAULT 1"))) {
        *error = m_lastError;
        return false;
    }
    // The request id of each draw, so that a draw sent twice is charged once.
    if (!hasColumn(QStringLiteral("history"), QStringLiteral("request"))
        && !run(QStringLiteral("ALTER TABLE history ADD COLUMN request TEXT"))) {
        *error = m_lastError;
        return false;
    }
    if (!hasColumn(QStringLiteral("verified"), QStringLiteral("address"))
        && !run(QStringLiteral("ALTER TABLE verified ADD COLUMN address TEXT"))) {
        *error = m_lastError;
        return false;
    }
    // The order in which each user's devices became known, so that the oldest go first.
    if (!hasColumn(QStringLiteral("known_devices"), QStringLiteral("seq"))
        && !run(QStringLiteral("ALTER TABLE known_devices ADD COLUMN seq BIGINT NOT NULL DEFAULT 0"))) {
        *error = m_lastError;
        return false;
    }
    if (!hasColumn(QStringLiteral("users"), QStringLiteral("name_key"))
        && !run(QStringLiteral("ALTER TABLE users ADD COLUMN name_key TEXT"))) {
        *error = m_lastError;
        return false;
    }
    try {
        for (const Row &row : rows("SELECT id, name FROM users WHERE name_key IS NULL"))
            execute("UPDATE users SET name_key = ? WHERE id = ?", {row[1].toString().toCaseFolded(), row[0]});
    } catch (const StoreError &fault) {
        *error = fault.message();
        return false;
    }
    // And names that look alike are compared from now on.
    if (!hasColumn(QStringLiteral("users"), QStringLiteral("lookalike"))
        && !run(QStringLiteral("ALTER TABLE users ADD COLUMN lookalike TEXT"))) {
        *error = m_lastError;
        return false;
    }
    try {
        for (const Row &row : rows("SELECT id, name FROM users WHERE lookalike IS NULL"))
            execute("UPDATE users SET lookalike = ? WHERE id = ?",
                    {Texts::lookalikeKey(row[1].toString()), row[0]});
    } catch (const StoreError &fault) {
        *error = fault.message();
        return false;
    }
    if (!run(QStringLiteral("CREATE INDEX IF NOT EXISTS users_name_key ON users(name_key)"))
        || !run(QStringLiteral("CREATE INDEX IF NOT EXISTS users_lookalike ON users(lookalike)"))
        || !run(QStringLiteral("CREATE INDEX IF NOT EXISTS questions_rules ON questions(type, level)"))
        // A user's history in the order drawn, without a sort.
        || !run(QStringLiteral("CREATE INDEX IF NOT EXISTS history_by_user ON history(user_id, seq)"))
        // A draw's request id, once per user.
        || !run(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS history_request "
                               "ON history(user_id, request) WHERE request IS NOT NULL"))
        // A tag that another instance verified, looked up by this one.
        || !run(QStringLiteral("CREATE INDEX IF NOT EXISTS verified_tag ON verified(tag)"))) {
        *error = m_lastError;
        return false;
    }
    return true;
}

bool Store::seed(const Bank &bank, QString *error)
{
    qint64 question = 0; // the one being written, to name in the error
    try {
        if (single("SELECT COUNT(*) FROM questions", {}).value_or(0) > 0)
            return true;

        WriteTransaction transaction(*this);
        for (const BankQuestion &q : bank.questions) {
            question = q.id;
            execute("INSERT INTO questions VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                    {q.id, q.type, q.level, int(q.free), int(q.kaoyan), q.provider, q.picture, q.audio});
            for (int no = 1; no <= q.subQuestions.size(); ++no) {
                const BankSubQuestion &s = q.subQuestions.at(no - 1);
                execute("INSERT INTO subquestions VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                        {q.id, no, s.title, s.text, s.options[0], s.options[1], s.options[2], s.options[3],
                         s.score, s.answer});
            }
            if (!q.explanation.isEmpty())
                execute(
                    "INSERT INTO explanations (question_id, user_id, author, text) VALUES (?, NULL, ?, ?)",
                    {q.id, q.provider, q.explanation});
        }
        question = 0;
        // Identity columns count on from the highest id given, as SQLite's row ids do.
        if (m_engine == Engine::PostgreSQL)
            execute("SELECT setval(pg_get_serial_sequence('questions', 'id'), (SELECT MAX(id) FROM questions))");
        for (const BankAccount &account : bank.accounts) {
            qint64 user = 0;
            if (insertUser(account.name, account.name.toCaseFolded(), Texts::lookalikeKey(account.name),
                           Passwords::hash(account.password), account.score, account.allowance, &user)
                != NewUser::Created) {
                *error = QStringLiteral("cannot create the account %1").arg(account.name);
                return false;
            }
        }
        transaction.commit();
    } catch (const StoreError &fault) {
        *error =
            question ? QStringLiteral("question %1: %2").arg(question).arg(fault.message()) : fault.message();
        return false;
    }
    return true;
}

std::optional<Store::Credentials> Store::credentials(const QString &nameKey)
{
    const QList<Row> found = rows(
        "SELECT id, salt, pbkdf2, iterations FROM users WHERE name_key = ? ORDER BY id LIMIT 1", {nameKey});
    if (found.isEmpty())
        return std::nullopt;
    const Row &row = found.first();
    return Credentials{row[0].toLongLong(), row[1].toByteArray(), row[2].toByteArray(), row[3].toInt()};
}

Store::NewUser Store::insertUser(const QString &name, const QString &nameKey, const QString &lookalikeKey,
                                 const Passwords::Hashed &hashed, int score,
                                 const std::array<int, 3> &allowance, qint64 *user)
{
    if (!rows("SELECT 1 FROM users WHERE name_key = ? OR name = ? OR lookalike = ?",
              {nameKey, name, lookalikeKey})
             .isEmpty())
        return NewUser::NameTaken;
    *user = single("INSERT INTO users (name, name_key, lookalike, salt, pbkdf2, iterations, score) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING id",
                   {name, nameKey, lookalikeKey, hashed.salt, hashed.key, hashed.iterations, score})
                .value_or(0);
    for (int type = 1; type <= 3; ++type)
        execute("INSERT INTO allowances VALUES (?, ?, ?)", {*user, type, allowance[type - 1]});
    return NewUser::Created;
}

Store::NewUser Store::createUser(const QString &name, const QString &nameKey, const QString &lookalikeKey,
                                 const QString &password, int score, const std::array<int, 3> &allowance,
                                 const QByteArray &verifiedTag, const QString &address, qint64 *user)
{
    const Passwords::Hashed hashed = Passwords::hash(password); // costly: before taking the write turn
    return retried([&] {
        WriteTransaction transaction(*this);
        transaction.serializeAccounts();
        const NewUser result = insertUser(name, nameKey, lookalikeKey, hashed, score, allowance, user);
        if (result != NewUser::Created)
            return result;
        execute("INSERT INTO verified (user_id, tag, address) VALUES (?, ?, ?) ON CONFLICT (user_id) "
                "DO UPDATE SET tag = excluded.tag, address = excluded.address",
                {*user, verifiedTag, address});
        transaction.commit();
        return result;
    });
}

Store::UserConfig Store::userConfig(qint64 user)
{
    UserConfig config;
    config.score = single("SELECT score FROM users WHERE id = ?", {user}).value_or(0);
    for (const Row &row : rows("SELECT type, remaining FROM allowances WHERE user_id = ?", {user})) {
        const int type = row[0].toInt();
        if (type >= 1 && type <= 3)
            config.remaining[type - 1] = row[1].toInt();
    }
    return config;
}

QList<Store::HistoryEntry> Store::history(qint64 user)
{
    QList<HistoryEntry> entries;
    for (const Row &row :
         rows("SELECT h.question_id, q.type FROM history h JOIN questions q ON q.id = h.question_id "
              "WHERE h.user_id = ? ORDER BY h.seq",
              {user}))
        entries.append({row[0].toLongLong(), row[1].toInt()});
    return entries;
}

qint64 Store::draw(qint64 user, int level, int type, bool kaoyanOnly, int bank, const QByteArray &requestId)
{
    // Without an id, NULL: the history's unique key of user and request lets any number of those be.
    const QVariant request = requestId.isEmpty() ? QVariant(QMetaType::fromType<QString>())
                                                 : QVariant(QString::fromLatin1(requestId));
    if (m_engine == Engine::SQLite)
        return retried([&] { return drawOnce(user, level, type, kaoyanOnly, bank, request); });
    for (int tries = 1;; ++tries) {
        try {
            return drawInOneStatement(user, level, type, kaoyanOnly, bank, request);
        } catch (const StoreError &fault) {
            // Another draw of the user took the same question meanwhile, or the same request
            // arrived twice at once and the other got there first.
            if (!fault.isUniqueViolation() || tries == ConflictTries)
                throw;
        }
    }
}

// On PostgreSQL a draw is one statement, which commits by itself: a round trip to the database
// instead of five, where the draws of a whole region meet. Its rules, as the transaction's on
// SQLite: a request id seen before gives its question and changes nothing; else it charges only
// when a question is left to draw, and records what it charged. Two draws of a user and type at
// once take turns on the charge's row lock; the second's pick may still be the question the
// first drew (it was read before the wait), or the second may carry the first's request id,
// which the history's unique keys refuse, undoing the whole statement: it is then tried again,
// and sees the first's draw.
qint64 Store::drawInOneStatement(qint64 user, int level, int type, bool kaoyanOnly, int bank,
                                 const QVariant &request)
{
    // Not tried again on a new connection: a statement lost on the way may have committed.
    return single(
        "WITH seen AS (SELECT question_id FROM history WHERE user_id = ? AND request = CAST(? AS TEXT)), "
        "pick AS MATERIALIZED (SELECT q.id FROM questions q WHERE NOT EXISTS (SELECT 1 FROM seen) "
        "AND q.type = ? AND q.level = ? "
        "AND (? = 0 OR q.kaoyan = 1) AND (? = 3 OR q.free = ?) AND NOT EXISTS "
        "(SELECT 1 FROM history h WHERE h.user_id = ? AND h.question_id = q.id) ORDER BY random() LIMIT 1), "
        "charge AS (UPDATE allowances SET remaining = remaining - 1 WHERE user_id = ? AND type = ? "
        "AND remaining > 0 AND EXISTS (SELECT 1 FROM pick) RETURNING user_id), "
        "drawn AS (INSERT INTO history (user_id, question_id, confirmed, request) "
        "SELECT charge.user_id, pick.id, 0, CAST(? AS TEXT) FROM charge, pick RETURNING question_id) "
        "SELECT question_id FROM seen UNION ALL SELECT question_id FROM drawn",
        {user, request, type, level, int(kaoyanOnly), bank, bank, user, user, type, request}, false)
        .value_or(0);
}

qint64 Store::drawOnce(qint64 user, int level, int type, bool kaoyanOnly, int bank, const QVariant &request)
{
    WriteTransaction transaction(*this);
    // Inside the write turn: a repeat that arrives while its first is drawn waits, then finds it.
    if (!request.isNull()) {
        if (const std::optional<qint64> seen =
                single("SELECT question_id FROM history WHERE user_id = ? AND request = ?", {user, request}))
            return *seen;
    }
    // The draw is charged first, and only while one of the type is left: the charge locks the
    // user's count of the type until the end of the transaction, so that another draw of the
    // same user and type (on another connection, or in another instance) waits, and then finds
    // the question drawn here in the history. Not committed, the charge is undone.
    QSqlQuery &charge = statement(
        "UPDATE allowances SET remaining = remaining - 1 WHERE user_id = ? AND type = ? AND remaining > 0",
        {user, type});
    const bool charged = charge.numRowsAffected() == 1;
    charge.finish();
    if (!charged)
        return 0;
    // Bank 3 is every bank, 0 the practice bank, 1 the free-practice material. The candidates'
    // ids come in one statement that walks the rules' index and the history's unique index
    // only ("ORDER BY random()" would build a temporary b-tree on every draw); one is picked here.
    const QList<qint64> candidates =
        numbers("SELECT q.id FROM questions q WHERE q.type = ? AND q.level = ? "
                "AND (? = 0 OR q.kaoyan = 1) AND (? = 3 OR q.free = ?) AND NOT EXISTS "
                "(SELECT 1 FROM history h WHERE h.user_id = ? AND h.question_id = q.id)",
                {type, level, int(kaoyanOnly), bank, bank, user});
    if (candidates.isEmpty())
        return 0;
    const qint64 question = candidates.at(QRandomGenerator::global()->bounded(candidates.size()));
    execute("INSERT INTO history (user_id, question_id, confirmed, request) VALUES (?, ?, 0, ?)",
            {user, question, request});
    transaction.commit();
    return question;
}

bool Store::confirm(qint64 user, int type)
{
    return retried([&] {
        WriteTransaction transaction(*this);
        const QList<Row> latest =
            rows("SELECT h.seq, h.confirmed FROM history h JOIN questions q ON q.id = h.question_id "
                 "WHERE h.user_id = ? AND q.type = ? ORDER BY h.seq DESC LIMIT 1",
                 {user, type});
        if (latest.isEmpty() || latest.first()[1].toInt() != 0)
            return false;
        // Still unconfirmed when its row is locked: a confirm that got there first on another
        // connection leaves nothing to earn here.
        QSqlQuery &mark =
            statement("UPDATE history SET confirmed = 1 WHERE seq = ? AND confirmed = 0", {latest.first()[0]});
        const bool marked = mark.numRowsAffected() == 1;
        mark.finish();
        if (!marked)
            return false;
        execute("UPDATE users SET score = score + ? WHERE id = ?", {PointsPerQuestion, user});
        transaction.commit();
        return true;
    });
}

QList<BankQuestion> Store::questions()
{
    QList<BankQuestion> result;
    QHash<qint64, qsizetype> index;
    for (const Row &row :
         rows("SELECT id, type, level, free, kaoyan, provider, picture, audio FROM questions "
              "ORDER BY id")) {
        BankQuestion q;
        q.id = row[0].toLongLong();
        q.type = row[1].toInt();
        q.level = row[2].toInt();
        q.free = row[3].toBool();
        q.kaoyan = row[4].toBool();
        q.provider = row[5].toString();
        q.picture = row[6].toString();
        q.audio = row[7].toString();
        index.insert(q.id, result.size());
        result.append(q);
    }
    for (const Row &s : rows("SELECT question_id, title, text, a, b, c, d, score, answer FROM subquestions "
                             "ORDER BY question_id, no")) {
        const auto at = index.constFind(s[0].toLongLong());
        if (at == index.cend())
            continue;
        result[at.value()].subQuestions.append(
            {s[1].toString(),
             s[2].toString(),
             {s[3].toString(), s[4].toString(), s[5].toString(), s[6].toString()},
             s[7].toInt(),
             s[8].toString()});
    }
    return result;
}

QStringList Store::providers()
{
    QStringList names;
    for (const Row &row : rows("SELECT DISTINCT provider FROM questions"))
        names << row[0].toString();
    return names;
}

bool Store::hasDrawn(qint64 user, qint64 question)
{
    return single("SELECT 1 FROM history WHERE user_id = ? AND question_id = ?", {user, question})
        .has_value();
}

QList<Store::Explanation> Store::explanations(qint64 question, int limit)
{
    QList<Explanation> result;
    for (const Row &row : rows("SELECT author, text, user_id FROM explanations WHERE question_id = ? "
                               "ORDER BY user_id IS NOT NULL, id DESC LIMIT ?",
                               {question, limit}))
        result.append({row[0].toString(), row[1].toString(), row[2].toLongLong()});
    return result;
}

std::optional<Store::Explanation> Store::explanationOf(qint64 question, qint64 user)
{
    const QList<Row> found =
        rows("SELECT author, text FROM explanations WHERE question_id = ? AND user_id = ?", {question, user});
    if (found.isEmpty())
        return std::nullopt;
    return Explanation{found.first()[0].toString(), found.first()[1].toString(), user};
}

bool Store::addExplanation(qint64 user, qint64 question, const QString &text)
{
    return retried([&] {
        WriteTransaction transaction(*this);
        const QList<Row> author = rows("SELECT name FROM users WHERE id = ?", {user});
        if (author.isEmpty())
            return false;
        // A second explanation is refused by the unique key, without failing: a statement that
        // fails is a fault of the store. Two written at once on two connections: one is kept.
        const bool added =
            single("INSERT INTO explanations (question_id, user_id, author, text) VALUES (?, ?, ?, ?) "
                   "ON CONFLICT (question_id, user_id) DO NOTHING RETURNING id",
                   {question, user, author.first()[0], text})
                .has_value();
        if (!added)
            return false;
        execute("INSERT INTO explanation_marks (question_id, mark) VALUES (?, 1) "
                "ON CONFLICT (question_id) DO UPDATE SET mark = explanation_marks.mark + 1",
                {question});
        execute("UPDATE users SET score = score + ? WHERE id = ?", {PointsPerExplanation, user});
        transaction.commit();
        return true;
    });
}

std::pair<qint64, qint64> Store::explanationsMark(qint64 question)
{
    const QList<Row> marks = rows("SELECT (SELECT generation FROM bank_state WHERE id = 1), "
                                  "(SELECT mark FROM explanation_marks WHERE question_id = ?)",
                                  {question});
    if (marks.isEmpty())
        return {0, 0};
    return {marks.first()[0].toLongLong(), marks.first()[1].toLongLong()};
}

QList<Store::Verified> Store::verifiedTags()
{
    QList<Verified> tags;
    for (const Row &row : rows("SELECT tag, user_id, address FROM verified"))
        tags.append({row[0].toByteArray(), row[1].toLongLong(), row[2].toString()});
    return tags;
}

void Store::rememberVerified(qint64 user, const QByteArray &tag, const QString &address)
{
    retried([&] {
        WriteTransaction transaction(*this);
        execute("INSERT INTO verified (user_id, tag, address) VALUES (?, ?, ?) ON CONFLICT (user_id) "
                "DO UPDATE SET tag = excluded.tag, address = excluded.address",
                {user, tag, address});
        transaction.commit();
    });
}

std::optional<Store::Verified> Store::verified(const QByteArray &tag)
{
    const QList<Row> found = rows("SELECT user_id, address FROM verified WHERE tag = ?", {tag});
    if (found.isEmpty())
        return std::nullopt;
    return Verified{tag, found.first()[0].toLongLong(), found.first()[1].toString()};
}

QByteArray Store::sharedSecret(const QByteArray &candidate)
{
    return retried([&] {
        WriteTransaction transaction(*this);
        execute("INSERT INTO secrets (name, value) VALUES ('sign-in', ?) ON CONFLICT (name) DO NOTHING",
                {candidate});
        const QList<Row> found = rows("SELECT value FROM secrets WHERE name = 'sign-in'");
        transaction.commit();
        return found.isEmpty() ? QByteArray() : found.first()[0].toByteArray();
    });
}

void Store::ping() { single("SELECT 1", {}); }

int Store::countFailure(const QString &kind, const QString &key, qint64 now, qint64 forgetBefore)
{
    // One statement, so that failures counted at once in several instances all count. Never sent
    // again on a new connection: a lost answer may be to a failure that was counted.
    return int(single("INSERT INTO throttle (kind, key, failures, last_failure) VALUES (?, ?, 1, ?) "
                      "ON CONFLICT (kind, key) DO UPDATE SET failures = CASE WHEN throttle.last_failure < ? "
                      "THEN 1 ELSE throttle.failures + 1 END, last_failure = excluded.last_failure "
                      "RETURNING failures",
                      {kind, key, now, forgetBefore}, false)
                   .value_or(1));
}

void Store::lockKey(const QString &kind, const QString &key, qint64 until)
{
    execute("UPDATE throttle SET locked_until = ? WHERE kind = ? AND key = ? AND locked_until < ?",
            {until, kind, key, until});
}

QList<Store::Lock> Store::locksSince(qint64 since, qint64 now)
{
    QList<Lock> locks;
    for (const Row &row : rows("SELECT kind, key, locked_until FROM throttle WHERE last_failure >= ? "
                               "AND locked_until > ?",
                               {since, now}))
        locks.append({row[0].toString(), row[1].toString(), row[2].toLongLong()});
    return locks;
}

qint64 Store::latestLock(const QList<std::pair<QString, QString>> &keys)
{
    // One statement for every sign-in's look: the last key asked stands in for those not asked.
    Q_ASSERT(!keys.isEmpty() && keys.size() <= 3);
    QVariantList values;
    for (qsizetype i = 0; i < 3; ++i) {
        const auto &[kind, key] = keys.at(std::min(i, keys.size() - 1));
        values << kind << key;
    }
    return single("SELECT COALESCE(MAX(locked_until), 0) FROM throttle WHERE (kind = ? AND key = ?) "
                  "OR (kind = ? AND key = ?) OR (kind = ? AND key = ?)",
                  values)
        .value_or(0);
}

void Store::forgetFailures(const QString &kind, const QString &key)
{
    execute("DELETE FROM throttle WHERE kind = ? AND key = ?", {kind, key});
}

void Store::forgetOldFailures(const QString &kind, qint64 before, qint64 now)
{
    execute("DELETE FROM throttle WHERE kind = ? AND last_failure < ? AND locked_until <= ?", {kind, before, now});
}

void Store::writing(const std::function<void()> &change)
{
    retried([&] {
        WriteTransaction transaction(*this);
        change();
        transaction.commit();
    });
}

QList<Store::NewUser> Store::importUsers(const QList<NewAccount> &accounts)
{
    return retried([&] {
        QList<NewUser> results;
        WriteTransaction transaction(*this);
        transaction.serializeAccounts();
        for (const NewAccount &account : accounts) {
            qint64 user = 0;
            results << insertUser(account.name, account.nameKey, account.lookalikeKey, account.hashed, 0,
                                  account.allowance, &user);
        }
        transaction.commit();
        return results;
    });
}

QList<Store::Account> Store::accounts()
{
    QList<Account> result;
    QHash<qint64, qsizetype> index;
    for (const Row &row : rows("SELECT u.id, u.name, u.score, s.at FROM users u "
                               "LEFT JOIN sign_ins s ON s.user_id = u.id ORDER BY u.name_key, u.id")) {
        Account account;
        account.name = row[1].toString();
        account.score = row[2].toLongLong();
        if (!row[3].isNull())
            account.lastSignIn = QDateTime::fromSecsSinceEpoch(row[3].toLongLong());
        index.insert(row[0].toLongLong(), result.size());
        result << account;
    }
    for (const Row &row : rows("SELECT user_id, type, remaining FROM allowances")) {
        const auto at = index.constFind(row[0].toLongLong());
        const int type = row[1].toInt();
        if (at != index.cend() && type >= 1 && type <= 3)
            result[at.value()].remaining[type - 1] = row[2].toInt();
    }
    return result;
}

bool Store::resetPassword(const QString &nameKey, const Passwords::Hashed &hashed)
{
    return retried([&] {
        WriteTransaction transaction(*this);
        const std::optional<qint64> user = single("SELECT id FROM users WHERE name_key = ?", {nameKey});
        if (!user)
            return false;
        execute("UPDATE users SET salt = ?, pbkdf2 = ?, iterations = ? WHERE id = ?",
                {hashed.salt, hashed.key, hashed.iterations, *user});
        execute("DELETE FROM verified WHERE user_id = ?", {*user});
        // A device that signed in with the old password (a thief's, with a leaked one) is no
        // longer spared the locks.
        execute("DELETE FROM known_devices WHERE user_id = ?", {*user});
        // The name starts afresh: its lock, its budget of failures and any check in flight.
        execute("DELETE FROM throttle WHERE key = ? AND kind IN ('name', 'budget')", {nameKey});
        execute("DELETE FROM checks WHERE name_key = ?", {nameKey});
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        execute("DELETE FROM password_resets WHERE at < ?", {now - ResetsKeptMs});
        execute("INSERT INTO password_resets (user_id, at) VALUES (?, ?)", {*user, now});
        transaction.commit();
        return true;
    });
}

QList<Store::Reset> Store::passwordResetsSince(qint64 sinceMs)
{
    QList<Reset> resets;
    for (const Row &row : rows("SELECT r.user_id, u.name_key FROM password_resets r JOIN users u ON u.id = r.user_id "
                               "WHERE r.at >= ?",
                               {sinceMs}))
        resets.append({row[0].toLongLong(), row[1].toString()});
    return resets;
}

bool Store::isKnownDevice(qint64 user, const QByteArray &device)
{
    return !rows("SELECT 1 FROM known_devices WHERE user_id = ? AND device = ?", {user, device}).isEmpty();
}

bool Store::rememberDevice(qint64 user, const QByteArray &device, int keep)
{
    return retried([&] {
        WriteTransaction transaction(*this);
        const bool added = single("INSERT INTO known_devices (user_id, device, seq) VALUES (?, ?, "
                                  "(SELECT COALESCE(MAX(seq), 0) + 1 FROM known_devices WHERE user_id = ?)) "
                                  "ON CONFLICT (user_id, device) DO NOTHING RETURNING user_id",
                                  {user, device, user})
                               .has_value();
        bool forgot = false;
        if (added) {
            QSqlQuery &forget = statement("DELETE FROM known_devices WHERE user_id = ? AND device NOT IN "
                                          "(SELECT device FROM known_devices WHERE user_id = ? "
                                          "ORDER BY seq DESC LIMIT ?)",
                                          {user, user, keep});
            forgot = forget.numRowsAffected() > 0;
            forget.finish();
        }
        transaction.commit();
        return forgot;
    });
}

bool Store::claimCheck(const QString &nameKey, qint64 now, qint64 until)
{
    // One statement, so that two instances claiming at once cannot both have it. Never sent again
    // on a new connection: it would find its own claim, made before the answer was lost, and
    // refuse the sign-in for the longest check's time.
    QSqlQuery &claim = statement("INSERT INTO checks (name_key, until) VALUES (?, ?) ON CONFLICT (name_key) "
                                 "DO UPDATE SET until = excluded.until WHERE checks.until <= ?",
                                 {nameKey, until, now}, false);
    const bool claimed = claim.numRowsAffected() == 1;
    claim.finish();
    return claimed;
}

void Store::holdCheck(const QString &nameKey, qint64 until)
{
    execute("UPDATE checks SET until = ? WHERE name_key = ?", {until, nameKey});
}

void Store::forgetEndedChecks(qint64 now) { execute("DELETE FROM checks WHERE until < ?", {now}); }

void Store::noteSignIn(qint64 user)
{
    retried([&] {
        WriteTransaction transaction(*this);
        execute("INSERT INTO sign_ins (user_id, at) VALUES (?, ?) "
                "ON CONFLICT (user_id) DO UPDATE SET at = excluded.at",
                {user, QDateTime::currentSecsSinceEpoch()});
        transaction.commit();
    });
}

qint64 Store::countSignUp(const QString &address, int perHour)
{
    constexpr qint64 Hour = 3600;
    return retried([&]() -> qint64 {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        WriteTransaction transaction(*this);
        // Attempts from every instance are counted one at a time, so that none passes the limit.
        transaction.serializeAccounts();
        execute("DELETE FROM sign_ups WHERE at <= ?", {now - Hour});
        const QList<Row> recent = rows("SELECT COUNT(*), MIN(at) FROM sign_ups WHERE address = ? AND at > ?",
                                       {address, now - Hour});
        if (!recent.isEmpty() && recent.first()[0].toLongLong() >= perHour)
            return std::max<qint64>(1, recent.first()[1].toLongLong() + Hour - now);
        execute("INSERT INTO sign_ups (address, at) VALUES (?, ?)", {address, now});
        transaction.commit();
        return 0;
    });
}
