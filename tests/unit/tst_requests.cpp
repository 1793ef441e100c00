/*
 * Checks the request addresses that Requests builds, character by character, and the settings that
 * decide where the service lies. The address tests set up AppState, pass credentials in and
 * compare the resulting text; the last test signs in over TLS against a FakeService. Data
 * functions supply the rows, and the function of the same name runs once per row, with init()
 * resetting AppState before it. The default base address kept by Requests lies outside AppState
 * and outlasts a test, so the tests that compare it set it first.
 */
#include "FakeService.h"
#include "service/HttpText.h"
#include "service/Requests.h"
#include "state/AppState.h"
#include "Wine.h"

#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace PublicFunc;

namespace {
// Differs from the user name and password that useSignedInState() puts in AppState, so an address
// built from the wrong source fails its comparison.
const Credentials marie{QStringLiteral("marie"), QStringLiteral("s3cret")};
}

// The program's settings in both scopes, as the system keeps them (files on Linux, kept in a
// scratch folder here; the registry's HKCU and HKLM on Windows, which the tests run under Wine in
// a scratch prefix), empty at the start and at the end.
class SettingsScopes {
public:
    SettingsScopes()
    {
        // Has to come before the first QSettings object, since a path set later does not move one
        // already made. On Windows Qt ignores setPath() for the native format, so there the
        // scratch prefix keeps the tests apart.
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope,
                           m_dir.filePath(QStringLiteral("system")));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           m_dir.filePath(QStringLiteral("user")));
        clear();
    }
    // The body runs before m_dir is destroyed, so the files are cleared while their folder still
    // exists.
    ~SettingsScopes() { clear(); }
    void write(QSettings::Scope scope, const QString &key, const QString &value) const
    {
        // An empty value leaves the key absent, which is how the data rows say that a scope sets
        // nothing.
        if (!value.isEmpty())
            settings(scope).setValue(key, value);
    }

private:
    static QSettings settings(QSettings::Scope scope)
    {
        // The object is built straight in the caller, as QSettings cannot be copied. Callers use
        // it as a temporary, and its destructor at the end of the statement writes the change out
        // before another QSettings object reads it.
        return QSettings(QSettings::NativeFormat, scope, QStringLiteral("Pravolo"),
                         QStringLiteral("Pravolo"));
    }
    static void clear()
    {
        settings(QSettings::UserScope).clear();
        settings(QSettings::SystemScope).clear();
    }
    QTemporaryDir m_dir;
};

class tst_Requests : public QObject {
    Q_OBJECT

private slots:
    void init() { useSignedInState(); }

    // Data functions run before init(), so they set the state themselves. The signed-in user in
    // AppState is not the one the addresses are built for: they carry the credentials they are
    // given.
    static void useSignedInState()
    {
        AppState = {};
        AppState.DomainUrl = QStringLiteral("http://svc.example:8765");
        AppState.UserName = QStringLiteral("someone-else");
        AppState.Password = QStringLiteral("not-this");
        AppState.Tid = QStringLiteral("734");
    }

    void catalogue_data()
    {
        useSignedInState();
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expected");
        const QString b = QStringLiteral("http://svc.example:8765/testfr/");
        QTest::newRow("checkversion") << Requests::checkversion() << b + "checkversion/N";
        QTest::newRow("getmainadconfig") << Requests::getmainadconfig() << b + "getmainadconfig/N";
        QTest::newRow("checkuserlogin")
            << Requests::checkuserlogin(marie) << b + "checkuserlogin/marie/s3cret/N";
        QTest::newRow("getuserconfig")
            << Requests::getuserconfig(marie) << b + "getuserconfig/marie/s3cret/N";
        QTest::newRow("getadconfig") << Requests::getadconfig(marie) << b + "getadconfig/marie/s3cret/N";
        QTest::newRow("Gethistorytidlist")
            << Requests::Gethistorytidlist(marie) << b + "Gethistorytidlist/marie/s3cret/N";
        // Default rules come out in the order level, type, postgraduate, bank: 1, 2, 0 and 3.
        QTest::newRow("GetRandTD") << Requests::GetRandTD(DrawRules{}, marie)
                                   << b + "GetRandTD/1/2/0/3/marie/s3cret/N";
        QTest::newRow("getopuserconfig")
            << Requests::getopuserconfig(2, marie) << b + "getopuserconfig/2/marie/s3cret/N";
        QTest::newRow("getconfigcomment") << Requests::getconfigcomment(QStringLiteral("734"), marie)
                                          << b + "getconfigcomment/734/marie/s3cret/N";
        QTest::newRow("GetTD") << Requests::GetTD(QStringLiteral("0815"), marie)
                               << b + "GetTD/0815/marie/s3cret/N";
        QTest::newRow("writecomment")
            << Requests::writecomment(QStringLiteral("734"), QStringLiteral("un\r\ndeux"), marie)
            << b + "writecomment/734/un%7Bn%7Ddeux/marie/s3cret/N";
        QTest::newRow("writeanswer") << Requests::writeanswer(QStringLiteral("734"), 2, u'C', false, marie)
                                     << b + "writeanswer/734/2/C/0/marie/s3cret/N";
        QTest::newRow("Getanswerlist from the start")
            << Requests::Getanswerlist(0, marie) << b + "Getanswerlist/0/marie/s3cret/N";
        // 2^53 does not fit in 32 bits and has to appear with its sixteen digits, neither cut off
        // nor in exponent form.
        QTest::newRow("Getanswerlist past 2^32")
            << Requests::Getanswerlist(Q_INT64_C(9007199254740992), marie)
            << b + "Getanswerlist/9007199254740992/marie/s3cret/N";
    }

    void catalogue()
    {
        QFETCH(QString, address);
        QFETCH(QString, expected);
        QCOMPARE(address, expected);
    }

    void segmentsCannotChangeTheAddress_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expected");
        const QString b = QStringLiteral("http://svc.example:8765/testfr/checkuserlogin/");
        QTest::newRow("slash stays in its segment") << "a/b"
                                                    << "c/d" << b + "a%2Fb/c%2Fd/N";
        QTest::newRow("query and fragment signs") << "who?"
                                                  << "#1" << b + "who%3F/%231/N";
        QTest::newRow("spaces and Chinese") << "张 三"
                                            << "p w" << b + "%E5%BC%A0%20%E4%B8%89/p%20w/N";
        // The percent sign is encoded too, so a password typed as %2F goes out as %252F and
        // decodes to the same three characters, not to a slash.
        QTest::newRow("percent itself") << "100%"
                                        << "%2F" << b + "100%25/%252F/N";
        // Nothing is dropped: the slash ending the base and the two from the row give
        // checkuserlogin///N, which keeps the count of segments.
        QTest::newRow("empty segments stay") << ""
                                             << "" << b + "//N";
    }

    void segmentsCannotChangeTheAddress()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, expected);
        QCOMPARE(Requests::checkuserlogin({user, password}), expected);
    }

    void explanationLineBreaks_data()
    {
        useSignedInState();
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("segment");
        // A line break travels as the marker {n}, whose braces are percent-encoded: %7Bn%7D.
        QTest::newRow("two lines") << "a\r\nb"
                                   << "a%7Bn%7Db";
        // A lone CR or LF is a line break too: the text box shows it as one.
        QTest::newRow("lone CR and LF") << "a\rb\nc"
                                        << "a%7Bn%7Db%7Bn%7Dc";
        // CR LF is a pair in that order alone. Here the LF counts first and the CR, with no LF
        // after it, counts again.
        QTest::newRow("LF CR is two line breaks") << "a\n\rb"
                                                  << "a%7Bn%7D%7Bn%7Db";
        QTest::newRow("CR LF is one") << "a\r\n\r\nb"
                                      << "a%7Bn%7D%7Bn%7Db";
        QTest::newRow("slash and Chinese") << "对/错"
                                           << "%E5%AF%B9%2F%E9%94%99";
    }

    void explanationLineBreaks()
    {
        QFETCH(QString, text);
        QFETCH(QString, segment);
        QCOMPARE(Requests::writecomment(QStringLiteral("734"), text, marie),
                 "http://svc.example:8765/testfr/writecomment/734/" + segment + "/marie/s3cret/N");
    }

    // The base is joined as plain text with no slash removed, and it is read when the address is
    // built, so a new DomainUrl applies to the next call.
    void baseAddressIsTakenAsItIs()
    {
        AppState.DomainUrl = QStringLiteral("http://svc.example/");
        QCOMPARE(Requests::checkversion(), QStringLiteral("http://svc.example//testfr/checkversion/N"));
        AppState.DomainUrl = QStringLiteral("http://moved.example");
        QCOMPARE(Requests::getmainadconfig(),
                 QStringLiteral("http://moved.example/testfr/getmainadconfig/N"));
    }

    void rulesAreDecimalNumbers()
    {
        // The four values differ from the defaults 1, 2, 0 and 3 in their places, so a default
        // used by mistake shows.
        const DrawRules rules{.level = 3, .type = 1, .postgraduate = 1, .bank = 0};
        QCOMPARE(Requests::GetRandTD(rules, marie),
                 QStringLiteral("http://svc.example:8765/testfr/GetRandTD/3/1/1/0/marie/s3cret/N"));
    }

    void accountPageStaysOnTheBuiltInHost()
    {
        Requests::SetDefaultBaseAddress(QStringLiteral("http://practice.example:8080"));
        AppState.DomainUrl = QStringLiteral("http://elsewhere.example");
        QCOMPARE(Requests::AccountPageAddress(),
                 QStringLiteral("http://practice.example:8080/newspage/1/index.html"));
    }

    void aSchoolSetsTheServiceAddress_data()
    {
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("warned");
        QTest::newRow("none") << ""
                              << ""
                              << "http://built-in.example:8765" << false;
        // The slash at the end is removed here, unlike that of DomainUrl, so adding /newspage does
        // not double it.
        QTest::newRow("system-wide") << "http://school.example/"
                                     << ""
                                     << "http://school.example" << false;
        QTest::newRow("the user's file wins") << "http://school.example"
                                              << "https://home.example:9000"
                                              << "https://home.example:9000" << false;
        QTest::newRow("a local file is ignored") << "file:///etc/passwd"
                                                 << ""
                                                 << "http://built-in.example:8765" << true;
        QTest::newRow("no host is ignored") << "http://"
                                            << ""
                                            << "http://built-in.example:8765" << true;
    }

    void aSchoolSetsTheServiceAddress()
    {
        QFETCH(QString, system);
        QFETCH(QString, user);
        QFETCH(QString, base);
        QFETCH(bool, warned);
        // Lives to the end of the function, so the settings are there when they are read, and are
        // cleared even when a failed comparison returns early.
        const SettingsScopes scopes;
        scopes.write(QSettings::SystemScope, QStringLiteral("service/url"), system);
        scopes.write(QSettings::UserScope, QStringLiteral("service/url"), user);
        // The setting replaces this default, so it is set again for each row; otherwise a row that
        // expects the built-in address would get the one before it.
        Requests::SetDefaultBaseAddress(QStringLiteral("http://built-in.example:8765"));
        // Has to be announced before the call that logs it. Qt Test fails the row if the announced
        // warning does not come.
        if (warned)
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("service/url .* not an http")));

        Requests::UseServiceAddressSetting();

        QCOMPARE(Requests::DefaultBaseAddress(), base);
        QCOMPARE(Requests::AccountPageAddress(), base + QStringLiteral("/newspage/1/index.html"));
    }
    // A school's service signed by its own authority: the settings file names the authority, and
    // the client then signs in over HTTPS; a file that holds no certificate is said so and trusts
    // nothing more.
    void aSchoolNamesItsCertificateAuthority()
    {
        SKIP_TLS_UNDER_WINE();
        const SettingsScopes scopes;
        const auto configure = [&scopes](const QString &authorities) {
            scopes.write(QSettings::SystemScope, QStringLiteral("service/ca"), authorities);
        };
        const QString tls = QStringLiteral(PRAVOLO_TEST_DATA "/tls/");
        FakeService service;
        service.serveOverTls(tls + QStringLiteral("server.pem"), tls + QStringLiteral("server.key"));
        service.reply(QStringLiteral("checkuserlogin"), QStringLiteral("x<br>allowuserlogin=1"));
        useSignedInState();
        // Comes after useSignedInState(), which would put its own address back.
        AppState.DomainUrl = service.base();

        // The file exists but holds a key, so the warning is about its content and not about a
        // missing file.
        configure(tls + QStringLiteral("server.key"));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("service/ca .* no file of PEM")));
        Requests::UseServiceAddressSetting();
        // The second call reads the settings afresh, so the authority is accepted after the
        // refusal.
        configure(tls + QStringLiteral("ca.pem"));
        Requests::UseServiceAddressSetting();

        // The reply given above sets AllowUserLogin, which the reset cleared, so the value 1 shows
        // that the sign-in went through over TLS.
        FetchReply(Requests::checkuserlogin(marie));
        QCOMPARE(AppState.AllowUserLogin, QStringLiteral("1"));
        QCOMPARE(service.names(), QStringList{QStringLiteral("checkuserlogin")});
    }
};

QTEST_GUILESS_MAIN(tst_Requests)
#include "tst_requests.moc"
