#include "HttpText.h"

#include "PendingFetch.h"
#include "ServiceWait.h"
#include "state/ParseReply.h"

#include <QEventLoop>
#include <QStringDecoder>
#include <QUrl>

namespace PublicFunc {

bool IsWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

QByteArray FetchBytes(const QString &address, qint64 maxBytes)
{
    PendingFetch fetch(address, maxBytes);
    if (!fetch.isFinished()) {
        QEventLoop loop;
        QObject::connect(&fetch, &PendingFetch::finished, &loop, &QEventLoop::quit);
        // The loop sleeps until the socket, a timer or the user has something for it.
        const ServiceWait waiting;
        loop.exec();
    }
    return fetch.body();
}

QString GetHttpText(const QString &charset, const QString &address)
{
    const QByteArray body = FetchBytes(address, MaxTextBytes);
    return body.isEmpty() ? QString() : BytesToText(body, charset);
}

QString BytesToText(const QByteArray &body, const QString &charset)
{
    // Stateless: the body is whole, so a character cut off at its end must become U+FFFD rather
    // than wait in the decoder for bytes that never come.
    QStringDecoder decoder(charset.toLatin1().constData(), QStringDecoder::Flag::Stateless);
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    return decoder.decode(body);
}

void FetchReply(const QString &address) { ParseReply(GetHttpText(QStringLiteral("UTF-8"), address)); }

} // namespace PublicFunc
