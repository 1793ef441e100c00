/*
 * Derives a salted Argon2id key for a new password and checks a given password against a stored
 * key of either kind. A stored key with an encoded form goes to Argon2's own check; one without it
 * is derived again by PBKDF2 from its own salt and count and then compared. A caller that has just
 * verified a password can ask isOutdated whether to hash it anew.
 */
#include "Passwords.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>

#include <argon2.h>

#include <new>

namespace Passwords {
namespace {

// A stored PBKDF2 key of another length never verifies, since equalInConstantTime compares the
// sizes first.
constexpr int Pbkdf2KeyLength = 32;

bool equalInConstantTime(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    // Gathers the differing bits of all bytes instead of returning at the first difference, so
    // that the time taken does not tell how many leading bytes match.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

bool verifyPbkdf2(const QString &password, const Hashed &stored)
{
    // A default Hashed has 0 iterations and ends here, before any derivation.
    if (stored.iterations < 1)
        return false;
    return equalInConstantTime(QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256,
                                                                  password.toUtf8(), stored.salt,
                                                                  stored.iterations, Pbkdf2KeyLength),
                               stored.key);
}

} // namespace

Hashed hash(const QString &password)
{
    QByteArray salt(SaltLength, Qt::Uninitialized);
    QRandomGenerator::system()->generate(salt.begin(), salt.end());
    const QByteArray utf8 = password.toUtf8();
    // The length with its closing zero.
    QByteArray encoded(
        qsizetype(argon2_encodedlen(Passes, MemoryKiB, Lanes, SaltLength, KeyLength, Argon2_id)),
        Qt::Uninitialized);
    const int result = argon2id_hash_encoded(Passes, MemoryKiB, Lanes, utf8.constData(), size_t(utf8.size()),
                                             salt.constData(), size_t(salt.size()), KeyLength, encoded.data(),
                                             size_t(encoded.size()));
    if (result != ARGON2_OK)
        throw std::bad_alloc(); // with these constant parameters, only the memory can be missing
    // The buffer counts the closing zero in its size; cut there, the stored text is the encoded
    // form alone.
    encoded.truncate(qsizetype(qstrlen(encoded.constData())));
    return {{}, {}, 0, encoded};
}

bool verify(const QString &password, const Hashed &stored)
{
    if (stored.encoded.isEmpty())
        return verifyPbkdf2(password, stored);
    const QByteArray utf8 = password.toUtf8();
    // argon2id_verify reads its parameters from the encoded form and compares in constant time.
    return argon2id_verify(stored.encoded.constData(), utf8.constData(), size_t(utf8.size())) == ARGON2_OK;
}

QByteArray currentPrefix()
{
    // With the present constants and version 19 this is "$argon2id$v=19$m=19456,t=2,p=1$", 19 *
    // 1024 being 19456. The closing "$" keeps p=1 from matching p=10.
    return QByteArrayLiteral("$argon2id$v=") + QByteArray::number(ARGON2_VERSION_NUMBER)
           + "$m=" + QByteArray::number(MemoryKiB) + ",t=" + QByteArray::number(Passes)
           + ",p=" + QByteArray::number(Lanes) + '$';
}

// A PBKDF2 key has an empty encoded form, which cannot begin with the prefix, so it counts as
// outdated too.
bool isOutdated(const Hashed &stored) { return !stored.encoded.startsWith(currentPrefix()); }

} // namespace Passwords
