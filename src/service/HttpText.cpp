#include "HttpText.h"

#include "PendingFetch.h"
#include "ServiceWait.h"
#include "state/ParseReply.h"

#include <QEventLoop>
#include <QStringDecoder>
#include <QUrl>

#include <memory>
#include <vector>

namespace PublicFunc {

bool IsWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

QList<QByteArray> FetchAllBytes(const QStringList &addresses, qint64 maxBytes)
{
    std::vector<std::unique_ptr<PendingFetch>> fetches;
    for (const QString &address : addresses)
        fetches.push_back(std::make_unique<PendingFetch>(address, maxBytes));
    // Settled once every request is over, or once the first failure in order is known: the
    // requests before it succeeded, and nothing after it matters any more.
    const auto settled = [&fetches] {
        for (const auto &fetch : fetches) {
            if (!fetch->isFinished())
                return false;
            if (fetch->failed())
                return true;
        }
        return true;
    };
    if (!settled()) {
        QEventLoop loop;
        for (const auto &fetch : fetches) {
            QObject::connect(fetch.get(), &PendingFetch::finished, &loop, [&] {
                if (settled())
                    loop.quit();
            });
        }
        // The loop sleeps until the sockets, a timer or the user have something for it.
        const ServiceWait waiting;
        loop.exec();
    }
    QList<QByteArray> bodies;
    for (const auto &fetch : fetches)
        bodies << fetch->body();
    return bodies;
}

QByteArray FetchBytes(const QString &address, qint64 maxBytes)
{
    return FetchAllBytes({address}, maxBytes).constFirst();
}

QString GetHttpText(const QString &charset, const QString &address)
{
    return GetHttpTexts(charset, {address}).constFirst();
}

QStringList GetHttpTexts(const QString &charset, const QStringList &addresses)
{
    QStringList texts;
    for (const QByteArray &body : FetchAllBytes(addresses, MaxTextBytes))
        texts << (body.isEmpty() ? QString() : BytesToText(body, charset));
    return texts;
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
