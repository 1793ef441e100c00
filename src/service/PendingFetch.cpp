#include "PendingFetch.h"

#include "DeviceToken.h"
#include "HttpText.h"
#include "ServiceError.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>
#include <QUrl>

#include <array>
#include <optional>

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
    ManagerUse(const ManagerUse &) = delete;
    ManagerUse &operator=(const ManagerUse &) = delete;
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

ServiceError failure(QNetworkReply::NetworkError error) { return ServiceError(error, describe(error)); }

// Why a certificate is not trusted, in words a student understands.
QString untrusted(const QSslError &error)
{
    switch (error.error()) {
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::CertificateUntrusted:
        return QStringLiteral("签发机构不被信任");
    case QSslError::HostNameMismatch:
        return QStringLiteral("证书不属于这个服务器地址");
    case QSslError::CertificateExpired:
        return QStringLiteral("证书已过期");
    case QSslError::CertificateNotYetValid:
        return QStringLiteral("证书尚未生效");
    case QSslError::CertificateRevoked:
        return QStringLiteral("证书已被吊销");
    default:
        return error.errorString();
    }
}

constexpr int MaxRedirects = 5;

} // namespace

struct PendingFetch::Private {
    qint64 maxBytes = 0;
    std::optional<ManagerUse> use;
    // Owned by its manager, which may go first when the program ends.
    QPointer<QNetworkReply> reply;
    QTimer deadline;
    QByteArray body;
    int redirects = 0;
    bool refusedRedirect = false;
    bool tooLarge = false;
    bool timedOut = false;
    bool finished = false;
    int status = 0;
    QList<QNetworkReply::RawHeaderPair> headers;
    std::optional<ServiceError> error;
    // What was wrong with the service's certificate, when the secure connection was refused.
    QStringList untrustedBecause;

    // What the finished reply amounts to: nothing for a body to use, else the failure.
    std::optional<ServiceError> outcome();
};

void SetRequestTimeoutMs(int milliseconds) { g_timeoutMs = milliseconds; }

bool TrustCertificateAuthorities(const QString &pemFile)
{
    const QList<QSslCertificate> authorities = QSslCertificate::fromPath(pemFile, QSsl::Pem);
    if (authorities.isEmpty())
        return false;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(authorities);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return true;
}

QByteArray NewRequestId()
{
    std::array<quint32, 4> bits{};
    QRandomGenerator::system()->generate(bits.begin(), bits.end());
    return QByteArray(reinterpret_cast<const char *>(bits.data()), sizeof bits).toHex();
}

PendingFetch::PendingFetch(const QString &address, qint64 maxBytes, QObject *parent,
                           const QByteArray &requestId, const Fields &fields)
    : QObject(parent), d(std::make_unique<Private>())
{
    d->maxBytes = maxBytes;
    const QUrl url(address);
    // Only the web: a base address taken from a reply must not make us read local files.
    if (!IsWebAddress(url)) {
        d->finished = true;
        d->error = failure(QNetworkReply::ProtocolUnknownError);
        QTimer::singleShot(0, this, &PendingFetch::finished);
        return;
    }

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    // The token goes to the practice service only: a banner's picture elsewhere is no business
    // of it, and another host could follow the machine by it.
    if (IsServiceAddress(url)) {
        request.setRawHeader(DeviceTokenHeader, DeviceToken());
        if (!requestId.isEmpty())
            request.setRawHeader(RequestIdHeader, requestId);
        for (const auto &[name, value] : fields)
            request.setRawHeader(name, value);
    }
    d->use.emplace();
    d->reply = d->use->access()->get(request);
    QNetworkReply *reply = d->reply;

    // The redirects are counted here, well within Qt's own maximum: a reply that runs into that
    // one ends in no clear state.
    connect(reply, &QNetworkReply::redirected, this, [this, reply, host = url.host()](const QUrl &target) {
        if (++d->redirects <= MaxRedirects && IsWebAddress(target)
            && target.host().compare(host, Qt::CaseInsensitive) == 0) {
            emit reply->redirectAllowed();
            return;
        }
        d->refusedRedirect = true;
        reply->abort();
    });
    // A certificate that cannot be verified ends the request: its errors are never ignored.
    connect(reply, &QNetworkReply::sslErrors, this, [this](const QList<QSslError> &errors) {
        for (const QSslError &error : errors) {
            const QString reason = untrusted(error);
            if (!d->untrustedBecause.contains(reason))
                d->untrustedBecause << reason;
        }
    });
    // The body is taken as it arrives, and cut off as soon as the reply says or shows that it is
    // too large, not once it is all here.
    const auto take = [this, reply] {
        d->body += reply->readAll();
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > d->maxBytes
            || d->body.size() > d->maxBytes) {
            d->tooLarge = true;
            reply->abort();
        }
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, take);
    connect(reply, &QNetworkReply::readyRead, this, take);
    d->deadline.setSingleShot(true);
    // The deadline counts only while the reply is incomplete: a reply that arrived in time is
    // used even when the caller is held past the deadline (a message box, another action's wait).
    connect(&d->deadline, &QTimer::timeout, this, [this, reply] {
        if (reply->isFinished())
            return;
        d->timedOut = true;
        reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, take] {
        d->deadline.stop();
        // Only an answer of the service has a body to take (a failed handshake has none).
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!d->tooLarge && !d->timedOut && status.isValid())
            take();
        d->status = status.toInt();
        d->headers = reply->rawHeaderPairs();
        d->error = d->outcome();
        d->finished = true;
        emit finished();
    });
    d->deadline.start(g_timeoutMs);
}

PendingFetch::~PendingFetch()
{
    if (!d->reply)
        return;
    // Aborting the reply reports it finished: nobody is left to tell.
    d->reply->disconnect(this);
    d->reply->abort();
    d->reply->deleteLater();
}

bool PendingFetch::isFinished() const { return d->finished; }

bool PendingFetch::failed() const { return d->finished && d->error.has_value(); }

void WarmConnections(const QString &address, int count)
{
    const QUrl url(address);
    if (!IsWebAddress(url))
        return;
    const quint16 port = quint16(url.port(url.scheme().toLower() == u"https" ? 443 : 80));
    for (int i = 0; i < count; ++i) {
        if (url.scheme().toLower() == u"https")
            manager().connectToHostEncrypted(url.host(), port);
        else
            manager().connectToHost(url.host(), port);
    }
}

int PendingFetch::status() const { return d->status; }

QByteArray PendingFetch::header(const QByteArray &name) const
{
    for (const auto &[key, value] : d->headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QByteArray PendingFetch::body() const
{
    if (!d->finished) // the application is quitting and ended every wait
        throw ServiceError(QNetworkReply::OperationCanceledError, QStringLiteral("请求已取消"), true);
    if (d->error)
        throw *d->error;
    return d->body;
}

std::optional<ServiceError> PendingFetch::Private::outcome()
{
    if (timedOut || tooLarge)
        use->retire();
    if (timedOut)
        return failure(QNetworkReply::TimeoutError);
    if (tooLarge)
        return ServiceError(QNetworkReply::UnknownContentError, QStringLiteral("服务器的回复过大"));

    const QNetworkReply::NetworkError error = reply->error();
    if (error != QNetworkReply::NoError && !untrustedBecause.isEmpty())
        return ServiceError(QNetworkReply::SslHandshakeFailedError,
                            QStringLiteral("服务器证书不可信：")
                                + untrustedBecause.join(QStringLiteral("；")));
    const bool httpAnswered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    // An HTTP error status still brings a body worth reading; a broken transport does not.
    if (!refusedRedirect && error != QNetworkReply::NoError
        && (!httpAnswered || error < QNetworkReply::ProxyConnectionRefusedError))
        return failure(error);
    // A redirect that was not followed (to another scheme, say) ends with its own status, and a
    // loop of them can end with no final status at all.
    if (refusedRedirect || status < 200 || (status >= 300 && status < 400))
        return failure(QNetworkReply::InsecureRedirectError);
    // The service telling of its own fault: no answer, whatever its body holds. Read as a reply,
    // it would show the student an empty result ("no question left") for a failure.
    if (status >= 500)
        return ServiceError(status, QStringLiteral("服务器出现故障，请稍后再试"));
    // A connection that ended before the body it announced is no reply.
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid() && body.size() < announced.toLongLong())
        return failure(QNetworkReply::RemoteHostClosedError);
    return std::nullopt;
}

} // namespace PublicFunc
