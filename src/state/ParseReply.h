#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace PublicFunc {

// Empties the current question's media addresses and all eight sub-question records.
void ClearQuestionData();

// Stores every known key of a reply ("ignored<br>key=value<br>...") into AppState.
// Pieces without "=" are reported once per reply through the failure reporter.
void ParseReply(const QString &reply);

// The value a reply gives a key (lower case), read by ParseReply's rules, the last piece winning;
// nothing when the reply does not carry the key. No message, and AppState is not touched.
std::optional<QString> ReplyValue(const QString &reply, const QString &key);

// Where ParseReply reports a malformed reply; the windows install a message box here.
using FailureReporter = std::function<void(const QString &message)>;
void SetFailureReporter(FailureReporter reporter);

} // namespace PublicFunc
