#pragma once

#include <QString>

#include <stdexcept>

namespace PublicFunc {

// A request that got no complete reply (no connection, refused, reset or timed out), or whose
// reply tells of a fault of the service (an HTTP status of 500 or more, which is its code).
class ServiceError : public std::runtime_error {
public:
    ServiceError(int code, const QString &description, bool cancelled = false);

    int code() const { return m_code; }
    const QString &description() const { return m_description; }
    // The wait was ended by the program quitting, not by the network: nobody needs telling.
    bool cancelled() const { return m_cancelled; }
    // The error box text for this failure.
    QString message() const;

private:
    int m_code;
    QString m_description;
    bool m_cancelled;
};

} // namespace PublicFunc
