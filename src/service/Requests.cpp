#include "Requests.h"

#include "HttpText.h"
#include "state/AppState.h"

#include <QSettings>
#include <QStringList>
#include <QUrl>

#ifndef PRAVOLO_SERVICE_URL
#define PRAVOLO_SERVICE_URL "http://127.0.0.1:8765"
#endif

namespace PublicFunc::Requests {
namespace {

QString g_defaultBase = QStringLiteral(PRAVOLO_SERVICE_URL);

// DomainUrl + "/testfr/" + name + "/" + segments... + "/N"
QString address(const char *name, const QStringList &segments = {})
{
    QString url = AppState.DomainUrl + QStringLiteral("/testfr/") + QLatin1String(name) + u'/';
    for (const QString &segment : segments)
        url += segment + u'/';
    return url + u'N';
}

QString user() { return Segment(AppState.UserName); }
QString password() { return Segment(AppState.Password); }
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
    if (!authorities.isEmpty() && !TrustCertificateAuthorities(authorities))
        qWarning("Pravolo: service/ca in %s names no file of PEM certificates; only the system's authorities "
                 "are trusted",
                 qPrintable(settings.fileName()));
    const QString value = settings.value(QStringLiteral("service/url")).toString().trimmed();
    if (value.isEmpty())
        return;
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
    page.setPath(QStringLiteral("/newspage/1/index.html"));
    page.setQuery(QString());
    page.setFragment(QString());
    return page.toString();
}

QString Segment(const QString &text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

QString checkversion() { return address("checkversion"); }
QString getmainadconfig() { return address("getmainadconfig"); }
QString checkuserlogin() { return address("checkuserlogin", {user(), password()}); }
QString getuserconfig() { return address("getuserconfig", {user(), password()}); }
QString getadconfig() { return address("getadconfig", {user(), password()}); }
QString Gethistorytidlist() { return address("Gethistorytidlist", {user(), password()}); }

QString GetRandTD()
{
    return address("GetRandTD",
                   {number(AppState.RuleLevel), number(AppState.RuleType), number(AppState.RuleKaoyan),
                    number(AppState.RuleFreeFlag), user(), password()});
}

QString getopuserconfig(int questionType)
{
    return address("getopuserconfig", {number(questionType), user(), password()});
}

QString getconfigcomment(const QString &questionId)
{
    return address("getconfigcomment", {Segment(questionId), user(), password()});
}

QString GetTD(const QString &questionId)
{
    return address("GetTD", {Segment(questionId), user(), password()});
}

QString writecomment(const QString &questionId, const QString &explanation)
{
    // Every line break travels as "{n}": CR LF, and a lone CR or LF, which the text box shows
    // as a line break too.
    QString text = explanation;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("{n}"));
    text.replace(u'\r', QStringLiteral("{n}"));
    text.replace(u'\n', QStringLiteral("{n}"));
    return address("writecomment", {Segment(questionId), Segment(text), user(), password()});
}

} // namespace PublicFunc::Requests
