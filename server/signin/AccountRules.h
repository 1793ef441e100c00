#pragma once

#include <QSet>
#include <QString>

// The rules every new account follows, whether a student asks for it on the account page or a
// teacher imports a class: the name normalised and free of the bank's providers' names; the
// password long enough and not one that guessers try first (a dictionary word, a keyboard run,
// the name itself: libpwquality's checks through cracklib's word lists), without rules of
// character classes, which make passwords harder to remember rather than to guess. A password
// set anew follows the same rules; existing passwords keep working.
namespace AccountRules {

constexpr int MinPasswordLength = 8; // characters
constexpr int MaxPasswordLength = 64;
// The most questions of a type an account may have left to draw: a class's file and the
// teachers' pages take the same.
constexpr int MaxAllowance = 100000;

// What is wrong with an account of this name and password, in the account page's words; empty
// when nothing is. *name gets the name as it would be stored. reservedKeys are the providers'
// look-alike keys.
QString fault(const QString &typedName, const QString &password, const QSet<QString> &reservedKeys,
              QString *name);
// What is wrong with the name alone, as fault() tells it.
QString nameFault(const QString &typedName, const QSet<QString> &reservedKeys, QString *name);
// What is wrong with a password for the account of this name; empty when nothing is.
QString passwordFault(const QString &password, const QString &name);

} // namespace AccountRules
