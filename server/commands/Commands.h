#pragma once

#include <QCommandLineOption>
#include <QString>

#include <cstdio>
#include <functional>

struct Store;
class Stores;

// What the administrator's commands (accounts, teachers) share.
namespace Commands {

// One line of text to standard output or error, in UTF-8.
void say(FILE *to, const QString &text);
// The store the command works on: an existing database only, so that a mistyped path does not
// quietly start a new one beside the service's. Null, said why, when it cannot be had.
Store *openExistingStore(Stores &stores, const QString &path);
// The --db option every command takes.
QCommandLineOption databaseOption();
// Runs work on the store of the existing database at path, and ends its connection: work's exit
// status, or 1 when the database cannot be had or a statement fails (said on standard error).
int onDatabase(const QString &path, const std::function<int(Store &)> &work);
// A new password for the account of this name from standard input (at a terminal: unseen, and
// typed twice), under the rules of a new account's; false, said why, when it cannot be taken.
bool readNewPassword(const QString &name, QString *password);

} // namespace Commands
