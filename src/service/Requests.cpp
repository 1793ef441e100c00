/*
 * Turns the service's calls into address strings: each request function escapes its text arguments
 * and hands them in a fixed order to address(), which joins them behind AppState.DomainUrl. The
 * base is read anew at each call, so a changed DomainUrl shows in the next address built. A
 * separate default base, g_defaultBase, starts from the build's value, can be replaced from the
 * settings, and is what AccountPageAddress() builds on. Nothing is sent from here; the functions
 * only return text.
 */
#include "Requests.h"

#include "HttpText.h"
#include "state/AppState.h"

#include <QSettings>
#include <QStringList>
#include <QUrl>

#ifndef PRAVOLO_SERVICE_URL
// Used only when the build does not define its own address.
#define PRAVOLO_SERVICE_URL "http://127.0.0.1:8765"
#endif

namespace PublicFunc::Requests {
namespace {

// Kept without a trailing slash when it comes from the settings. address() does not read it.
QString g_defaultBase = QStringLiteral(PRAVOLO_SERVICE_URL);

// DomainUrl + "/testfr/" + name + "/" + segments... + "/N"
QString address(const char *name, const QStringList &segments = {})
{
    // With the segments "12", "u" and "p", the name GetTD gives DomainUrl +
    // "/testfr/GetTD/12/u/p/N". Segments are joined as they are, so free text must go through
    // Segment() first, or a slash in it would shift every later position.
    QString url = AppState.DomainUrl + QStringLiteral("/testfr/") + QLatin1String(name) + u'/';
    for (const QString &segment : segments)
        url += segment + u'/';
    return url + u'N';
}

QString user(const Credentials &credentials) { return Segment(credentials.user); }
QString password(const Credentials &credentials) { return Segment(credentials.password); }
QString number(int value) { return QString::number(value); }

} // namespace

void UseServiceAddressSetting()
{
    // The user's own settings win over the machine's: on Linux ~/.config/Pravolo/Pravolo.conf over
    // /etc/xdg/Pravolo/Pravolo.conf, on Windows HKEY_CURRENT_USER\Software\Pravolo\Pravolo over
    // HKEY_LOCAL_MACHINE\Software\Pravolo\Pravolo (which a school sets by Group Policy).
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Pravolo"),
                             QStringLiteral("Pravolo"));
    const QString authorities = settings.value(QStringLiteral("service/ca")).toString().trimmed();
    // A failure here only warns: the address setting below is still read.
    if (!authorities.isEmpty() && !TrustCertificateAuthorities(authorities))
        qWarning("Pravolo: service/ca in %s names no file of PEM certificates; only the system's authorities "
                 "are trusted",
                 qPrintable(settings.fileName()));
    const QString value = settings.value(QStringLiteral("service/url")).toString().trimmed();
    if (value.isEmpty())
        return;
    // Strict parsing rejects a malformed address instead of letting QUrl repair it, and the
    // default base then stays as it was.
    if (!IsWebAddress(QUrl(value, QUrl::StrictMode))) {
        qWarning("Pravolo: service/url in %s is not an http or https address; the built-in %s is used",
                 qPrintable(settings.fileName()), qPrintable(g_defaultBase));
        return;
    }
    g_defaultBase = value;
    while (g_defaultBase.endsWith(u'/'))
        g_defaultBase.chop(1);
}

QString DefaultBaseAddress() { return g_defaultBase; }
void SetDefaultBaseAddress(const QString &address) { g_defaultBase = address; }

QString AccountPageAddress()
{
    // Same host as the built-in base address, whatever a reply later says DomainUrl is.
    QUrl page(g_defaultBase);
    // Replaces any path of the base, while scheme, host and port stay.
    page.setPath(QStringLiteral("/newspage/1/index.html"));
    page.setQuery(QString());
    page.setFragment(QString());
    return page.toString();
}

// Encodes the text's UTF-8 bytes, so "a/b" becomes "a%2Fb" and stays one segment. The result is
// pure ASCII, which makes the Latin-1 conversion lossless.
QString Segment(const QString &text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

QString checkversion() { return address("checkversion"); }
QString getmainadconfig() { return address("getmainadconfig"); }
QString checkuserlogin(const Credentials &c) { return address("checkuserlogin", {user(c), password(c)}); }
QString getuserconfig(const Credentials &c) { return address("getuserconfig", {user(c), password(c)}); }
QString getadconfig(const Credentials &c) { return address("getadconfig", {user(c), password(c)}); }
QString Gethistorytidlist(const Credentials &c)
{
    return address("Gethistorytidlist", {user(c), password(c)});
}

QString GetRandTD(const DrawRules &rules, const Credentials &c)
{
    return address("GetRandTD", {number(rules.level), number(rules.type), number(rules.postgraduate),
                                 number(rules.bank), user(c), password(c)});
}

QString getopuserconfig(int questionType, const Credentials &c)
{
    return address("getopuserconfig", {number(questionType), user(c), password(c)});
}

QString getconfigcomment(const QString &questionId, const Credentials &c)
{
    return address("getconfigcomment", {Segment(questionId), user(c), password(c)});
}

QString GetTD(const QString &questionId, const Credentials &c)
{
    return address("GetTD", {Segment(questionId), user(c), password(c)});
}

QString writecomment(const QString &questionId, const QString &explanation, const Credentials &c)
{
    // Every line break travels as "{n}": CR LF, and a lone CR or LF, which the text box shows
    // as a line break too.
    QString text = explanation;
    // The pair must go first: replaced singly, its CR and LF would give "{n}{n}" for one break.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("{n}"));
    text.replace(u'\r', QStringLiteral("{n}"));
    text.replace(u'\n', QStringLiteral("{n}"));
    // Escaping follows the replacement, so "a", CR LF, "b" travels as "a%7Bn%7Db".
    return address("writecomment", {Segment(questionId), Segment(text), user(c), password(c)});
}

QString writeanswer(const QString &questionId, int subQuestion, QChar letter, bool right,
                    const Credentials &c)
{
    // Question 7, part 2, letter B, right, gives "7/2/B/1" ahead of the credentials.
    return address("writeanswer", {Segment(questionId), number(subQuestion), Segment(QString(letter)),
                                   number(right ? 1 : 0), user(c), password(c)});
}

QString Getanswerlist(qint64 cursor, const Credentials &c)
{
    // Formatted directly, because number() takes an int and would narrow a large cursor.
    return address("Getanswerlist", {QString::number(cursor), user(c), password(c)});
}

} // namespace PublicFunc::Requests
