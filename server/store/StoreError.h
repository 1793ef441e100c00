#pragma once

#include <QString>

#include <stdexcept>

class QSqlError;

// A statement of the store that failed: a full disk, a read-only or locked file, a missing
// table, a lost connection. It is raised rather than read as an empty result, so that a fault
// of the store is answered as one and never as "nothing found".
class StoreError : public std::runtime_error {
public:
    explicit StoreError(const QString &message);
    explicit StoreError(const QSqlError &error);

    // The database's own words, fit for the service's log: its first line only, where a
    // database names the values of a row (a name in a duplicate key, say) on the lines after.
    QString message() const { return QString::fromUtf8(what()); }
    // The database's code for the error (PostgreSQL's SQLSTATE), empty when it gave none.
    QString code() const { return m_code; }
    // Another transaction's change came in the way; the same change may well succeed again.
    bool isConflict() const;
    // A row that a unique key refused (PostgreSQL's unique_violation).
    bool isUniqueViolation() const { return m_code == u"23505"; }

private:
    QString m_code;
};
