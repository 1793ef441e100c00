#pragma once

// What the units of the teachers' pages share: their templates, their answers' common parts, and
// the small readings and writings of ids, times and keys. For the console's own units alone.

#include "Form.h"
#include "RequestHandler.h"
#include "RequestParser.h"
#include "StoreError.h"
#include "Templates.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>
#include <QString>

#include <cstdio>
#include <optional>

#include <openssl/crypto.h>

namespace ConsolePages {

using Templates::Data;
using Templates::list;
using Templates::number;
using Templates::text;

// A page of the console's own, from its template.
inline QString view(const QString &name, const Data &data = {})
{
    return Templates::render(QStringLiteral(":/templates/%1.mustache").arg(name), data);
}

inline QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// 32 random bytes as 43 base64url characters: a session's cookie, an upload's key.
inline QByteArray randomKey()
{
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

inline bool sameText(const QString &a, const QString &b)
{
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    return x.size() == y.size() && CRYPTO_memcmp(x.constData(), y.constData(), size_t(x.size())) == 0;
}

inline const QString TypeNames[3] = {QStringLiteral("听力"), QStringLiteral("语法"), QStringLiteral("阅读")};

inline QString typeName(int type)
{
    return type >= 1 && type <= 3 ? TypeNames[type - 1] : QString::number(type);
}

inline QString n(qint64 number) { return QString::number(number); }

inline QString percent(double share) { return QString::number(qRound(share * 100)) + u'%'; }

inline QString when(const std::optional<QDateTime> &at)
{
    return at ? at->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QStringLiteral("-");
}

// Every answer of the pages: never kept by a cache, never framed, no script of any origin.
inline void secured(WebResponse &response)
{
    response.headers.emplaceBack("Cache-Control", "no-store");
    response.headers.emplaceBack("X-Frame-Options", "DENY");
    response.headers.emplaceBack("X-Content-Type-Options", "nosniff");
    response.headers.emplaceBack("Referrer-Policy", "no-referrer");
    response.headers.emplaceBack("Content-Security-Policy",
                                 "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; "
                                 "frame-ancestors 'none'; base-uri 'none'");
}

inline WebResponse redirect(const QByteArray &to)
{
    WebResponse response;
    response.status = 303;
    response.contentType = "text/plain; charset=utf-8";
    response.headers.emplaceBack("Location", to);
    return response;
}

inline QByteArray sessionCookie(const QByteArray &value, bool secure, bool ending)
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
inline QByteArray doorCookie(const QByteArray &value, bool secure)
{
    QByteArray cookie = QByteArray(RequestParser::DoorCookie) + '=' + value
                        + "; Path=/teacher/; Max-Age=31536000; HttpOnly; SameSite=Strict";
    if (secure)
        cookie += "; Secure";
    return cookie;
}

inline std::optional<qint64> idIn(const Form &query, const char *key)
{
    bool ok = false;
    const qint64 id = query.field(key).toLongLong(&ok);
    return ok && id > 0 ? std::optional<qint64>(id) : std::nullopt;
}

// A fault of the store, in the database's own words on standard error beside the page it met;
// the teacher reads that nothing was done.
inline void logStoreFault(const char *where, const StoreError &fault)
{
    std::fprintf(stderr, "pravolo-server: store fault in %s: %s\n", where,
                 fault.message().toUtf8().constData());
}

// A teacher's bank keeps its media under a folder of its own, so that no bank's picture takes
// the place of another's (or of the sample's) at the same path.
inline QString mediaFolderOf(qint64 bank) { return QStringLiteral("b%1/").arg(bank); }

// The pages' style sheet, a resource of the program: its address names its content, so that a
// browser keeps it for a year and a new one is fetched afresh.
inline const QByteArray &styleSheet()
{
    static const QByteArray css = [] {
        QFile file(QStringLiteral(":/console/console.css"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    return css;
}

// The style sheet as it is served: kept a year, since its address changes with it.
inline WebResponse styleSheetResponse()
{
    WebResponse response;
    response.contentType = "text/css; charset=utf-8";
    response.body = styleSheet();
    response.headers.emplaceBack("Cache-Control", "public, max-age=31536000, immutable");
    response.headers.emplaceBack("X-Content-Type-Options", "nosniff");
    return response;
}

inline QString styleSheetPath()
{
    static const QString path = QStringLiteral("/teacher/static/console.css?v=")
                                + QString::fromLatin1(sha256(styleSheet()).toHex().left(12));
    return path;
}

} // namespace ConsolePages
