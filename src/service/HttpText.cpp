#include "HttpText.h"

#include "ServiceError.h"
#include "ServiceWait.h"
#include "state/ParseReply.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace PublicFunc {
namespace {

int g_timeoutMs = 30000;

QPointer<QNetworkAccessManager> g_manager;

QNetworkAccessManager &manager()
{
    // One manager for the whole run keeps connections to the service alive between requests;
    // each request still gets its own reply object, so overlapping requests do not interfere.
    if (!g_manager)
        g_manager = new QNetworkAccessManager(QCoreApplication::instance());
    return *g_manager;
}

// A request's hold on its manager. A reply cut off in the middle of its body (too large, too
// slow) can leave the manager's network thread busy with what the service goes on sending: the
// manager is then retired, later requests get a new one, and it goes once its last reply has.
class ManagerUse {
public:
    ManagerUse() : m_manager(&manager()) { m_manager->setProperty("inFlight", inFlight() + 1); }
    ~ManagerUse()
    {
        if (!m_manager)
            return;
        m_manager->setProperty("inFlight", inFlight() - 1);
        if (m_manager != g_manager && inFlight() == 0)
            m_manager->deleteLater();
    }
    QNetworkAccessManager *access() const { return m_manager; }
    void retire()
    {
        if (g_manager == m_manager)
            g_manager = nullptr;
    }

private:
    int inFlight() const { return m_manager->property("inFlight").toInt(); }
    QPointer<QNetworkAccessManager> m_manager;
};

QString describe(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("无法连接到服务器");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("服务器中断了连接");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("找不到服务器");
    case QNetworkReply::TimeoutError:
        return QStringLiteral("服务器响应超时");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("无法建立安全连接");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return QStringLiteral("网络暂时不可用");
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return QStringLiteral("服务器重定向出错");
    case QNetworkReply::ProtocolUnknownError:
        return QStringLiteral("不支持的服务器地址");
    default:
        if (error >= QNetworkReply::ProxyConnectionRefusedError && error <= QNetworkReply::UnknownProxyError)
            return QStringLiteral("代理服务器出错");
        return QStringLiteral("网络通信失败");
    }
}

constexpr int MaxRedirects = 5;

struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const
    {
        reply->abort();
        reply->deleteLater();
    }
};

} // namespace

bool IsWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

void SetRequestTimeoutMs(int milliseconds) { g_timeoutMs = milliseconds; }

QByteArray FetchBytes(const QString &address, qint64 maxBytes)
{
    const QUrl url(address);
    // Only the web: a base address taken from a reply must not make us read local files.
    if (!IsWebAddress(url))
        throw ServiceError(QNetworkReply::ProtocolUnknownError,
                           describe(QNetworkReply::ProtocolUnknownError));

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    ManagerUse use;
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(use.access()->get(request));

    QEventLoop loop;
    // The redirects are counted here, well within Qt's own maximum: a reply that runs into that
    // one ends in no clear state.
    bool refusedRedirect = false;
    int redirects = 0;
    QObject::connect(reply.get(), &QNetworkReply::redirected, &loop, [&](const QUrl &target) {
        if (++redirects <= MaxRedirects && IsWebAddress(target)
            && target.host().compare(url.host(), Qt::CaseInsensitive) == 0) {
            emit reply->redirectAllowed();
            return;
        }
        refusedRedirect = true;
        reply->abort();
    });
    // The body is taken as it arrives, and cut off as soon as the reply says or shows that it is
    // too large, not once it is all here.
    QByteArray body;
    bool tooLarge = false;
    const auto take = [&] {
        body += reply->readAll();
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maxBytes
            || body.size() > maxBytes) {
            tooLarge = true;
            reply->abort();
        }
    };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, take);
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, take);
    QTimer deadline;
    deadline.setSingleShot(true);
    bool timedOut = false;
    // The deadline counts only while the reply is incomplete: a reply that arrived in time is
    // used even when the caller is held past the deadline (a message box, another action's wait).
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        if (reply->isFinished())
            return;
        timedOut = true;
        reply->abort();
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, [&] {
        deadline.stop();
        loop.quit();
    });
    deadline.start(g_timeoutMs);
    // The loop sleeps until the socket, a timer or the user has something for it.
    if (!reply->isFinished()) {
        const ServiceWait waiting;
        loop.exec();
    }

    if (!reply->isFinished()) // the application is quitting and ended every loop
        throw ServiceError(QNetworkReply::OperationCanceledError, QStringLiteral("请求已取消"), true);
    if (timedOut || tooLarge)
        use.retire();
    if (timedOut)
        throw ServiceError(QNetworkReply::TimeoutError, describe(QNetworkReply::TimeoutError));
    if (!tooLarge)
        take();
    if (tooLarge)
        throw ServiceError(QNetworkReply::UnknownContentError, QStringLiteral("服务器的回复过大"));

    const QNetworkReply::NetworkError error = reply->error();
    const bool httpAnswered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    // An HTTP error status still brings a body worth reading; a broken transport does not.
    if (!refusedRedirect && error != QNetworkReply::NoError
        && (!httpAnswered || error < QNetworkReply::ProxyConnectionRefusedError))
        throw ServiceError(error, describe(error));
    // A redirect that was not followed (to another scheme, say) ends with its own status, and a
    // loop of them can end with no final status at all.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (refusedRedirect || status < 200 || (status >= 300 && status < 400))
        throw ServiceError(QNetworkReply::InsecureRedirectError,
                           describe(QNetworkReply::InsecureRedirectError));
    // The service telling of its own fault: no answer, whatever its body holds. Read as a reply,
    // it would show the student an empty result ("no question left") for a failure.
    if (status >= 500)
        throw ServiceError(status, QStringLiteral("服务器出现故障，请稍后再试"));
    // A connection that ended before the body it announced is no reply.
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid() && body.size() < announced.toLongLong())
        throw ServiceError(QNetworkReply::RemoteHostClosedError,
                           describe(QNetworkReply::RemoteHostClosedError));
    return body;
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
