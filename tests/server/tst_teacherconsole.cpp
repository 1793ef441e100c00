// The teachers' pages of pravolo-server over HTTP, as a teacher's browser and a hostile one meet
// them: the session's cookie, the forms' token, whose classes and banks a teacher sees, and texts
// that hold markup. (The whole flow in a real browser is tests/browser/teacher_console.py.)

#include "StoredKeys.h"
#include "TestServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

struct Response {
    int status = 0;
    QByteArray head; // the status line and the fields, as sent
    QByteArray body;
    QByteArray field(const QByteArray &name) const
    {
        for (const QByteArray &line : head.split('\n')) {
            if (line.toLower().startsWith(name.toLower() + ':'))
                return line.mid(name.size() + 1).trimmed();
        }
        return {};
    }
    // The session cookie that a Set-Cookie field gives, or empty.
    QByteArray cookie() const
    {
        const QByteArray set = field("Set-Cookie");
        return set.startsWith("pravolo_teacher=") ? set.mid(16).split(';').first() : QByteArray();
    }
    // The whole Set-Cookie field of this cookie, or empty.
    QByteArray setCookie(const QByteArray &name) const
    {
        for (const QByteArray &line : head.split('\n')) {
            if (line.toLower().startsWith("set-cookie:") && line.mid(11).trimmed().startsWith(name + '='))
                return line.mid(11).trimmed();
        }
        return {};
    }
    // The door cookie's value that the answer sets, or empty.
    QByteArray door() const
    {
        const QByteArray set = setCookie("pravolo_teacher_door");
        return set.isEmpty() ? QByteArray() : set.mid(21).split(';').first();
    }
};

// What a browser sends besides its session cookie: its door cookie, and the address it comes from.
struct Browser {
    QByteArray door;
    QString from;
    QByteArray fields; // further header fields, each ending in CR LF
};

// One request on a connection of its own, answered in full.
Response send(const TestServer &server, const QByteArray &method, const QByteArray &path,
              const QByteArray &cookie = {}, const QByteArray &body = {},
              const QByteArray &contentType = "application/x-www-form-urlencoded",
              const Browser &browser = {}, int timeoutMs = 20000)
{
    QTcpSocket socket;
    if (!browser.from.isEmpty() && !socket.bind(QHostAddress(browser.from)))
        return {};
    socket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    if (!socket.waitForConnected(10000))
        return {};
    QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!cookie.isEmpty())
        request += "Cookie: theme=dark; pravolo_teacher=" + cookie + "\r\n";
    if (!browser.door.isEmpty())
        request += "Cookie: pravolo_teacher_door=" + browser.door + "\r\n";
    request += browser.fields;
    if (method == "POST")
        request += "Content-Type: " + contentType + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    socket.write(request + "\r\n" + body);
    QByteArray all;
    const QDeadlineTimer deadline(timeoutMs);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        all += socket.readAll();
    }
    all += socket.readAll();
    Response response;
    const qsizetype end = all.indexOf("\r\n\r\n");
    if (end < 0)
        return response;
    response.head = all.left(end);
    response.status = all.mid(9, 3).toInt();
    response.body = all.mid(end + 4);
    return response;
}

QByteArray form(std::initializer_list<std::pair<const char *, QString>> fields)
{
    QByteArray body;
    for (const auto &[name, value] : fields)
        body += (body.isEmpty() ? "" : "&") + QByteArray(name) + '=' + QUrl::toPercentEncoding(value);
    return body;
}

// A form's token as the page carries it.
QString tokenIn(const QByteArray &page)
{
    static const QRegularExpression token(QStringLiteral("name=\"token\" value=\"([A-Za-z0-9_-]+)\""));
    return token.match(QString::fromUtf8(page)).captured(1);
}

bool addTeacher(const TestServer &server, const QString &name, const QString &password)
{
    QProcess process;
    process.setProcessEnvironment(server.environment());
    process.start(QStringLiteral(PRAVOLO_SERVER_BINARY),
                  {QStringLiteral("teachers"), QStringLiteral("add"), name, QStringLiteral("--db"), server.databasePath()});
    process.write(password.toUtf8() + '\n');
    process.closeWriteChannel();
    return process.waitForFinished(60000) && process.exitCode() == 0;
}

struct Teacher {
    QByteArray cookie;
    QString token;
};

// The sign-in form as a browser without a session gets it: its cookie and the form's token.
Teacher signInForm(const TestServer &server, const Browser &from = {})
{
    const Response page = send(server, "GET", "/teacher/", {}, {}, {}, from);
    return Teacher{page.cookie(), tokenIn(page.body)};
}

Response postSignIn(const TestServer &server, const QString &name, const QString &password,
                    const Browser &from = {})
{
    const Teacher browser = signInForm(server, from);
    return send(server, "POST", "/teacher/signin", browser.cookie,
                form({{"token", browser.token}, {"name", name}, {"password", password}}),
                "application/x-www-form-urlencoded", from);
}

std::optional<Teacher> signIn(const TestServer &server, const QString &name, const QString &password)
{
    const Response signedIn = postSignIn(server, name, password);
    if (signedIn.status != 303 || signedIn.cookie().isEmpty())
        return std::nullopt;
    const Response classes = send(server, "GET", "/teacher/classes", signedIn.cookie());
    return Teacher{signedIn.cookie(), tokenIn(classes.body)};
}

// The id in the first link to a page of this kind ("class", "bank") on the page.
qint64 firstId(const QByteArray &page, const QString &kind)
{
    const QRegularExpression link(QStringLiteral("/teacher/%1\\?id=([0-9]+)").arg(kind));
    return link.match(QString::fromUtf8(page)).captured(1).toLongLong();
}

const QString Password = QStringLiteral("Tournesol-Vert-42");

// An upload's line and fields as a browser sends them before its file: the body is still to come.
std::unique_ptr<QTcpSocket> beginUpload(const TestServer &server, const QByteArray &target, const QByteArray &cookie,
                                        qint64 length, const QString &from = QStringLiteral("127.0.0.1"))
{
    std::unique_ptr<QTcpSocket> socket = connectFrom(from, server.port());
    if (!socket)
        return nullptr;
    QByteArray head = "POST " + target
                      + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                        "Content-Length: "
                      + QByteArray::number(length) + "\r\n";
    if (!cookie.isEmpty())
        head += "Cookie: pravolo_teacher=" + cookie + "\r\n";
    socket->write(head + "\r\n");
    socket->flush();
    return socket;
}

// The status of the answer that came within the time, else 0.
int statusWithin(QTcpSocket &socket, int timeoutMs)
{
    QByteArray received;
    const QDeadlineTimer deadline(timeoutMs);
    while (!received.contains("\r\n") && !deadline.hasExpired() && socket.state() == QAbstractSocket::ConnectedState) {
        socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        received += socket.readAll();
    }
    received += socket.readAll();
    return received.startsWith("HTTP/1.1 ") ? received.mid(9, 3).toInt() : 0;
}

// Whether the server has ended the connection within the time.
bool closedWithin(QTcpSocket &socket, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        socket.readAll();
    }
    return socket.state() != QAbstractSocket::ConnectedState;
}

// A class file of one student, as the class page's form sends it.
QByteArray classFile(const QString &token, const QByteArray &line)
{
    return "--b\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\n" + token.toUtf8()
           + "\r\n--b\r\nContent-Disposition: form-data; name=\"csv\"; filename=\"c.csv\"\r\n"
             "Content-Type: text/csv\r\n\r\n"
           + line + "\r\n--b--\r\n";
}

QByteArray importTarget(qint64 classId, const QString &token)
{
    return "/teacher/class/import?id=" + QByteArray::number(classId) + "&token=" + token.toLatin1();
}

// Kilobytes the process has held in memory at most.
qint64 peakMemory(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// The class page that an import's answer leads to, as the browser follows it: again while it says
// how far the accounts have come (it asks for that itself), until it gives the outcome. An
// answer that leads nowhere is given back as it is.
Response importOutcome(const TestServer &server, const Teacher &teacher, const Response &posted,
                       int timeoutMs)
{
    const QByteArray location = posted.field("Location");
    if (posted.status != 303 || !location.startsWith("/teacher/class?id="))
        return posted;
    static const QRegularExpression refresh(
        QStringLiteral("<meta http-equiv=\"refresh\" content=\"2; url=([^\"]+)\">"));
    QByteArray path = location;
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const Response page = send(server, "GET", path, teacher.cookie);
        const QRegularExpressionMatch again = refresh.match(QString::fromUtf8(page.body));
        // The progress line and the page's coming again go together.
        if (again.hasMatch() != page.body.contains("id=\"progress\"") || !again.hasMatch()
            || deadline.hasExpired())
            return page;
        path = again.captured(1).replace(QStringLiteral("&amp;"), QStringLiteral("&")).toLatin1();
        QTest::qWait(50); // as QTRY_VERIFY polls: no flood of connections from one address
    }
}

// A class file posted to the class's page as the browser posts it, and the page of its outcome.
Response importCsv(const TestServer &server, const Teacher &teacher, qint64 classId, const QByteArray &csv,
                   bool skip = false)
{
    QByteArray body =
        "--b\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\n" + teacher.token.toUtf8() + "\r\n";
    if (skip)
        body += "--b\r\nContent-Disposition: form-data; name=\"skip\"\r\n\r\n1\r\n";
    body += "--b\r\nContent-Disposition: form-data; name=\"csv\"; filename=\"class.csv\"\r\n"
            "Content-Type: text/csv\r\n\r\n"
            + csv + "\r\n--b--\r\n";
    const Response posted = send(server, "POST", importTarget(classId, teacher.token), teacher.cookie, body,
                                 "multipart/form-data; boundary=b");
    // The accounts are made after the answer, a key derivation each: a second a line bounds it
    // on a loaded machine.
    return importOutcome(server, teacher, posted, 20000 + 1000 * int(csv.count('\n')));
}

// A file long enough that its accounts take seconds (a key's derivation each) after its answer.
constexpr int LongFile = 2000; // the most a file may have
QByteArray manyLines(int lines)
{
    QByteArray csv;
    for (int i = 1; i <= lines; ++i)
        csv += "eleve" + QByteArray::number(i) + ",Tournesol-Vert-42\n";
    return csv;
}

// A class file posted, its answer as it comes.
Response postClassFile(const TestServer &server, const Teacher &teacher, qint64 classId,
                       const QByteArray &csv)
{
    return send(server, "POST", importTarget(classId, teacher.token), teacher.cookie,
                classFile(teacher.token, csv), "multipart/form-data; boundary=b");
}

// The option of a select (by its id) that the page preselects, or empty.
QString selectedIn(const QByteArray &page, const QString &select)
{
    const QString html = QString::fromUtf8(page);
    const qsizetype start = html.indexOf(QStringLiteral("<select id=\"%1\"").arg(select));
    const QString options = html.mid(start, html.indexOf(u"</select>", start) - start);
    static const QRegularExpression chosen(QStringLiteral("<option value=\"([^\"]*)\" selected>"));
    return start < 0 ? QString() : chosen.match(options).captured(1);
}

} // namespace

class tst_TeacherConsole : public QObject {
    Q_OBJECT

    std::unique_ptr<TestServer> m_server;
    Teacher m_dupont;
    Teacher m_martin;
    qint64 m_dupontsClass = 0;

private slots:
    void init()
    {
        m_server = std::make_unique<TestServer>(
            QStringList{QStringLiteral("--quiet"), QStringLiteral("--sign-in-delay-ms"), QStringLiteral("20")});
        QVERIFY(m_server->start());
        QVERIFY(addTeacher(*m_server, QStringLiteral("Mme Dupont"), Password));
        QVERIFY(addTeacher(*m_server, QStringLiteral("M. Martin"), Password));
        const std::optional<Teacher> dupont = signIn(*m_server, QStringLiteral("mme dupont"), Password);
        const std::optional<Teacher> martin = signIn(*m_server, QStringLiteral("M. Martin"), Password);
        QVERIFY(dupont && martin);
        m_dupont = *dupont;
        m_martin = *martin;
        QVERIFY(!m_dupont.token.isEmpty());
        QCOMPARE(send(*m_server, "POST", "/teacher/classes", m_dupont.cookie,
                      form({{"token", m_dupont.token}, {"class-name", QStringLiteral("B2 soir")}}))
                     .status,
                 303);
        m_dupontsClass = firstId(send(*m_server, "GET", "/teacher/classes", m_dupont.cookie).body, "class");
        QVERIFY(m_dupontsClass > 0);
    }
    void cleanup() { m_server.reset(); }

    // The cookie: for the pages alone, out of scripts' reach, never sent by another site's page;
    // a new id at each sign-in, never the one the sign-in form was given; sign-out ends it.
    void theSessionCookieIsStrictAndNewAtEachSignIn()
    {
        const Teacher browser = signInForm(*m_server);
        QCOMPARE(browser.cookie.size(), 43);
        const Response signedIn = send(*m_server, "POST", "/teacher/signin", browser.cookie,
                                       form({{"token", browser.token}, {"name", QStringLiteral("Mme Dupont")},
                                             {"password", Password}}));
        QCOMPARE(signedIn.status, 303);
        const QByteArray set = signedIn.field("Set-Cookie");
        for (const QByteArray attribute : {"Path=/teacher/", "HttpOnly", "SameSite=Strict"})
            QVERIFY2(set.contains(attribute), set.constData());
        QVERIFY(!set.contains("Secure")); // plain HTTP here; over HTTPS it is Secure
        const QByteArray fresh = signedIn.cookie();
        QCOMPARE(fresh.size(), 43);
        QVERIFY(fresh != browser.cookie);
        QVERIFY(fresh != m_dupont.cookie);
        QCOMPARE(send(*m_server, "GET", "/teacher/classes", browser.cookie).status, 303);
        QCOMPARE(send(*m_server, "GET", "/teacher/classes", fresh).status, 200);
        QCOMPARE(send(*m_server, "GET", "/teacher/classes", m_dupont.cookie).status, 200); // her other browser
        // A token belongs to its session.
        QCOMPARE(send(*m_server, "POST", "/teacher/classes", fresh,
                      form({{"token", m_dupont.token}, {"class-name", QStringLiteral("C1")}}))
                     .status,
                 403);

        const QString token = tokenIn(send(*m_server, "GET", "/teacher/classes", fresh).body);
        const Response out = send(*m_server, "POST", "/teacher/signout", fresh, form({{"token", token}}));
        QCOMPARE(out.status, 303);
        QVERIFY(out.field("Set-Cookie").contains("Max-Age=0"));
        QCOMPARE(send(*m_server, "GET", "/teacher/classes", fresh).status, 303);
    }

    // On a shared database a teacher's session, its forms' token and its end hold on every
    // instance: a load balancer may send each of her requests to another.
    void aSessionHoldsOnEveryInstance()
    {
        if (!TestServer::onPostgres())
            QSKIP("one instance on a SQLite file; PRAVOLO_TEST_STORE=postgresql runs several");
        TestServer other({QStringLiteral("--quiet")}, m_server->databasePath());
        QVERIFY(other.start());
        QCOMPARE(send(other, "GET", "/teacher/classes", m_dupont.cookie).status, 200);
        QCOMPARE(send(other, "POST", "/teacher/classes", m_dupont.cookie,
                      form({{"token", m_dupont.token}, {"class-name", QStringLiteral("C1")}}))
                     .status,
                 303);
        QVERIFY(send(*m_server, "GET", "/teacher/classes", m_dupont.cookie).body.contains(">C1</a>"));
        QCOMPARE(send(other, "POST", "/teacher/signout", m_dupont.cookie, form({{"token", m_dupont.token}})).status,
                 303);
        QCOMPARE(send(*m_server, "GET", "/teacher/classes", m_dupont.cookie).status, 303);
    }

    // A sign-in form posted without the token of the browser's own cookie signs nobody in: another
    // site's page cannot sign her in to an account of its choosing.
    void aSignInWithoutItsTokenIsRefused_data()
    {
        QTest::addColumn<bool>("withCookie");
        QTest::addColumn<bool>("withToken");
        QTest::newRow("neither") << false << false;
        QTest::newRow("no token") << true << false;
        QTest::newRow("another browser's token") << true << true;
    }
    void aSignInWithoutItsTokenIsRefused()
    {
        QFETCH(bool, withCookie);
        QFETCH(bool, withToken);
        const Teacher mine = signInForm(*m_server);
        const Teacher another = signInForm(*m_server);
        const QByteArray body = withToken ? form({{"token", another.token}, {"name", QStringLiteral("Mme Dupont")},
                                                  {"password", Password}})
                                          : form({{"name", QStringLiteral("Mme Dupont")}, {"password", Password}});
        const Response refused = send(*m_server, "POST", "/teacher/signin", withCookie ? mine.cookie : QByteArray(), body);
        QCOMPARE(refused.status, 403);
        QVERIFY(refused.field("Set-Cookie").isEmpty() || refused.cookie() != mine.cookie);
        QCOMPARE(send(*m_server, "GET", "/teacher/classes", mine.cookie).status, 303);
    }

    // Without a session a page sends the browser to the sign-in form, and a form changes nothing.
    void everyPageNeedsASession_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("cookie");
        QTest::addColumn<int>("status");
        const QByteArray madeUp(43, 'A');
        for (const QByteArray path : {"/teacher/classes", "/teacher/class?id=1", "/teacher/banks", "/teacher/bank?id=1",
                                      "/teacher/bank/export?id=1", "/teacher/scope", "/teacher/report?class=1",
                                      "/teacher/report.csv?class=1", "/teacher/password"}) {
            QTest::addRow("GET %s, no cookie", path.constData()) << QByteArray("GET") << path << QByteArray() << 303;
            QTest::addRow("GET %s, made-up cookie", path.constData()) << QByteArray("GET") << path << madeUp << 303;
        }
        for (const QByteArray path : {"/teacher/classes", "/teacher/class/password?id=1", "/teacher/banks/import",
                                      "/teacher/scope?class=1", "/teacher/signout", "/teacher/password",
                                      "/teacher/bank/delete?id=1"})
            QTest::addRow("POST %s", path.constData()) << QByteArray("POST") << path << madeUp << 403;
    }
    void everyPageNeedsASession()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, cookie);
        QFETCH(int, status);
        const Response response = send(*m_server, method, path, cookie, "token=x&class-name=C1");
        QCOMPARE(response.status, status);
        if (status == 303)
            QCOMPARE(response.field("Location"), QByteArray("/teacher/"));
        QVERIFY(!response.body.contains("B2 soir"));
    }

    // A student's name and password are no teacher's, and a teacher's are no student's.
    void aStudentIsNoTeacher()
    {
        const QByteArray csv = "--b\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\n" + m_dupont.token.toUtf8()
                               + "\r\n--b\r\nContent-Disposition: form-data; name=\"csv\"; filename=\"b2.csv\"\r\n"
                                 "Content-Type: text/csv\r\n\r\nZoé,Tournesol-Vert-42\r\n--b--\r\n";
        QCOMPARE(importOutcome(*m_server, m_dupont,
                               send(*m_server, "POST",
                                    "/teacher/class/import?id=" + QByteArray::number(m_dupontsClass)
                                        + "&token=" + m_dupont.token.toLatin1(),
                                    m_dupont.cookie, csv, "multipart/form-data; boundary=b"),
                               20000)
                     .status,
                 200);
        QVERIFY(!signIn(*m_server, QStringLiteral("Zoé"), Password));
        const Response practice = send(*m_server, "GET", "/testfr/checkuserlogin/" + QUrl::toPercentEncoding("Mme Dupont")
                                                             + "/" + Password.toUtf8() + "/N");
        QVERIFY2(practice.body.contains("allowuserlogin=0"), practice.body.constData());
        // The student herself signs in to practice.
        const Response student = send(*m_server, "GET", "/testfr/checkuserlogin/" + QUrl::toPercentEncoding("Zoé")
                                                            + "/" + Password.toUtf8() + "/N");
        QVERIFY2(!student.body.contains("allowuserlogin=0"), student.body.constData());
    }

    // A teacher's key is Argon2id; one that an earlier version made (PBKDF2) signs her in, and a
    // wrong password does not; her first sign-in stores an Argon2id key instead, which then signs
    // her in.
    void aKeyOfAnEarlierVersionSignsInAndIsReplaced()
    {
        const auto fault = [this](const QString &nameKey) {
            return argon2idFault(storedKey(*m_server, QStringLiteral("teachers"), nameKey), Password);
        };
        QVERIFY2(fault(QStringLiteral("m. martin")).isEmpty(),
                 qPrintable(fault(QStringLiteral("m. martin"))));
        QVERIFY(setEarlierKey(*m_server, QStringLiteral("teachers"), QStringLiteral("mme dupont"), Password));
        QCOMPARE(
            postSignIn(*m_server, QStringLiteral("Mme Dupont"), QStringLiteral("Tournesol-Vert-43")).status,
            403);
        QVERIFY(
            storedKey(*m_server, QStringLiteral("teachers"), QStringLiteral("mme dupont")).encoded.isEmpty());
        QVERIFY(signIn(*m_server, QStringLiteral("Mme Dupont"), Password));
        QVERIFY2(fault(QStringLiteral("mme dupont")).isEmpty(),
                 qPrintable(fault(QStringLiteral("mme dupont"))));
        QCOMPARE(
            postSignIn(*m_server, QStringLiteral("Mme Dupont"), QStringLiteral("Tournesol-Vert-43")).status,
            403);
        QVERIFY(signIn(*m_server, QStringLiteral("Mme Dupont"), Password));
    }

    // A form without its session's token changes nothing.
    void aFormWithoutItsTokenChangesNothing_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("none") << QString();
        QTest::newRow("empty") << QStringLiteral("");
        QTest::newRow("another teacher's") << QStringLiteral("martin");
        QTest::newRow("made up") << QString(43, u'x');
    }
    void aFormWithoutItsTokenChangesNothing()
    {
        QFETCH(QString, token);
        const QString sent = token == u"martin" ? m_martin.token : token;
        const QByteArray body = token.isNull() ? form({{"class-name", QStringLiteral("C1")}})
                                               : form({{"token", sent}, {"class-name", QStringLiteral("C1")}});
        const Response refused = send(*m_server, "POST", "/teacher/classes", m_dupont.cookie, body);
        QCOMPARE(refused.status, 403);
        QVERIFY(QString::fromUtf8(refused.body).contains(QStringLiteral("表单已过期")));
        QVERIFY(!send(*m_server, "GET", "/teacher/classes", m_dupont.cookie).body.contains(">C1</a>")); // the class's link (a token may hold "C1")
    }

    // Another teacher's class, report and the changes to them are not found.
    void anotherTeachersClassIsNotFound_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("class") << QByteArray("GET") << QByteArray("/teacher/class?id=") << QByteArray();
        QTest::newRow("report") << QByteArray("GET") << QByteArray("/teacher/report?class=") << QByteArray();
        QTest::newRow("report CSV") << QByteArray("GET") << QByteArray("/teacher/report.csv?class=") << QByteArray();
        QTest::newRow("allowance") << QByteArray("POST") << QByteArray("/teacher/class/allowance?id=")
                                   << QByteArray("listening=1&grammar=1&reading=1&allow-student=x");
        QTest::newRow("password") << QByteArray("POST") << QByteArray("/teacher/class/password?id=")
                                  << QByteArray("student=x&new-password=Tournesol-Vert-43");
        QTest::newRow("scope") << QByteArray("POST") << QByteArray("/teacher/scope?class=") << QByteArray("bank=1");
    }
    void anotherTeachersClassIsNotFound()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        const Response response =
            send(*m_server, method, path + QByteArray::number(m_dupontsClass), m_martin.cookie,
                 body + "&token=" + m_martin.token.toLatin1());
        QCOMPARE(response.status, 404);
        QVERIFY(!response.body.contains("B2 soir"));
        QVERIFY(!send(*m_server, "GET", "/teacher/classes", m_martin.cookie).body.contains("B2 soir"));
    }

    // Names that hold markup are shown as text, on the page and in the title.
    void markupIsShownAsText()
    {
        const QString name = QStringLiteral("<img src=x onerror=alert(1)>");
        QCOMPARE(send(*m_server, "POST", "/teacher/classes", m_dupont.cookie,
                      form({{"token", m_dupont.token}, {"class-name", name}}))
                     .status,
                 303);
        const QByteArray page = send(*m_server, "GET", "/teacher/classes", m_dupont.cookie).body;
        QVERIFY(!page.contains("<img"));
        QVERIFY(page.contains("&lt;img src=x onerror=alert(1)&gt;"));
        // A name with "%2" in it is shown as it is, not filled with another value.
        QCOMPARE(send(*m_server, "POST", "/teacher/classes", m_dupont.cookie,
                      form({{"token", m_dupont.token}, {"class-name", QStringLiteral("B%2%3")}}))
                     .status,
                 303);
        QVERIFY(send(*m_server, "GET", "/teacher/classes", m_dupont.cookie).body.contains(">B%2%3</a>"));
    }

    // A form's fields arrive as typed: the characters that a form's encoding uses itself too.
    void formsKeepEveryCharacter()
    {
        const QString password = QStringLiteral("Gl&ycine+22%41=x");
        QVERIFY(addTeacher(*m_server, QStringLiteral("Mlle Roux"), password));
        const std::optional<Teacher> roux = signIn(*m_server, QStringLiteral("Mlle Roux"), password);
        QVERIFY(roux);
        QVERIFY(!signIn(*m_server, QStringLiteral("Mlle Roux"), QStringLiteral("Gl ycine 22A=x")));
        const QString name = QStringLiteral("Ça & là + 100%41=x");
        QCOMPARE(send(*m_server, "POST", "/teacher/classes", roux->cookie,
                      form({{"token", roux->token}, {"class-name", name}}))
                     .status,
                 303);
        QVERIFY(QString::fromUtf8(send(*m_server, "GET", "/teacher/classes", roux->cookie).body)
                    .contains(name.toHtmlEscaped()));
    }

    // An upload is refused from its line and fields, before any of its body (which may be 64 MB)
    // is read: without a teacher's session, or without her form's token in the address.
    void anUploadIsRefusedBeforeItsBody_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("who");
        for (const QByteArray path : {"/teacher/banks/check", "/teacher/class/import"}) {
            for (const char *who : {"no cookie", "made-up cookie", "no token", "another teacher's token"})
                QTest::addRow("%s, %s", path.constData(), who) << path << QString::fromLatin1(who);
        }
    }
    void anUploadIsRefusedBeforeItsBody()
    {
        QFETCH(QByteArray, path);
        QFETCH(QString, who);
        const QByteArray cookie = who == u"no cookie" ? QByteArray()
                                  : who == u"made-up cookie" ? QByteArray(43, 'A')
                                                              : m_dupont.cookie;
        QByteArray target = path + "?id=" + QByteArray::number(m_dupontsClass);
        if (who == u"another teacher's token")
            target += "&token=" + m_martin.token.toLatin1();
        else if (who != u"no token")
            target += "&token=" + m_dupont.token.toLatin1();
        const auto upload = beginUpload(*m_server, target, cookie, 60 * 1024 * 1024);
        QVERIFY(upload);
        QCOMPARE(statusWithin(*upload, 5000), 403);
        QVERIFY(closedWithin(*upload, 5000));
    }

    // Many uploads without a session, each sending its body as fast as it can: each is refused
    // and its body never kept, so the server's memory hardly grows.
    void uploadsWithoutASessionCostNoMemory()
    {
        const qint64 before = peakMemory(m_server->processId());
        QVERIFY(before > 0);
        const QByteArray chunk(8 * 1024 * 1024, 'x'); // 128 MB in all
        std::vector<std::unique_ptr<QTcpSocket>> uploads;
        for (int i = 0; i < 16; ++i) {
            uploads.push_back(beginUpload(*m_server, "/teacher/banks/check", {}, 64 * 1024 * 1024,
                                          QStringLiteral("127.0.0.%1").arg(2 + i % 4)));
            QVERIFY(uploads.back());
            uploads.back()->write(chunk);
        }
        for (const auto &upload : uploads) {
            QCOMPARE(statusWithin(*upload, 10000), 403);
            QVERIFY(closedWithin(*upload, 10000));
        }
        const qint64 peak = peakMemory(m_server->processId());
        // A sanitizer's allocator keeps what is freed for a while: a margin for it.
        QVERIFY2(peak - before < 48 * 1024, qPrintable(QStringLiteral("%1 KB, then at most %2 KB").arg(before).arg(peak)));
    }

    // A teacher has two uploads in flight at most; another teacher's are her own.
    void aTeacherHasTwoUploadsInFlight()
    {
        const QByteArray body = classFile(m_dupont.token, "Zoé,Tournesol-Vert-42");
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < 2; ++i) {
            held.push_back(beginUpload(*m_server, importTarget(m_dupontsClass, m_dupont.token), m_dupont.cookie, body.size()));
            QVERIFY(held.back());
        }
        QVERIFY(!closedWithin(*held.back(), 200)); // each waits for its body
        const auto third = beginUpload(*m_server, importTarget(m_dupontsClass, m_dupont.token), m_dupont.cookie, body.size());
        QVERIFY(third);
        QCOMPARE(statusWithin(*third, 5000), 429);
        QVERIFY(closedWithin(*third, 5000));
        const Response martins = send(*m_server, "POST", "/teacher/banks/check?token=" + m_martin.token.toLatin1(),
                                      m_martin.cookie, "--b--\r\n", "multipart/form-data; boundary=b");
        QVERIFY2(martins.status != 429 && martins.status != 0, qPrintable(QString::number(martins.status)));
        // One ends: she may send another.
        held.front()->write(body);
        QCOMPARE(statusWithin(*held.front(), 10000), 303); // answered at once, its accounts made after
        QVERIFY(held.back()->state() == QAbstractSocket::ConnectedState);
        // Once the class's accounts are made, another file of the class is taken.
        QTRY_VERIFY_WITH_TIMEOUT(!send(*m_server, "GET",
                                       "/teacher/class?id=" + QByteArray::number(m_dupontsClass),
                                       m_dupont.cookie)
                                      .body.contains("id=\"progress\""),
                                 20000);
        QCOMPARE(send(*m_server, "POST", importTarget(m_dupontsClass, m_dupont.token), m_dupont.cookie,
                      classFile(m_dupont.token, "Léa,Tournesol-Vert-42"), "multipart/form-data; boundary=b")
                     .status,
                 303);
    }

    // An upload is held to a least rate over each period, not given minutes: one that sends a
    // few bytes now and then is dropped, one that keeps coming is served however long it takes.
    void anUploadMustKeepComing()
    {
        m_server = std::make_unique<TestServer>(QStringList{
            QStringLiteral("--quiet"), QStringLiteral("--sign-in-delay-ms"), QStringLiteral("20"),
            QStringLiteral("--request-timeout-ms"), QStringLiteral("500"), QStringLiteral("--min-body-rate"),
            QStringLiteral("1024")});
        QVERIFY(m_server->start());
        QVERIFY(addTeacher(*m_server, QStringLiteral("Mme Dupont"), Password));
        const std::optional<Teacher> dupont = signIn(*m_server, QStringLiteral("Mme Dupont"), Password);
        QVERIFY(dupont);
        const QByteArray target = "/teacher/banks/check?token=" + dupont->token.toLatin1();
        // 1 KB each 100 ms for two seconds: four periods, ten times the least rate.
        const QByteArray part(1024, 'x');
        const QByteArray body = "--b\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\n" + dupont->token.toLatin1()
                                + "\r\n--b\r\nContent-Disposition: form-data; name=\"bank-name\"\r\n\r\nU1"
                                  "\r\n--b\r\nContent-Disposition: form-data; name=\"zip\"; filename=\"b.zip\"\r\n\r\n"
                                + part.repeated(20) + "\r\n--b--\r\n";
        const auto steady = beginUpload(*m_server, target, dupont->cookie, body.size());
        QVERIFY(steady);
        for (qsizetype sent = 0; sent < body.size(); sent += part.size()) {
            steady->write(body.mid(sent, part.size()));
            steady->flush();
            QTest::qWait(100);
            QVERIFY2(steady->state() == QAbstractSocket::ConnectedState, qPrintable(QString::number(sent)));
        }
        const int status = statusWithin(*steady, 10000);
        QVERIFY2(status == 200 || status == 400, qPrintable(QString::number(status))); // answered: not a bank
        // Ten bytes each 100 ms: dropped within a period or two.
        const auto slow = beginUpload(*m_server, target, dupont->cookie, body.size());
        QVERIFY(slow);
        const QDeadlineTimer deadline(10000);
        while (slow->state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
            slow->write("xxxxxxxxxx");
            slow->flush();
            slow->waitForReadyRead(100);
            slow->readAll();
        }
        QVERIFY(slow->state() != QAbstractSocket::ConnectedState);
    }

    // Uploads have a few places of their own (a twentieth of the connections): past them one is
    // refused at once, and those under way are never closed to make room for students, who are
    // served while slow clients take every other place.
    void uploadsHaveAFewPlacesOfTheirOwn()
    {
        m_server = std::make_unique<TestServer>(QStringList{QStringLiteral("--quiet"), QStringLiteral("--sign-in-delay-ms"),
                                                            QStringLiteral("20"), QStringLiteral("--max-connections"),
                                                            QStringLiteral("40")});
        QVERIFY(m_server->start());
        QVERIFY(addTeacher(*m_server, QStringLiteral("Mme Dupont"), Password));
        QVERIFY(addTeacher(*m_server, QStringLiteral("M. Martin"), Password));
        const std::optional<Teacher> dupont = signIn(*m_server, QStringLiteral("Mme Dupont"), Password);
        const std::optional<Teacher> martin = signIn(*m_server, QStringLiteral("M. Martin"), Password);
        QVERIFY(dupont && martin);
        const QByteArray body = "--b--\r\n";
        std::vector<std::unique_ptr<QTcpSocket>> uploads;
        for (int i = 0; i < 2; ++i) {
            uploads.push_back(beginUpload(*m_server, "/teacher/banks/check?token=" + dupont->token.toLatin1(),
                                          dupont->cookie, body.size()));
            QVERIFY(uploads.back());
        }
        QVERIFY(!closedWithin(*uploads.back(), 200));
        const auto beyond =
            beginUpload(*m_server, "/teacher/banks/check?token=" + martin->token.toLatin1(), martin->cookie, body.size());
        QVERIFY(beyond);
        QCOMPARE(statusWithin(*beyond, 5000), 503);
        QVERIFY(closedWithin(*beyond, 5000));
        // Every other place taken by connections that send their request's fields a byte at a time.
        std::vector<std::unique_ptr<QTcpSocket>> slow;
        for (int i = 0; i < 38; ++i) {
            slow.push_back(connectFrom(QStringLiteral("127.0.0.%1").arg(2 + i % 4), m_server->port()));
            QVERIFY(slow.back());
            slow.back()->write("GET /testfr/checkversion/N HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: a");
            slow.back()->flush();
        }
        for (int i = 0; i < 5; ++i) {
            const QByteArray answer =
                exchangeFrom(QStringLiteral("127.0.0.20"), m_server->port(), getClosing("/testfr/checkversion/N"), 5000);
            QVERIFY2(answer.contains("version"), answer.constData());
        }
        // The uploads under way were left alone, and are answered when they end.
        for (const auto &upload : uploads) {
            QCOMPARE(upload->state(), QAbstractSocket::ConnectedState);
            upload->write(body);
            QVERIFY(statusWithin(*upload, 10000) != 0);
        }
    }

    // Another teacher may name a class as she did, and learns nothing of hers; her own name twice is refused.
    void aClassNameIsHersAlone()
    {
        QCOMPARE(send(*m_server, "POST", "/teacher/classes", m_martin.cookie,
                      form({{"token", m_martin.token}, {"class-name", QStringLiteral("b2 SOIR")}}))
                     .status,
                 303);
        const qint64 his = firstId(send(*m_server, "GET", "/teacher/classes", m_martin.cookie).body, "class");
        QVERIFY(his > 0 && his != m_dupontsClass);
        const Response again =
            send(*m_server, "POST", "/teacher/classes", m_dupont.cookie,
                 form({{"token", m_dupont.token}, {"class-name", QStringLiteral("B2 Soir")}}));
        QCOMPARE(again.status, 400);
        QVERIFY(QString::fromUtf8(again.body).contains(QStringLiteral("你已有名为“B2 Soir”的班级")));
        QCOMPARE(
            send(*m_server, "GET", "/teacher/class?id=" + QByteArray::number(his), m_dupont.cookie).status,
            404);
    }

    // A class's file of more than 2,000 lines is refused whole before any line is checked; 2,000
    // lines (a heading and blank lines among them) are taken.
    void aClassFileHasTwoThousandLinesAtMost_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("endsWithNewLine");
        QTest::addColumn<int>("status");
        QTest::newRow("2,001 lines") << 2001 << true << 400;
        QTest::newRow("2,001 lines, the last unended") << 2001 << false << 400;
        QTest::newRow("100,000 lines") << 100000 << true << 400;
        QTest::newRow("2,000 lines") << 2000 << true << 200;
    }
    void aClassFileHasTwoThousandLinesAtMost()
    {
        QFETCH(int, lines);
        QFETCH(bool, endsWithNewLine);
        QFETCH(int, status);
        // Blank lines but the first, a heading, and the last two: only those are accounts.
        QByteArray csv = "name,password\n" + QByteArray("\n").repeated(lines - 3)
                         + "Ana,Tournesol-Vert-42\nZoe,Tournesol-Vert-42";
        if (endsWithNewLine)
            csv += '\n';
        const QDeadlineTimer quick(5000);
        const Response answer = importCsv(*m_server, m_dupont, m_dupontsClass, csv);
        QCOMPARE(answer.status, status);
        QVERIFY(!quick.hasExpired());
        const QString page = QString::fromUtf8(answer.body);
        if (status == 400) {
            QVERIFY2(page.contains(QStringLiteral("一次最多 2,000 行")), qPrintable(page));
            QVERIFY(!page.contains(u">Ana<"));
        } else {
            QVERIFY2(page.contains(QStringLiteral("已添加 2 个学生")), qPrintable(page));
        }
    }

    // A class file is answered as soon as it is checked, with the way to its class's page, which
    // shows how far the accounts have come and asks to be loaded again meanwhile. It is worked
    // through a few lines at a time, other teachers' files in turn: another teacher's one-line
    // file is done while the long one runs. A second file for the class waits for nothing and
    // adds nothing while the first is made; she can stop the first, keeping what was made.
    void aClassFileIsAnsweredAtOnceAndTakesTurns()
    {
        QCOMPARE(send(*m_server, "POST", "/teacher/classes", m_martin.cookie,
                      form({{"token", m_martin.token}, {"class-name", QStringLiteral("C1")}}))
                     .status,
                 303);
        const qint64 his = firstId(send(*m_server, "GET", "/teacher/classes", m_martin.cookie).body, "class");
        const Response posted = postClassFile(*m_server, m_dupont, m_dupontsClass, manyLines(LongFile));
        QCOMPARE(posted.status, 303);
        const QByteArray location = posted.field("Location");
        QVERIFY2(location.startsWith("/teacher/class?id=" + QByteArray::number(m_dupontsClass) + "&import="),
                 location.constData());

        const QString page = QString::fromUtf8(send(*m_server, "GET", location, m_dupont.cookie).body);
        const QRegularExpression progress(
            QStringLiteral("正在创建帐号：(\\d+) / %1").arg(QLocale(QLocale::English).toString(LongFile)));
        QVERIFY2(progress.match(page).hasMatch(), qPrintable(page));
        QVERIFY2(page.contains(QStringLiteral("<meta http-equiv=\"refresh\" content=\"2; url=%1\">")
                                   .arg(QString::fromLatin1(location).replace(QStringLiteral("&"),
                                                                              QStringLiteral("&amp;")))),
                 qPrintable(page));
        QVERIFY(page.contains(u"id=\"stop-import\""));

        const Response shortAnswer = importCsv(*m_server, m_martin, his, "Zoe,Tournesol-Vert-42\n");
        QCOMPARE(shortAnswer.status, 200);
        QVERIFY2(QString::fromUtf8(shortAnswer.body).contains(QStringLiteral("已添加 1 个学生")),
                 shortAnswer.body.mid(shortAnswer.body.indexOf("<main>")).constData());
        QVERIFY2(progress.match(QString::fromUtf8(send(*m_server, "GET", location, m_dupont.cookie).body))
                     .hasMatch(),
                 "the one-line file waited for the long one");

        const Response again = postClassFile(*m_server, m_dupont, m_dupontsClass, "Lea,Tournesol-Vert-42\n");
        QCOMPARE(again.status, 409);
        QVERIFY(QString::fromUtf8(again.body).contains(QStringLiteral("这个班级正在创建帐号")));

        const Response stopped =
            send(*m_server, "POST", "/teacher/class/import/stop?id=" + QByteArray::number(m_dupontsClass),
                 m_dupont.cookie, form({{"token", m_dupont.token}}));
        QCOMPARE(stopped.status, 303);
        QCOMPARE(stopped.field("Location"), location);
        const Response outcome = importOutcome(*m_server, m_dupont, stopped, 20000);
        const QString said = QString::fromUtf8(outcome.body);
        static const QRegularExpression added(
            QStringLiteral("已停止：已添加 (\\d+) 个学生，其余 (\\d+) 行没有添加"));
        const QRegularExpressionMatch match = added.match(said);
        QVERIFY2(match.hasMatch(), qPrintable(said.mid(said.indexOf(u"<main>"), 300)));
        const int made = match.captured(1).toInt();
        QCOMPARE(made + match.captured(2).toInt(), LongFile);
        QVERIFY(made < LongFile);
        QCOMPARE(int(outcome.body.count("<tr><td>eleve")), made);
        QVERIFY(!outcome.body.contains(">Lea<"));
    }

    // The job of a file stops when the session that sent it ends; what was made stays.
    void aClassFileStopsWithItsSession()
    {
        const Response posted = postClassFile(*m_server, m_dupont, m_dupontsClass, manyLines(LongFile));
        QCOMPARE(posted.status, 303);
        QCOMPARE(
            send(*m_server, "POST", "/teacher/signout", m_dupont.cookie, form({{"token", m_dupont.token}}))
                .status,
            303);
        const std::optional<Teacher> back = signIn(*m_server, QStringLiteral("Mme Dupont"), Password);
        QVERIFY(back);
        QByteArray page;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(page = send(*m_server, "GET", "/teacher/class?id=" + QByteArray::number(m_dupontsClass),
                          back->cookie)
                         .body)
                 .contains("id=\"progress\""),
            20000);
        QVERIFY2(page.count("<tr><td>eleve") < LongFile, page.constData());
        // Her new session's files are made whole.
        QVERIFY(QString::fromUtf8(importCsv(*m_server, *back, m_dupontsClass, "Lea,Tournesol-Vert-42\n").body)
                    .contains(QStringLiteral("已添加 1 个学生")));
    }

    // Every page takes its style from the service's own sheet, which a browser keeps a year (its
    // address changes with it); nothing inline, so the policy allows no inline style at all.
    void thePagesStyleComesFromTheirSheet_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("sign-in") << QByteArray("/teacher/") << false;
        QTest::newRow("classes") << QByteArray("/teacher/classes") << true;
        QTest::newRow("class") << QByteArray("/teacher/class?id=") << true;
        QTest::newRow("banks") << QByteArray("/teacher/banks") << true;
        QTest::newRow("scope") << QByteArray("/teacher/scope") << true;
        QTest::newRow("report") << QByteArray("/teacher/report?class=") << true;
        QTest::newRow("password") << QByteArray("/teacher/password") << true;
        QTest::newRow("guide") << QByteArray("/teacher/guide") << false;
    }
    void thePagesStyleComesFromTheirSheet()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, signedIn);
        if (path.endsWith('='))
            path += QByteArray::number(m_dupontsClass);
        const Response page = send(*m_server, "GET", path, signedIn ? m_dupont.cookie : QByteArray());
        QCOMPARE(page.status, 200);
        const QByteArray policy = page.field("Content-Security-Policy");
        QVERIFY2(policy.contains("style-src 'self';") && !policy.contains("unsafe-inline"),
                 policy.constData());
        QVERIFY(!page.body.contains("<style") && !page.body.contains(" style="));
        static const QRegularExpression link(QStringLiteral(
            "<link rel=\"stylesheet\" href=\"(/teacher/static/console\\.css\\?v=[0-9a-f]+)\">"));
        const QRegularExpressionMatch sheet = link.match(QString::fromUtf8(page.body));
        QVERIFY2(sheet.hasMatch(), page.body.left(600).constData());
        for (const QByteArray &cookie : {QByteArray(), m_dupont.cookie}) {
            const Response css = send(*m_server, "GET", sheet.captured(1).toLatin1(), cookie);
            QCOMPARE(css.status, 200);
            QCOMPARE(css.field("Content-Type"), QByteArray("text/css; charset=utf-8"));
            QVERIFY2(css.field("Cache-Control").contains("max-age=31536000"), css.head.constData());
            QVERIFY(css.body.contains("font-family:") && css.body.contains(".error{"));
        }
    }

    // What a teacher names is shown as she typed it on every page that shows it: markup stays text.
    // (Names never hold braces; the text of a bank's faults may, below.)
    void namesAreShownAsTyped_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("classes") << QByteArray("/teacher/classes");
        QTest::newRow("class") << QByteArray("/teacher/class?id=");
        QTest::newRow("scope") << QByteArray("/teacher/scope");
        QTest::newRow("reports") << QByteArray("/teacher/report");
        QTest::newRow("report") << QByteArray("/teacher/report?class=");
    }
    void namesAreShownAsTyped()
    {
        QFETCH(QByteArray, path);
        const QString name = QStringLiteral("<b>\"x'</b>");
        QCOMPARE(send(*m_server, "POST", "/teacher/classes", m_martin.cookie,
                      form({{"token", m_martin.token}, {"class-name", name}}))
                     .status,
                 303);
        const qint64 his = firstId(send(*m_server, "GET", "/teacher/classes", m_martin.cookie).body, "class");
        if (path.endsWith('='))
            path += QByteArray::number(his);
        const Response page = send(*m_server, "GET", path, m_martin.cookie);
        QCOMPARE(page.status, 200);
        const QString html = QString::fromUtf8(page.body);
        QVERIFY2(html.contains(QStringLiteral("&lt;b&gt;&quot;x&apos;&lt;/b&gt;")), qPrintable(html));
        QVERIFY(!html.contains(u"<b>"));
        QVERIFY(html.contains(m_martin.token)); // the forms' own token is filled in where it belongs
    }

    // The report shows each student's reviews of the last seven days and those due today and
    // not yet answered, from her log: a wrong answer of three days ago is due, one reviewed
    // today is done and no longer due, and a review of ten days ago counts no more.
    void theReportShowsReviewsDoneAndDue()
    {
        QCOMPARE(importCsv(*m_server, m_dupont, m_dupontsClass, "Ana,Tournesol-Vert-42\nZoe,Tournesol-Vert-43\n").status,
                 200);
        // Ana's account as one of an earlier version: answers of days ago are after it.
        queryDatabase(*m_server, QStringLiteral("UPDATE users SET created = NULL WHERE name = 'Ana'"));
        const QByteArray ana = "Ana/Tournesol-Vert-42/N";
        QList<QByteArray> drawn;
        for (int i = 0; i < 3; ++i) {
            const Response draw = send(*m_server, "GET", "/testfr/GetRandTD/1/3/0/0/" + ana);
            const qsizetype at = draw.body.indexOf("tid=");
            QVERIFY2(at >= 0, draw.body.constData());
            drawn << draw.body.mid(at + 4).split('<').first().trimmed();
            QVERIFY(drawn.last().toInt() > 0);
        }
        const QDate today = QDate::currentDate();
        const auto at = [&](int daysAgo, QTime time) {
            return QDateTime(today.addDays(-daysAgo), time).toMSecsSinceEpoch();
        };
        const struct {
            int question;
            qint64 given;
            bool right;
            bool review;
        } answers[] = {
            {0, at(3, QTime(12, 0)), false, false}, // due since two days ago
            {1, at(3, QTime(12, 0)), false, false},
            {1, at(0, QTime(0, 0, 1)), true, true}, // reviewed today: done, due later
            {2, at(12, QTime(12, 0)), false, false},
            {2, at(10, QTime(12, 0)), true, true}, // too long ago to count as done
        };
        int n = 0;
        for (const auto &a : answers) {
            // The bank's verdict is what counts: the right letter, or one that is not.
            const Response question = send(*m_server, "GET", "/testfr/GetTD/" + drawn[a.question] + '/' + ana);
            const qsizetype key = question.body.indexOf("finalanswer1=");
            QVERIFY(key >= 0);
            const char right = question.body.at(key + 13);
            const char letter = a.right ? right : (right == 'A' ? 'B' : 'A');
            const Response reported = send(
                *m_server, "GET",
                "/testfr/writeanswer/" + drawn[a.question] + "/1/" + QByteArray(1, letter) + "/1/" + ana, {}, {},
                {}, Browser{{}, {},
                            "X-Pravolo-Request: ana-" + QByteArray::number(++n) + "\r\nX-Pravolo-Answer: at="
                                + QByteArray::number(a.given) + ";type=3;level=1;review=" + QByteArray::number(a.review)
                                + ";score=1;older=0\r\n"});
            QVERIFY2(reported.body.contains("writeanswer=1"), reported.body.constData());
        }
        const Response report =
            send(*m_server, "GET", "/teacher/report?class=" + QByteArray::number(m_dupontsClass), m_dupont.cookie);
        QCOMPARE(report.status, 200);
        const QString page = QString::fromUtf8(report.body);
        QVERIFY(page.contains(QStringLiteral("<th rowspan=\"2\">近 7 天<br>复习</th><th rowspan=\"2\">今天<br>待复习</th>")));
        // The last two cells of each student's row.
        const auto lastTwo = [&](const QString &name) {
            const qsizetype start = page.indexOf(QStringLiteral("<tr><td>%1</td>").arg(name));
            const QString row = page.mid(start, page.indexOf(QStringLiteral("</tr>"), start) - start);
            QStringList cells;
            for (const QRegularExpressionMatch &m : QRegularExpression(QStringLiteral("<td[^>]*>([^<]*)</td>")).globalMatch(row))
                cells << m.captured(1);
            return start < 0 ? QStringList() : cells.mid(cells.size() - 2);
        };
        // Ana: the one reviewed today done; due, the first one and the one whose review ten days
        // ago brought it back long since.
        QCOMPARE(lastTwo(QStringLiteral("Ana")), (QStringList{"1", "2"}));
        QCOMPARE(lastTwo(QStringLiteral("Zoe")), (QStringList{"0", "0"}));
    }

    // The report's CSV leaves the last practice of a student who never practised empty.
    void aStudentWhoNeverPractisedHasAnEmptyCell()
    {
        QCOMPARE(importCsv(*m_server, m_dupont, m_dupontsClass, "Ana,Tournesol-Vert-42\n").status, 200);
        const Response csv =
            send(*m_server, "GET", "/teacher/report.csv?class=" + QByteArray::number(m_dupontsClass),
                 m_dupont.cookie);
        QCOMPARE(csv.status, 200);
        const QList<QByteArray> lines = csv.body.split('\n');
        QVERIFY(lines.size() > 2);
        const QByteArray ana = lines.at(1).trimmed();
        QVERIFY2(ana.startsWith("Ana,") && ana.endsWith(",0,"), ana.constData()); // points 0, then nothing
        QVERIFY(!csv.body.contains("'-"));
    }

    // The questions-left form takes what a class's file takes: 0 to 100,000.
    void theAllowanceFormTakesWhatAFileTakes_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("status");
        QTest::newRow("0") << QByteArray("0") << 200;
        QTest::newRow("10,000") << QByteArray("10000") << 200;
        QTest::newRow("100,000") << QByteArray("100000") << 200;
        QTest::newRow("100,001") << QByteArray("100001") << 400;
        QTest::newRow("-1") << QByteArray("-1") << 400;
    }
    void theAllowanceFormTakesWhatAFileTakes()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, status);
        QCOMPARE(
            importCsv(*m_server, m_dupont, m_dupontsClass, "Ana,Tournesol-Vert-42,100000,100000,100000\n")
                .status,
            200);
        const QByteArray page =
            send(*m_server, "GET", "/teacher/class?id=" + QByteArray::number(m_dupontsClass), m_dupont.cookie)
                .body;
        QVERIFY(
            page.contains("id=\"listening\" name=\"listening\" type=\"number\" min=\"0\" max=\"100000\""));
        const Response answer =
            send(*m_server, "POST", "/teacher/class/allowance?id=" + QByteArray::number(m_dupontsClass),
                 m_dupont.cookie,
                 "allow-student=Ana&listening=" + value
                     + "&grammar=1&reading=1&token=" + m_dupont.token.toLatin1());
        QCOMPARE(answer.status, status);
        if (status == 200)
            QVERIFY(answer.body.contains("<td class=\"n\">" + value + "</td>"));
    }

    // Over HTTPS (here behind a trusted proxy that says so) every page asks the browser to keep
    // to HTTPS; over plain HTTP none does.
    void httpsPagesAskForHttpsOnly_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("sign-in form") << QByteArray("GET") << QByteArray("/teacher/") << false;
        QTest::newRow("redirect") << QByteArray("GET") << QByteArray("/teacher/classes") << false;
        QTest::newRow("sign-in") << QByteArray("POST") << QByteArray("/teacher/signin") << false;
        QTest::newRow("classes") << QByteArray("GET") << QByteArray("/teacher/classes") << true;
        QTest::newRow("not found") << QByteArray("GET") << QByteArray("/teacher/nothing") << true;
        QTest::newRow("report CSV") << QByteArray("GET") << QByteArray("/teacher/report.csv?class=1") << true;
        QTest::newRow("a form") << QByteArray("POST") << QByteArray("/teacher/classes") << true;
    }
    void httpsPagesAskForHttpsOnly()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(bool, signedIn);
        m_server = std::make_unique<TestServer>(QStringList{
            QStringLiteral("--quiet"), QStringLiteral("--trusted-proxy"), QStringLiteral("127.0.0.1")});
        QVERIFY(m_server->start());
        QVERIFY(addTeacher(*m_server, QStringLiteral("Mme Dupont"), Password));
        const std::optional<Teacher> dupont = signIn(*m_server, QStringLiteral("Mme Dupont"), Password);
        QVERIFY(dupont);
        const QByteArray cookie = signedIn ? dupont->cookie : QByteArray();
        for (const bool https : {true, false}) {
            const Browser browser{{}, {}, https ? QByteArray("X-Forwarded-Proto: https\r\n") : QByteArray()};
            const Response answer = send(*m_server, method, path, cookie, "token=x",
                                         "application/x-www-form-urlencoded", browser);
            QVERIFY(answer.status != 0);
            QCOMPARE(answer.status == 303 && answer.field("Location") == "/teacher/",
                     !signedIn && method == "GET" && path != "/teacher/");
            QCOMPARE(answer.field("Strict-Transport-Security"),
                     https ? QByteArray("max-age=31536000") : QByteArray());
        }
    }

    // The teachers' guide is a page of its own, open without signing in (a teacher reads it before
    // she has an account), with the pages' headers, and it holds every heading of the guide.
    void theGuideIsOpenToEveryone_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("GET, no session") << QByteArray("GET") << false;
        QTest::newRow("GET, signed in") << QByteArray("GET") << true;
        QTest::newRow("HEAD, no session") << QByteArray("HEAD") << false;
    }
    void theGuideIsOpenToEveryone()
    {
        QFETCH(QByteArray, method);
        QFETCH(bool, signedIn);
        QFile source(QStringLiteral(PRAVOLO_TEACHER_GUIDE));
        QVERIFY(source.open(QIODevice::ReadOnly));
        QByteArrayList headings;
        for (const QByteArray &line : source.readAll().split('\n')) {
            if (line.startsWith("# "))
                headings << "<h1>" + line.mid(2).trimmed() + "</h1>";
            else if (line.startsWith("## "))
                headings << "<h2>" + line.mid(3).trimmed() + "</h2>";
        }
        QVERIFY(headings.size() > 3);
        QVERIFY(headings.first().startsWith("<h1>"));

        const Response answer =
            send(*m_server, method, "/teacher/guide", signedIn ? m_dupont.cookie : QByteArray());
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.field("Content-Type"), QByteArray("text/html; charset=utf-8"));
        QVERIFY(answer.field("Content-Security-Policy").startsWith("default-src 'none'"));
        QCOMPARE(answer.field("X-Frame-Options"), QByteArray("DENY"));
        QCOMPARE(answer.field("Referrer-Policy"), QByteArray("no-referrer"));
        if (method == "HEAD") {
            QVERIFY(answer.body.isEmpty());
            return;
        }
        QVERIFY(answer.body.startsWith("<!DOCTYPE html>"));
        QVERIFY(answer.body.contains("href=\"/teacher/\""));
        for (const QByteArray &heading : headings)
            QVERIFY2(answer.body.contains(heading), heading.constData());
        // Markdown's own marks are gone: the page is HTML, not the source.
        QVERIFY(!answer.body.contains("\n# "));
        QVERIFY(!answer.body.contains("\n## "));
        QVERIFY(!answer.body.contains("|---"));
    }

    // She changes her own password: the old one asked (a wrong one changes nothing), the new one
    // under the password rules and typed twice; her other sessions end, this one goes on.
    void aTeacherChangesHerOwnPassword_data()
    {
        QTest::addColumn<QString>("old");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("again");
        QTest::addColumn<int>("status");
        const QString fresh = QStringLiteral("Glycine-Bleue-77");
        QTest::newRow("changed") << Password << fresh << fresh << 200;
        QTest::newRow("wrong old password") << QStringLiteral("Tournesol-Vert-41") << fresh << fresh << 403;
        QTest::newRow("typed twice differently")
            << Password << fresh << QStringLiteral("Glycine-Bleue-78") << 400;
        QTest::newRow("too short") << Password << QStringLiteral("abc12") << QStringLiteral("abc12") << 400;
        QTest::newRow("her name") << Password << QStringLiteral("Mme Dupont") << QStringLiteral("Mme Dupont")
                                  << 400;
    }
    void aTeacherChangesHerOwnPassword()
    {
        QFETCH(QString, old);
        QFETCH(QString, password);
        QFETCH(QString, again);
        QFETCH(int, status);
        const std::optional<Teacher> elsewhere = signIn(*m_server, QStringLiteral("Mme Dupont"), Password);
        QVERIFY(elsewhere);
        const Response form = send(*m_server, "GET", "/teacher/password", m_dupont.cookie);
        QCOMPARE(form.status, 200);
        QVERIFY(QString::fromUtf8(form.body).contains(QStringLiteral("原密码")));
        const Response answer = send(*m_server, "POST", "/teacher/password", m_dupont.cookie,
                                     ::form({{"token", m_dupont.token},
                                             {"old-password", old},
                                             {"password", password},
                                             {"again", again}}));
        QCOMPARE(answer.status, status);
        const bool changed = status == 200;
        QCOMPARE(send(*m_server, "GET", "/teacher/classes", m_dupont.cookie).status, 200);
        QCOMPARE(send(*m_server, "GET", "/teacher/classes", elsewhere->cookie).status, changed ? 303 : 200);
        QCOMPARE(send(*m_server, "GET", "/teacher/classes", m_martin.cookie).status,
                 200); // another teacher's
        QCOMPARE(bool(signIn(*m_server, QStringLiteral("Mme Dupont"), password)), changed);
        QCOMPARE(bool(signIn(*m_server, QStringLiteral("Mme Dupont"), Password)), !changed);
    }

    // A refused form shows the class again with the student she chose still chosen, in the form
    // she sent and in the other, so that the next press never changes another student.
    void aRefusedFormKeepsItsStudent_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("password refused") << QByteArray("/teacher/class/password?id=")
                                          << QByteArray("student=Zo%C3%A9&new-password=short") << 400;
        QTest::newRow("password set") << QByteArray("/teacher/class/password?id=")
                                      << QByteArray("student=zo%C3%A9&new-password=Tournesol-Vert-43") << 200;
        QTest::newRow("allowance refused")
            << QByteArray("/teacher/class/allowance?id=")
            << QByteArray("allow-student=Zo%C3%A9&listening=1&grammar=-1&reading=1") << 400;
        QTest::newRow("allowance set")
            << QByteArray("/teacher/class/allowance?id=")
            << QByteArray("allow-student=Zo%C3%A9&listening=1&grammar=2&reading=3") << 200;
    }
    void aRefusedFormKeepsItsStudent()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QCOMPARE(
            importCsv(*m_server, m_dupont, m_dupontsClass,
                      QStringLiteral("Ana,Tournesol-Vert-42\nZoé,Tournesol-Vert-42\nTom,Tournesol-Vert-42\n")
                          .toUtf8())
                .status,
            200);
        const Response answer = send(*m_server, "POST", path + QByteArray::number(m_dupontsClass),
                                     m_dupont.cookie, body + "&token=" + m_dupont.token.toLatin1());
        QCOMPARE(answer.status, status);
        QCOMPARE(selectedIn(answer.body, QStringLiteral("student")), QStringLiteral("Zoé"));
        QCOMPARE(selectedIn(answer.body, QStringLiteral("allow-student")), QStringLiteral("Zoé"));
        // A page opened afresh chooses nobody.
        QCOMPARE(selectedIn(send(*m_server, "GET", "/teacher/class?id=" + QByteArray::number(m_dupontsClass),
                                 m_dupont.cookie)
                                .body,
                            QStringLiteral("student")),
                 QString());
    }

    // Guessing a teacher's password locks her name for a while, past five free failures, as a
    // student's: then even the right one is refused.
    void guessingLocksTheName()
    {
        // With the usual refusal delay, so that the lock (a few delays long) outlasts the test's steps.
        m_server = std::make_unique<TestServer>(
            QStringList{QStringLiteral("--quiet"), QStringLiteral("--sign-in-delay-ms"), QStringLiteral("1000")});
        QVERIFY(m_server->start());
        QVERIFY(addTeacher(*m_server, QStringLiteral("M. Martin"), Password));
        QVERIFY(addTeacher(*m_server, QStringLiteral("Mme Dupont"), Password));
        for (int i = 0; i < 6; ++i) {
            const Response refused = postSignIn(*m_server, QStringLiteral("M. Martin"), QStringLiteral("guess-%1").arg(i));
            QCOMPARE(refused.status, 403);
            QVERIFY(refused.cookie().isEmpty());
        }
        QVERIFY(!signIn(*m_server, QStringLiteral("M. Martin"), Password));
        QVERIFY(signIn(*m_server, QStringLiteral("Mme Dupont"), Password)); // another name is not locked
    }

    // A guesser from rotating addresses spends her name's budget of failures, which locks it for
    // a month: the browser she signed in from before is let through all the same, every time,
    // while a new browser waits; a wrong password there is throttled on its own.
    void herOwnBrowserIsLetThroughTheLock()
    {
        // With its access log, which says which refusals derived a key: those count against the budget.
        m_server = std::make_unique<TestServer>(
            QStringList{QStringLiteral("--sign-in-delay-ms"), QStringLiteral("20"),
                        QStringLiteral("--failures-per-name"), QStringLiteral("8")});
        QVERIFY(m_server->start());
        QVERIFY(addTeacher(*m_server, QStringLiteral("Mme Dupont"), Password));
        const Response first = postSignIn(*m_server, QStringLiteral("Mme Dupont"), Password);
        QCOMPARE(first.status, 303);
        const QByteArray set = first.setCookie("pravolo_teacher_door");
        for (const QByteArray attribute :
             {"Path=/teacher/", "HttpOnly", "SameSite=Strict", "Max-Age=31536000"})
            QVERIFY2(set.contains(attribute), set.constData());
        const Browser hers{first.door(), {}, {}};
        QCOMPARE(hers.door.size(), 43);
        QVERIFY(hers.door != first.cookie());

        // Until the name's budget is spent: each guess from an address of its own.
        int guesses = 0;
        const auto guess = [&] {
            ++guesses;
            const Browser guesser{
                {}, QStringLiteral("127.0.%1.%2").arg(guesses / 200 + 1).arg(guesses % 200 + 2), {}};
            return postSignIn(*m_server, QStringLiteral("Mme Dupont"),
                              QStringLiteral("guess-%1").arg(guesses), guesser);
        };
        const auto counted = [this] {
            QCoreApplication::processEvents();
            qsizetype failures = 0;
            for (const QString &line : m_server->logLines())
                failures += line.contains(u"/teacher/signin 403") && line.contains(u"key-derived");
            return failures;
        };
        QDeadlineTimer spent(60000);
        while (!spent.hasExpired() && counted() < 8)
            guess();
        QVERIFY(counted() >= 8);
        QCOMPARE(postSignIn(*m_server, QStringLiteral("Mme Dupont"), Password).status,
                 403); // a new browser waits

        // While the guesser goes on, her browser gets in at every try.
        std::atomic<bool> guessing{true};
        std::thread guesser([&] {
            while (guessing)
                guess();
        });
        int through = 0;
        for (int i = 0; i < 8; ++i) {
            const Response again = postSignIn(*m_server, QStringLiteral("Mme Dupont"), Password, hers);
            if (again.status == 303 && !again.cookie().isEmpty()
                && send(*m_server, "GET", "/teacher/classes", again.cookie()).status == 200)
                ++through;
            QVERIFY(again.door().isEmpty()); // her door stays the one she has
        }
        guessing = false;
        guesser.join();
        QCOMPARE(through, 8);
        QCOMPARE(postSignIn(*m_server, QStringLiteral("Mme Dupont"), Password).status, 403);

        // A door of another name or made up opens nothing; a wrong password at her door counts there.
        QCOMPARE(postSignIn(*m_server, QStringLiteral("Mme Dupont"), Password,
                            Browser{QByteArray(43, 'A'), {}, {}})
                     .status,
                 403);
        for (int i = 0; i < 6; ++i)
            QCOMPARE(
                postSignIn(*m_server, QStringLiteral("Mme Dupont"), QStringLiteral("typo-%1").arg(i), hers)
                    .status,
                403);
        // ... where its own short lock ends, never the name's month.
        QTRY_COMPARE_WITH_TIMEOUT(postSignIn(*m_server, QStringLiteral("Mme Dupont"), Password, hers).status,
                                  303, 20000);
        QCOMPARE(postSignIn(*m_server, QStringLiteral("Mme Dupont"), Password).status, 403);
    }
};

QTEST_GUILESS_MAIN(tst_TeacherConsole)
#include "tst_teacherconsole.moc"
