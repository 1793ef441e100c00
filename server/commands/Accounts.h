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
