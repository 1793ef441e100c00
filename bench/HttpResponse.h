#pragma once

#include <QByteArray>

#include <optional>

// Takes the first whole response off the front of what a keep-alive connection has received
// (a head with Content-Length, then that many bytes), and gives its body; nothing while the
// response is not complete.
inline std::optional<QByteArray> takeResponse(QByteArray &received)
{
    const qsizetype headEnd = received.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return std::nullopt;
    const QByteArray head = received.left(headEnd).toLower();
    const qsizetype at = head.indexOf("content-length:");
    const qsizetype length =
        at < 0 ? 0 : head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
    if (received.size() < headEnd + 4 + length)
        return std::nullopt;
    const QByteArray body = received.mid(headEnd + 4, length);
    received.remove(0, headEnd + 4 + length);
    return body;
}
