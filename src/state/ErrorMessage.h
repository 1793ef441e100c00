#pragma once

#include <QString>

namespace PublicFunc {

// The text of the program's error box: code, description and the current question id.
QString ErrorMessage(int code, const QString &description);
// The same naming another resource than the current question (a draw, by its request id).
QString ErrorMessage(int code, const QString &description, const QString &resource);

} // namespace PublicFunc
