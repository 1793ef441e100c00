#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QStringList>

#include <array>

// "pravolo-server accounts ...": a teacher's tools for the accounts of a class.
//   accounts import FILE.csv --db DB [--skip-faulty] [--class NAME]
//   accounts list --db DB
//   accounts reset-password NAME --db DB   (the new password on standard input)
namespace Accounts {

// arguments as the process got them ("pravolo-server", "accounts", ...); gives the exit status.
int run(const QStringList &arguments);

// A class's file as a spreadsheet saves it: records of fields separated by commas, one record a
// line (LF or CR LF: every CR is left out), empty lines left out; a field in double quotes may
// hold commas, doubled quotes and line breaks.
struct CsvRecord {
    int line = 0; // where the record begins, from 1
    QStringList fields;
};
QList<CsvRecord> csvRecords(const QString &text);

// An account that a line of a class's file asks for, checked.
struct ClassLine {
    int number = 0; // the line, from 1
    QString name;   // normalised
    QString password;
    std::array<int, 3> allowance{};
};
// The accounts of a class's file, checked against the account page's rules (no name may look
// like one of reserved, the providers' look-alike keys); every fault goes to *faults as
// "PATH:LINE: what", and a file that is not UTF-8 gives no account at all.
QList<ClassLine> readClass(const QString &path, const QByteArray &content, const QSet<QString> &reserved,
                           const std::array<int, 3> &defaultAllowance, QStringList *faults);

} // namespace Accounts
