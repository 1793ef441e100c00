#pragma once

#include "journal/Answer.h"
#include "state/Credentials.h"

#include <QByteArray>
#include <QHash>
#include <QString>

namespace PublicFunc {

class PendingFetch;

// The header that tells the service of an answer what the address does not.
inline constexpr char AnswerHeaderName[] = "X-Pravolo-Answer";

// What the reply to one answer's report amounts to.
enum class ReportOutcome {
    Kept,           // the service keeps it (or kept it already under its id): sent
    Refused,        // refused for good: never sent again
    Later,          // no answer of the service's (a proxy's 404 or 502, a 5xx, a time-out, a dropped
                    // connection, a body it cannot read): sent again after a pause
    TooMany,        // more reports than a person gives: sent again after the pause it asks for
    UnknownRequest, // a service of an earlier version: sent again at the next sign-in
};

// The address of an answer's report, and its header.
QString AnswerReportAddress(const Progress::Answer &answer, const Credentials &credentials);
QByteArray AnswerHeader(const Progress::Answer &answer);

// The fields of a reply ("x<br>key=value<br>..."), the first of each key.
QHash<QString, QString> ReplyFields(const QByteArray &body);
// The service itself says it does not know the request: its own 400 with founderr=1, never a
// proxy's status.
bool UnknownToTheService(const PendingFetch &fetch);
ReportOutcome ReportOutcomeOf(const PendingFetch &fetch);
// The pause a reply of 429 asks for, in milliseconds, within [1 s, maxMs]; fallbackMs without one.
int RetryAfterMs(const PendingFetch &fetch, int fallbackMs, int maxMs);

} // namespace PublicFunc
