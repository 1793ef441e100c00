#pragma once

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <mutex>

class Checkpointer;
class QSqlError;
class Database;
struct pg_conn;

// What differs between the databases that the service runs on: opening a connection and its
// settings, how a write begins and how account creation is serialised, the schema's lock and
// column types, looking a column up, the sequences after seeding, a connection that the database
// ended, which failures may be tried again, whether instances share the database, and the draw.
// The stores' statements are otherwise the same on both.
class Engine {
public:
    // The draw's rule for a student whose teacher limited her class to some of her banks: the
    // question is in one of them (or the class has none). Binds the user's id twice.
    static constexpr const char *ClassScope =
        "NOT EXISTS (SELECT 1 FROM users u JOIN class_banks cb ON cb.class_id = u.class_id WHERE u.id = ?) "
        "OR q.bank_id IN (SELECT cb.bank_id FROM users u JOIN class_banks cb ON cb.class_id = u.class_id "
        "WHERE u.id = ?)";

    virtual ~Engine() = default;

    // The engine of a --db value: a postgresql:// (or postgres://) address is PostgreSQL, anything
    // else a SQLite file's path. The one place where the two are told apart.
    static std::unique_ptr<Engine> forLocation(const QString &location);

    // Several instances of the service may work on the database at once: nothing read may be kept
    // as it was read, and secrets and locks are kept in the database.
    virtual bool isShared() const = 0;
    // Whether the database is there to work on (a mistyped file's path is not made anew by a
    // teacher's command); a server's database is assumed to be.
    virtual bool isThere(const QString &location) const = 0;
    // The location as it may be shown: without a password.
    virtual QString shown(const QString &location) const = 0;
    // "sqlite" or "postgresql", as the schema's files for one engine are named.
    virtual const char *name() const = 0;

    // Opens the connection (named by Database::m_connection) with the engine's settings.
    virtual bool open(Database &db, const QString &location, QString *error) = 0;
    // Writes take turns through this lock within the process (SQLite), or not at all (nullptr).
    virtual std::mutex *writeTurn() const = 0;
    // Begins a write transaction; serializeAccounts() makes account creations of every instance
    // take turns within it.
    virtual void beginWrite(Database &db) const = 0;
    virtual void serializeAccounts(Database &db) const = 0;
    // What the database's settings risk for a commit it acknowledged, should the database crash
    // (its server, not the machine); empty when it loses nothing acknowledged. Raises StoreError.
    virtual QString commitRisk(Database &db) const = 0;
    // Held while the schema is made or brought up to date and the sample seeded.
    virtual bool lockSchema(Database &db, QString *error) const = 0;
    virtual void unlockSchema(Database &db) const = 0;
    // A schema statement with the engine's column types for "{rowid}" (a table's own id),
    // "{serial}" (an id that counts on, never reused), "{int}" (64 bits) and "{blob}".
    virtual QString withTypes(QString sql) const = 0;
    virtual bool hasColumn(Database &db, const QString &table, const QString &column) const = 0;
    // Runs one change of the schema as one write transaction, one instance's at a time on the
    // database, with what the engine needs around a change of tables.
    virtual void migrate(Database &db, const std::function<void()> &change) const = 0;
    // After rows with given ids were written: ids made later count on from the highest.
    virtual void afterSeeding(Database &db) const = 0;
    // Whether the database ended this idle connection, seen without a round trip.
    virtual bool endedByDatabase(const Database &db) const = 0;
    // Whether a statement that failed outside a transaction may be sent again on a new connection.
    virtual bool mayTryAgain(const QSqlError &error) const = 0;
    // Whether statements run under the statement deadline (a database on the network).
    virtual bool hasDeadline() const = 0;
    // Whether BEGIN and COMMIT are prepared as the other statements are.
    virtual bool preparesTransactions() const = 0;
    // A write of this connection was committed.
    virtual void committed() const {}
    // A question drawn and charged under the rules (0: none left, or none of the type allowed).
    virtual qint64 draw(Database &db, qint64 user, int level, int type, bool kaoyanOnly, int bank,
                        const QVariant &request) const = 0;
};

class SqliteEngine : public Engine {
public:
    bool isShared() const override { return false; }
    bool isThere(const QString &location) const override;
    QString shown(const QString &location) const override { return location; }
    const char *name() const override { return "sqlite"; }
    bool open(Database &db, const QString &location, QString *error) override;
    std::mutex *writeTurn() const override;
    void beginWrite(Database &db) const override;
    void serializeAccounts(Database &) const override {} // SQLite's write lock already does
    // A commit is in the log file before it is acknowledged: a crash of the service loses nothing
    // (synchronous=NORMAL leaves only a crash of the machine to lose the last moments).
    QString commitRisk(Database &) const override { return {}; }
    bool lockSchema(Database &, QString *) const override { return true; } // a file has one writer at a time
    void unlockSchema(Database &) const override {}
    QString withTypes(QString sql) const override;
    bool hasColumn(Database &db, const QString &table, const QString &column) const override;
    void migrate(Database &db, const std::function<void()> &change) const override;
    void afterSeeding(Database &) const override {} // row ids count on from the highest by themselves
    bool endedByDatabase(const Database &) const override { return false; }
    bool mayTryAgain(const QSqlError &) const override { return false; }
    bool hasDeadline() const override { return false; }
    bool preparesTransactions() const override { return true; }
    void committed() const override;
    qint64 draw(Database &db, qint64 user, int level, int type, bool kaoyanOnly, int bank,
                const QVariant &request) const override;

private:
    // Copies the log back into the file, outside the write turn (SQLite's own checkpoints are off).
    std::shared_ptr<Checkpointer> m_checkpointer;
};

class PostgresEngine : public Engine {
public:
    bool isShared() const override { return true; }
    bool isThere(const QString &) const override { return true; }
    QString shown(const QString &location) const override;
    const char *name() const override { return "postgresql"; }
    bool open(Database &db, const QString &location, QString *error) override;
    std::mutex *writeTurn() const override { return nullptr; }
    void beginWrite(Database &db) const override;
    void serializeAccounts(Database &db) const override;
    QString commitRisk(Database &db) const override;
    bool lockSchema(Database &db, QString *error) const override;
    void unlockSchema(Database &db) const override;
    QString withTypes(QString sql) const override;
    bool hasColumn(Database &db, const QString &table, const QString &column) const override;
    void migrate(Database &db, const std::function<void()> &change) const override;
    void afterSeeding(Database &db) const override;
    bool endedByDatabase(const Database &db) const override;
    bool mayTryAgain(const QSqlError &error) const override;
    bool hasDeadline() const override { return true; }
    bool preparesTransactions() const override { return false; }
    qint64 draw(Database &db, qint64 user, int level, int type, bool kaoyanOnly, int bank,
                const QVariant &request) const override;

private:
    // libpq's connection under Qt's.
    static pg_conn *connectionOf(const Database &db);
};
