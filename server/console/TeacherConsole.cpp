/*
 * Takes every request under /teacher/ from its address to an answer. handle serves what needs no
 * session, then finds the session from the cookie and passes the request to route, which checks a
 * post's token and looks up the handler in the table of routes. Handlers answer through page,
 * which wraps a rendered view in the common layout. Uploads pass admitUpload before their body is
 * read. Session and form tokens rest on one secret and the SHA-256 of the cookie, so no token has
 * to be stored.
 */
#include "TeacherConsole.h"

#include "ConsolePages.h"

#include "AccountRules.h"
#include "Accounts.h"
#include "BankCommands.h"
#include "BankZip.h"
#include "Csv.h"
#include "Guide.h"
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

using namespace ConsolePages;

// The paths that the access log may name; anything else is "/teacher/…".
QByteArray TeacherConsole::logNameOf(const QString &path)
{
    // Built once, from the route table and the three paths that handle answers itself, so a new
    // route is logged by name without a change here. Other paths are whatever a client typed and
    // stay out of the log: "/teacher/class" is logged as it is, "/teacher/clas" as
    // "/teacher/(unknown)".
    static const QSet<QString> known = [] {
        QSet<QString> paths{QStringLiteral("/teacher/signin"), QStringLiteral("/teacher/static/console.css"),
                             QString::fromUtf16(Guide::Path)};
        for (const Route &route : routes())
            paths.insert(route.path.toString());
        return paths;
    }();
    return known.contains(path) ? path.toLatin1() : QByteArray("/teacher/(unknown)");
}

// One low-priority worker does the uploads, so they run one after another. The callback given to
// m_classImports takes a session's hash, not its cookie, and tells whether that session is still
// open; it reads m_stores and m_settings, which are initialised before it.
TeacherConsole::TeacherConsole(Stores &stores, SignIn &signIn, QByteArray secret, Settings settings)
    : m_stores(stores), m_signIn(signIn), m_secret(std::move(secret)), m_settings(std::move(settings)),
      m_uploads(1, &Stores::closeLocal, WorkerPool::Low),
      m_classImports(stores, [this](const QByteArray &session) {
          return m_stores.local().teachers.sessionOpen(
              session, std::chrono::milliseconds(m_settings.idle).count(),
              std::chrono::milliseconds(m_settings.lifetime).count());
      })
{}

// Members are destroyed in reverse order of declaration, so m_classImports would go before
// m_uploads. Waiting first lets upload work finish while everything it may use still exists.
TeacherConsole::~TeacherConsole() { m_uploads.waitForDone(); }

// An HMAC-SHA256 of the id, keyed with m_secret: 32 bytes, which make 43 characters without
// padding. The same id and secret give the same token each time, so it can be worked out again for
// every request. The URL-safe alphabet matters because upload forms also carry it in their
// address.
QString TeacherConsole::tokenOf(const QByteArray &sessionId) const
{
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash("form\0" + sessionId, m_secret, QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

Form TeacherConsole::formOf(const WebRequest &request)
{
    // Failure is reported in the form's ok flag, which route tests before it uses the fields.
    return Form::parse(request.contentType, request.body);
}

// Finds the session by the cookie's hash, with both limits in milliseconds: by default 30 minutes
// unused is 1,800,000 and 12 hours in all is 43,200,000. No cookie, or no teacher found, gives
// nullopt. The returned id is the hash, which signOut and changePassword pass on to the store.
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
        WebResponse sheet = styleSheetResponse();
        // Set by hand, because the wrapper that names the other answers is made further down.
        sheet.logName = logNameOf(path);
        respond(std::move(sheet));
        return;
    }
    const QByteArray logName = logNameOf(path);
    const bool secure = request.secure;
    // Every answer below must go through this wrapper, which adds the log name and the security
    // headers. respond has been moved into it and must not be used again in this method.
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
    // Only the form with the slash is a route, so the bare path is sent there.
    if (path == u"/teacher") {
        answer(redirect("/teacher/"));
        return;
    }
    // Before the session check, as the guide is open to anyone.
    if (path == Guide::Path && get) {
        answer(Guide::page(QStringLiteral("<link rel=\"stylesheet\" href=\"%1\">").arg(styleSheetPath())));
        return;
    }
    // Signing in comes before the session check too, since the browser has no session yet. A GET
    // here leads to /teacher/, which shows the form.
    if (path == u"/teacher/signin") {
        if (post)
            signIn(request, std::move(answer));
        else
            answer(redirect("/teacher/"));
        return;
    }
    const QString target = QString::fromLatin1(request.target.data(), qsizetype(request.target.size()));
    // Everything after the first question mark: "/teacher/class?id=7&import=12" gives id 7 and
    // import 12.
    const Form query = Form::urlEncoded(target.section(u'?', 1).toLatin1());
    try {
        Store &store = m_stores.local();
        const std::optional<Session> session = sessionOf(request, store);
        // A post gets a 403 page and not a redirect, so she learns that what she sent was not
        // saved. A GET of any other page leads to /teacher/, the one address that shows the
        // sign-in form.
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
        // answer goes by reference, so the catch below can still use it when a handler that has
        // not taken it over throws.
        route(request, path, query, *session, answer);
    } catch (const StoreError &fault) {
        logStoreFault(logName.constData(), fault);
        answer(storeFaultPage(nullptr, QStringLiteral("服务器出现故障，请稍后再试。")));
    }
}

// Decides from the head alone whether an upload's body may be read at all. An admission with a
// refusal set means no; otherwise its hold keeps one of her places taken for as long as a copy of
// it lives.
RequestHandler::Admission TeacherConsole::admitUpload(const WebRequest &head, const QString &path)
{
    RequestHandler::Admission admission;
    // These answers do not pass through handle's wrapper, so the log name and the security headers
    // are added here.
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
        if (!sameText(Form::urlEncoded(target.section(u'?', 1).toLatin1()).field("token"), session->token))
            return refuse(page(&*session, 403, QStringLiteral("表单已过期"), QString(),
                               QStringLiteral("表单已过期，请返回后重新提交。"), false));
        const std::shared_ptr<UploadCounts> counts = m_uploadCounts;
        const qint64 teacher = session->teacher;
        // Held from the comparison to the increment, so that two uploads arriving together cannot
        // both take the last place.
        const std::lock_guard lock(counts->mutex);
        int &mine = counts->byTeacher[teacher];
        // With MaxUploads at 2, the count goes from 0 to 1 to 2, and a third upload is refused
        // with 429 until one of the others lets go.
        if (mine >= MaxUploads)
            return refuse(page(&*session, 429, QStringLiteral("请稍后再上传"), QString(),
                               QStringLiteral("已有两个文件正在上传或处理，请等它们完成后再上传。"), false));
        ++mine;
        // A shared_ptr runs its deleter even though the pointer is null, so dropping the last copy
        // gives the place back, however the upload ended. It captures the counts and not the
        // console, as it may run after the console is gone. The entry goes at zero, so the table
        // holds only teachers with uploads in flight.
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

// What a page's handler is given: the request, her session, and for a form its fields.
struct TeacherConsole::Call {
    // The references point at objects that live only until the handler returns. Work that goes on
    // after that must copy or move what it needs; the handlers that take over respond are not
    // given this store, and the password callback asks m_stores.local() for its own.
    const WebRequest &request;
    const Form &query;
    const Session &session;
    Store &store;
    std::optional<qint64> id; // the id that the route names in the address
    Form form;
    Respond &respond;
};

// Every page and form: its method, its path, the key of the id its address must carry (or
// none: without it the answer is "not found"), and what answers it.
const QList<TeacherConsole::Route> &TeacherConsole::routes()
{
    using enum Verb;
    // The lambdas capture nothing, which lets them be plain function pointers; the console comes
    // in as an argument. Ids are read from the address even for posts, under the key named here:
    // "class" for the scope form and the CSV report, "id" elsewhere.
    static const QList<Route> table = {
        {Get, u"/teacher/", nullptr,
         [](TeacherConsole &c, Call &call) { call.respond(c.classesPage(call.session, call.store)); }},
        {Get, u"/teacher/classes", nullptr,
         [](TeacherConsole &c, Call &call) { call.respond(c.classesPage(call.session, call.store)); }},
        {Get, u"/teacher/class", "id",
         [](TeacherConsole &c, Call &call) {
             // An import leads back to this address with its job's number: "?id=7&import=12" shows
             // what became of job 12, "?id=7" the class alone.
             const std::optional<qint64> job = idIn(call.query, "import");
             call.respond(job ? c.importedPage(call.session, call.store, *call.id, *job)
                              : c.classPage(call.session, call.store, *call.id));
         }},
        {Get, u"/teacher/banks", nullptr,
         [](TeacherConsole &c, Call &call) { call.respond(c.banksPage(call.session, call.store)); }},
        {Get, u"/teacher/bank", "id",
         [](TeacherConsole &c, Call &call) {
             const Form &query = call.query;
             // The outcome of a bank import travels in the address: "added=5&updated=2" reports 5
             // new, 2 updated and 0 unchanged, as a missing number counts as 0. Without "added"
             // there is no message.
             call.respond(c.bankPage(
                 call.session, call.store, *call.id,
                 query.has("added")
                     ? QStringLiteral("已导入：新增 %1 个题目，更新 %2 个，%3 个没有变化。")
                           .arg(n(idIn(query, "added").value_or(0)), n(idIn(query, "updated").value_or(0)),
                                n(idIn(query, "unchanged").value_or(0)))
                     : QString()));
         }},
        {Get, u"/teacher/bank/export", "id",
         [](TeacherConsole &c, Call &call) {
             call.respond(c.exportBank(call.session, call.store, *call.id));
         }},
        {Get, u"/teacher/scope", nullptr,
         [](TeacherConsole &c, Call &call) { call.respond(c.scopePage(call.session, call.store)); }},
        {Get, u"/teacher/password", nullptr,
         [](TeacherConsole &c, Call &call) { call.respond(c.passwordPage(call.session)); }},
        {Get, u"/teacher/report", nullptr,
         [](TeacherConsole &c, Call &call) {
             // The class is optional here, so its absence reaches reportPage as nullopt; the CSV
             // route below requires one.
             call.respond(c.reportPage(call.session, call.store, idIn(call.query, "class")));
         }},
        {Get, u"/teacher/report.csv", "class",
         [](TeacherConsole &c, Call &call) {
             call.respond(c.reportCsv(call.session, call.store, *call.id));
         }},
        {Post, u"/teacher/signout", nullptr,
         [](TeacherConsole &c, Call &call) {
             call.respond(c.signOut(call.request, call.session, call.store));
         }},
        {Post, u"/teacher/password", nullptr,
         [](TeacherConsole &c, Call &call) {
             c.changePassword(call.request, call.session, call.form, std::move(call.respond));
         }},
        {Post, u"/teacher/classes", nullptr,
         [](TeacherConsole &c, Call &call) {
             call.respond(c.createClass(call.session, call.store, call.form));
         }},
        {Post, u"/teacher/class/import", "id",
         [](TeacherConsole &c, Call &call) {
             // Takes both the form and respond by move, so this lambda must not touch either of
             // them afterwards.
             c.importStudents(call.session, *call.id, std::move(call.form), std::move(call.respond));
         }},
        {Post, u"/teacher/class/import/stop", "id",
         [](TeacherConsole &c, Call &call) { call.respond(c.stopImport(call.session, *call.id)); }},
        {Post, u"/teacher/class/password", "id",
         [](TeacherConsole &c, Call &call) {
             call.respond(c.resetPassword(call.session, call.store, *call.id, call.form));
         }},
        {Post, u"/teacher/class/allowance", "id",
         [](TeacherConsole &c, Call &call) {
             call.respond(c.setAllowance(call.session, call.store, *call.id, call.form));
         }},
        {Post, u"/teacher/banks/check", nullptr,
         [](TeacherConsole &c, Call &call) {
             c.checkBank(call.session, std::move(call.form), std::move(call.respond));
         }},
        {Post, u"/teacher/banks/import", nullptr,
         [](TeacherConsole &c, Call &call) {
             c.importBank(call.session, call.form, std::move(call.respond));
         }},
        {Post, u"/teacher/scope", "class",
         [](TeacherConsole &c, Call &call) {
             call.respond(c.setScope(call.session, call.store, *call.id, call.form));
         }},
        {Post, u"/teacher/bank/delete", "id",
         [](TeacherConsole &c, Call &call) {
             call.respond(c.deleteBank(call.session, call.store, *call.id));
         }},
    };
    return table;
}

// Runs only with a session found. A post must be readable and carry the right token before the
// table is searched, so a bad token gives 403 even for a path that does not exist.
void TeacherConsole::route(const WebRequest &request, const QString &path, const Form &query,
                           const Session &session, Respond &respond)
{
    const bool post = request.method == WebRequest::Method::Post;
    Form form;
    if (post) {
        form = formOf(request);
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
    }
    for (const Route &route : routes()) {
        // HEAD counts as GET here. A known path asked with the wrong verb is simply not matched,
        // so a GET of /teacher/signout ends in "not found".
        if ((route.verb == Verb::Post) != post || route.path != path)
            continue;
        // Moving the form inside the loop is sound because a match always leaves the loop, by
        // break or by return.
        Call call{request, query, session, m_stores.local(), {}, std::move(form), respond};
        if (route.id) {
            // A missing or unreadable id leads to the same 404 as an unknown path, so handlers
            // whose route names a key may use *call.id without a test.
            call.id = idIn(query, route.id);
            if (!call.id)
                break;
        }
        route.handle(*this, call);
        return;
    }
    respond(notFound(session, QStringLiteral("页面不存在。")));
}

// body is HTML that a view has already rendered, while title and message are plain words. ok only
// chooses the message's kind; the status is given separately, so an error needs both.
WebResponse TeacherConsole::page(const Session *session, int status, const QString &title,
                                 const QString &body, const QString &message, bool ok,
                                 const QString &refresh) const
{
    Data data;
    data.set("title", text(title));
    data.set("stylesheet", text(styleSheetPath()));
    data.set("body", text(body));
    // Refresh, session and message are left out of the data when there is nothing to show. Pages
    // for someone not signed in pass a null session.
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
    // The page reads nothing from the store, so it can still be made while the store is failing.
    return page(session, 503, QStringLiteral("服务器故障"), QString(), what, false);
}

// A whole page from its own view, without the common layout; the session is not used, so the page
// shows nothing of hers.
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
