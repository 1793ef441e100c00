/*
 * Defines the one AppState record the windows share, and two text helpers; ReadNumber gives 0 for
 * unreadable text, infinity or NaN.
 */
#include "AppState.h"

#include <cmath>

namespace PublicFunc {

AppStateRecord AppState;

double ReadNumber(const QString &text)
{
    bool ok = false;
    const double value = TrimSpaces(text).toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0.0;
}

QString TrimSpaces(QStringView text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    // Only the plain space is trimmed; tabs and line breaks stay.
    while (first < last && text[first] == u' ')
        ++first;
    while (last > first && text[last - 1] == u' ')
        --last;
    return text.sliced(first, last - first).toString();
}

} // namespace PublicFunc
