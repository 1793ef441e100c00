// The database as a SQLite file: one machine, the process's threads taking turns to write.

#include "Checkpointer.h"
#include "Database.h"
#include "Engine.h"
#include "WriteTransaction.h"

#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <cerrno>
#include <string>

#include <unistd.h>

namespace {

// The service's connections to a SQLite file write one at a time: waiting here hands the turn
// over at once, where SQLite's busy handler would sleep for milliseconds between tries.
std::mutex writeTurnLock;

} // namespace

bool SqliteEngine::isThere(const QString &location) const { return QFile::exists(location); }

bool SqliteEngine::open(Database &database, const QString &location, QString *error)
{
    // SQLite opens a file that it may not write read-only, and the connection stays so even once
    // the file is writable again: such a connection is opened anew before each write.
    database.m_readOnlyFile = ::access(QFile::encodeName(location).constData(), W_OK) != 0 && errno != ENOENT;
    QSqlDatabase connection = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), database.m_connection);
    connection.setDatabaseName(location);
    // Writers take turns: a connection waits for another's write instead of failing.
    connection.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    if (!connection.open()) {
        *error = connection.lastError().text();
        return false;
    }
    // With a write-ahead log readers never wait for the writer, and a crash loses nothing
    // committed; only a power cut may lose the last moments, which spares a flush per draw.
    if (!database.run(QStringLiteral("PRAGMA journal_mode=WAL"))
        || !database.run(QStringLiteral("PRAGMA synchronous=NORMAL"))
        || !database.run(QStringLiteral("PRAGMA foreign_keys=ON"))
        // A checkpoint flushes the file: SQLite's own runs inside the commit that passes its
        // size, with the write lock held. The checkpointer's thread runs them instead and keeps
        // the log near 1,000 pages; SQLite's, at 4,000 (16 MB), only when that thread cannot keep
        // up (starved of processor time), so that the log stays bounded even then.
        || !database.run(QStringLiteral("PRAGMA wal_autocheckpoint=4000"))
        || !database.run(QStringLiteral("PRAGMA journal_size_limit=16777216"))) {
        *error = database.m_lastError;
        return false;
    }
    m_checkpointer = Checkpointer::of(location);
    return true;
}

void SqliteEngine::committed() const
{
    if (m_checkpointer)
        m_checkpointer->committed();
}

std::mutex *SqliteEngine::writeTurn() const { return &writeTurnLock; }

void SqliteEngine::beginWrite(Database &db) const
{
    if (db.m_readOnlyFile)
        db.m_broken = true; // opened again, to write once the file is writable
    // The write lock at once: two connections that both read and then write would otherwise fail
    // on the upgrade instead of waiting their turn.
    db.execute("BEGIN IMMEDIATE");
}

QString SqliteEngine::withTypes(QString sql) const
{
    sql.replace(QLatin1String("{rowid}"), QLatin1String("INTEGER PRIMARY KEY"));
    sql.replace(QLatin1String("{serial}"), QLatin1String("INTEGER PRIMARY KEY AUTOINCREMENT"));
    sql.replace(QLatin1String("{int}"), QLatin1String("INTEGER"));
    sql.replace(QLatin1String("{blob}"), QLatin1String("BLOB"));
    return sql;
}

bool SqliteEngine::hasColumn(Database &db, const QString &table, const QString &column) const
{
    QSqlQuery query(QSqlDatabase::database(db.m_connection, false));
    query.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table));
    while (query.next()) {
        if (query.value(1).toString() == column)
            return true;
    }
    return false;
}

void SqliteEngine::migrate(Database &db, const std::function<void()> &change) const
{
    // A table made again (SQLite alters no constraint in place) is dropped while rows elsewhere
    // refer to it: the references are checked once the change is done, before it commits (rows
    // that referred to none before are not the change's). The setting holds outside a transaction.
    db.execute("PRAGMA foreign_keys=OFF");
    try {
        db.writing([&] {
            const qsizetype before = db.rows("PRAGMA foreign_key_check").size();
            change();
            if (db.rows("PRAGMA foreign_key_check").size() > before)
                throw StoreError(QStringLiteral("the change of the schema left rows referring to none"));
        });
    } catch (const StoreError &) {
        db.execute("PRAGMA foreign_keys=ON");
        throw;
    }
    db.execute("PRAGMA foreign_keys=ON");
}

qint64 SqliteEngine::draw(Database &db, qint64 user, int level, int type, bool kaoyanOnly, int bank,
                          const QVariant &request) const
{
    return db.retried([&]() -> qint64 {
        WriteTransaction transaction(db);
        // Inside the write turn: a repeat that arrives while its first is drawn waits, then finds it.
        if (!request.isNull()) {
            if (const std::optional<qint64> seen = db.single(
                    "SELECT question_id FROM history WHERE user_id = ? AND request = ?", {user, request}))
                return *seen;
        }
        // The draw is charged first, and only while one of the type is left: the charge locks the
        // user's count of the type until the end of the transaction, so that another draw of the
        // same user and type waits, and then finds the question drawn here in the history. Not
        // committed, the charge is undone.
        const bool charged = db.changed("UPDATE allowances SET remaining = remaining - 1 WHERE user_id = ? "
                                        "AND type = ? AND remaining > 0",
                                        {user, type})
                             == 1;
        if (!charged)
            return 0;
        // Bank 3 is every bank, 0 the practice bank, 1 the free-practice material; a class that its
        // teacher limited to some of her banks draws from those alone. The candidates' ids come in
        // one statement that walks the rules' index and the history's unique index only ("ORDER BY
        // random()" would build a temporary b-tree on every draw); one is picked here.
        static const std::string candidatesSql =
            std::string("SELECT q.id FROM questions q WHERE q.type = ? AND q.level = ? AND q.deleted = 0 "
                        "AND (? = 0 OR q.kaoyan = 1) AND (? = 3 OR q.free = ?) AND NOT EXISTS "
                        "(SELECT 1 FROM history h WHERE h.user_id = ? AND h.question_id = q.id) AND (")
            + ClassScope + ")";
        const QList<qint64> candidates =
            db.numbers(candidatesSql.c_str(), {type, level, int(kaoyanOnly), bank, bank, user, user, user});
        if (candidates.isEmpty())
            return 0;
        const qint64 question = candidates.at(QRandomGenerator::global()->bounded(candidates.size()));
        db.execute(
            "INSERT INTO history (user_id, question_id, confirmed, request, drawn_at) VALUES (?, ?, 0, ?, ?)",
            {user, question, request, QDateTime::currentSecsSinceEpoch()});
        transaction.commit();
        return question;
    });
}
