/*
 * Answers the client's requests, media files and web pages over HTTP, from the Store and Qt
 * resources. handleRequest() chooses by path prefix: "/testfr/" goes to answer(), whose Reply of
 * key and value pieces is then joined with "<br>"; "/media/" is looked up in the map that the
 * constructor filled; anything else is a page, the sign-up form among them. A request that needs a
 * user carries the name and password in its path, so answer() authenticates it anew and no session
 * is kept.
 */
#include "PracticeServer.h"

#include "Store.h"

#include <QDirIterator>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <optional>

namespace {

// The sign-up form and answer() share the limits for name and password, so what the form accepts
// also passes the length check at sign-in. Lengths count UTF-16 units, not bytes.
constexpr int MaxNameLength = 32;
constexpr int MaxPasswordLength = 64;
constexpr int MaxExplanationLength = 2000;

// A value can never hold the piece separator; "<br/>" reads the same to a person.
QString safeValue(QString value)
{
    // A value "x<br>y=1" goes out as "x<br/>y=1", one piece rather than two.
    value.replace(QStringLiteral("<br>"), QStringLiteral("<br/>"));
    return value;
}

// A decimal number of at most nine digits, nothing else.
std::optional<qint64> number(const QString &text)
{
    // Nine digits stay below 1,000,000,000, so the value fits even an int and toLongLong() cannot
    // overflow; a sign or an empty text does not match.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    return text.toLongLong();
}

std::optional<int> inRange(const QString &text, std::initializer_list<int> allowed)
{
    const std::optional<qint64> value = number(text);
    if (!value)
        return std::nullopt;
    for (int a : allowed) {
        if (*value == a)
            return a;
    }
    return std::nullopt;
}

QByteArray contentType(const QString &path)
{
    if (path.endsWith(QLatin1String(".gif")))
        return "image/gif";
    if (path.endsWith(QLatin1String(".png")))
        return "image/png";
    if (path.endsWith(QLatin1String(".jpg")))
        return "image/jpeg";
    if (path.endsWith(QLatin1String(".mp3")))
        return "audio/mpeg";
    return "application/octet-stream";
}

// A resource that cannot be opened gives an empty text, which servePage() turns into its 404 page.
QString readResource(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The address of this service as the client reached it, for pictures that must be absolute.
QString originOf(const QHttpServerRequest &request)
{
    // A host name or IPv4 address, or an IPv6 address in brackets, with an optional port. The
    // header is the client's own text and ends up in the reply, so one that does not match gives
    // way to the URL's authority.
    static const QRegularExpression host(
        QStringLiteral("^[A-Za-z0-9.\\-]+(:[0-9]{1,5})?$|^\\[[0-9A-Fa-f:.]+\\](:[0-9]{1,5})?$"));
    const QString header = QString::fromLatin1(request.value("Host"));
    if (host.match(header).hasMatch())
        return QStringLiteral("http://") + header;
    return QStringLiteral("http://") + request.url().authority();
}

} // namespace

PracticeServer::PracticeServer(Store &store, QObject *parent) : QAbstractHttpServer(parent), m_store(store)
{
    QDirIterator files(QStringLiteral(":/media"), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString resource = files.next();
        m_media.insert(resource.mid(1), resource); // ":/media/x.gif" is served at "/media/x.gif"
    }
}

bool PracticeServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    // The raw path: an encoded "/" inside a segment must not split it.
    const QString path = request.url().path(QUrl::FullyEncoded);

    if (path.startsWith(QLatin1String("/testfr/"))) {
        // "/testfr/GetTD/12/ann/pw/N" loses its first 8 characters and gives the name "GetTD" and
        // the segments "12", "ann", "pw" and "N". split() returns at least one item, so
        // takeFirst() works even for "/testfr/".
        QStringList segments = path.mid(8).split(u'/');
        const QString name = segments.takeFirst();
        Reply reply;
        // The last test also removes the closing "N", and runs only on a list that is not empty;
        // what remains are the parameters, user name and password.
        if (request.method() != QHttpServerRequest::Method::Get || segments.isEmpty()
            || segments.takeLast() != u"N") {
            reply.malformed = true;
        } else {
            for (QString &segment : segments)
                segment = QUrl::fromPercentEncoding(segment.toLatin1());
            reply = answer(name, segments, originOf(request));
        }
        QByteArray body = "Pravolo";
        if (reply.malformed)
            body += "<br>founderr=1";
        for (const auto &[key, value] : reply.pieces)
            body += "<br>" + key.toUtf8() + '=' + safeValue(value).toUtf8();
        responder.write(body, "text/plain; charset=utf-8",
                        reply.malformed ? QHttpServerResponder::StatusCode::BadRequest
                                        : QHttpServerResponder::StatusCode::Ok);
    } else if (path.startsWith(QLatin1String("/media/"))) {
        serveMedia(path, responder);
    } else {
        servePage(request, path, responder);
    }
    return true;
}

// The base class requires it, but calls it only when handleRequest() returns false, which does not
// happen here.
void PracticeServer::missingHandler(const QHttpServerRequest &, QTcpSocket *) {}

// The name and segment count are checked first, then the user, then the parameters; a failure
// returns at once with the pieces added so far. Wrong credentials give allowuserlogin=0 with
// status 200, a wrong count or a parameter out of range gives 400.
PracticeServer::Reply PracticeServer::answer(const QString &name, const QStringList &segments,
                                             const QString &origin)
{
    Reply reply;
    // The parameters each request takes, before its user name and password.
    static const QHash<QString, int> parameters = {
        {QStringLiteral("checkversion"), -1},    {QStringLiteral("getmainadconfig"), -1},
        {QStringLiteral("checkuserlogin"), 0},   {QStringLiteral("getuserconfig"), 0},
        {QStringLiteral("getadconfig"), 0},      {QStringLiteral("Gethistorytidlist"), 0},
        {QStringLiteral("GetRandTD"), 4},        {QStringLiteral("getopuserconfig"), 1},
        {QStringLiteral("getconfigcomment"), 1}, {QStringLiteral("GetTD"), 1},
        {QStringLiteral("writecomment"), 2},
    };
    const auto known = parameters.constFind(name);
    // -1 marks a request without any segments, 0 and up one that ends in a user name and password,
    // -2 an unknown name. GetRandTD has 4, so it needs 4 + 2 = 6 segments, the user at index 4 and
    // the password at 5.
    const int count = known == parameters.cend() ? -2 : known.value();
    if (count == -2 || segments.size() != (count < 0 ? 0 : count + 2)) {
        reply.malformed = true;
        if (name == u"checkuserlogin")
            reply.add(QStringLiteral("allowuserlogin"), QStringLiteral("0"));
        return reply;
    }

    // This request and the next have no user, so they must return before segments.at(count) is
    // read with a count of -1.
    if (name == u"checkversion") {
        reply.add(QStringLiteral("nowversion"), QLatin1String(ClientVersion));
        reply.add(QStringLiteral("serverlive"), QStringLiteral("1"));
        return reply;
    }
    if (name == u"getmainadconfig") {
        reply.add(QStringLiteral("admainimageurl"), origin + QStringLiteral("/media/banners/main.gif"));
        reply.add(QStringLiteral("admaintargeturl"), origin + QStringLiteral("/newspage/2/index.html"));
        return reply;
    }

    const QString user = segments.at(count);
    const QString password = segments.at(count + 1);
    const std::optional<qint64> id = user.size() <= MaxNameLength && password.size() <= MaxPasswordLength
                                         ? m_store.authenticate(user, password)
                                         : std::nullopt;
    if (!id) {
        reply.add(QStringLiteral("allowuserlogin"), QStringLiteral("0"));
        return reply;
    }

    // Reads the Store when called, not when defined, so getopuserconfig can call useQuestion()
    // first and report the counts after it. The keys count from 1 and the array from 0:
    // part1allownum is remaining[0].
    const auto addConfig = [&] {
        const Store::UserConfig config = m_store.userConfig(*id);
        reply.add(QStringLiteral("userscore"), QString::number(config.score));
        for (int type = 1; type <= 3; ++type)
            reply.add(QStringLiteral("part%1allownum").arg(type),
                      QString::number(config.remaining[type - 1]));
    };

    if (name == u"checkuserlogin") {
        reply.add(QStringLiteral("allowuserlogin"), QStringLiteral("1"));
        reply.add(QStringLiteral("useruid"), QString::number(*id));
    } else if (name == u"getuserconfig") {
        addConfig();
    } else if (name == u"getadconfig") {
        reply.add(QStringLiteral("ad1imageurl"), origin + QStringLiteral("/media/banners/small.gif"));
        reply.add(QStringLiteral("ad1targeturl"), origin + QStringLiteral("/newspage/3/index.html"));
        reply.add(QStringLiteral("ad2imageurl"), origin + QStringLiteral("/media/banners/wide.gif"));
        reply.add(QStringLiteral("ad2targeturl"), origin + QStringLiteral("/newspage/2/index.html"));
    } else if (name == u"Gethistorytidlist") {
        // Filled in one pass, so the nth type belongs to the nth id: question 7 of type 1 and 9 of
        // type 3 give "7,9" and "1,3".
        QStringList ids, types;
        for (const Store::HistoryEntry &entry : m_store.history(*id)) {
            ids << QString::number(entry.questionId);
            types << QString::number(entry.type);
        }
        reply.add(QStringLiteral("nottidlist"), ids.join(u','));
        reply.add(QStringLiteral("nottidtypelist"), types.join(u','));
    } else if (name == u"GetRandTD") {
        // All four are checked before draw() is called. The bank may be 0, 1 or 3; a 2 is
        // malformed.
        const std::optional<int> level = inRange(segments.at(0), {1, 2, 3});
        const std::optional<int> type = inRange(segments.at(1), {1, 2, 3});
        const std::optional<int> kaoyan = inRange(segments.at(2), {0, 1});
        const std::optional<int> bank = inRange(segments.at(3), {0, 1, 3});
        if (!level || !type || !kaoyan || !bank) {
            reply.malformed = true;
            return reply;
        }
        reply.add(QStringLiteral("tid"),
                  QString::number(m_store.draw(*id, *level, *type, *kaoyan == 1, *bank)));
    } else if (name == u"getopuserconfig") {
        const std::optional<int> type = inRange(segments.at(0), {1, 2, 3});
        if (!type) {
            reply.malformed = true;
            return reply;
        }
        m_store.useQuestion(*id, *type);
        addConfig();
    } else {
        // The three requests about one question the user has drawn.
        const std::optional<qint64> question = number(segments.at(0));
        // Nothing about a question is shown or stored unless this user has drawn it; a text that
        // is no number stops before the Store is asked.
        if (!question || !m_store.hasDrawn(*id, *question)) {
            reply.malformed = true;
            if (name == u"writecomment")
                reply.add(QStringLiteral("writecomment"), QStringLiteral("0"));
            return reply;
        }
        if (name == u"getconfigcomment") {
            const QList<Store::Explanation> explanations = m_store.explanations(*question);
            QStringList texts;
            // The two-argument arg() fills both places at once, so a "%2" in an author's name is
            // not taken for the text's place. Two explanations become "【ann】{n}A{n}{n}【bob】{n}B".
            for (const Store::Explanation &e : explanations)
                texts << QStringLiteral("【%1】{n}%2").arg(e.author, e.text);
            reply.add(QStringLiteral("iscomment"),
                      explanations.isEmpty() ? QStringLiteral("0") : QStringLiteral("1"));
            reply.add(QStringLiteral("commenttext"), texts.join(QStringLiteral("{n}{n}")));
        } else if (name == u"GetTD") {
            const std::optional<Store::Question> q = m_store.question(*question);
            if (!q) {
                reply.malformed = true;
                return reply;
            }
            reply.add(QStringLiteral("tid"), QString::number(q->id));
            // A relative path, without the origin that the banners get; with no picture the value
            // is empty, not a bare "media/". The audio below follows the same rule.
            reply.add(QStringLiteral("picurl"),
                      q->picture.isEmpty() ? QString() : QStringLiteral("media/") + q->picture);
            reply.add(QStringLiteral("mp3url"),
                      q->audio.isEmpty() ? QString() : QStringLiteral("media/") + q->audio);
            reply.add(QStringLiteral("provider"), q->provider);
            reply.add(QStringLiteral("freeflag"), q->free ? QStringLiteral("1") : QStringLiteral("0"));
            reply.add(QStringLiteral("tcountnum"), QString::number(q->subQuestions.size()));
            for (int k = 1; k <= q->subQuestions.size(); ++k) {
                const BankSubQuestion &s = q->subQuestions.at(k - 1);
                const QString n = QString::number(k);
                // The seventh number goes out under a key of its own, qid7 in place of t_no7; the
                // other keys of that sub-question keep their pattern.
                reply.add(k == 7 ? QStringLiteral("qid7") : QStringLiteral("t_no") + n, n);
                reply.add(QStringLiteral("t_title_value") + n, s.title);
                reply.add(QStringLiteral("t_value_value") + n, s.text);
                reply.add(QStringLiteral("opta_value") + n, s.options[0]);
                reply.add(QStringLiteral("optb_value") + n, s.options[1]);
                reply.add(QStringLiteral("optc_value") + n, s.options[2]);
                reply.add(QStringLiteral("optd_value") + n, s.options[3]);
                reply.add(QStringLiteral("score") + n, QString::number(s.score));
                reply.add(QStringLiteral("finalanswer") + n, s.answer);
            }
        } else { // writecomment
            const QString text = segments.at(1);
            // trimmed() serves only to refuse a blank text; addExplanation() gets it as sent. It
            // must stay last, so that it does not run for a blank or overlong text. A refusal here
            // gives 0 with status 200.
            const bool saved = !text.trimmed().isEmpty() && text.size() <= MaxExplanationLength
                               && m_store.addExplanation(*id, *question, text);
            reply.add(QStringLiteral("writecomment"), saved ? QStringLiteral("1") : QStringLiteral("0"));
        }
    }
    return reply;
}

void PracticeServer::serveMedia(const QString &path, QHttpServerResponder &responder)
{
    // Only exact names in the map are served. An unknown one gives an empty string, caught below
    // before the file is opened.
    const QString resource = m_media.value(QUrl::fromPercentEncoding(path.toLatin1()));
    QFile file(resource);
    if (resource.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        responder.write(QHttpServerResponder::StatusCode::NotFound);
        return;
    }
    responder.write(file.readAll(), contentType(resource));
}

void PracticeServer::servePage(const QHttpServerRequest &request, const QString &path,
                               QHttpServerResponder &responder)
{
    QString page;
    if (path == u"/newspage/1/index.html")
        page = accountPage(request);
    else if (path == u"/" || path == u"/index.html")
        page = readResource(QStringLiteral(":/pages/index.html"));
    else if (path == u"/newspage/2/index.html")
        page = readResource(QStringLiteral(":/pages/guide.html"));
    else if (path == u"/newspage/3/index.html")
        page = readResource(QStringLiteral(":/pages/listening.html"));

    // Covers both an unknown address and a page resource that could not be read.
    if (page.isEmpty()) {
        responder.write(
            QByteArray("<!DOCTYPE html><meta charset=\"utf-8\"><title>Pravolo</title><p>页面不存在。"),
            "text/html; charset=utf-8", QHttpServerResponder::StatusCode::NotFound);
        return;
    }
    responder.write(page.toUtf8(), "text/html; charset=utf-8");
}

// A GET leaves message and name empty and gives the blank form. A refused POST gives the form back
// with the reason and the name typed, but not the password.
QString PracticeServer::accountPage(const QHttpServerRequest &request)
{
    QString message;
    QString name;
    if (request.method() == QHttpServerRequest::Method::Post) {
        // Anything past 4096 bytes is dropped. Forms write a space as "+", which QUrlQuery leaves
        // alone, while a typed plus arrives as %2B: "a+b%2Bc" becomes "a b+c".
        QByteArray body = request.body().left(4096);
        body.replace('+', ' ');
        const QUrlQuery form(QString::fromLatin1(body));
        const auto field = [&form](const char *key) {
            return form.queryItemValue(QLatin1String(key), QUrl::FullyDecoded).trimmed();
        };
        name = field("name");
        const QString password = field("password");
        // The first failed check sets the message, and only a form that passes them all reaches
        // createUser().
        if (name.isEmpty())
            message = QStringLiteral("请填写用户名称。");
        else if (name.size() > MaxNameLength)
            message = QStringLiteral("用户名称最多 %1 个字符。").arg(MaxNameLength);
        else if (password.size() < 4)
            message = QStringLiteral("密码至少需要 4 个字符。");
        else if (password.size() > MaxPasswordLength)
            message = QStringLiteral("密码最多 %1 个字符。").arg(MaxPasswordLength);
        else if (password != field("confirm"))
            message = QStringLiteral("两次输入的密码不一致。");
        else {
            switch (m_store.createUser(name, password, 0, m_store.newUserAllowance())) {
            case Store::NewUser::Created:
                // The name is the user's own text and goes into HTML, so it is escaped wherever
                // the page shows it.
                message =
                    QStringLiteral("帐号“%1”已创建，现在可以在 Pravolo 中登录了。").arg(name.toHtmlEscaped());
                // Returns here, as the ending below would show the message as an error and keep
                // the name in the form.
                return readResource(QStringLiteral(":/pages/account.html"))
                    .replace(QStringLiteral("{{message}}"),
                             QStringLiteral("<p class=\"ok\">%1</p>").arg(message))
                    .replace(QStringLiteral("{{name}}"), QString());
            case Store::NewUser::NameTaken:
                message = QStringLiteral("用户名称“%1”已被使用，请换一个。").arg(name.toHtmlEscaped());
                break;
            case Store::NewUser::Failed:
                message = QStringLiteral("服务器暂时无法创建帐号，请稍后再试。");
                break;
            }
        }
    }
    const QString notice =
        message.isEmpty() ? QString() : QStringLiteral("<p class=\"error\">%1</p>").arg(message);
    return readResource(QStringLiteral(":/pages/account.html"))
        .replace(QStringLiteral("{{message}}"), notice)
        .replace(QStringLiteral("{{name}}"), name.toHtmlEscaped());
}
