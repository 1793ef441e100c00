/*
 * Signs teachers in and out and changes their passwords. A sign-in has two steps: signInPage gives
 * the browser a cookie and a token derived from it, and signIn compares the two before it asks
 * SignIn to check the name and password. Password checks finish in a callback, which must answer
 * exactly once and catch its own store errors. The browser holds the raw session id, while the
 * store is handed only its SHA-256.
 */
#include "TeacherConsole.h"

#include "ConsolePages.h"

#include "AccountRules.h"
#include "Accounts.h"
#include "BankCommands.h"
#include "BankZip.h"
#include "Csv.h"
#include "Passwords.h"
#include "SignIn.h"
#include "Stores.h"
#include "Texts.h"

#include <QLocale>
#include <QUrl>

using namespace ConsolePages;

// Signing in and out.

QString TeacherConsole::signInTokenOf(const QByteArray &cookie) const
{
    // The prefix makes this token differ from the session token of the same cookie, which tokenOf
    // derives from the plain SHA-256 of the cookie. Neither can stand in for the other.
    return tokenOf(sha256("sign-in\0" + cookie));
}

WebResponse TeacherConsole::signInPage(const WebRequest &request, int status, const QString &message) const
{
    // The form's token is tied to a cookie of the browser's own (one made now when it has none),
    // which another site's page can neither read nor set: it cannot sign her in to an account
    // of its choosing.
    QByteArray cookie = request.session;
    // A cookie the browser already has is kept, even one whose session has ended. Replacing it
    // would void the tokens of sign-in forms open in other tabs.
    const bool fresh = cookie.isEmpty();
    if (fresh)
        cookie = randomKey();
    Data data;
    data.set("token", text(signInTokenOf(cookie)));
    WebResponse response = page(nullptr, status, QStringLiteral("教师登录"),
                                view(QStringLiteral("sign-in"), data), message, false);
    // Sent only when the cookie was made here; without it the browser could not return the value
    // that the form's token was derived from, and signIn would refuse the form.
    if (fresh)
        response.headers.emplaceBack("Set-Cookie", sessionCookie(cookie, request.secure, false));
    return response;
}

void TeacherConsole::signIn(const WebRequest &request, Respond respond)
{
    const Form form = formOf(request);
    // With no cookie there is nothing to tie the token to, so the form is refused before the
    // password is looked at. The 403 page brings a new cookie and a token that matches it.
    if (request.session.isEmpty() || !sameText(form.field("token"), signInTokenOf(request.session))) {
        respond(signInPage(request, 403, QStringLiteral("表单已过期，请重新登录。")));
        return;
    }
    const bool secure = request.secure;
    const QByteArray old = request.session;
    // The callback owns respond and copies of what it needs from the request, because signIn may
    // have returned by the time it runs.
    m_signIn.checkTeacher(
        form.field("name"), form.field("password"), request.client, request.door,
        [this, request, secure, old, respond = std::move(respond)](const SignIn::Result &result,
                                                                   const QByteArray &door) {
            WebResponse response;
            // handle's own catch does not cover this callback, so a store error must become an
            // answer here.
            try {
                // A store error met during the check arrives as a value; throwing it again lets
                // one catch serve both it and the errors of the session calls below.
                if (result.fault)
                    throw *result.fault;
                if (!result.user) {
                    // One message covers a wrong name, a wrong password and too many tries, so the
                    // answer does not tell which it was.
                    response = signInPage(request, 403,
                                          QStringLiteral("名称或密码不正确，或者尝试次数太多，请稍后再试。"));
                } else {
                    Store &store = m_stores.local();
                    // A new id at each sign-in: an id that someone planted before is worth nothing.
                    if (!old.isEmpty())
                        store.teachers.endSession(sha256(old));
                    const QByteArray cookie = randomKey();
                    // The store gets the hash, and the browser gets the raw key in the cookie
                    // below.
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
            // Set after the branches, since each of them assigns a whole new response and would
            // wipe these out. Failed sign-ins and store faults carry them too.
            response.delay = result.delay;
            response.keyDerived = result.keyDerived;
            respond(response);
        });
}

WebResponse TeacherConsole::signOut(const WebRequest &request, const Session &session, Store &store)
{
    // The session ends in the store first, so a copy of the cookie kept elsewhere stops working as
    // well.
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
    // The two checks that need no key derivation come first, so a mistyped new password does not
    // use up one of her throttled tries.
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
                // An empty result.user also differs from session.teacher, so this one test refuses
                // a failed check and a check that matched another account.
                if (result.user != session.teacher) {
                    response = passwordPage(
                        session, 403, QStringLiteral("原密码不正确，或者尝试次数太多，请稍后再试。"), false);
                } else {
                    // On the sign-in's worker thread: the new key's derivation too.
                    m_stores.local().teachers.changePassword(session.teacher, Passwords::hash(password),
                                                             session.id);
                    // This session's id was handed to changePassword, so she stays signed in here
                    // and the page can go on using the same form token.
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
            // As in signIn, these go on last so that whichever page was built above carries them.
            response.delay = result.delay;
            response.keyDerived = result.keyDerived;
            respond(response);
        });
}
