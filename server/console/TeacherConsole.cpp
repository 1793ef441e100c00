#include "TeacherConsole.h"

#include "AccountRules.h"
#include "Accounts.h"
#include "BankCommands.h"
#include "BankZip.h"
#include "Multipart.h"
#include "Passwords.h"
#include "RequestParser.h"
#include "SignIn.h"
#include "Stores.h"
#include "Templates.h"
#include "Texts.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QUrl>

#include <cstdio>

#include <openssl/crypto.h>

namespace {

using Templates::Data;
using Templates::list;
using Templates::number;
using Templates::text;

// A page of the console's own, from its template.
QString view(const QString &name, const Data &data = {})
{
    return Templates::render(QStringLiteral(":/templates/%1.mustache").arg(name), data);
}

QByteArray sha256(const QByteArray &bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256); }

// 32 random bytes as 43 base64url characters: a session's cookie, an upload's key.
QByteArray randomKey()
{
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

bool sameText(const QString &a, const QString &b)
{
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    return x.size() == y.size() && CRYPTO_memcmp(x.constData(), y.constData(), size_t(x.size())) == 0;
}

const QString TypeNames[3] = {QStringLiteral("听力"), QStringLiteral("语法"), QStringLiteral("阅读")};

QString typeName(int type) { return type >= 1 && type <= 3 ? TypeNames[type - 1] : QString::number(type); }

QString n(qint64 number) { return QString::number(number); }

QString percent(double share) { return QString::number(qRound(share * 100)) + u'%'; }

QString when(const std::optional<QDateTime> &at)
{
    return at ? at->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QStringLiteral("-");
}

// Every answer of the pages: never kept by a cache, never framed, no script of any origin.
void secured(WebResponse &response)
{
    response.headers.emplaceBack("Cache-Control", "no-store");
    response.headers.emplaceBack("X-Frame-Options", "DENY");
    response.headers.emplaceBack("X-Content-Type-Options", "nosniff");
    response.headers.emplaceBack("Referrer-Policy", "no-referrer");
    response.headers.emplaceBack("Content-Security-Policy",
                                 "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; "
                                 "frame-ancestors 'none'; base-uri 'none'");
}

WebResponse redirect(const QByteArray &to)
{
    WebResponse response;
    response.status = 303;
    response.contentType = "text/plain; charset=utf-8";
    response.headers.emplaceBack("Location", to);
    return response;
}

QByteArray sessionCookie(const QByteArray &value, bool secure, bool ending)
{
    QByteArray cookie = QByteArray(RequestParser::SessionCookie) + '=' + value
                        + "; Path=/teacher/; HttpOnly; SameSite=Strict";
    if (ending)
        cookie += "; Max-Age=0";
    if (secure)
        cookie += "; Secure";
    return cookie;
}

// A browser's door: kept for a year, so that the browser she works in is known for the next
// sign-in whatever a guesser does meanwhile.
QByteArray doorCookie(const QByteArray &value, bool secure)
{
    QByteArray cookie = QByteArray(RequestParser::DoorCookie) + '=' + value
                        + "; Path=/teacher/; Max-Age=31536000; HttpOnly; SameSite=Strict";
    if (secure)
        cookie += "; Secure";
    return cookie;
}

std::optional<qint64> idIn(const QUrlQuery &query, const char *key)
{
    bool ok = false;
    const qint64 id = query.queryItemValue(QLatin1String(key)).toLongLong(&ok);
    return ok && id > 0 ? std::optional<qint64>(id) : std::nullopt;
}

// A cell of the report's CSV: never read as a formula, quoted when it must be.
QString csvCell(const QString &text)
{
    QString cell = Texts::spreadsheetCell(text);
    if (cell.contains(u',') || cell.contains(u'"') || cell.contains(u'\n') || cell.contains(u'\r'))
        cell = u'"' + cell.replace(u'"', QStringLiteral("\"\"")) + u'"';
    return cell;
}

// The paths that the access log may name; anything else is "/teacher/…".
QByteArray logNameOf(const QString &path)
{
    static const QSet<QString> known = {
        QStringLiteral("/teacher/"),
        QStringLiteral("/teacher/signin"),
        QStringLiteral("/teacher/signout"),
        QStringLiteral("/teacher/password"),
        QStringLiteral("/teacher/classes"),
        QStringLiteral("/teacher/class"),
        QStringLiteral("/teacher/class/import"),
        QStringLiteral("/teacher/class/import/stop"),
        QStringLiteral("/teacher/class/password"),
        QStringLiteral("/teacher/class/allowance"),
        QStringLiteral("/teacher/banks"),
        QStringLiteral("/teacher/banks/check"),
        QStringLiteral("/teacher/banks/import"),
        QStringLiteral("/teacher/bank"),
        QStringLiteral("/teacher/bank/export"),
        QStringLiteral("/teacher/bank/delete"),
        QStringLiteral("/teacher/scope"),
        QStringLiteral("/teacher/report"),
        QStringLiteral("/teacher/report.csv"),
        QStringLiteral("/teacher/static/console.css"),
    };
    return known.contains(path) ? path.toLatin1() : QByteArray("/teacher/(unknown)");
}

// A fault of the store, in the database's own words on standard error beside the page it met;
// the teacher reads that nothing was done.
void logStoreFault(const char *where, const StoreError &fault)
{
    std::fprintf(stderr, "pravolo-server: store fault in %s: %s\n", where, fault.message().toUtf8().constData());
}

// A teacher's bank keeps its media under a folder of its own, so that no bank's picture takes
// the place of another's (or of the sample's) at the same path.
QString mediaFolderOf(qint64 bank) { return QStringLiteral("b%1/").arg(bank); }

// The pages' style sheet, a resource of the program: its address names its content, so that a
// browser keeps it for a year and a new one is fetched afresh.
const QByteArray &styleSheet()
{
    static const QByteArray css = [] {
        QFile file(QStringLiteral(":/console/console.css"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    return css;
}

QString styleSheetPath()
{
    static const QString path = QStringLiteral("/teacher/static/console.css?v=")
                                + QString::fromLatin1(sha256(styleSheet()).toHex().left(12));
    return path;
}

} // namespace

QString TeacherConsole::Form::field(const char *name) const
{
    for (const auto &[key, value] : fields) {
        if (key == QLatin1String(name))
            return value;
    }
    return {};
}

QStringList TeacherConsole::Form::values(const char *name) const
{
    QStringList found;
    for (const auto &[key, value] : fields) {
        if (key == QLatin1String(name))
            found << value;
    }
    return found;
}

TeacherConsole::TeacherConsole(Stores &stores, SignIn &signIn, QByteArray secret, Settings settings)
    : m_stores(stores), m_signIn(signIn), m_secret(std::move(secret)), m_settings(std::move(settings)),
      m_uploads(1, &Stores::closeLocal, WorkerPool::Low),
      m_classImports(stores, [this](const QByteArray &session) {
          return m_stores.local().teachers.sessionOpen(
              session, std::chrono::milliseconds(m_settings.idle).count(),
              std::chrono::milliseconds(m_settings.lifetime).count());
      })
{}

TeacherConsole::~TeacherConsole() { m_uploads.waitForDone(); }

QString TeacherConsole::tokenOf(const QByteArray &sessionId) const
{
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash("form\0" + sessionId, m_secret, QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

TeacherConsole::Form TeacherConsole::formOf(const WebRequest &request)
{
    Form form;
    if (request.contentType.toLower().startsWith("multipart/form-data")) {
        const std::optional<QList<Multipart::Part>> parts = Multipart::parse(request.contentType, request.body);
        if (!parts) {
            form.ok = false;
            return form;
        }
        for (const Multipart::Part &part : *parts) {
            if (part.fileName) {
                form.file = part.data;
                form.fileName = *part.fileName;
            } else {
                form.fields.append({part.name, QString::fromUtf8(part.data)});
            }
        }
        return form;
    }
    QByteArray body = request.body;
    body.replace('+', ' ');
    for (const QByteArray &pair : body.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype equals = pair.indexOf('=');
        form.fields.append({QUrl::fromPercentEncoding(pair.left(equals < 0 ? pair.size() : equals)),
                            equals < 0 ? QString() : QUrl::fromPercentEncoding(pair.mid(equals + 1))});
    }
    return form;
}

std::optional<TeacherConsole::Session> TeacherConsole::sessionOf(const WebRequest &request, Store &store)
{
    if (request.session.isEmpty())
        return std::nullopt;
    const QByteArray id = sha256(request.session);
    QString name;
    const std::optional<qint64> teacher =
        store.teachers.sessionTeacher(id, std::chrono::milliseconds(m_settings.idle).count(), &name,
                                      std::chrono::milliseconds(m_settings.lifetime).count());
    if (!teacher)
        return std::nullopt;
    return Session{*teacher, id, name, tokenOf(id)};
}

void TeacherConsole::handle(const WebRequest &request, const QString &path, RequestHandler::Respond respond)
{
    // The same for every browser, signed in or not (the sign-in page wears it too).
    if (path == u"/teacher/static/console.css"
        && (request.method == WebRequest::Method::Get || request.method == WebRequest::Method::Head)) {
        WebResponse response;
        response.contentType = "text/css; charset=utf-8";
        response.body = styleSheet();
        response.logName = logNameOf(path);
        response.headers.emplaceBack("Cache-Control", "public, max-age=31536000, immutable");
        response.headers.emplaceBack("X-Content-Type-Options", "nosniff");
        respond(std::move(response));
        return;
    }
    const QByteArray logName = logNameOf(path);
    const bool secure = request.secure;
    Respond answer = [logName, secure, respond = std::move(respond)](WebResponse response) {
        response.logName = logName;
        secured(response);
        // Once a browser has come over HTTPS, it never comes over plain HTTP again for a year.
        if (secure)
            response.headers.emplaceBack("Strict-Transport-Security", "max-age=31536000");
        respond(std::move(response));
    };
    const bool get = request.method == WebRequest::Method::Get || request.method == WebRequest::Method::Head;
    const bool post = request.method == WebRequest::Method::Post;
    if (!get && !post) {
        WebResponse response;
        response.status = 405;
        response.contentType = "text/plain; charset=utf-8";
        response.body = "Method not allowed";
        response.allow = "GET, HEAD, POST";
        answer(response);
        return;
    }
    if (path == u"/teacher") {
        answer(redirect("/teacher/"));
        return;
    }
    if (path == u"/teacher/signin") {
        if (post)
            signIn(request, std::move(answer));
        else
            answer(redirect("/teacher/"));
        return;
    }
    const QString target = QString::fromLatin1(request.target.data(), qsizetype(request.target.size()));
    const QUrlQuery query(target.section(u'?', 1));
    try {
        Store &store = m_stores.local();
        const std::optional<Session> session = sessionOf(request, store);
        if (!session) {
            if (post)
                answer(page(nullptr, 403, QStringLiteral("请先登录"), view(QStringLiteral("sign-in-first")),
                            QStringLiteral("登录已过期，请重新登录。"), false));
            else if (path == u"/teacher/")
                answer(signInPage(request, 200, QString()));
            else
                answer(redirect("/teacher/"));
            return;
        }
        route(request, path, query, *session, answer);
    } catch (const StoreError &fault) {
        logStoreFault(logName.constData(), fault);
        answer(storeFaultPage(nullptr, QStringLiteral("服务器出现故障，请稍后再试。")));
    }
}

RequestHandler::Admission TeacherConsole::admitUpload(const WebRequest &head, const QString &path)
{
    RequestHandler::Admission admission;
    const auto refuse = [&](WebResponse response) {
        response.logName = logNameOf(path);
        secured(response);
        admission.refusal = std::move(response);
        return admission;
    };
    try {
        const std::optional<Session> session = sessionOf(head, m_stores.local());
        if (!session)
            return refuse(page(nullptr, 403, QStringLiteral("请先登录"),
                               view(QStringLiteral("sign-in-first")),
                               QStringLiteral("登录已过期，请重新登录。"), false));
        // The upload forms carry their token in their address too, for this check before the body.
        const QString target = QString::fromLatin1(head.target.data(), qsizetype(head.target.size()));
        if (!sameText(QUrlQuery(target.section(u'?', 1)).queryItemValue(QStringLiteral("token")),
                      session->token))
            return refuse(page(&*session, 403, QStringLiteral("表单已过期"), QString(),
                               QStringLiteral("表单已过期，请返回后重新提交。"), false));
        const std::shared_ptr<UploadCounts> counts = m_uploadCounts;
        const qint64 teacher = session->teacher;
        const std::lock_guard lock(counts->mutex);
        int &mine = counts->byTeacher[teacher];
        if (mine >= MaxUploads)
            return refuse(page(&*session, 429, QStringLiteral("请稍后再上传"), QString(),
                               QStringLiteral("已有两个文件正在上传或处理，请等它们完成后再上传。"), false));
        ++mine;
        admission.hold = std::shared_ptr<void>(nullptr, [counts, teacher](void *) {
            const std::lock_guard lock(counts->mutex);
            if (--counts->byTeacher[teacher] <= 0)
                counts->byTeacher.remove(teacher);
        });
        return admission;
    } catch (const StoreError &fault) {
        logStoreFault(logNameOf(path).constData(), fault);
        return refuse(storeFaultPage(nullptr, QStringLiteral("服务器出现故障，请稍后再试。")));
    }
}

void TeacherConsole::route(const WebRequest &request, const QString &path, const QUrlQuery &query,
                           const Session &session, Respond &respond)
{
    Store &store = m_stores.local();
    if (request.method != WebRequest::Method::Post) {
        if (path == u"/teacher/" || path == u"/teacher/classes")
            respond(classesPage(session, store));
        else if (path == u"/teacher/class" && idIn(query, "id") && idIn(query, "import"))
            respond(importedPage(session, store, *idIn(query, "id"), *idIn(query, "import")));
        else if (path == u"/teacher/class" && idIn(query, "id"))
            respond(classPage(session, store, *idIn(query, "id")));
        else if (path == u"/teacher/banks")
            respond(banksPage(session, store));
        else if (path == u"/teacher/bank" && idIn(query, "id"))
            respond(bankPage(session, store, *idIn(query, "id"),
                             query.hasQueryItem(QStringLiteral("added"))
                                 ? QStringLiteral("已导入：新增 %1 个题目，更新 %2 个，%3 个没有变化。")
                                       .arg(n(idIn(query, "added").value_or(0)), n(idIn(query, "updated").value_or(0)),
                                            n(idIn(query, "unchanged").value_or(0)))
                                 : QString()));
        else if (path == u"/teacher/bank/export" && idIn(query, "id"))
            respond(exportBank(session, store, *idIn(query, "id")));
        else if (path == u"/teacher/scope")
            respond(scopePage(session, store));
        else if (path == u"/teacher/password")
            respond(passwordPage(session));
        else if (path == u"/teacher/report")
            respond(reportPage(session, store, idIn(query, "class")));
        else if (path == u"/teacher/report.csv" && idIn(query, "class"))
            respond(reportCsv(session, store, *idIn(query, "class")));
        else
            respond(notFound(session, QStringLiteral("页面不存在。")));
        return;
    }

    Form form = formOf(request);
    if (!form.ok) {
        respond(page(&session, 400, QStringLiteral("无法读取表单"), QString(),
                     QStringLiteral("无法读取提交的表单，请返回后重新提交。"), false));
        return;
    }
    // Another site's page can make her browser post here, with her cookie, but not with the token.
    if (!sameText(form.field("token"), session.token)) {
        respond(page(&session, 403, QStringLiteral("表单已过期"), QString(),
                     QStringLiteral("表单已过期，请返回后重新提交。"), false));
        return;
    }
    const std::optional<qint64> classId = idIn(query, path == u"/teacher/scope" ? "class" : "id");
    if (path == u"/teacher/signout")
        respond(signOut(request, session, store));
    else if (path == u"/teacher/password")
        changePassword(request, session, form, std::move(respond));
    else if (path == u"/teacher/classes")
        respond(createClass(session, store, form));
    else if (path == u"/teacher/class/import" && classId)
        importStudents(session, *classId, std::move(form), std::move(respond));
    else if (path == u"/teacher/class/import/stop" && classId)
        respond(stopImport(session, *classId));
    else if (path == u"/teacher/class/password" && classId)
        respond(resetPassword(session, store, *classId, form));
    else if (path == u"/teacher/class/allowance" && classId)
        respond(setAllowance(session, store, *classId, form));
    else if (path == u"/teacher/banks/check")
        checkBank(session, std::move(form), std::move(respond));
    else if (path == u"/teacher/banks/import")
        importBank(session, form, std::move(respond));
    else if (path == u"/teacher/scope" && classId)
        respond(setScope(session, store, *classId, form));
    else if (path == u"/teacher/bank/delete" && classId)
        respond(deleteBank(session, store, *classId));
    else
        respond(notFound(session, QStringLiteral("页面不存在。")));
}

WebResponse TeacherConsole::page(const Session *session, int status, const QString &title,
                                 const QString &body, const QString &message, bool ok,
                                 const QString &refresh) const
{
    Data data;
    data.set("title", text(title));
    data.set("stylesheet", text(styleSheetPath()));
    data.set("body", text(body));
    if (!refresh.isEmpty())
        data.set("refresh", text(refresh));
    if (session) {
        Data who;
        who.set("name", text(session->name));
        who.set("token", text(session->token));
        data.set("session", who);
    }
    if (!message.isEmpty()) {
        Data said;
        said.set("text", text(message));
        said.set("kind", ok ? "ok" : "error");
        data.set("message", said);
    }
    WebResponse response;
    response.status = status;
    response.contentType = "text/html; charset=utf-8";
    response.body = (view(QStringLiteral("layout"), data) + u'\n').toUtf8();
    return response;
}
WebResponse TeacherConsole::storeFaultPage(const Session *session, const QString &what) const
{
    return page(session, 503, QStringLiteral("服务器故障"), QString(), what, false);
}

WebResponse TeacherConsole::notFound(const Session &, const QString &what)
{
    Data data;
    data.set("message", text(what));
    WebResponse response;
    response.status = 404;
    response.contentType = "text/html; charset=utf-8";
    response.body = view(QStringLiteral("not-found"), data).toUtf8();
    return response;
}
// Signing in and out.

QString TeacherConsole::signInTokenOf(const QByteArray &cookie) const
{
    return tokenOf(sha256("sign-in\0" + cookie));
}

WebResponse TeacherConsole::signInPage(const WebRequest &request, int status, const QString &message) const
{
    // The form's token is tied to a cookie of the browser's own (one made now when it has none),
    // which another site's page can neither read nor set: it cannot sign her in to an account
    // of its choosing.
    QByteArray cookie = request.session;
    const bool fresh = cookie.isEmpty();
    if (fresh)
        cookie = randomKey();
    Data data;
    data.set("token", text(signInTokenOf(cookie)));
    WebResponse response = page(nullptr, status, QStringLiteral("教师登录"),
                                view(QStringLiteral("sign-in"), data), message, false);
    if (fresh)
        response.headers.emplaceBack("Set-Cookie", sessionCookie(cookie, request.secure, false));
    return response;
}

void TeacherConsole::signIn(const WebRequest &request, Respond respond)
{
    const Form form = formOf(request);
    if (request.session.isEmpty() || !sameText(form.field("token"), signInTokenOf(request.session))) {
        respond(signInPage(request, 403, QStringLiteral("表单已过期，请重新登录。")));
        return;
    }
    const bool secure = request.secure;
    const QByteArray old = request.session;
    m_signIn.checkTeacher(
        form.field("name"), form.field("password"), request.client, request.door,
        [this, request, secure, old, respond = std::move(respond)](const SignIn::Result &result,
                                                                   const QByteArray &door) {
            WebResponse response;
            try {
                if (result.fault)
                    throw *result.fault;
                if (!result.user) {
                    response = signInPage(request, 403, QStringLiteral("名称或密码不正确，或者尝试次数太多，请稍后再试。"));
                } else {
                    Store &store = m_stores.local();
                    // A new id at each sign-in: an id that someone planted before is worth nothing.
                    if (!old.isEmpty())
                        store.teachers.endSession(sha256(old));
                    const QByteArray cookie = randomKey();
                    store.teachers.startSession(sha256(cookie), *result.user);
                    response = redirect("/teacher/classes");
                    response.headers.emplaceBack("Set-Cookie", sessionCookie(cookie, secure, false));
                    if (!door.isEmpty())
                        response.headers.emplaceBack("Set-Cookie", doorCookie(door, secure));
                }
            } catch (const StoreError &fault) {
                logStoreFault("/teacher/signin", fault);
                response = signInPage(request, 503, QStringLiteral("服务器出现故障，请稍后再试。"));
            }
            response.delay = result.delay;
            response.keyDerived = result.keyDerived;
            respond(response);
        });
}

WebResponse TeacherConsole::signOut(const WebRequest &request, const Session &session, Store &store)
{
    store.teachers.endSession(session.id);
    WebResponse response = redirect("/teacher/");
    response.headers.emplaceBack("Set-Cookie", sessionCookie({}, request.secure, true));
    return response;
}

// Her own password.

WebResponse TeacherConsole::passwordPage(const Session &session, int status, const QString &message,
                                         bool ok) const
{
    Data data;
    data.set("token", text(session.token));
    data.set("minLength", number(AccountRules::MinPasswordLength));
    return page(&session, status, QStringLiteral("修改密码"), view(QStringLiteral("password"), data), message,
                ok);
}
void TeacherConsole::changePassword(const WebRequest &request, const Session &session, const Form &form,
                                    Respond respond)
{
    const QString password = form.field("password");
    if (password != form.field("again")) {
        respond(passwordPage(session, 400, QStringLiteral("两次输入的新密码不一样。"), false));
        return;
    }
    const QString problem = AccountRules::passwordFault(password, session.name);
    if (!problem.isEmpty()) {
        respond(passwordPage(session, 400, problem, false));
        return;
    }
    // The old password is checked as a sign-in is, under the same throttle: a session left open
    // on a shared computer gives nobody her password.
    const bool secure = request.secure;
    m_signIn.checkTeacher(
        session.name, form.field("old-password"), request.client, request.door,
        [this, session, password, secure, respond = std::move(respond)](const SignIn::Result &result,
                                                                        const QByteArray &door) {
            WebResponse response;
            try {
                if (result.fault)
                    throw *result.fault;
                if (result.user != session.teacher) {
                    response = passwordPage(
                        session, 403, QStringLiteral("原密码不正确，或者尝试次数太多，请稍后再试。"), false);
                } else {
                    // On the sign-in's worker thread: the new key's derivation too.
                    m_stores.local().teachers.changePassword(session.teacher, Passwords::hash(password),
                                                             session.id);
                    response =
                        passwordPage(session, 200, QStringLiteral("密码已修改，其他浏览器上的登录已结束。"));
                    if (!door.isEmpty())
                        response.headers.emplaceBack("Set-Cookie", doorCookie(door, secure));
                }
            } catch (const StoreError &fault) {
                logStoreFault("/teacher/password", fault);
                response =
                    storeFaultPage(&session, QStringLiteral("服务器出现故障，密码没有修改，请稍后再试。"));
            }
            response.delay = result.delay;
            response.keyDerived = result.keyDerived;
            respond(response);
        });
}

// Classes.

WebResponse TeacherConsole::classesPage(const Session &session, Store &store, const QString &message, bool ok)
{
    Data classes = list();
    for (const TeacherStore::ClassSummary &c : store.teachers.classesOf(session.teacher)) {
        Data one;
        one.set("id", number(c.id));
        one.set("name", text(c.name));
        one.set("students", number(c.students));
        classes.push_back(one);
    }
    Data data;
    data.set("hasClasses", !classes.is_empty_list());
    data.set("classes", classes);
    data.set("token", text(session.token));
    return page(&session, ok ? 200 : 400, QStringLiteral("班级"), view(QStringLiteral("classes"), data),
                message, ok);
}
WebResponse TeacherConsole::createClass(const Session &session, Store &store, const Form &form)
{
    Texts::NameFault fault;
    const QString name = Texts::normalizedName(form.field("class-name"), &fault);
    if (fault != Texts::NameFault::None)
        return classesPage(session, store, QStringLiteral("班级名称不能为空，最多 32 个字，不能含有看不见的字符。"), false);
    if (store.teachers.addClass(session.teacher, name) == TeacherStore::NewClass::NameTaken)
        return classesPage(session, store, QStringLiteral("你已有名为“%1”的班级，请换一个名称。").arg(name),
                           false);
    return redirect("/teacher/classes");
}

WebResponse TeacherConsole::classPage(const Session &session, Store &store, qint64 classId,
                                      const QString &message, bool ok, const QStringList &faults, int status,
                                      const QString &chosen)
{
    const std::optional<QString> name = store.teachers.className(session.teacher, classId);
    if (!name)
        return notFound(session, QStringLiteral("没有这个班级。"));
    Data students = list();
    for (const AccountStore::Account &a : store.accounts.list(classId)) {
        Data one;
        one.set("name", text(a.name));
        one.set("score", number(a.score));
        one.set("listening", number(a.remaining[0]));
        one.set("grammar", number(a.remaining[1]));
        one.set("reading", number(a.remaining[2]));
        one.set("last", text(when(a.lastPractice)));
        // The student she chose stays chosen: after a refusal, the next press is for her again.
        one.set("selected", Texts::nameKey(a.name) == Texts::nameKey(chosen));
        students.push_back(one);
    }
    Data faultList = list();
    for (const QString &fault : faults)
        faultList.push_back(text(fault));
    Data data;
    data.set("id", number(classId));
    data.set("token", text(session.token));
    data.set("hasFaults", !faults.isEmpty());
    data.set("faults", faultList);
    data.set("hasStudents", !students.is_empty_list());
    data.set("students", students);
    data.set("maxAllowance", number(AccountRules::MaxAllowance));
    // While its accounts are made, the page comes again by itself, and at the end shows the outcome.
    QString refresh;
    if (const auto progress = m_classImports.progress(classId)) {
        const QLocale english(QLocale::English); // 1,500
        Data shown;
        shown.set("done", text(english.toString(progress->done)));
        shown.set("total", text(english.toString(progress->total)));
        data.set("progress", shown);
        refresh = QStringLiteral("/teacher/class?id=%1&import=%2").arg(n(classId), n(progress->job));
    }
    return page(&session, status, *name, view(QStringLiteral("class"), data), message, ok, refresh);
}
QSet<QString> TeacherConsole::reservedNames(Store &store) const
{
    QSet<QString> reserved;
    for (const QString &provider : m_settings.providers)
        reserved.insert(Texts::lookalikeKey(provider));
    for (const QString &provider : store.bank.providers())
        reserved.insert(Texts::lookalikeKey(provider));
    return reserved;
}

void TeacherConsole::importStudents(const Session &session, qint64 classId, Form form, Respond respond)
{
    m_uploads.start([this, session, classId, form = std::move(form), respond = std::move(respond)] {
        WebResponse response;
        try {
            Store &store = m_stores.local();
            if (!store.teachers.className(session.teacher, classId)) {
                respond(notFound(session, QStringLiteral("没有这个班级。")));
                return;
            }
            // Each line costs a check and a key's derivation: a file of many thousands would keep
            // every other teacher's import waiting for minutes.
            const qsizetype fileLines = form.file.count('\n') + (form.file.endsWith('\n') ? 0 : 1);
            if (fileLines > MaxClassLines) {
                respond(classPage(
                    session, store, classId,
                    QStringLiteral("没有添加任何学生：文件有 %1 行，一次最多 %2 行，请分成几个文件。")
                        .arg(n(fileLines), QLocale(QLocale::English).toString(MaxClassLines)),
                    false, {}, 400));
                return;
            }
            QStringList faults;
            const QString fileName = form.fileName.isEmpty() ? QStringLiteral("CSV") : form.fileName;
            const QList<Accounts::ClassLine> lines =
                Accounts::readClass(fileName, form.file, reservedNames(store), m_settings.newUserAllowance, &faults);
            const bool skip = !form.field("skip").isEmpty();
            if (!faults.isEmpty() && !skip) {
                respond(classPage(session, store, classId,
                                  QStringLiteral("没有添加任何学生：%1 行有错误（可以选择跳过有错误的行）。").arg(faults.size()),
                                  false, faults, 400));
                return;
            }
            // The keys are derived a few lines at a time, other teachers' files in turn; she is
            // answered now, with the class's page, which shows how far it has come meanwhile.
            const std::optional<qint64> job = m_classImports.start(
                session.teacher, classId, session.id, lines,
                [this, session, classId, fileName, lines, faults](const ClassImports::Outcome &outcome) {
                    ImportResult result{session.teacher, classId, {}, true, faults};
                    int added = 0;
                    for (qsizetype i = 0; i < outcome.outcomes.size(); ++i) {
                        if (outcome.outcomes.at(i) == AccountStore::NewUser::Created)
                            ++added;
                        else
                            result.faults << QStringLiteral("%1:%2: 用户名称“%3”已被使用，未添加。")
                                                 .arg(fileName, n(lines.at(i).number), lines.at(i).name);
                    }
                    if (outcome.fault) {
                        logStoreFault("/teacher/class/import", *outcome.fault);
                        result.message =
                            QStringLiteral("服务器出现故障，已添加 %1 个学生，其余的没有添加，请稍后再试。")
                                .arg(added);
                        result.ok = false;
                    } else if (outcome.stopped) {
                        result.message = QStringLiteral("已停止：已添加 %1 个学生，其余 %2 行没有添加。")
                                             .arg(n(added), n(lines.size() - outcome.outcomes.size()));
                        result.ok = false;
                    } else {
                        result.message = QStringLiteral("已添加 %1 个学生。").arg(added);
                    }
                    const std::lock_guard lock(m_importResults.mutex);
                    std::map<qint64, ImportResult> &results = m_importResults.byJob;
                    results.insert_or_assign(outcome.job, std::move(result));
                    while (results.size() > 500)
                        results.erase(results.begin());
                });
            if (!job) {
                respond(classPage(session, store, classId,
                                  QStringLiteral("这个班级正在创建帐号，请等它完成后再添加。"), false, {},
                                  409));
                return;
            }
            // To the page of this file's outcome, which a reload shows again without importing again.
            respond(redirect("/teacher/class?id=" + QByteArray::number(classId)
                             + "&import=" + QByteArray::number(*job)));
            return;
        } catch (const StoreError &fault) {
            logStoreFault("/teacher/class/import", fault);
            response = storeFaultPage(&session, QStringLiteral("服务器出现故障，没有添加任何学生，请稍后再试。"));
        }
        respond(response);
    });
}

WebResponse TeacherConsole::importedPage(const Session &session, Store &store, qint64 classId, qint64 job)
{
    std::optional<ImportResult> result;
    {
        const std::lock_guard lock(m_importResults.mutex);
        const auto found = m_importResults.byJob.find(job);
        if (found != m_importResults.byJob.end() && found->second.teacher == session.teacher
            && found->second.classId == classId)
            result = found->second;
    }
    // Under way (or known to another instance only): the class's page, with its progress if any.
    if (!result)
        return classPage(session, store, classId);
    return classPage(session, store, classId, result->message, result->ok, result->faults);
}

WebResponse TeacherConsole::stopImport(const Session &session, qint64 classId)
{
    const std::optional<ClassImports::Progress> progress = m_classImports.progress(classId);
    if (!progress || !m_classImports.stop(session.teacher, classId))
        return redirect("/teacher/class?id=" + QByteArray::number(classId));
    return redirect("/teacher/class?id=" + QByteArray::number(classId)
                    + "&import=" + QByteArray::number(progress->job));
}

WebResponse TeacherConsole::resetPassword(const Session &session, Store &store, qint64 classId, const Form &form)
{
    if (!store.teachers.className(session.teacher, classId))
        return notFound(session, QStringLiteral("没有这个班级。"));
    Texts::NameFault fault;
    const QString name = Texts::normalizedName(form.field("student"), &fault);
    const QString password = form.field("new-password");
    if (fault != Texts::NameFault::None || !store.teachers.studentIn(classId, Texts::nameKey(name)))
        return classPage(session, store, classId, QStringLiteral("班级里没有这个学生。"), false, {}, 400);
    const QString problem = AccountRules::passwordFault(password, name);
    if (!problem.isEmpty())
        return classPage(session, store, classId, problem, false, {}, 400, name);
    store.accounts.resetPassword(Texts::nameKey(name), Passwords::hash(password));
    return classPage(session, store, classId, QStringLiteral("学生“%1”的密码已重设。").arg(name), true, {},
                     200, name);
}

WebResponse TeacherConsole::setAllowance(const Session &session, Store &store, qint64 classId, const Form &form)
{
    if (!store.teachers.className(session.teacher, classId))
        return notFound(session, QStringLiteral("没有这个班级。"));
    Texts::NameFault fault;
    const QString name = Texts::normalizedName(form.field("allow-student"), &fault);
    std::array<int, 3> remaining{};
    const char *fields[3] = {"listening", "grammar", "reading"};
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const int value = form.field(fields[i]).trimmed().toInt(&ok);
        if (!ok || value < 0 || value > AccountRules::MaxAllowance)
            return classPage(
                session, store, classId,
                QStringLiteral("剩余题数是 0 到 %1 之间的整数。").arg(AccountRules::MaxAllowance), false, {},
                400, name);
        remaining[i] = value;
    }
    if (fault != Texts::NameFault::None || !store.teachers.setAllowance(classId, Texts::nameKey(name), remaining))
        return classPage(session, store, classId, QStringLiteral("班级里没有这个学生。"), false, {}, 400);
    return classPage(session, store, classId, QStringLiteral("学生“%1”的剩余题数已保存。").arg(name), true,
                     {}, 200, name);
}

// Banks.

WebResponse TeacherConsole::banksPage(const Session &session, Store &store, const QString &message, bool ok,
                                      int status)
{
    Data banks = list();
    for (const BankStore::TeacherBank &bank : store.bank.banksOf(session.teacher)) {
        Data one;
        one.set("id", number(bank.id));
        one.set("name", text(bank.name));
        one.set("questions", number(bank.questions));
        banks.push_back(one);
    }
    Data data;
    data.set("hasBanks", !banks.is_empty_list());
    data.set("banks", banks);
    data.set("token", text(session.token));
    data.set("used", number(store.bank.questionsOf(session.teacher)));
    data.set("share", number(m_settings.questionsPerTeacher));
    return page(&session, status, QStringLiteral("题库"), view(QStringLiteral("banks"), data), message, ok);
}
void TeacherConsole::checkBank(const Session &session, Form form, Respond respond)
{
    m_uploads.start([this, session, form = std::move(form), respond = std::move(respond)] {
        WebResponse response;
        try {
            Store &store = m_stores.local();
            Texts::NameFault fault;
            const QString name = Texts::normalizedName(form.field("bank-name"), &fault);
            if (fault != Texts::NameFault::None) {
                respond(banksPage(session, store, QStringLiteral("题库名称不能为空，最多 32 个字，不能含有看不见的字符。"),
                                  false, 400));
                return;
            }
            const BankZip::Checked read = BankZip::read(form.file);
            if (!read.refusal.isEmpty()) {
                respond(banksPage(session, store, read.refusal, false, 400));
                return;
            }
            QStringList lines = read.file.faults;
            const std::optional<qint64> existing = store.bank.bankNamed(session.teacher, name);
            // Whatever the import would refuse, said now.
            lines << store.bank.importFaults(read.file.bank.questions, session.teacher, existing,
                                             m_settings.questionsPerTeacher);
            const qsizetype faults = lines.size();
            lines << (faults == 0 ? QStringLiteral("共 %1 个题目，没有错误").arg(n(read.file.entries))
                                  : QStringLiteral("共 %1 个题目，%2 处错误").arg(n(read.file.entries), n(faults)));
            Data data;
            data.set("lines", text(lines.join(u'\n')));
            data.set("token", text(session.token));
            data.set("name", text(name));
            data.set("existing", existing.has_value());
            if (faults == 0) {
                const QByteArray key = randomKey();
                store.bank.keepUpload(sha256(key), session.teacher, name, form.file);
                data.set("upload", text(QString::fromLatin1(key)));
            }
            const QString body = view(QStringLiteral("check"), data);
            response = page(&session, faults == 0 ? 200 : 400, QStringLiteral("检查题库“%1”").arg(name), body);
        } catch (const StoreError &fault) {
            logStoreFault("/teacher/banks/check", fault);
            response = storeFaultPage(&session, QStringLiteral("服务器出现故障，请稍后再试。"));
        }
        respond(response);
    });
}

void TeacherConsole::importBank(const Session &session, const Form &form, Respond respond)
{
    const QByteArray key = form.field("upload").toLatin1();
    m_uploads.start([this, session, key, respond = std::move(respond)] {
        WebResponse response;
        try {
            Store &store = m_stores.local();
            const std::optional<BankStore::Upload> upload = store.bank.takeUpload(sha256(key), session.teacher);
            if (!upload) {
                respond(banksPage(session, store, QStringLiteral("这次上传已过期或已导入，请重新上传。"), false, 400));
                return;
            }
            const BankZip::Checked read = BankZip::read(upload->data);
            if (!read.refusal.isEmpty() || !read.file.faults.isEmpty()) {
                respond(banksPage(session, store, QStringLiteral("题库有错误，请重新上传。"), false, 400));
                return;
            }
            // Refused before the bank is made: a refusal leaves no empty bank behind.
            const std::optional<qint64> existing = store.bank.bankNamed(session.teacher, upload->name);
            const QStringList faults = store.bank.importFaults(read.file.bank.questions, session.teacher,
                                                               existing, m_settings.questionsPerTeacher);
            if (!faults.isEmpty()) {
                respond(banksPage(session, store, QStringLiteral("没有导入任何题目：%1").arg(faults.first()),
                                  false, 400));
                return;
            }
            const qint64 bank = store.bank.bankFor(session.teacher, upload->name);
            const QString folder = mediaFolderOf(bank);
            QHash<QString, QByteArray> media;
            for (auto file = read.file.media.cbegin(); file != read.file.media.cend(); ++file)
                media.insert(folder + file.key(), file.value());
            QList<BankQuestion> questions = read.file.bank.questions;
            for (BankQuestion &q : questions) {
                if (!q.picture.isEmpty())
                    q.picture = folder + q.picture;
                if (!q.audio.isEmpty())
                    q.audio = folder + q.audio;
            }
            QList<BankStore::Imported> outcome;
            try {
                outcome = store.bank.importQuestions(questions, media, BankCommands::builtInMedia, bank,
                                                     m_settings.questionsPerTeacher);
            } catch (const StoreError &fault) {
                // What kept the bank out since the check above (another teacher's import meanwhile),
                // in the command's words: nothing of it was imported, and a bank made for it goes.
                if (!existing)
                    store.bank.forgetIfEmpty(bank);
                respond(banksPage(session, store, QStringLiteral("没有导入任何题目：%1").arg(fault.message()), false, 400));
                return;
            }
            // To the bank's page, which a reload then shows again without importing again.
            const auto count = [&outcome](BankStore::Imported what) { return QByteArray::number(outcome.count(what)); };
            response = redirect("/teacher/bank?id=" + QByteArray::number(bank) + "&added="
                                + count(BankStore::Imported::Added) + "&updated=" + count(BankStore::Imported::Updated)
                                + "&unchanged=" + count(BankStore::Imported::Unchanged));
        } catch (const StoreError &fault) {
            logStoreFault("/teacher/banks/import", fault);
            response = storeFaultPage(&session, QStringLiteral("服务器出现故障，没有导入任何题目，请稍后再试。"));
        }
        respond(response);
    });
}

WebResponse TeacherConsole::bankPage(const Session &session, Store &store, qint64 bank, const QString &message)
{
    const std::optional<QString> name = store.bank.bankName(session.teacher, bank);
    if (!name)
        return notFound(session, QStringLiteral("没有这个题库。"));
    Data questions = list();
    for (const BankStore::DrawnQuestion &q : store.bank.drawCounts(bank)) {
        Data one;
        one.set("id", number(q.id));
        one.set("type", text(typeName(q.type)));
        one.set("level", number(q.level));
        one.set("drawn", number(q.drawn));
        questions.push_back(one);
    }
    Data data;
    data.set("id", number(bank));
    data.set("token", text(session.token));
    data.set("questions", questions);
    return page(&session, 200, QStringLiteral("题库“%1”").arg(*name), view(QStringLiteral("bank"), data),
                message);
}
WebResponse TeacherConsole::exportBank(const Session &session, Store &store, qint64 bank)
{
    const std::optional<QString> name = store.bank.bankName(session.teacher, bank);
    if (!name)
        return notFound(session, QStringLiteral("没有这个题库。"));
    // Written as she uploaded it: the paths without the bank's own folder.
    const QString folder = mediaFolderOf(bank);
    QList<BankQuestion> questions = store.bank.questions(bank);
    const QHash<qint64, QString> explanations = store.bank.explanations();
    QHash<QString, QByteArray> media;
    for (BankQuestion &q : questions) {
        q.explanation = explanations.value(q.id);
        for (QString *path : {&q.picture, &q.audio}) {
            if (path->isEmpty())
                continue;
            std::optional<QByteArray> bytes = store.bank.media(*path);
            if (!bytes)
                bytes = BankCommands::builtInMedia(*path);
            if (path->startsWith(folder))
                *path = path->mid(folder.size());
            if (bytes)
                media.insert(*path, *bytes);
        }
    }
    QString error;
    const std::optional<QByteArray> zip = BankZip::write(questions, media, &error);
    if (!zip)
        return page(&session, 500, QStringLiteral("无法导出"), QString(), error, false);
    WebResponse response;
    response.contentType = "application/zip";
    response.body = *zip;
    response.headers.emplaceBack("Content-Disposition", QByteArray("attachment; filename=\"bank-") + QByteArray::number(bank)
                                    + ".zip\"; filename*=UTF-8''" + QUrl::toPercentEncoding(*name) + ".zip");
    return response;
}

WebResponse TeacherConsole::deleteBank(const Session &session, Store &store, qint64 bank)
{
    const std::optional<QString> name = store.bank.bankName(session.teacher, bank);
    if (!name || !store.bank.deleteBank(session.teacher, bank))
        return notFound(session, QStringLiteral("没有这个题库。"));
    return banksPage(session, store, QStringLiteral("题库“%1”已删除。").arg(*name));
}

// The banks each class draws from.

WebResponse TeacherConsole::scopePage(const Session &session, Store &store, const QString &message)
{
    const QList<BankStore::TeacherBank> banks = store.bank.banksOf(session.teacher);
    Data classes = list();
    for (const TeacherStore::ClassSummary &c : store.teachers.classesOf(session.teacher)) {
        const QList<qint64> chosen = store.teachers.classBanks(c.id);
        Data boxes = list();
        for (const BankStore::TeacherBank &bank : banks) {
            Data box;
            box.set("bank", number(bank.id));
            box.set("name", text(bank.name));
            box.set("checked", chosen.contains(bank.id));
            boxes.push_back(box);
        }
        Data one;
        one.set("id", number(c.id));
        one.set("name", text(c.name));
        one.set("chosen", !chosen.isEmpty());
        one.set("banks", boxes);
        classes.push_back(one);
    }
    Data data;
    data.set("classes", classes);
    data.set("token", text(session.token));
    return page(&session, 200, QStringLiteral("练习范围"), view(QStringLiteral("scope"), data), message);
}
WebResponse TeacherConsole::setScope(const Session &session, Store &store, qint64 classId, const Form &form)
{
    const std::optional<QString> name = store.teachers.className(session.teacher, classId);
    if (!name)
        return notFound(session, QStringLiteral("没有这个班级。"));
    QList<qint64> banks;
    for (const QString &bank : form.values("bank"))
        banks << bank.toLongLong();
    store.teachers.setClassBanks(classId, session.teacher, banks);
    return scopePage(session, store, QStringLiteral("班级“%1”的练习范围已保存。").arg(*name));
}

// Reports.

WebResponse TeacherConsole::reportPage(const Session &session, Store &store, std::optional<qint64> classId)
{
    if (!classId) {
        Data classes = list();
        for (const TeacherStore::ClassSummary &c : store.teachers.classesOf(session.teacher)) {
            Data one;
            one.set("id", number(c.id));
            one.set("name", text(c.name));
            classes.push_back(one);
        }
        Data data;
        data.set("hasClasses", !classes.is_empty_list());
        data.set("classes", classes);
        return page(&session, 200, QStringLiteral("报告"), view(QStringLiteral("reports"), data));
    }
    const std::optional<QString> name = store.teachers.className(session.teacher, *classId);
    if (!name)
        return notFound(session, QStringLiteral("没有这个班级。"));
    const AnswerStore::ClassReport report = store.answers.classReport(*classId);

    const auto cell = [](const AnswerStore::Tally &t) {
        return text(
            QStringLiteral("%1 / %2 / %3")
                .arg(n(t.drawn), n(t.answered), t.answered ? percent(t.accuracy()) : QStringLiteral("-")));
    };
    Data types = list();
    for (const QString &type : TypeNames)
        types.push_back(text(type));
    Data students = list();
    for (const AnswerStore::StudentRow &s : report.students) {
        Data cells = list();
        for (int type = 0; type < 3; ++type)
            for (int level = 0; level < 3; ++level)
                cells.push_back(cell(s.tally[type][level]));
        cells.push_back(cell(s.total()));
        Data one;
        one.set("name", text(s.name));
        one.set("cells", cells);
        one.set("points", number(s.points));
        one.set("last", text(when(s.lastPractice)));
        students.push_back(one);
    }
    Data questions = list();
    for (const AnswerStore::QuestionRow &q : report.questions) {
        Data one;
        one.set("id", number(q.question));
        one.set("type", text(typeName(q.type)));
        one.set("level", number(q.level));
        one.set("drawn", number(q.drawn));
        one.set("answered", number(q.answered));
        one.set("accuracy", text(q.answered ? percent(q.accuracy()) : QStringLiteral("-")));
        one.set("wrong", text(q.commonestWrong.isNull() ? QStringLiteral("-") : QString(q.commonestWrong)));
        questions.push_back(one);
    }
    Data data;
    data.set("id", number(*classId));
    data.set("types", types);
    data.set("students", students);
    data.set("questions", questions);
    return page(&session, 200, QStringLiteral("报告：%1").arg(*name), view(QStringLiteral("report"), data));
}
WebResponse TeacherConsole::reportCsv(const Session &session, Store &store, qint64 classId)
{
    const std::optional<QString> name = store.teachers.className(session.teacher, classId);
    if (!name)
        return notFound(session, QStringLiteral("没有这个班级。"));
    const AnswerStore::ClassReport report = store.answers.classReport(classId);
    QStringList lines;
    QStringList header{QStringLiteral("名称")};
    for (int type = 0; type < 3; ++type)
        for (int level = 1; level <= 3; ++level)
            for (const QString &what : {QStringLiteral("抽题"), QStringLiteral("作答"), QStringLiteral("正确")})
                header << QStringLiteral("%1%2级%3").arg(TypeNames[type], n(level), what);
    header << QStringLiteral("积分") << QStringLiteral("最近练习");
    lines << header.join(u',');
    for (const AnswerStore::StudentRow &s : report.students) {
        QStringList row{csvCell(s.name)};
        for (int type = 0; type < 3; ++type)
            for (int level = 0; level < 3; ++level) {
                const AnswerStore::Tally &t = s.tally[type][level];
                row << QString::number(t.drawn) << QString::number(t.answered) << QString::number(t.right);
            }
        // Never practised: an empty cell, which a spreadsheet sorts and filters as one.
        row << QString::number(s.points) << (s.lastPractice ? csvCell(when(s.lastPractice)) : QString());
        lines << row.join(u',');
    }
    lines << QString();
    lines << QStringLiteral("题目,类型,等级,抽到,作答,正确,最常选的错误选项");
    for (const AnswerStore::QuestionRow &q : report.questions)
        lines << QStringLiteral("%1,%2,%3,%4,%5,%6,%7")
                     .arg(n(q.question), typeName(q.type), n(q.level), n(q.drawn), n(q.answered), n(q.right),
                          q.commonestWrong.isNull() ? QString() : QString(q.commonestWrong));
    WebResponse response;
    response.contentType = "text/csv; charset=utf-8";
    // With a byte-order mark: a spreadsheet then reads the Chinese as UTF-8.
    response.body = "\xEF\xBB\xBF" + lines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n";
    response.headers.emplaceBack("Content-Disposition", QByteArray("attachment; filename=\"report-")
                                                        + QByteArray::number(classId) + ".csv\"; filename*=UTF-8''"
                                                        + QUrl::toPercentEncoding(*name) + ".csv");
    return response;
}
