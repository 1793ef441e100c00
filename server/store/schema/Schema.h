#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class Database;

namespace Schema {

// Creates or brings up to date the tables of accounts, draws, explanations and sign-in state (a
// bank's own come from BankStore::prepareSchema): every migration not yet applied, in order, each
// in its own transaction. Run once, before the other threads open theirs; instances that start
// together on one PostgreSQL database take turns. upTo, when above 0, stops after that version
// (for tests that make a database as an earlier version left it).
bool prepare(Database &db, QString *error, int upTo = 0);

// One numbered change of the schema, as its file gives it.
struct Migration {
    int version = 0;
    QString name;           // the file's
    QStringList statements; // without their ';', types still in braces
};
// The statements of a migration's text, without their ';': each ends with one at the end of a
// line; lines of "--" are comments. Raises StoreError for a statement left without its ';'.
QStringList statements(const QString &text);
// The migrations in folder for the engine named (Engine::name), in order; raises StoreError when
// a file's name is not a migration's, a version is there twice or one is missing.
QList<Migration> migrations(const QString &folder, const QString &engine);
// The versions applied to the database, in order; none before the first migration.
QList<int> appliedVersions(Database &db);

} // namespace Schema
