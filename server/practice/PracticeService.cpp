#include "PracticeService.h"

#include "AccountRules.h"
#include "Form.h"
#include "Protocol.h"
#include "SignIn.h"
#include "Templates.h"
#include "Texts.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QUrl>

#include <cstdio>

#include <openssl/crypto.h>

namespace {

constexpr qsizetype MaxLoggedLength = 120;

QByteArray contentType(const QString &path)
{
    // A teacher's files may be named in capitals, and a JPEG picture either way.
    if (path.endsWith(QLatin1String(".gif"), Qt::CaseInsensitive))
        return "image/gif";
    if (path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
        return "image/png";
    if (path.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive)
        || path.endsWith(QLatin1String(".jpeg"), Qt::CaseInsensitive))
        return "image/jpeg";
    if (path.endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive))
        return "audio/mpeg";
    return "application/octet-stream";
}

QString readResource(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

WebResponse page(int status, const QString &html)
{
    WebResponse response;
    response.status = status;
    response.contentType = "text/html; charset=utf-8";
    response.body = html.toUtf8();
    return response;
}

WebResponse notAllowed(const QByteArray &allow)
{
    WebResponse response;
    response.status = 405;
    response.contentType = "text/plain; charset=utf-8";
    response.body = "Method not allowed";
    response.allow = allow;
    return response;
}

// A path as the access log may show it: printable ASCII, short.
QByteArray loggable(const std::string &path)
{
    QByteArray shown = QByteArray::fromStdString(path.substr(0, MaxLoggedLength));
    for (char &c : shown) {
        if (c < 0x21 || c > 0x7E)
            c = '?';
    }
    return shown;
}

// A target that names nothing the service knows may hold anything, a password sent to the wrong
// place among others: the log shows its first segment alone.
QByteArray firstSegment(const QString &path)
{
    return loggable(path.section(u'/', 0, 1).left(32).toStdString());
}

WebResponse protocolResponse(const Protocol::Reply &reply, const QByteArray &logName)
{
    WebResponse response;
    response.status = reply.malformed ? 400 : reply.retryAfter > 0 ? 429 : 200;
    response.retryAfter = reply.retryAfter;
    response.contentType = "text/plain; charset=utf-8";
    response.body = reply.text();
    response.logName = logName;
    return response;
}

// Where a fault of the store becomes the answer: 503 with a short text that reads as no reply,
// and the database's own words on standard error beside the request as the access log names it
// (no user name, password or text), so that no fault reaches a student as "nothing found".
WebResponse storeFault(const StoreError &fault, const QByteArray &logName)
{
    std::fprintf(stderr, "pravolo-server: store fault in %s: %s\n",
                 logName.isEmpty() ? "-" : logName.constData(), fault.message().toUtf8().constData());
    WebResponse response;
    response.status = 503;
    response.contentType = "text/plain; charset=utf-8";
    response.body = QStringLiteral("服务器出现故障，请稍后再试。\n").toUtf8();
    response.logName = logName;
    return response;
}

// Builds a request's answer; a fault of the store met on the way, here or carried over from a
// worker thread and raised again, is answered as one.
template <typename Answer> WebResponse answered(const QByteArray &logName, Answer answer)
{
    try {
        return answer();
    } catch (const StoreError &fault) {
        return storeFault(fault, logName);
    }
}

} // namespace

PracticeService::PracticeService(Protocol &protocol, SignIn &signIn, Settings settings)
    : m_protocol(protocol), m_signIn(signIn), m_settings(std::move(settings))
{
    for (const QString &provider : m_settings.providers)
        m_reservedNames.insert(Texts::lookalikeKey(provider));
    QDirIterator files(QStringLiteral(":/media"), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString resource = files.next();
        QFile file(resource);
        if (file.open(QIODevice::ReadOnly))
            m_media.insert(resource.mid(1), file.readAll()); // ":/media/x.gif" is served at "/media/x.gif"
    }
}

void PracticeService::handle(const WebRequest &request, Respond respond)
{
    const QString path =
        QString::fromLatin1(request.target.data(), qsizetype(request.target.size())).section(u'?', 0, 0);
    if (path.startsWith(QLatin1String("/testfr/"))) {
        if (request.method != WebRequest::Method::Get && request.method != WebRequest::Method::Head) {
            WebResponse response = notAllowed("GET, HEAD");
            const QString name = path.mid(8).section(u'/', 0, 0);
            response.logName = Protocol::parameterCount(name) ? name.toLatin1() : firstSegment(path);
            respond(response);
            return;
        }
        serveRequest(request, path.mid(8).split(u'/'), std::move(respond));
    } else if (path == u"/health") {
        // For a load balancer: 200 while this instance can reach its database, else 503.
        const bool reachable = m_protocol.storeReachable();
        WebResponse response;
        response.status = reachable ? 200 : 503;
        response.contentType = "text/plain; charset=utf-8";
        response.body = reachable ? "ok\n" : "no database\n";
        response.logName = "/health";
        respond(response);
    } else if (path.startsWith(QLatin1String("/media/"))) {
        WebResponse response =
            request.method == WebRequest::Method::Get || request.method == WebRequest::Method::Head
                ? answered(firstSegment(path), [&] { return serveMedia(path); })
                : notAllowed("GET, HEAD");
        response.logName = response.status == 200 ? loggable(path.toStdString()) : firstSegment(path);
        respond(response);
    } else {
        servePage(request, path, std::move(respond));
    }
}

void PracticeService::serveRequest(const WebRequest &request, const QStringList &rawSegments, Respond respond)
{
    QStringList segments = rawSegments;
    const QString name = segments.takeFirst();
    const std::optional<int> count = Protocol::parameterCount(name);
    // A known name is logged as it is; anything else only as a placeholder.
    QByteArray logName = count ? name.toLatin1() : QByteArray("(unknown)");
    if (!count || segments.isEmpty() || segments.takeLast() != u"N"
        || segments.size() != (*count < 0 ? 0 : *count + 2)) {
        respond(protocolResponse(Protocol::malformed(name), logName));
        return;
    }
    for (QString &segment : segments)
        segment = QUrl::fromPercentEncoding(segment.toLatin1());
    if (*count < 0) {
        respond(protocolResponse(m_protocol.answerPublic(name), logName));
        return;
    }
    // The numbers before the user are logged; an explanation's text, the name and the password are not.
    for (int i = 0; i < *count && !(name == u"writecomment" && i == 1); ++i)
        logName += '/' + loggable(segments.at(i).toStdString());

    const QStringList parameters = segments.mid(0, *count);
    m_signIn.check(
        segments.at(*count), segments.at(*count + 1), request.client, request.device,
        [this, name, parameters, logName, requestId = request.requestId, wholeDraw = request.wholeDraw,
         answerFields = request.answerFields,
         respond = std::move(respond)](const SignIn::Result &result) {
            const Protocol::Answered reply = [logName, result,
                                              respond](const std::function<Protocol::Reply()> &getReply) {
                WebResponse response =
                    answered(logName, [&] { return protocolResponse(getReply(), logName); });
                response.delay = result.delay;
                response.keyDerived = result.keyDerived;
                respond(response);
            };
            if (result.fault)
                reply([&]() -> Protocol::Reply { throw *result.fault; });
            else if (!result.user)
                reply(&Protocol::refused);
            else
                m_protocol.answer(name, parameters, *result.user, requestId, wholeDraw, reply, answerFields);
        });
}

WebResponse PracticeService::serveMedia(const QString &path) const
{
    const QString file = QUrl::fromPercentEncoding(path.toLatin1());
    // What an import brought comes first: it may take the place of a sample's file.
    std::optional<QByteArray> body = m_protocol.storedMedia(file.mid(7));
    if (!body) {
        const auto builtIn = m_media.constFind(file);
        if (builtIn != m_media.cend())
            body = builtIn.value();
    }
    if (!body)
        return page(404, QStringLiteral(
                             "<!DOCTYPE html><meta charset=\"utf-8\"><title>Pravolo</title><p>文件不存在。"));
    WebResponse response;
    response.contentType = contentType(file);
    response.body = *body;
    return response;
}

void PracticeService::servePage(const WebRequest &request, const QString &path, Respond respond)
{
    const bool isForm = path == u"/newspage/1/index.html";
    if (request.method == WebRequest::Method::Post && isForm) {
        createAccount(request, std::move(respond));
        return;
    }
    WebResponse response;
    bool known = isForm;
    if (request.method != WebRequest::Method::Get && request.method != WebRequest::Method::Head) {
        response = notAllowed(isForm ? "GET, HEAD, POST" : "GET, HEAD");
    } else {
        QString html;
        if (isForm)
            html = accountPage(QString(), false, QString());
        else if (path == u"/" || path == u"/index.html")
            html = readResource(QStringLiteral(":/pages/index.html"));
        else if (path == u"/newspage/2/index.html")
            html = readResource(QStringLiteral(":/pages/guide.html"));
        else if (path == u"/newspage/3/index.html")
            html = readResource(QStringLiteral(":/pages/listening.html"));
        known = !html.isEmpty();
        response = html.isEmpty() ? page(404, QStringLiteral("<!DOCTYPE html><meta charset=\"utf-8\">"
                                                             "<title>Pravolo</title><p>页面不存在。"))
                                  : page(200, html);
    }
    response.logName = known ? loggable(path.toStdString()) : firstSegment(path);
    respond(response);
}

QString PracticeService::accountPage(const QString &notice, bool ok, const QString &name) const
{
    if (m_settings.signUp == SignUp::Off)
        return readResource(QStringLiteral(":/pages/ask-teacher.html"));
    Templates::Data data;
    if (!notice.isEmpty()) {
        Templates::Data said;
        said.set("text", Templates::text(notice));
        said.set("kind", ok ? "ok" : "error");
        data.set("message", said);
    }
    data.set("name", Templates::text(name));
    data.set("minimum", Templates::number(AccountRules::MinPasswordLength));
    data.set("code", m_settings.signUp == SignUp::Code);
    return Templates::render(QStringLiteral(":/pages/account.html"), data);
}

bool PracticeService::isClassCode(const QString &typed) const
{
    // Digests of equal length, compared in constant time: how long the comparison takes tells
    // nothing about how much of the code was right.
    const QByteArray digest = QCryptographicHash::hash(typed.trimmed().toUtf8(), QCryptographicHash::Sha256);
    return digest.size() == m_settings.classCodeDigest.size()
           && CRYPTO_memcmp(digest.constData(), m_settings.classCodeDigest.constData(), digest.size()) == 0;
}

void PracticeService::createAccount(const WebRequest &request, Respond respond)
{
    const Form form = Form::urlEncoded(request.body);
    const auto field = [&form](const char *key) { return form.field(key); };
    // Passwords are taken exactly as typed, here and at sign-in: spaces are characters too.
    const QString password = field("password");
    const auto answer = [this](const QString &message, bool created, const QString &name, int status = 200) {
        WebResponse response = page(status, accountPage(message, created, created ? QString() : name));
        response.logName = "/newspage/1/index.html";
        return response;
    };
    if (m_settings.signUp == SignUp::Off) {
        respond(answer(QString(), false, QString(), 403));
        return;
    }

    QString name;
    // The providers of the questions served now, an import's among them.
    QString message =
        AccountRules::fault(field("name"), password, m_reservedNames | m_protocol.providerKeys(), &name);
    if (message.isEmpty() && password != field("confirm"))
        message = QStringLiteral("两次输入的密码不一致。");
    if (!message.isEmpty()) {
        respond(answer(message, false, name));
        return;
    }
    // Every attempt counts, a wrong class code too: neither accounts, nor the names taken, nor
    // the code can be had by trying in bulk.
    qint64 wait = 0;
    try {
        wait = m_signIn.countSignUp(request.client);
    } catch (const StoreError &fault) {
        respond(storeFault(fault, "/newspage/1/index.html"));
        return;
    }
    if (wait > 0) {
        const qint64 minutes = (wait + 59) / 60;
        WebResponse response =
            answer(QStringLiteral("这个网络地址最近申请帐号的次数太多，请在 %1 分钟后再试。").arg(minutes),
                   false, name, 429);
        response.retryAfter = wait;
        respond(response);
        return;
    }
    if (m_settings.signUp == SignUp::Code && !isClassCode(field("code"))) {
        respond(answer(QStringLiteral("班级代码不正确，请向老师确认。"), false, name));
        return;
    }
    m_signIn.createUser(
        name, password, m_settings.newUserAllowance, request.client,
        [answer, name,
         respond = std::move(respond)](const std::variant<AccountStore::NewUser, StoreError> &outcome) {
            respond(answered("/newspage/1/index.html", [&] {
                if (const StoreError *fault = std::get_if<StoreError>(&outcome))
                    throw *fault;
                if (std::get<AccountStore::NewUser>(outcome) == AccountStore::NewUser::Created)
                    return answer(QStringLiteral("帐号“%1”已创建，现在可以在 Pravolo 中登录了。").arg(name),
                                  true, name);
                return answer(QStringLiteral("用户名称“%1”已被使用，请换一个。").arg(name), false, name);
            }));
        });
}
