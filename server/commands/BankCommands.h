#pragma once

#include "Bank.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

struct Store;

// "pravolo-server bank check|import|export": a teacher's own questions, checked, brought into the
// store the service uses, and written out again.
namespace BankCommands {

// Runs the command of the arguments that follow "bank"; gives the exit status: 0 done, 1 a fault
// of the bank or the database, 2 a usage error.
int run(const QStringList &arguments);

// Sets up the database as the service does on its first start: the tables and, once, the
// sample (unless withSample is false; it then never comes, also on a later start with it).
// Names on standard error each question that has more sub-questions than a student is shown.
bool setUpDatabase(Store &store, const Bank &sample, bool withSample, QString *error);

// The built-in sample's picture or clip at this path under /media/, if there is one.
std::optional<QByteArray> builtInMedia(const QString &path);

} // namespace BankCommands
