#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace PublicFunc {

// The most a reply may hold: more is a failed request, cut off as it arrives.
constexpr qint64 MaxTextBytes = 8 * 1024 * 1024;
constexpr qint64 MaxMediaBytes = 32 * 1024 * 1024;

// Sends a GET to an http(s) address and waits for the whole reply in a local event loop,
// so windows, clock and countdown keep running. Gives the body, also of an HTTP error
// status below 500. Redirects are followed to http(s) on the same host only, at most 5 times.
// Throws ServiceError when no complete reply of at most maxBytes arrives within the time
// limit, and when the service answers with a fault of its own (500 and up, the status as code).
QByteArray FetchBytes(const QString &address, qint64 maxBytes);

// Sends GETs to several addresses at once, under the same rules, and waits for them in one
// wait. Gives the bodies in the order of the addresses. The first failure ends the wait at once,
// whichever request it is, and is thrown (of failures known together, the first address's); the
// requests still on their way are then dropped.
QList<QByteArray> FetchAllBytes(const QStringList &addresses, qint64 maxBytes);

// FetchBytes decoded in the named character set; empty text for an empty body. A request id
// (NewRequestId) and further header fields go with the request to the practice service.
QString GetHttpText(const QString &charset, const QString &address, const QByteArray &requestId = {},
                    const QList<std::pair<QByteArray, QByteArray>> &fields = {});
// FetchAllBytes decoded in the named character set, in the order of the addresses.
QStringList GetHttpTexts(const QString &charset, const QStringList &addresses);

// Opens this many connections to the address's host ahead of requests that will go together,
// so that none of them waits for a connection to be set up.
void WarmConnections(const QString &address, int count);

// Decodes bytes in the named character set. A leading byte-order mark is dropped and
// invalid bytes become U+FFFD; an unknown set name falls back to UTF-8.
QString BytesToText(const QByteArray &body, const QString &charset);

// Requests and parses one reply into AppState: GetHttpText("UTF-8", ...) then ParseReply.
void FetchReply(const QString &address);

// An http or https address with a host: the only kind the program fetches.
bool IsWebAddress(const QUrl &url);

// Trusts the certificate authorities of a PEM file for every later request, beside the
// system's. False when the file holds none. Nothing ever turns the checks of a certificate off.
bool TrustCertificateAuthorities(const QString &pemFile);

// How long a request may take before it counts as failed (30 s; tests shorten it).
void SetRequestTimeoutMs(int milliseconds);

} // namespace PublicFunc
