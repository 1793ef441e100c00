#pragma once

#include <QString>

namespace PublicFunc {

// The text of the program's error box: code, description and the current question id.
QString ErrorMessage(int code, const QString &description);

} // namespace PublicFunc
