#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// Passwords are stored only as keys derived from them: Argon2id, salted, in its standard encoded
// form ($argon2id$v=19$m=…,t=…,p=…$salt$key), which names its own parameters. Keys of earlier
// versions, salted PBKDF2-HMAC-SHA256, still verify, and are derived anew once their password is
// known (isOutdated).
namespace Passwords {

// Argon2id's cost, as OWASP's Password Storage Cheat Sheet gives it: 19 MiB of memory (held by
// each derivation while it runs), two passes, one lane.
constexpr std::uint32_t MemoryKiB = 19 * 1024;
constexpr std::uint32_t Passes = 2;
constexpr std::uint32_t Lanes = 1;
constexpr std::uint32_t SaltLength = 16;
constexpr std::uint32_t KeyLength = 32;

struct Hashed {
    // A key of earlier versions: PBKDF2-HMAC-SHA256, its salt and iteration count.
    QByteArray salt;
    QByteArray key;
    int iterations = 0;
    // An Argon2id key in its encoded form; when set, the above are not used.
    QByteArray encoded = {};
    bool operator==(const Hashed &) const = default;
};

// A new Argon2id key with a random salt. Raises std::bad_alloc when its memory cannot be had.
Hashed hash(const QString &password);
// In constant time; false for a malformed key.
bool verify(const QString &password, const Hashed &stored);
// Whether hash() would store the key otherwise: a PBKDF2 key, or Argon2id of other parameters.
bool isOutdated(const Hashed &stored);
// How every key that hash() gives now begins: the algorithm, its version and its parameters.
QByteArray currentPrefix();

} // namespace Passwords
