/*
 * Derives a key from a password and a fresh salt, and checks a password by repeating that
 * derivation with the stored salt.
 */
#include "Passwords.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>

namespace Passwords {
namespace {

// For new hashes only; verify() uses the stored count, so changing this keeps old ones valid.
constexpr int Iterations = 20000;
// Stored keys of another length would fail the size check in verify().
constexpr int KeyLength = 32;

QByteArray derive(const QString &password, const QByteArray &salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt, iterations,
                                              KeyLength);
}

bool equalInConstantTime(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    // Collects every byte's difference without an early exit, so timing does not tell where they
    // differ.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace

Hashed hash(const QString &password)
{
    QByteArray salt(16, Qt::Uninitialized);
    QRandomGenerator::system()->generate(salt.begin(), salt.end());
    return {salt, derive(password, salt, Iterations), Iterations};
}

bool verify(const QString &password, const Hashed &stored)
{
    return equalInConstantTime(derive(password, stored.salt, stored.iterations), stored.key);
}

} // namespace Passwords
