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

namespace {

// Waits for the requests under FetchAllBytes's rules and gives their bodies in order.
QList<QByteArray> bodiesOf(const std::vector<std::unique_ptr<PendingFetch>> &fetches)
{
    // Settled once every request is over, or at the first failure, whichever request it is: the
    // action fails with it, and what the others bring no longer matters.
    const auto settled = [&fetches] {
        bool finished = true;
        for (const auto &fetch : fetches) {
            if (fetch->failed())
                return true;
            finished = finished && fetch->isFinished();
        }
        return finished;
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
    for (const auto &fetch : fetches) {
        if (fetch->failed())
            fetch->body(); // throws its failure
    }
    QList<QByteArray> bodies;
    for (const auto &fetch : fetches)
        bodies << fetch->body();
    return bodies;
}

} // namespace

QList<QByteArray> FetchAllBytes(const QStringList &addresses, qint64 maxBytes)
{
    std::vector<std::unique_ptr<PendingFetch>> fetches;
    for (const QString &address : addresses)
        fetches.push_back(std::make_unique<PendingFetch>(address, maxBytes));
    return bodiesOf(fetches);
}

QByteArray FetchBytes(const QString &address, qint64 maxBytes)
{
    return FetchAllBytes({address}, maxBytes).constFirst();
}

QString GetHttpText(const QString &charset, const QString &address, const QByteArray &requestId,
                    const QList<std::pair<QByteArray, QByteArray>> &fields)
{
    std::vector<std::unique_ptr<PendingFetch>> fetches;
    fetches.push_back(std::make_unique<PendingFetch>(address, MaxTextBytes, nullptr, requestId, fields));
    const QByteArray body = bodiesOf(fetches).constFirst();
    return body.isEmpty() ? QString() : BytesToText(body, charset);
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

void FetchReply(const QString &address)
{
    ReportParseOutcome(ParseReply(GetHttpText(QStringLiteral("UTF-8"), address)));
}

} // namespace PublicFunc
