#pragma once

#include <QStringList>

// "pravolo-server accounts ...": a teacher's tools for the accounts of a class.
//   accounts import FILE.csv --db DB [--skip-faulty]
//   accounts list --db DB
//   accounts reset-password NAME --db DB   (the new password on standard input)
namespace Accounts {

// arguments as the process got them ("pravolo-server", "accounts", ...); gives the exit status.
int run(const QStringList &arguments);

// A class's file as a spreadsheet saves it: records of fields separated by commas, one record a
// line; a field in double quotes may hold commas, doubled quotes and line breaks.
struct CsvRecord {
    int line = 0; // where the record begins, from 1
    QStringList fields;
};
QList<CsvRecord> csvRecords(QString text);

} // namespace Accounts
