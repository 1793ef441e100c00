#pragma once

#include <QString>

namespace PublicFunc {

// Who the requests of a signed-in user speak for: the name and password that the service asks for
// in every such address.
struct Credentials {
    QString user;
    QString password;

    bool operator==(const Credentials &) const = default;
};

} // namespace PublicFunc
