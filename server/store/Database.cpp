#include "Database.h"

#include "Engine.h"
#include "StatementWatch.h"
#include "WriteTransaction.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlRecord>
#include <QUuid>

#include <atomic>
#include <mutex>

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

Database::Database() = default; // the engine's type is complete here

Database::~Database() { disconnect(); }

void Database::setStatementDeadline(std::chrono::milliseconds deadline)
{
    statementDeadlineMs = int(deadline.count());
}

std::chrono::milliseconds Database::statementDeadline()
{
    return std::chrono::milliseconds(statementDeadlineMs.load());
}

void Database::disconnect()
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

void Database::reconnect()
{
    disconnect();
    QString error;
    if (!open(m_path, &error))
        throw StoreError(error);
}

void Database::fail(const QSqlError &error)
{
    StoreError fault(error);
    // A conflict with another transaction, or a row refused by a unique key, leaves the
    // connection sound; anything else may not.
    if (!fault.isConflict() && !fault.isUniqueViolation())
        m_broken = true;
    throw fault;
}

void Database::rollBack()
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

template <typename Exchange> bool Database::watched(Exchange exchange)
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

void Database::refuseWhileUnanswered()
{
    if (!m_engine->hasDeadline() || !unanswered.load(std::memory_order_relaxed))
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    qint64 next = nextTryMs.load();
    if (now >= next && nextTryMs.compare_exchange_strong(next, now + TriesApartMs))
        return; // this one tries whether it answers again
    throw StoreError(QStringLiteral("the database does not answer"));
}

[[noreturn]] void Database::failUnanswered()
{
    throw StoreError(
        QStringLiteral("the database did not answer within %1 ms").arg(statementDeadlineMs.load()));
}

bool Database::endedByDatabase() const { return m_engine && m_engine->endedByDatabase(*this); }

bool Database::mayTryAgain(const QSqlError &error) const
{
    return !m_inTransaction && m_engine->mayTryAgain(error);
}

QSqlQuery &Database::statement(const char *sql, const QVariantList &values, Resend resend)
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
        if (resend == Resend::OnNewConnection && mayTryAgain(query.lastError())) {
            reconnect();
            return statement(sql, values, Resend::Never);
        }
        fail(query.lastError());
    }
    return query;
}

void Database::finish(QSqlQuery &query)
{
    // PostgreSQL sends a statement's rows as they come, ahead of its end, and one outside a
    // transaction commits after its last row: what fails there (the commit refused, the connection
    // ended) comes after the rows, and would be thrown away with what is left of them.
    while (query.next()) {
    }
    const QSqlError error = query.lastError();
    query.finish(); // a statement left open would hold its read lock
    if (error.isValid())
        fail(error);
}

QList<Database::Row> Database::rows(const char *sql, const QVariantList &values)
{
    QSqlQuery &query = statement(sql, values, Resend::OnNewConnection);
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

void Database::eachRow(const char *sql, const QVariantList &values, const std::function<void(const QSqlQuery &)> &row)
{
    QSqlQuery &query = statement(sql, values, Resend::OnNewConnection);
    while (query.next())
        row(query);
    const QSqlError error = query.lastError();
    query.finish();
    if (error.isValid())
        fail(error);
}

std::optional<qint64> Database::single(const char *sql, const QVariantList &values, Resend resend)
{
    QSqlQuery &query = statement(sql, values, resend);
    std::optional<qint64> value;
    if (query.next())
        value = query.value(0).toLongLong();
    finish(query);
    return value;
}

QList<qint64> Database::numbers(const char *sql, const QVariantList &values)
{
    QSqlQuery &query = statement(sql, values, Resend::OnNewConnection);
    QList<qint64> result;
    while (query.next())
        result.append(query.value(0).toLongLong());
    const QSqlError error = query.lastError();
    query.finish();
    if (error.isValid())
        fail(error);
    return result;
}

void Database::execute(const char *sql, const QVariantList &values, qint64 *newId)
{
    QSqlQuery &query = statement(sql, values, Resend::OnNewConnection);
    if (newId)
        *newId = query.lastInsertId().toLongLong();
    finish(query);
}

void Database::command(const char *sql, Resend resend)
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
        if (resend == Resend::OnNewConnection && mayTryAgain(query.lastError())) {
            reconnect();
            command(sql, Resend::Never);
            return;
        }
        fail(query.lastError());
    }
}

bool Database::run(const QString &sql)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (query.exec(sql))
        return true;
    m_lastError = query.lastError().text();
    return false;
}

QString Database::shownLocation(const QString &location)
{
    return Engine::forLocation(location)->shown(location);
}

bool Database::open(const QString &path, QString *error)
{
    m_path = path;
    m_broken = true; // until it is open: the first statement tries again
    m_connection = QUuid::createUuid().toString();
    // The engine of the last opening goes once the new one is open: what it shares with the
    // file's other connections (SQLite's checkpointer) passes on instead of being ended, and
    // perhaps waited for within the write turn that a reopening may hold.
    const std::unique_ptr<Engine> previous = std::move(m_engine);
    m_engine = Engine::forLocation(path);
    if (!m_engine->open(*this, path, error))
        return false;
    m_broken = false;
    return true;
}

QString Database::commitRisk() { return m_engine->commitRisk(*this); }

bool Database::lockSchema(QString *error) { return m_engine->lockSchema(*this, error); }

void Database::unlockSchema() { m_engine->unlockSchema(*this); }

bool Database::hasColumn(const QString &table, const QString &column)
{
    return m_engine->hasColumn(*this, table, column);
}

bool Database::isShared() const { return m_engine && m_engine->isShared(); }

bool Database::define(const QString &sql, QString *error)
{
    if (run(m_engine->withTypes(sql)))
        return true;
    *error = m_lastError;
    return false;
}

void Database::afterSeeding() { m_engine->afterSeeding(*this); }

void Database::ping() { single("SELECT 1"); }

int Database::changed(const char *sql, const QVariantList &values, Resend resend)
{
    QSqlQuery &query = statement(sql, values, resend);
    const int count = query.numRowsAffected();
    finish(query);
    return count;
}

std::optional<qint64> Database::singleWrite(const char *sql, const QVariantList &values, Resend resend)
{
    std::unique_lock<std::mutex> turn;
    if (std::mutex *writers = m_engine->writeTurn())
        turn = std::unique_lock(*writers);
    const std::optional<qint64> value = single(sql, values, resend);
    m_engine->committed();
    return value;
}

void Database::writing(const std::function<void()> &change)
{
    retried([&] {
        WriteTransaction transaction(*this);
        change();
        transaction.commit();
    });
}
