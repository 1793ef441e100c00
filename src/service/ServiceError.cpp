/*
 * Keeps the code and description beside the runtime_error text, so that message() can build the
 * box text from both.
 */
#include "ServiceError.h"

#include "state/ErrorMessage.h"

namespace PublicFunc {

ServiceError::ServiceError(int code, const QString &description, bool cancelled)
    : std::runtime_error(description.toStdString()), m_code(code), m_description(description),
      m_cancelled(cancelled)
{}

QString ServiceError::message() const { return ErrorMessage(m_code, m_description); }

} // namespace PublicFunc
