// The schema in numbered migrations, each applied once in its own transaction.
//
// To change the schema, add one file beside this one: NNN-what-it-does.sql, NNN one above the
// highest there (never renumber or edit a file that has been released: databases have applied
// it). It holds statements each ending with ';' at the end of a line, and "--" comments; the
// column types {rowid}, {serial}, {int} and {blob} become the engine's (Engine::withTypes). Where
// the engines need different SQL, write NNN-what.sqlite.sql and NNN-what.postgresql.sql instead.
// CMake compiles every such file in (a new file needs a new cmake run, which the build does
// itself). Only a change that SQL cannot make (a key that C++ computes) also needs a step in
// `steps` below, run after its file in the same transaction.
//
// A database keeps the versions applied to it in schema_version, one row each. Databases of the
// versions before schema_version are recognised once by the column that each change added
// (`earlierMarks`, versions 1 to 18 only: every later database has schema_version); the changes of
// those versions without such a column are written to be applied again harmlessly.

#include "Schema.h"

#include "AnswerStore.h"
#include "Database.h"
#include "Engine.h"
#include "Texts.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <map>

namespace Schema {

namespace {

// How a database of a version before schema_version shows that a change was applied to it: the
// column the change added (the old service added every missing column at each start, so that a
// database had all of a version's columns or none of them).
struct Mark {
    int version;
    const char *table;
    const char *column;
};
constexpr Mark earlierMarks[] = {
    {1, "users", "id"},           {2, "users", "name_key"},      {3, "verified", "address"},
    {4, "users", "lookalike"},    {6, "known_devices", "seq"},   {8, "history", "request"},
    {10, "users", "class_id"},    {11, "questions", "bank_id"},  {12, "history", "last_answer"},
    {15, "history", "drawn_at"},  {16, "users", "password_key"}, {17, "teacher_sessions", "started"},
    {18, "questions", "deleted"},
};

void caseFoldedNames(Database &db)
{
    for (const Database::Row &row : db.rows("SELECT id, name FROM users WHERE name_key IS NULL"))
        db.execute("UPDATE users SET name_key = ? WHERE id = ?", {row[1].toString().toCaseFolded(), row[0]});
}

void lookalikeNames(Database &db)
{
    for (const Database::Row &row : db.rows("SELECT id, name FROM users WHERE lookalike IS NULL"))
        db.execute("UPDATE users SET lookalike = ? WHERE id = ?",
                   {Texts::lookalikeKey(row[1].toString()), row[0]});
}

void countAnswers(Database &db) { AnswerStore(db).countDraws(); }

// When each account was made, which no answer of its log may come before; none for the accounts
// made before. Added only where missing: a database marked as from before schema_version applies
// this version again.
void accountTimes(Database &db)
{
    QString error;
    if (!db.hasColumn(QStringLiteral("users"), QStringLiteral("created"))
        && !db.define(QStringLiteral("ALTER TABLE users ADD COLUMN created BIGINT"), &error))
        throw StoreError(error);
}

// What a migration's SQL cannot do, by version.
const std::map<int, void (*)(Database &)> steps = {
    {2, caseFoldedNames},
    {4, lookalikeNames},
    {12, countAnswers},
    {19, accountTimes},
};

} // namespace

QStringList statements(const QString &text)
{
    QStringList statements;
    QString current;
    for (const QString &line : text.split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1String("--")))
            continue;
        current += (current.isEmpty() ? QString() : QStringLiteral(" ")) + trimmed;
        if (current.endsWith(u';')) {
            current.chop(1);
            statements << current;
            current.clear();
        }
    }
    if (!current.isEmpty())
        throw StoreError(QStringLiteral("a statement without its ';': %1").arg(current.left(60)));
    return statements;
}

QList<Migration> migrations(const QString &folder, const QString &engine)
{
    static const QRegularExpression fileName(QStringLiteral(R"(^(\d{3})-[a-z0-9-]+(?:\.([a-z]+))?\.sql$)"));
    std::map<int, Migration> found;
    std::map<int, QString> elsewhere; // every version, whichever engine's
    for (const QString &name : QDir(folder).entryList(QDir::Files, QDir::Name)) {
        const QRegularExpressionMatch match = fileName.match(name);
        if (!match.hasMatch())
            throw StoreError(QStringLiteral("%1: not a migration's name (NNN-words.sql)").arg(name));
        const QString only = match.captured(2);
        if (only != u"sqlite" && only != u"postgresql" && !only.isEmpty())
            throw StoreError(QStringLiteral("%1: no engine is named %2").arg(name, only));
        const int version = match.captured(1).toInt();
        elsewhere[version] = name;
        if (!only.isEmpty() && only != engine)
            continue;
        if (found.count(version))
            throw StoreError(QStringLiteral("%1: version %2 is there twice").arg(name).arg(version));
        QFile file(folder + u'/' + name);
        if (!file.open(QIODevice::ReadOnly))
            throw StoreError(QStringLiteral("%1: %2").arg(name, file.errorString()));
        found[version] = {version, name, statements(QString::fromUtf8(file.readAll()))};
    }
    for (const auto &[version, name] : elsewhere) {
        if (!found.count(version))
            throw StoreError(
                QStringLiteral("%1: version %2 has no file for %3").arg(name).arg(version).arg(engine));
    }
    QList<Migration> list;
    for (const auto &[version, migration] : found) {
        if (version != list.size() + 1)
            throw StoreError(
                QStringLiteral("%1: version %2 is missing").arg(migration.name).arg(list.size() + 1));
        list << migration;
    }
    return list;
}

QList<int> appliedVersions(Database &db)
{
    if (!db.hasColumn(QStringLiteral("schema_version"), QStringLiteral("version")))
        return {};
    QList<int> versions;
    for (const qint64 version : db.numbers("SELECT version FROM schema_version ORDER BY version", {}))
        versions << int(version);
    return versions;
}

bool prepare(Database &db, QString *error, int upTo)
{
    const Engine &engine = db.engine();
    try {
        const QList<Migration> all = migrations(QStringLiteral(":/schema"), QLatin1String(engine.name()));
        const auto run = [&](const QString &sql) {
            QString fault;
            if (!db.define(sql, &fault))
                throw StoreError(fault);
        };
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        engine.migrate(db, [&] {
            run(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version {int} PRIMARY KEY, "
                               "applied_at BIGINT NOT NULL)"));
            if (!db.numbers("SELECT version FROM schema_version", {}).isEmpty()
                || !db.hasColumn(QStringLiteral("users"), QStringLiteral("id")))
                return; // versioned already, or a new database
            for (const Mark &mark : earlierMarks) {
                if (db.hasColumn(QLatin1String(mark.table), QLatin1String(mark.column)))
                    db.execute("INSERT INTO schema_version (version, applied_at) VALUES (?, ?)",
                               {mark.version, now});
            }
        });
        const QList<int> applied = appliedVersions(db);
        if (!applied.isEmpty() && applied.last() > all.size()) {
            *error =
                QStringLiteral("the database is of schema version %1, which a later pravolo-server made; "
                               "this one knows versions up to %2")
                    .arg(applied.last())
                    .arg(all.size());
            return false;
        }
        for (const Migration &migration : all) {
            if (upTo > 0 && migration.version > upTo)
                break;
            if (applied.contains(migration.version))
                continue;
            engine.migrate(db, [&] {
                // Another instance may have applied it while this one waited for the lock.
                if (db.single("SELECT 1 FROM schema_version WHERE version = ?", {migration.version}))
                    return;
                for (const QString &sql : migration.statements)
                    run(sql);
                if (const auto step = steps.find(migration.version); step != steps.end())
                    step->second(db);
                db.execute("INSERT INTO schema_version (version, applied_at) VALUES (?, ?)",
                           {migration.version, now});
            });
        }
    } catch (const StoreError &fault) {
        *error = fault.message();
        return false;
    }
    return true;
}

} // namespace Schema
