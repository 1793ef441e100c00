#include "Store.h"

#include "Engine.h"
#include "Passwords.h"
#include "StatementWatch.h"
#include "Texts.h"
#include "WriteTransaction.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlRecord>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace {

// How long the service waits for PostgreSQL to answer one statement; 0: as long as it takes.
std::atomic<int> statementDeadlineMs{0};
// A statement went unanswered past its deadline: until one is answered again, the others fail at
// once instead of each waiting out a deadline of its own, so that the serving threads stay free
// for what needs no database. One statement at a time tries the database, at most one a second.
std::atomic<bool> unanswered{false};
std::atomic<qint64> nextTryMs{0};
constexpr qint64 TriesApartMs = 1000;

} // namespace

Store::Store() = default; // the engine's type is complete here

Store::~Store() { disconnect(); }

void Store::setStatementDeadline(std::chrono::milliseconds deadline)
{
    statementDeadlineMs = int(deadline.count());
}

std::chrono::milliseconds Store::statementDeadline()
{
    return std::chrono::milliseconds(statementDeadlineMs.load());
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

void Store::rollBack()
{
    m_inTransaction = false;
    // A connection whose statement went unanswered, or one to a database that does not answer
    // now: closing it ends the transaction as well, without waiting for anything.
    if (m_cut || (m_engine->hasDeadline() && unanswered.load())) {
        disconnect();
        m_broken = true;
        return;
    }
    // Not through statement(): after a fault that would open a new connection first, and the
    // old one would keep the transaction, and its write lock, until the thread's next request.
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    watched([&query] { return query.exec(QStringLiteral("ROLLBACK")); }); // refused when rolled back already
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
    if (!m_engine->hasDeadline() || !unanswered.load(std::memory_order_relaxed))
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

bool Store::endedByDatabase() const { return m_engine && m_engine->endedByDatabase(*this); }

bool Store::mayTryAgain(const QSqlError &error) const
{
    return !m_inTransaction && m_engine->mayTryAgain(error);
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
    // Keyed by the statement's text: the same text is the same statement, wherever it is written.
    const QByteArray key = QByteArray::fromRawData(sql, qsizetype(qstrlen(sql)));
    auto found = m_statements.find(key);
    if (found == m_statements.end()) {
        QSqlQuery query(QSqlDatabase::database(m_connection, false));
        query.setForwardOnly(true);
        if (!watched([&] { return query.prepare(QLatin1String(sql)); })) {
            if (m_cut)
                failUnanswered();
            fail(query.lastError()); // not kept: it is prepared again once its table is back
        }
        found = m_statements.insert(key, query);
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
    if (m_engine->preparesTransactions()) {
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
    if (query.exec(m_engine->withTypes(sql)))
        return true;
    m_lastError = query.lastError().text();
    return false;
}

QString Store::shownLocation(const QString &location)
{
    return Engine::forLocation(location)->shown(location);
}

bool Store::open(const QString &path, QString *error)
{
    m_path = path;
    m_broken = true; // until it is open: the first statement tries again
    m_connection = QUuid::createUuid().toString();
    m_engine = Engine::forLocation(path);
    if (!m_engine->open(*this, path, error))
        return false;
    m_broken = false;
    return true;
}

bool Store::lockSchema(QString *error) { return m_engine->lockSchema(*this, error); }

void Store::unlockSchema() { m_engine->unlockSchema(*this); }

bool Store::hasColumn(const QString &table, const QString &column)
{
    return m_engine->hasColumn(*this, table, column);
}

bool Store::prepareSchema(QString *error)
{
    const char *statements[] = {
        "CREATE TABLE IF NOT EXISTS users (id {rowid}, name TEXT NOT NULL UNIQUE, "
        "salt {blob} NOT NULL, pbkdf2 {blob} NOT NULL, iterations {int} NOT NULL, "
        "score {int} NOT NULL DEFAULT 0, name_key TEXT)",
        "CREATE TABLE IF NOT EXISTS allowances (user_id {int} NOT NULL REFERENCES users(id), "
        "type {int} NOT NULL, remaining {int} NOT NULL, PRIMARY KEY (user_id, type))",
        "CREATE TABLE IF NOT EXISTS questions (id {rowid}, type {int} NOT NULL, "
        "level {int} NOT NULL, free {int} NOT NULL, kaoyan {int} NOT NULL, "
        "provider TEXT NOT NULL, picture TEXT NOT NULL, audio TEXT NOT NULL)",
        "CREATE TABLE IF NOT EXISTS subquestions (question_id {int} NOT NULL REFERENCES questions(id), "
        "no {int} NOT NULL, title TEXT NOT NULL, text TEXT NOT NULL, a TEXT NOT NULL, b TEXT NOT NULL, "
        "c TEXT NOT NULL, d TEXT NOT NULL, score {int} NOT NULL, answer TEXT NOT NULL, "
        "PRIMARY KEY (question_id, no))",
        "CREATE TABLE IF NOT EXISTS history (seq {serial}, "
        "user_id {int} NOT NULL REFERENCES users(id), question_id {int} NOT NULL REFERENCES "
        "questions(id), confirmed {int} NOT NULL DEFAULT 0, UNIQUE (user_id, question_id))",
        "CREATE TABLE IF NOT EXISTS explanations (id {rowid}, "
        "question_id {int} NOT NULL REFERENCES questions(id), user_id {int} REFERENCES users(id), "
        "author TEXT NOT NULL, text TEXT NOT NULL, UNIQUE (question_id, user_id))",
        "CREATE TABLE IF NOT EXISTS verified (user_id {int} PRIMARY KEY REFERENCES users(id), "
        "tag {blob} NOT NULL, address TEXT)",
        // Each account form's attempt, by address and second, for the limit per hour.
        "CREATE TABLE IF NOT EXISTS sign_ups (address TEXT NOT NULL, at BIGINT NOT NULL)",
        "CREATE INDEX IF NOT EXISTS sign_ups_by_address ON sign_ups(address, at)",
        "CREATE INDEX IF NOT EXISTS sign_ups_by_time ON sign_ups(at)",
        "CREATE TABLE IF NOT EXISTS sign_ins (user_id {int} PRIMARY KEY REFERENCES users(id), "
        "at BIGINT NOT NULL)",
        // Passwords a teacher set anew, for running services to forget the old sign-in tags.
        "CREATE TABLE IF NOT EXISTS password_resets (user_id {int} NOT NULL REFERENCES users(id), "
        "at BIGINT NOT NULL)",
        "CREATE INDEX IF NOT EXISTS password_resets_by_time ON password_resets(at)",
        // The devices (keyed hashes of their tokens) each user signed in from: a lock spares them.
        "CREATE TABLE IF NOT EXISTS known_devices (user_id {int} NOT NULL REFERENCES users(id), "
        "device {blob} NOT NULL, seq BIGINT NOT NULL DEFAULT 0, PRIMARY KEY (user_id, device))",
        // A mark that each new explanation of a question raises, in the transaction that adds it:
        // what an instance built from the question's explanations stays good while it is the same.
        "CREATE TABLE IF NOT EXISTS explanation_marks (question_id {int} PRIMARY KEY, "
        "mark BIGINT NOT NULL)",
        // The one password check in flight per name, across every instance, and until when.
        "CREATE TABLE IF NOT EXISTS checks (name_key TEXT PRIMARY KEY, until BIGINT NOT NULL)",
        "CREATE TABLE IF NOT EXISTS secrets (name TEXT PRIMARY KEY, value {blob} NOT NULL)",
        "CREATE TABLE IF NOT EXISTS throttle (kind TEXT NOT NULL, key TEXT NOT NULL, failures {int} NOT "
        "NULL, "
        "last_failure {int} NOT NULL, locked_until {int} NOT NULL DEFAULT 0, PRIMARY KEY (kind, key))",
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
        && !run(QStringLiteral("ALTER TABLE history ADD COLUMN confirmed {int} NOT NULL DEFAULT 1"))) {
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
        m_engine->afterSeeding(*this);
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
    return m_engine->draw(*this, user, level, type, kaoyanOnly, bank, request);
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
        QSqlQuery &mark = statement("UPDATE history SET confirmed = 1 WHERE seq = ? AND confirmed = 0",
                                    {latest.first()[0]});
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
    execute("DELETE FROM throttle WHERE kind = ? AND last_failure < ? AND locked_until <= ?",
            {kind, before, now});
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
    for (const Row &row :
         rows("SELECT r.user_id, u.name_key FROM password_resets r JOIN users u ON u.id = r.user_id "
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
