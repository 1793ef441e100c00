#include "TeacherConsole.h"

#include "AccountRules.h"
#include "Accounts.h"
#include "BankCommands.h"
#include "BankZip.h"
#include "Guide.h"
#include "Passwords.h"
#include "RequestParser.h"
#include "SignIn.h"
#include "Stores.h"
#include "Texts.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QLocale>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QUrl>

#include <cstdio>

#include <openssl/crypto.h>

namespace {

QString esc(const QString &text) { return text.toHtmlEscaped(); }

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
                             "default-src 'none'; style-src 'unsafe-inline'; img-src 'self'; form-action 'self'; "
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

std::optional<qint64> idIn(const Form &query, const char *key)
{
    bool ok = false;
    const qint64 id = query.field(key).toLongLong(&ok);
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
        QStringLiteral("/teacher/guide"),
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

const char *Style = R"(<style>
body{font-family:"Noto Sans CJK SC","Noto Sans",sans-serif;margin:0;color:#222;background:#f6f7f9}
header{background:#1d4e89;color:#fff;padding:.6em 1.2em;display:flex;gap:1.2em;align-items:center;flex-wrap:wrap}
header a{color:#fff;text-decoration:none;padding:.2em .4em;border-radius:3px}header a:hover{background:#2f66a8}
header .who{margin-left:auto}header form{display:inline;margin:0}
main{max-width:70em;margin:1.2em auto;padding:0 1.2em}
section{background:#fff;border:1px solid #dde;border-radius:6px;padding:.8em 1.2em;margin:1em 0}
table{border-collapse:collapse;margin:.6em 0;background:#fff}th,td{border:1px solid #ccd;padding:.3em .6em;text-align:left}
th{background:#eef1f6;white-space:nowrap}td.n{text-align:right;white-space:nowrap}
.ok{color:#17692b}.error{color:#a4161a}.wide{overflow-x:auto}#student-report th,#student-report td{padding:.3em .35em}
pre{background:#f0f0f0;padding:.6em;white-space:pre-wrap}
label{margin-right:.6em}input,select,button{font:inherit;margin:.2em .4em .2em 0}
</style>)";

} // namespace

TeacherConsole::TeacherConsole(Stores &stores, SignIn &signIn, QByteArray secret, Settings settings)
    : m_stores(stores), m_signIn(signIn), m_secret(std::move(secret)), m_settings(std::move(settings)),
      m_uploads(1, &Stores::closeLocal, WorkerPool::Low), m_classImports(stores)
{}

TeacherConsole::~TeacherConsole() { m_uploads.waitForDone(); }

QString TeacherConsole::tokenOf(const QByteArray &sessionId) const
{
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash("form\0" + sessionId, m_secret, QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString TeacherConsole::tokenField(const Session &session) const
{
    return QStringLiteral("<input type=\"hidden\" name=\"token\" value=\"%1\">").arg(session.token);
}

Form TeacherConsole::formOf(const WebRequest &request)
{
    return Form::parse(request.contentType, request.body);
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
    if (path == Guide::Path && get) {
        answer(Guide::page(QString::fromUtf8(Style)));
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
    const Form query = Form::urlEncoded(target.section(u'?', 1).toLatin1());
    try {
        Store &store = m_stores.local();
        const std::optional<Session> session = sessionOf(request, store);
        if (!session) {
            if (post)
                answer(page(nullptr, 403, QStringLiteral("请先登录"),
                            QStringLiteral("<p><a href=\"/teacher/\">登录</a></p>"),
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
                               QStringLiteral("<p><a href=\"/teacher/\">登录</a></p>"),
                               QStringLiteral("登录已过期，请重新登录。"), false));
        // The upload forms carry their token in their address too, for this check before the body.
        const QString target = QString::fromLatin1(head.target.data(), qsizetype(head.target.size()));
        if (!sameText(Form::urlEncoded(target.section(u'?', 1).toLatin1()).field("token"), session->token))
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

void TeacherConsole::route(const WebRequest &request, const QString &path, const Form &query,
                           const Session &session, Respond &respond)
{
    Store &store = m_stores.local();
    if (request.method != WebRequest::Method::Post) {
        if (path == u"/teacher/" || path == u"/teacher/classes")
            respond(classesPage(session, store));
        else if (path == u"/teacher/class" && idIn(query, "id"))
            respond(classPage(session, store, *idIn(query, "id")));
        else if (path == u"/teacher/banks")
            respond(banksPage(session, store));
        else if (path == u"/teacher/bank" && idIn(query, "id"))
            respond(bankPage(session, store, *idIn(query, "id"),
                             query.has("added")
                                 ? QStringLiteral("已导入：新增 %1 个题目，更新 %2 个，%3 个没有变化。")
                                       .arg(n(idIn(query, "added").value_or(0)),
                                            n(idIn(query, "updated").value_or(0)),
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

WebResponse TeacherConsole::page(const Session *session, int status, const QString &title, const QString &body,
                                 const QString &message, bool ok) const
{
    QString html = QStringLiteral("<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
                                  "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                                  "<title>%1 · Pravolo 教师页面</title>")
                       .arg(esc(title))
                   + QString::fromUtf8(Style) + QStringLiteral("</head><body><header><strong>Pravolo 教师页面</strong>");
    if (session) {
        html += QStringLiteral(
                    "<nav><a href=\"/teacher/classes\">班级</a> <a href=\"/teacher/banks\">题库</a> "
                    "<a href=\"/teacher/scope\">练习范围</a> <a href=\"/teacher/report\">报告</a></nav>"
                    "<span class=\"who\">%1</span><a href=\"/teacher/password\">修改密码</a>"
                    "<form method=\"post\" action=\"/teacher/signout\">%2"
                    "<button id=\"signout\">退出登录</button></form>")
                    .arg(esc(session->name), tokenField(*session));
    }
    html += QStringLiteral("</header><main><h1>%1</h1>").arg(esc(title));
    if (!message.isEmpty())
        html += QStringLiteral("<p id=\"message\" class=\"%1\">%2</p>")
                    .arg(ok ? QStringLiteral("ok") : QStringLiteral("error"), esc(message));
    html += body + QStringLiteral("</main></body></html>\n");
    WebResponse response;
    response.status = status;
    response.contentType = "text/html; charset=utf-8";
    response.body = html.toUtf8();
    return response;
}

WebResponse TeacherConsole::storeFaultPage(const Session *session, const QString &what) const
{
    return page(session, 503, QStringLiteral("服务器故障"), QString(), what, false);
}

WebResponse TeacherConsole::notFound(const Session &, const QString &what)
{
    WebResponse response;
    response.status = 404;
    response.contentType = "text/html; charset=utf-8";
    response.body = QStringLiteral("<!DOCTYPE html><html lang=\"zh-CN\"><meta charset=\"utf-8\"><title>Pravolo</title>"
                                   "<p id=\"message\" class=\"error\">%1</p><p><a href=\"/teacher/classes\">返回</a></p>")
                        .arg(esc(what))
                        .toUtf8();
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
    WebResponse response = page(nullptr, status, QStringLiteral("教师登录"),
                QStringLiteral("<section><form method=\"post\" action=\"/teacher/signin\">%1"
                               "<p><label for=\"name\">名称</label><input id=\"name\" name=\"name\" maxlength=\"32\" "
                               "autocomplete=\"username\" required autofocus></p>"
                               "<p><label for=\"password\">密码</label><input id=\"password\" name=\"password\" "
                               "type=\"password\" maxlength=\"64\" autocomplete=\"current-password\" required></p>"
                               "<p><button id=\"signin\">登录</button></p></form>"
                               "<p>学生请在 Pravolo 程序中登录。老师的帐号由服务器管理员建立。</p></section>")
                    .arg(QStringLiteral("<input type=\"hidden\" name=\"token\" value=\"%1\">").arg(signInTokenOf(cookie))),
                message, false);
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
    return page(
        &session, status, QStringLiteral("修改密码"),
        QStringLiteral(
            "<section><form method=\"post\" action=\"/teacher/password\">%1"
            "<p><label for=\"old-password\">原密码</label><input id=\"old-password\" "
            "name=\"old-password\" type=\"password\" maxlength=\"64\" "
            "autocomplete=\"current-password\" required></p>"
            "<p><label for=\"password\">新密码</label><input id=\"password\" name=\"password\" "
            "type=\"password\" maxlength=\"64\" autocomplete=\"new-password\" required></p>"
            "<p><label for=\"again\">再输入一次新密码</label><input id=\"again\" name=\"again\" "
            "type=\"password\" maxlength=\"64\" autocomplete=\"new-password\" required></p>"
            "<p><button id=\"change-password\">修改</button></p></form>"
            "<p>新密码至少 %2 个字符，不能是常见的密码或你的名称。修改后，其他浏览器上的登录都会结束。</p>"
            "</section>")
            .arg(tokenField(session), n(AccountRules::MinPasswordLength)),
        message, ok);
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
    QString rows;
    for (const TeacherStore::ClassSummary &c : store.teachers.classesOf(session.teacher))
        rows += QStringLiteral("<tr><td><a href=\"/teacher/class?id=%1\">%2</a></td><td class=\"n\">%3</td>"
                               "<td><a href=\"/teacher/report?class=%1\">报告</a></td></tr>")
                    .arg(n(c.id), esc(c.name), n(c.students));
    const QString table = rows.isEmpty() ? QStringLiteral("<p>还没有班级。</p>")
                                         : QStringLiteral("<table id=\"classes\"><tr><th>班级</th><th>学生</th><th></th>"
                                                          "</tr>%1</table>")
                                               .arg(rows);
    return page(&session, ok ? 200 : 400, QStringLiteral("班级"),
                QStringLiteral("<section>%1</section><section><h2>新建班级</h2>"
                               "<form method=\"post\" action=\"/teacher/classes\">%2"
                               "<label for=\"class-name\">名称</label><input id=\"class-name\" name=\"class-name\" "
                               "maxlength=\"32\" required><button id=\"create-class\">新建</button></form></section>")
                    .arg(table, tokenField(session)),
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
    QString rows;
    QString options;
    for (const AccountStore::Account &a : store.accounts.list(classId)) {
        rows += QStringLiteral("<tr><td>%1</td><td class=\"n\">%2</td><td class=\"n\">%3</td><td class=\"n\">%4</td>"
                               "<td class=\"n\">%5</td><td>%6</td></tr>")
                    .arg(esc(a.name), n(a.score), n(a.remaining[0]), n(a.remaining[1]), n(a.remaining[2]),
                         when(a.lastPractice));
        // The student she chose stays chosen: after a refusal, the next press is for her again.
        options += QStringLiteral("<option value=\"%1\"%2>%1</option>")
                       .arg(esc(a.name), Texts::nameKey(a.name) == Texts::nameKey(chosen)
                                             ? QStringLiteral(" selected")
                                             : QString());
    }
    QString faultList;
    for (const QString &fault : faults)
        faultList += QStringLiteral("<li>%1</li>").arg(esc(fault));
    if (!faultList.isEmpty())
        faultList = QStringLiteral("<ul id=\"faults\">%1</ul>").arg(faultList);
    const QString token = tokenField(session);
    QString body = faultList;
    if (const auto progress = m_classImports.progress(classId)) {
        const QLocale english(QLocale::English); // 1,500
        body += QStringLiteral("<section><p id=\"progress\">正在创建帐号：%1 / %2</p></section>")
                    .arg(english.toString(progress->first), english.toString(progress->second));
    }
    body += rows.isEmpty() ? QStringLiteral("<section><p>班级里还没有学生。</p></section>")
                           : QStringLiteral("<section><table id=\"students\"><tr><th>名称</th><th>积分</th><th>听力剩余</th>"
                                            "<th>语法剩余</th><th>阅读剩余</th><th>最近练习</th></tr>%1</table>"
                                            "<p><a href=\"/teacher/report?class=%2\">本班报告</a></p></section>")
                                 .arg(rows, n(classId));
    body += QStringLiteral(
                "<section><h2>从 CSV 文件添加学生</h2><p>每行“名称,密码”或“名称,密码,听力,语法,阅读”（剩余题数）；"
                "第一行可以是标题行。</p>"
                "<form method=\"post\" action=\"/teacher/class/import?id=%1&amp;token=%3\" enctype=\"multipart/form-data\">%2"
                "<input type=\"file\" id=\"csv\" name=\"csv\" accept=\".csv,text/csv\" required>"
                "<label><input type=\"checkbox\" id=\"skip\" name=\"skip\" value=\"1\">跳过有错误的行</label>"
                "<button id=\"import\">添加</button></form></section>")
                .arg(n(classId), token, session.token);
    if (!options.isEmpty()) {
        body += QStringLiteral(
                    "<section><h2>重设密码</h2><form method=\"post\" action=\"/teacher/class/password?id=%1\">%2"
                    "<label for=\"student\">学生</label><select id=\"student\" name=\"student\">%3</select>"
                    "<label for=\"new-password\">新密码</label><input id=\"new-password\" name=\"new-password\" "
                    "type=\"password\" maxlength=\"64\" autocomplete=\"new-password\" required>"
                    "<button id=\"reset\">重设</button></form></section>")
                    .arg(n(classId), token, options);
        body +=
            QStringLiteral(
                "<section><h2>剩余题数</h2><form method=\"post\" action=\"/teacher/class/allowance?id=%1\">%2"
                "<label for=\"allow-student\">学生</label><select id=\"allow-student\" "
                "name=\"allow-student\">%3"
                "</select><label>听力 <input id=\"listening\" name=\"listening\" type=\"number\" min=\"0\" "
                "max=\"%4\" required></label><label>语法 <input id=\"grammar\" name=\"grammar\" "
                "type=\"number\" "
                "min=\"0\" max=\"%4\" required></label><label>阅读 <input id=\"reading\" name=\"reading\" "
                "type=\"number\" min=\"0\" max=\"%4\" required></label><button "
                "id=\"allow\">保存</button></form>"
                "</section>")
                .arg(n(classId), token, options, n(AccountRules::MaxAllowance));
    }
    return page(&session, status, *name, body, message, ok);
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
            // The keys are derived a few lines at a time, other teachers' files in turn; the
            // class's page shows how far it has come meanwhile.
            m_classImports.start(
                session.teacher, classId, lines,
                [this, session, classId, fileName, lines, faults, respond](
                    const QList<AccountStore::NewUser> &outcomes, const std::optional<StoreError> &fault) {
                    WebResponse response;
                    try {
                        if (fault)
                            throw *fault;
                        QStringList all = faults;
                        int added = 0;
                        for (qsizetype i = 0; i < outcomes.size(); ++i) {
                            if (outcomes.at(i) == AccountStore::NewUser::Created)
                                ++added;
                            else
                                all << QStringLiteral("%1:%2: 用户名称“%3”已被使用，未添加。")
                                           .arg(fileName, n(lines.at(i).number), lines.at(i).name);
                        }
                        response = classPage(session, m_stores.local(), classId,
                                             QStringLiteral("已添加 %1 个学生。").arg(added), true, all);
                    } catch (const StoreError &error) {
                        logStoreFault("/teacher/class/import", error);
                        response = storeFaultPage(
                            &session, QStringLiteral("服务器出现故障，部分学生没有添加，请稍后再试。"));
                    }
                    respond(response);
                });
            return;
        } catch (const StoreError &fault) {
            logStoreFault("/teacher/class/import", fault);
            response = storeFaultPage(&session, QStringLiteral("服务器出现故障，没有添加任何学生，请稍后再试。"));
        }
        respond(response);
    });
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
    QString rows;
    for (const BankStore::TeacherBank &bank : store.bank.banksOf(session.teacher))
        rows += QStringLiteral("<tr><td><a href=\"/teacher/bank?id=%1\">%2</a></td><td class=\"n\">%3</td></tr>")
                    .arg(n(bank.id), esc(bank.name), n(bank.questions));
    const QString table = rows.isEmpty() ? QStringLiteral("<p>还没有题库。</p>")
                                         : QStringLiteral("<table id=\"banks\"><tr><th>题库</th><th>题目</th></tr>%1</table>")
                                               .arg(rows);
    return page(&session, status, QStringLiteral("题库"),
                QStringLiteral(
                    "<section>%1<p id=\"share\">你的题库共有 %4 个题目，最多 %5 个。</p></section><section><h2>上传题库</h2>"
                    "<p>一个 zip 压缩包：根目录下的 bank.json（与 pravolo-server bank import 的格式相同）和它用到的"
                    "图片、音频。上传后先检查，确认后才导入；同名的题库会被更新。</p>"
                    "<form method=\"post\" action=\"/teacher/banks/check?token=%3\" enctype=\"multipart/form-data\">%2"
                    "<label for=\"bank-name\">题库名称</label><input id=\"bank-name\" name=\"bank-name\" maxlength=\"32\" "
                    "required><input type=\"file\" id=\"zip\" name=\"zip\" accept=\".zip,application/zip\" required>"
                    "<button id=\"check\">检查</button></form></section>")
                    .arg(table, tokenField(session), session.token, n(store.bank.questionsOf(session.teacher)),
                         n(m_settings.questionsPerTeacher)),
                message, ok);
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
            QString body = QStringLiteral("<section><pre id=\"check\">%1</pre>").arg(esc(lines.join(u'\n')));
            if (faults == 0) {
                const QByteArray key = randomKey();
                store.bank.keepUpload(sha256(key), session.teacher, name, form.file);
                body += QStringLiteral("<form method=\"post\" action=\"/teacher/banks/import\">%1"
                                       "<input type=\"hidden\" name=\"upload\" value=\"%2\">"
                                       "<p>%3</p><button id=\"confirm\">导入</button></form>")
                            .arg(tokenField(session), QString::fromLatin1(key),
                                 existing ? QStringLiteral("题库“%1”已存在：同编号的题目会被更新，新的题目会被添加。").arg(esc(name))
                                        : QStringLiteral("将新建题库“%1”。").arg(esc(name)));
            } else {
                body += QStringLiteral("<p>请改正以上错误后重新上传。</p>");
            }
            body += QStringLiteral("<p><a href=\"/teacher/banks\">返回题库</a></p></section>");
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
    QString rows;
    for (const BankStore::DrawnQuestion &q : store.bank.drawCounts(bank))
        rows += QStringLiteral("<tr><td class=\"n\">%1</td><td>%2</td><td class=\"n\">%3</td><td class=\"n\">%4</td></tr>")
                    .arg(n(q.id), typeName(q.type), n(q.level), n(q.drawn));
    return page(
        &session, 200, QStringLiteral("题库“%1”").arg(*name),
        QStringLiteral(
            "<section><p><a id=\"export\" href=\"/teacher/bank/export?id=%1\">导出为 zip</a></p>"
            "<table id=\"questions\"><tr><th>题目</th><th>类型</th><th>等级</th><th>抽到次数</th></tr>"
            "%2</table></section>"
            "<section><h2>删除题库</h2><form method=\"post\" action=\"/teacher/bank/delete?id=%1\">%3"
            "<p>题库的题目不再出现在任何班级的练习中；学生已经抽到的题目仍记在他们的练习记录里。</p>"
            "<label><input type=\"checkbox\" id=\"sure\" name=\"sure\" value=\"1\" required>确定删除</label>"
            "<button id=\"delete-bank\">删除</button></form></section>")
            .arg(n(bank), rows, tokenField(session)),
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
    QString body;
    for (const TeacherStore::ClassSummary &c : store.teachers.classesOf(session.teacher)) {
        const QList<qint64> chosen = store.teachers.classBanks(c.id);
        QString boxes;
        for (const BankStore::TeacherBank &bank : banks)
            boxes += QStringLiteral("<label><input type=\"checkbox\" name=\"bank\" value=\"%1\" id=\"scope-%2-%1\"%3>%4"
                                    "</label>")
                         .arg(n(bank.id), n(c.id), chosen.contains(bank.id) ? QStringLiteral(" checked") : QString(),
                              esc(bank.name));
        body += QStringLiteral("<section><h2>%1</h2><p>%2</p><form method=\"post\" action=\"/teacher/scope?class=%3\">"
                               "%4%5<button id=\"save-scope-%3\">保存</button></form></section>")
                    .arg(esc(c.name),
                         chosen.isEmpty() ? QStringLiteral("现在：从所有题库抽题。")
                                          : QStringLiteral("现在：只从选中的题库抽题。"),
                         n(c.id), tokenField(session),
                         boxes.isEmpty() ? QStringLiteral("<p>你还没有题库。</p>") : boxes);
    }
    if (body.isEmpty())
        body = QStringLiteral("<section><p>还没有班级。</p></section>");
    body = QStringLiteral("<p>选中的题库是班级唯一的抽题范围（等级、类型、考研和题库选择仍然有效）；一个都不选，班级从所有题库抽题。</p>")
           + body;
    return page(&session, 200, QStringLiteral("练习范围"), body, message);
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
        QString links;
        for (const TeacherStore::ClassSummary &c : store.teachers.classesOf(session.teacher))
            links += QStringLiteral("<li><a href=\"/teacher/report?class=%1\">%2</a></li>").arg(n(c.id), esc(c.name));
        return page(&session, 200, QStringLiteral("报告"),
                    links.isEmpty() ? QStringLiteral("<p>还没有班级。</p>")
                                    : QStringLiteral("<section><ul>%1</ul></section>").arg(links));
    }
    const std::optional<QString> name = store.teachers.className(session.teacher, *classId);
    if (!name)
        return notFound(session, QStringLiteral("没有这个班级。"));
    const AnswerStore::ClassReport report = store.answers.classReport(*classId);

    const auto cell = [](const AnswerStore::Tally &t) {
        return QStringLiteral("<td class=\"n\">%1 / %2 / %3</td>")
            .arg(n(t.drawn), n(t.answered), t.answered ? percent(t.accuracy()) : QStringLiteral("-"));
    };
    QString head1 = QStringLiteral("<tr><th rowspan=\"2\">名称</th>");
    QString head2 = QStringLiteral("<tr>");
    for (int type = 0; type < 3; ++type) {
        head1 += QStringLiteral("<th colspan=\"3\">%1</th>").arg(TypeNames[type]);
        for (int level = 1; level <= 3; ++level)
            head2 += QStringLiteral("<th>%1 级</th>").arg(level);
    }
    head1 += QStringLiteral("<th rowspan=\"2\">合计</th><th rowspan=\"2\">积分</th><th rowspan=\"2\">最近练习</th>"
                            "<th rowspan=\"2\">近 7 天<br>复习</th><th rowspan=\"2\">今天<br>待复习</th></tr>");
    head2 += QStringLiteral("</tr>");
    QString students;
    for (const AnswerStore::StudentRow &s : report.students) {
        students += QStringLiteral("<tr><td>%1</td>").arg(esc(s.name));
        for (int type = 0; type < 3; ++type)
            for (int level = 0; level < 3; ++level)
                students += cell(s.tally[type][level]);
        students += cell(s.total())
                    + QStringLiteral("<td class=\"n\">%1</td><td>%2</td><td class=\"n\">%3</td>"
                                     "<td class=\"n\">%4</td></tr>")
                          .arg(n(s.points), when(s.lastPractice), n(s.reviewsDone), n(s.reviewsDue));
    }
    QString questions;
    for (const AnswerStore::QuestionRow &q : report.questions)
        questions += QStringLiteral("<tr><td class=\"n\">%1</td><td>%2</td><td class=\"n\">%3</td><td class=\"n\">%4</td>"
                                    "<td class=\"n\">%5</td><td class=\"n\">%6</td><td>%7</td></tr>")
                         .arg(n(q.question), typeName(q.type), n(q.level), n(q.drawn), n(q.answered),
                              q.answered ? percent(q.accuracy()) : QStringLiteral("-"),
                              q.commonestWrong.isNull() ? QStringLiteral("-") : QString(q.commonestWrong));
    return page(&session, 200, QStringLiteral("报告：%1").arg(*name),
                QStringLiteral("<section><p>每格：抽题数 / 第一次作答的小题数 / 正确率。再次作答不计入。"
                               "<a id=\"csv\" href=\"/teacher/report.csv?class=%1\">下载 CSV</a></p>"
                               "<div class=\"wide\"><table id=\"student-report\">%2%3%4</table></div></section>"
                               "<section><h2>题目</h2><table id=\"question-report\"><tr><th>题目</th><th>类型</th><th>等级</th>"
                               "<th>抽到</th><th>作答</th><th>正确率</th><th>最常选的错误选项</th></tr>%5</table></section>")
                    .arg(n(*classId), head1, head2, students, questions));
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
