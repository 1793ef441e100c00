#pragma once

#include <QStringList>

// "pravolo-server accounts ...": a teacher's tools for the accounts of a class.
//   accounts import FILE.csv --db DB [--skip-faulty]
//   accounts list --db DB
//   accounts reset-password NAME --db DB   (the new password on standard input)
namespace Accounts {

// arguments as the process got them ("pravolo-server", "accounts", ...); gives the exit status.
int run(const QStringList &arguments);

// One line of a class's file, as a spreadsheet saves it: fields separated by commas, a field
// in double quotes may hold commas and doubled quotes.
QStringList csvFields(const QString &line);

} // namespace Accounts
