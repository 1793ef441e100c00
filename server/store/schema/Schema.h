#pragma once

#include <QString>

class Database;

namespace Schema {

// Creates or brings up to date the tables of accounts, draws, explanations and sign-in state (a
// bank's own come from BankStore::prepareSchema); run once, before the other threads open theirs.
bool prepare(Database &db, QString *error);

} // namespace Schema
