#pragma once

#include <QSet>
#include <QString>

// The rules every new account follows, whether a student asks for it on the account page or a
// teacher imports a class: the name normalised and free of the bank's providers' names, the
// password of a sensible length.
namespace AccountRules {

constexpr int MinPasswordLength = 4;
constexpr int MaxPasswordLength = 64;

// What is wrong with an account of this name and password, in the account page's words; empty
// when nothing is. *name gets the name as it would be stored. reservedKeys are the providers'
// look-alike keys.
QString fault(const QString &typedName, const QString &password, const QSet<QString> &reservedKeys,
              QString *name);

} // namespace AccountRules
