#pragma once

#include <QByteArray>
#include <QString>

// Salted PBKDF2-HMAC-SHA256: passwords are stored only as salt, iteration count and key.
namespace Passwords {

struct Hashed {
    QByteArray salt;
    QByteArray key;
    int iterations = 0;
};

Hashed hash(const QString &password);
bool verify(const QString &password, const Hashed &stored);

} // namespace Passwords
