#pragma once

#include "StoreError.h"

#include <QHash>
#include <QList>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Engine;
class QSqlError;

// One connection to the service's database, which the stores of accounts, draws, explanations,
// sign-in state and banks share (see Store). The database is a SQLite file (one machine: WAL mode
// lets the threads read at once, and the process's threads take turns to write) or a PostgreSQL
// database (several instances at once: the database's constraints and row locks keep the rules,
// whichever process writes). Every change is one transaction, all or nothing, in the same SQL on
// both; what differs is the engine's (see Engine).
//
// A statement that fails raises StoreError, never an empty result, and rolls back the change it
// was part of. The connection is then opened anew before its next statement, so that the stores
// serve again as soon as the database does (space freed, the file writable, the server back).
class Database {
public:
    Database();
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // A SQLite file's path, or postgresql://user[:password]@host[:port]/dbname (without a password
    // in it, libpq takes the one of PGPASSWORD or ~/.pgpass).
    bool open(const QString &location, QString *error);
    // The location as it may be shown: without a password.
    static QString shownLocation(const QString &location);
    // Several instances of the service may work on the database at once (see Engine::isShared).
    bool isShared() const;
    // What differs between the engines, for the one statement that differs: the draw.
    const Engine &engine() const { return *m_engine; }

    // What the database's settings risk for an acknowledged commit (see Engine::commitRisk).
    QString commitRisk();
    // Held around the schema's preparation and the seeding while other instances may start on the
    // same database: one prepares, the others wait for it and then find everything done.
    bool lockSchema(QString *error);
    void unlockSchema();
    // Runs a schema statement with the engine's column types (see Engine::withTypes); false with
    // the database's words in *error.
    bool define(const QString &sql, QString *error);
    bool hasColumn(const QString &table, const QString &column);
    // After rows with given ids were written: ids made later count on from the highest.
    void afterSeeding();

    // Raises StoreError unless the database answers.
    void ping();
    // How long a connection to PostgreSQL may wait for one statement's answer from now on, for
    // every connection of the process: past it the statement fails, and until the database
    // answers again the others fail at once (one a second tries it). None by default: the
    // commands' work is all there is, and may take as long as it takes.
    static void setStatementDeadline(std::chrono::milliseconds deadline);
    static std::chrono::milliseconds statementDeadline();

    // Whether a statement that failed outside a transaction may be sent once more on a new
    // connection (where the engine allows it, see Engine::mayTryAgain). Never for a statement
    // whose answer may be lost after it was done: sent again, it would be done twice.
    enum class Resend { OnNewConnection, Never };

    using Row = QVariantList;
    // Run one of the stores' statements, prepared once per connection (and kept by its text), with
    // these values; each raises StoreError when the statement fails. rows() reads every row it
    // gives; single() the first column of the first; numbers() the first column of each;
    // execute() gives the new row's id; changed() the number of rows it changed.
    QList<Row> rows(const char *sql, const QVariantList &values = {});
    // rows() for many rows of a few numbers, each given to `row` as it is read and none kept.
    void eachRow(const char *sql, const QVariantList &values, const std::function<void(const QSqlQuery &)> &row);
    std::optional<qint64> single(const char *sql, const QVariantList &values = {},
                                 Resend resend = Resend::OnNewConnection);
    QList<qint64> numbers(const char *sql, const QVariantList &values);
    void execute(const char *sql, const QVariantList &values = {}, qint64 *newId = nullptr);
    int changed(const char *sql, const QVariantList &values, Resend resend = Resend::OnNewConnection);
    // single() for one statement that writes outside a transaction, in the engine's write turn
    // as a transaction takes it: on SQLite the process's writers then wait their turn here, not
    // in SQLite's busy loop, which sleeps.
    std::optional<qint64> singleWrite(const char *sql, const QVariantList &values, Resend resend);

    // Runs a change as one transaction, again when the database gave it up for a conflict with
    // another's (a serialization failure or a deadlock, which PostgreSQL may choose). Whatever the
    // change tells its caller must be made anew inside it: a try that is given up is forgotten.
    template <typename Change> auto retried(Change change)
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
    // Runs change in one write transaction (see WriteTransaction), retried as above.
    void writing(const std::function<void()> &change);
    // How often a change that lost to another transaction's is tried again.
    static constexpr int ConflictTries = 5;

private:
    QSqlQuery &statement(const char *sql, const QVariantList &values, Resend resend);
    [[noreturn]] void fail(const QSqlError &error);
    // Reads the statement's results to their end, and fails as it failed (see fail()).
    void finish(QSqlQuery &query);
    // Ends the open transaction whatever state a fault left it in.
    void rollBack();
    void reconnect();
    void disconnect();
    // A statement that is not prepared: the engine's own settings, BEGIN and COMMIT.
    bool run(const QString &sql);
    void command(const char *sql, Resend resend = Resend::OnNewConnection);
    bool mayTryAgain(const QSqlError &error) const;
    // Whether the database ended this idle connection (see Engine::endedByDatabase).
    bool endedByDatabase() const;
    // Runs one exchange with PostgreSQL under the statement deadline (see StatementWatch): false
    // when it failed, with m_cut set when the deadline ended it.
    template <typename Exchange> bool watched(Exchange exchange);
    // While the database does not answer, a statement fails at once, but the one that tries it.
    void refuseWhileUnanswered();
    [[noreturn]] void failUnanswered();

    friend class WriteTransaction;
    friend class SqliteEngine;
    friend class PostgresEngine;
    std::unique_ptr<Engine> m_engine; // chosen by the location, at each opening
    QString m_path;
    QString m_connection;
    bool m_broken = false;       // a statement failed: a new connection before the next one
    bool m_readOnlyFile = false; // opened while the file could not be written
    bool m_inTransaction = false;
    int m_watchedSocket = -1; // a duplicate of the PostgreSQL connection's socket, for StatementWatch
    bool m_cut = false;       // the deadline ended a statement of this connection
    QHash<QByteArray, QSqlQuery> m_statements; // keyed by the statement's text
    QString m_lastError;
};
