/*
 * Turns a database error into one short line for the exception's text, and keeps its code apart so
 * that callers can tell a conflict from other faults.
 */
#include "StoreError.h"

#include <QSqlError>

namespace {

constexpr qsizetype MaxMessageLength = 200;

QString firstLine(const QString &text) { return text.section(u'\n', 0, 0).trimmed().left(MaxMessageLength); }

QString describe(const QSqlError &error)
{
    // The server's text comes first; the driver's serves when that is empty, as when no server
    // answered.
    QString message = firstLine(error.databaseText());
    if (message.isEmpty())
        message = firstLine(error.driverText());
    if (!error.nativeErrorCode().isEmpty())
        message += QStringLiteral(" (code %1)").arg(firstLine(error.nativeErrorCode()));
    return message.isEmpty() ? QStringLiteral("unknown fault") : message;
}

} // namespace

StoreError::StoreError(const QString &message) : std::runtime_error(firstLine(message).toStdString()) {}

StoreError::StoreError(const QSqlError &error)
    : std::runtime_error(describe(error).toStdString()), m_code(error.nativeErrorCode())
{}

bool StoreError::isConflict() const
{
    // serialization_failure, deadlock_detected
    return m_code == u"40001" || m_code == u"40P01";
}
