#pragma once

#include <QByteArray>

class QString;
class QUrl;

namespace PublicFunc {

// This machine user's device token: 128 random bits as 32 hex digits, made once and kept in the
// program's local data folder (not the settings file, which users copy between machines, nor
// Windows' roaming profile, which follows a student from machine to machine). The service
// knows a device that signed in before by it, so that a guesser's lock-out never shuts out the
// student on her own machine. A data folder that cannot be written gives a token for this run.
QByteArray DeviceToken();
// The token kept in this folder, made there if it has none (or a damaged one).
QByteArray DeviceTokenIn(const QString &folder);

// Whether an address is the practice service's (AppState.DomainUrl's scheme, host and port),
// the only one the token goes to.
bool IsServiceAddress(const QUrl &address);

// The request header that carries it.
inline constexpr char DeviceTokenHeader[] = "X-Pravolo-Device";

} // namespace PublicFunc
