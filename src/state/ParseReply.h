#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace PublicFunc {

// Empties the current question's media addresses and all eight sub-question records.
void ClearQuestionData();

// What the parser tells its caller of a reply.
struct ParseOutcome {
    bool malformed = false; // a piece had no "=": the reply could not be read whole
};

// Stores every known key of a reply ("ignored<br>key=value<br>...") into AppState, and says
// whether the reply was malformed. It opens no box: a box waits, and a reply read meanwhile
// would change AppState before the caller has taken what it needs of this one.
[[nodiscard]] ParseOutcome ParseReply(const QString &reply);
// Tells of a malformed reply through the failure reporter, once (error 5, with the question id of
// now); nothing for a reply read whole. The caller's step once it has what it needs of the reply.
void ReportParseOutcome(const ParseOutcome &outcome);

// The value a reply gives a key (lower case), read by ParseReply's rules, the last piece winning;
// nothing when the reply does not carry the key. No message, and AppState is not touched.
std::optional<QString> ReplyValue(const QString &reply, const QString &key);

// Whether a reply says that the service does not take the user's sign-in (allowuserlogin other
// than 1): any request of a signed-in user may get it, once a teacher has set a new password.
bool SignInRefused(const QString &reply);

// Where ReportParseOutcome tells of a malformed reply; the windows install a message box here.
using FailureReporter = std::function<void(const QString &message)>;
void SetFailureReporter(FailureReporter reporter);

} // namespace PublicFunc
