/*
 * Checks how text is fetched over HTTP by talking to a fake service inside the test program. A
 * test first scripts what the service answers, or how it misbehaves, then makes a real request,
 * and compares the text, the ServiceError or the fields of AppState with what it expects; several
 * also read back the paths, tokens or request ids that the service recorded. A request waits in an
 * event loop, so timers and handlers of the test run in the middle of a call, and some tests
 * depend on that. The time limit and AppState are shared by the whole process, so they are reset
 * before each test function and each data row.
 */
#include "FakeService.h"
#include "service/DeviceToken.h"
#include "service/HttpText.h"
#include "service/PendingFetch.h"
#include "service/Requests.h"
#include "service/ServiceError.h"
#include "state/AppState.h"
#include "Wine.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace PublicFunc;

// Qt Test runs the slots in the order they are declared, and that order matters for the
// certificates: init() does not take back an authority added by TrustCertificateAuthorities. The
// test that expects the school's authority to be refused therefore stands before the one that adds
// it for every row.
class tst_HttpText : public QObject {
    Q_OBJECT

    FakeService *m_service = nullptr;

    // The base is read at each call, so an address must be built after serveOverTls(), which may
    // move the service to another scheme and port. The path brings its own leading slash.
    QString url(const QString &path) const { return m_service->base() + path; }
    // A test certificate or key (tests/data/tls, made by tools/tls/make-test-certificates.sh).
    static QString tls(const QString &name) { return QStringLiteral(PRAVOLO_TEST_DATA "/tls/") + name; }

    // The error that a request raises, or a failed check when it raises none.
    static ServiceError errorOf(const QString &address)
    {
        // Only ServiceError is caught; another exception would go on into the calling test. A
        // request that succeeds falls through to the last line, whose code -1 and English text
        // match none of the codes and descriptions expected below, so it is the caller's
        // comparison that fails.
        try {
            GetHttpText(QStringLiteral("UTF-8"), address);
        } catch (const ServiceError &error) {
            return error;
        }
        return ServiceError(-1, QStringLiteral("no error raised"));
    }

private slots:
    void init()
    {
        // Clears what an earlier test left, such as Tid or DomainUrl. A test that needs the
        // service known as the program's own site sets DomainUrl itself.
        AppState = {};
        // Puts a generous limit back, because some tests lower it to as little as 300 ms and that
        // would otherwise carry over to the next.
        SetRequestTimeoutMs(30000);
        m_service = new FakeService(this);
    }
    // Being a child of the test object, the service would otherwise live until the whole run ends.
    // Deleting it here also drops the connections from its signals, one of which has a lambda that
    // refers to a local variable of its test.
    void cleanup() { delete m_service; }

    // --- The device token ---

    void theDeviceTokenGoesToTheServiceOnly()
    {
        // With DomainUrl set, requests under this base count as requests to the service, which is
        // what makes the first two carry the token.
        AppState.DomainUrl = m_service->base();
        m_service->reply(QStringLiteral("checkversion"), QStringLiteral("Pravolo<br>nowversion=1.0"));
        m_service->on(QStringLiteral("/banner.gif"), {"GIF89a"});
        GetHttpText(QStringLiteral("UTF-8"), url(QStringLiteral("/testfr/checkversion/N")));
        GetHttpText(QStringLiteral("UTF-8"), url(QStringLiteral("/testfr/checkversion/N")));
        // The same service named by another host name is another site.
        GetHttpText(QStringLiteral("UTF-8"),
                    url(QStringLiteral("/banner.gif"))
                        .replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost")));

        // One entry for each request, in order of arrival: two with the same token, then an empty
        // one for the picture. The third reached the same listener, so only the host name in its
        // address can explain the missing token.
        const QList<QByteArray> tokens = m_service->deviceTokens();
        QCOMPARE(tokens.size(), 3);
        QCOMPARE(tokens.at(0), DeviceToken());
        QCOMPARE(tokens.at(0).size(), 32);
        QCOMPARE(tokens.at(1), tokens.at(0));
        QCOMPARE(tokens.at(2), QByteArray());
    }

    // --- The request id of one press ---

    void aRequestIdGoesWithItsRequestToTheServiceOnly()
    {
        AppState.DomainUrl = m_service->base();
        const QString draw = url(QStringLiteral("/testfr/GetRandTD/1/2/0/3/u/p/N"));
        int arrivals = 0;
        // Each arrival scripts the reply anew: arrival 1 is closed, later ones get the text. This
        // needs requested to be emitted before the service picks its reply; otherwise the first
        // request would find nothing scripted for it.
        connect(m_service, &FakeService::requested, this, [&](const QString &path) {
            // The first connection closes as the request arrives: Qt sends it again on its own.
            if (path.contains(QLatin1String("GetRandTD")))
                m_service->on(QStringLiteral("GetRandTD"),
                              ++arrivals == 1
                                  ? FakeService::Reply{{}, 200, 0, FakeService::Behaviour::CloseAtOnce}
                                  : FakeService::Reply{"x<br>tid=5"});
        });
        m_service->on(QStringLiteral("/banner.gif"), {"GIF89a"});
        // Two ids are made up front, so that the list at the end can tell a resent request, which
        // repeats its id, from a new press, which has another.
        const QByteArray press = NewRequestId();
        const QByteArray next = NewRequestId();
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$"))
                    .match(QString::fromLatin1(press))
                    .hasMatch());
        QVERIFY(next != press);

        // The caller sees one successful call although the service saw two requests. The count is
        // checked before the further draws below raise it.
        QCOMPARE(GetHttpText(QStringLiteral("UTF-8"), draw, press), QStringLiteral("x<br>tid=5"));
        QCOMPARE(arrivals, 2);
        GetHttpText(QStringLiteral("UTF-8"), draw, next);
        GetHttpText(QStringLiteral("UTF-8"), draw);
        // A picture on another host never gets it.
        GetHttpText(QStringLiteral("UTF-8"),
                    url(QStringLiteral("/banner.gif"))
                        .replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost")),
                    press);

        // Five requests arrived for four calls: press on the closed connection, press again as Qt
        // resent it, next, then an empty id for the draw made without one, and an empty id for the
        // picture, although press was passed for it.
        QCOMPARE(m_service->requestIds(),
                 (QList<QByteArray>{press, press, next, QByteArray(), QByteArray()}));
    }

    void aDeviceTokenIsKeptPerMachineUser()
    {
        QTemporaryDir home;
        // Neither folder exists yet, so DeviceTokenIn has to create the missing levels of the path
        // as well as the file device-token in it.
        const QString mine = home.filePath(QStringLiteral("mine/Pravolo"));
        const QString another = home.filePath(QStringLiteral("another/Pravolo"));
        const QByteArray token = DeviceTokenIn(mine);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$"))
                    .match(QString::fromLatin1(token))
                    .hasMatch());
        // A restart reads the same one; another user's folder gets its own.
        QCOMPARE(DeviceTokenIn(mine), token);
        QVERIFY(DeviceTokenIn(another) != token);
#ifdef Q_OS_UNIX
        // Windows keeps who may read it in the profile folder's access list, not in mode bits.
        QCOMPARE(QFile(mine + QStringLiteral("/device-token")).permissions()
                     & (QFile::ReadOther | QFile::ReadGroup),
                 QFile::Permissions());
#endif
        // A damaged file is replaced, and the new token kept.
        QFile damaged(mine + QStringLiteral("/device-token"));
        // Overwrites the stored token with text that is not 32 hexadecimal digits. The file must
        // be closed before the next call, since the write is buffered and DeviceTokenIn would
        // otherwise still find it empty.
        QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write("not a token\n");
        damaged.close();
        const QByteArray renewed = DeviceTokenIn(mine);
        QVERIFY(renewed != token && renewed.size() == 32);
        // Reading once more shows that the renewed token was written to the file, not just
        // returned: without that, the damaged text would lead to yet another token here.
        QCOMPARE(DeviceTokenIn(mine), renewed);
    }

    void theDeviceTokenStaysOnThisMachine()
    {
        // The local data folder: on Windows not the roaming profile, which a school's network
        // copies to every machine the student signs in to.
        const QByteArray token = DeviceToken();
        // The path is worked out here from Qt's own standard location, independently of
        // DeviceToken(). That call has to come first, as on a machine without a stored token it is
        // what leaves a file to open.
        QFile kept(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
                   + QStringLiteral("/device-token"));
        QVERIFY2(kept.open(QIODevice::ReadOnly), qPrintable(kept.fileName()));
        // Trimmed so that a line end after the token in the file does not count as a difference.
        QCOMPARE(kept.readAll().trimmed(), token);
    }

    void decodesTheBody_data()
    {
        // The rows cover both the decoding and the statuses whose body is still read: 400, 404 and
        // 499 give their text just like 200. Statuses from 500 up are covered by
        // serviceFaultsAreFailedRequests.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("UTF-8 with Chinese")
            << QByteArray("ok<br>provider=法语组") << 200 << QStringLiteral("ok<br>provider=法语组");
        // An empty body is a valid reply with empty text, not an error. QCOMPARE treats a null and
        // an empty QString as equal, so either result passes.
        QTest::newRow("zero bytes") << QByteArray() << 200 << QString();
        QTest::newRow("byte-order mark dropped")
            << QByteArray("\xEF\xBB\xBFok<br>tid=1") << 200 << QStringLiteral("ok<br>tid=1");
        // The literal is split in two because a hexadecimal escape takes all the digits that
        // follow: written together, the b would become part of the escape instead of a letter
        // after the byte FF.
        QTest::newRow("invalid bytes become replacement characters") << QByteArray("a\xFF"
                                                                                   "b")
                                                                     << 200 << QStringLiteral("a\uFFFDb");
        QTest::newRow("a refused request with a body is still read")
            << QByteArray("x<br>founderr=1") << 400 << QStringLiteral("x<br>founderr=1");
        QTest::newRow("not found with a body is still read")
            << QByteArray("x<br>tid=8") << 404 << QStringLiteral("x<br>tid=8");
        QTest::newRow("the last status below the service's faults")
            << QByteArray("x<br>tid=7") << 499 << QStringLiteral("x<br>tid=7");
    }

    void decodesTheBody()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, text);
        m_service->on(QStringLiteral("/testfr/checkversion/N"), {body, status});
        const QString result =
            GetHttpText(QStringLiteral("UTF-8"), url(QStringLiteral("/testfr/checkversion/N")));
        QCOMPARE(result, text);
    }

    // The service telling of its own fault: a failed request with the status as its code, and
    // nothing of its body read, however much it looks like a reply.
    void serviceFaultsAreFailedRequests_data()
    {
        // 500 and 599 are the two ends of the range of faults. Their bodies carry tid=9, so a body
        // read by mistake would show up in AppState.Tid.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("500 with a reply's body") << 500 << QByteArray("x<br>tid=9");
        QTest::newRow("503 with the service's text")
            << 503 << QStringLiteral("服务器出现故障，请稍后再试。\n").toUtf8();
        QTest::newRow("503 without a body") << 503 << QByteArray();
        QTest::newRow("599 with a reply's body") << 599 << QByteArray("x<br>tid=9");
    }

    void serviceFaultsAreFailedRequests()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        m_service->on(QStringLiteral("/testfr/GetTD/9/u/p/N"), {body, status});
        // Serves two checks: the error message quotes the current Tid, and the last comparison
        // shows that the failed request left it alone.
        AppState.Tid = QStringLiteral("77");

        const ServiceError error = errorOf(url(QStringLiteral("/testfr/GetTD/9/u/p/N")));
        QCOMPARE(error.code(), status);
        QVERIFY(!error.cancelled());
        QCOMPARE(
            error.message(),
            QStringLiteral("错误代码：%1\r\n错误信息：服务器出现故障，请稍后再试资源信息：77--").arg(status));
        // errorOf() uses GetHttpText, which only returns text. FetchReply is the call that puts a
        // reply's fields into AppState, so the request is repeated through it before Tid is
        // compared: 77 must remain, not the 9 of the body.
        QVERIFY_THROWS_EXCEPTION(ServiceError, FetchReply(url(QStringLiteral("/testfr/GetTD/9/u/p/N"))));
        QCOMPARE(AppState.Tid, QStringLiteral("77"));
    }

    void encodedSegmentsArriveAsSent()
    {
        AppState.DomainUrl = m_service->base();
        m_service->reply(QStringLiteral("checkuserlogin"), QStringLiteral("x<br>allowuserlogin=1"));
        // Unencoded, the slash would start a new segment, the question mark a query and the hash a
        // fragment, which is not sent at all. They must arrive as %2F, %3F and %23. Three dots
        // stay as they are: only segments of one or two dots have a special meaning in a path.
        FetchReply(Requests::checkuserlogin({QStringLiteral("a/b?c#d"), QStringLiteral("...")}));
        QCOMPARE(m_service->paths(),
                 QStringList{QStringLiteral("/testfr/checkuserlogin/a%2Fb%3Fc%23d/.../N")});
        QCOMPARE(AppState.AllowUserLogin, QStringLiteral("1"));
    }

    // --- HTTPS: the service's certificate is checked, never taken on trust ---

    // A school's own authority is trusted only once the settings file names it.
    void aSchoolsCertificateNeedsItsAuthority()
    {
        SKIP_TLS_UNDER_WINE();
        m_service->serveOverTls(tls("server.pem"), tls("server.key"));
        m_service->reply(QStringLiteral("checkversion"), QStringLiteral("x<br>nowversion=1.0"));

        // Asked before the authority is added, so the handshake fails. The empty list of paths
        // then shows that the client gave up before it sent its request.
        const ServiceError refused = errorOf(url(QStringLiteral("/testfr/checkversion/N")));
        QCOMPARE(refused.description(), QStringLiteral("服务器证书不可信：签发机构不被信任"));
        QVERIFY(m_service->paths().isEmpty());

        // The program trusts the school's authority as it starts, before any connection: so does
        // the service here, on a port no connection has been made to.
        QVERIFY(!TrustCertificateAuthorities(tls("server.key")));
        // The private key just tried holds no certificate, so loading it reports false; the
        // authority's own certificate is what makes the next handshake succeed.
        QVERIFY(TrustCertificateAuthorities(tls("ca.pem")));
        m_service->serveOverTls(tls("server.pem"), tls("server.key"));
        QCOMPARE(GetHttpText(QStringLiteral("UTF-8"), url(QStringLiteral("/testfr/checkversion/N"))),
                 QStringLiteral("x<br>nowversion=1.0"));
        // Just one path in the list: the refused attempt left none, and this request went through
        // at the first try.
        QCOMPARE(m_service->paths(), QStringList{QStringLiteral("/testfr/checkversion/N")});
    }

    void certificatesThatCannotBeTrusted_data()
    {
        // The certificate column is a base name: "expired" stands for the pair expired.pem and
        // expired.key. The reason is the part of the description that follows the common prefix.
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QString>("reason");
        QTest::newRow("an unknown authority") << "stranger"
                                              << "签发机构不被信任";
        QTest::newRow("another host's") << "wronghost"
                                        << "证书不属于这个服务器地址";
        QTest::newRow("expired") << "expired"
                                 << "证书已过期";
    }

    void certificatesThatCannotBeTrusted()
    {
        SKIP_TLS_UNDER_WINE();
        QFETCH(QString, certificate);
        QFETCH(QString, reason);
        // The school's authority is trusted here on purpose, so that the wrong host and the
        // expired date are reported for themselves and not hidden behind an unknown issuer. The
        // stranger's certificate must still be refused with that authority in place.
        QVERIFY(TrustCertificateAuthorities(tls("ca.pem")));
        m_service->serveOverTls(tls(certificate + ".pem"), tls(certificate + ".key"));
        m_service->reply(QStringLiteral("checkversion"), QStringLiteral("x<br>nowversion=1.0"));

        const ServiceError error = errorOf(url(QStringLiteral("/testfr/checkversion/N")));

        QCOMPARE(error.code(), 6); // the secure connection failed
        QCOMPARE(error.description(), QStringLiteral("服务器证书不可信：") + reason);
        QVERIFY(m_service->paths().isEmpty());
    }

    void failuresRaiseServiceErrors_data()
    {
        // The behaviour travels as an int, since a test column needs a type known to Qt's
        // meta-type system; the test casts it back to the enum.
        QTest::addColumn<int>("behaviour");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("description");
        QTest::newRow("reset") << int(FakeService::Behaviour::Reset) << 2
                               << QStringLiteral("服务器中断了连接");
        QTest::newRow("stalled until the time-out")
            << int(FakeService::Behaviour::Stall) << 4 << QStringLiteral("服务器响应超时");
    }

    void failuresRaiseServiceErrors()
    {
        QFETCH(int, behaviour);
        QFETCH(int, code);
        QFETCH(QString, description);
        // The stalled row ends only when this limit runs out, so it is kept short. The reset row
        // does not depend on it.
        SetRequestTimeoutMs(400);
        m_service->on(QStringLiteral("checkversion"), {{}, 200, 0, FakeService::Behaviour(behaviour)});
        AppState.Tid = QStringLiteral("77");

        const ServiceError error = errorOf(url(QStringLiteral("/testfr/checkversion/N")));
        QCOMPARE(error.code(), code);
        QCOMPARE(error.description(), description);
        QVERIFY(!error.cancelled());
        // For the reset row this gives code 2, the description on the next line, and then the Tid
        // 77 set above.
        QCOMPARE(error.message(),
                 QStringLiteral("错误代码：%1\r\n错误信息：%2资源信息：77--").arg(code).arg(description));
    }

    // Requests that go together: a failure of either ends the wait at once, with its own error,
    // however long the other takes.
    void aFailureEndsAWaitForSeveralAtOnce_data()
    {
        QTest::addColumn<int>("failing");
        QTest::newRow("the first fails") << 0;
        QTest::newRow("the second fails") << 1;
    }

    void aFailureEndsAWaitForSeveralAtOnce()
    {
        QFETCH(int, failing);
        SetRequestTimeoutMs(10000);
        const QStringList addresses = {url(QStringLiteral("/testfr/getconfigcomment/9/u/p/N")),
                                       url(QStringLiteral("/testfr/GetTD/9/u/p/N"))};
        // The index in failing matches the order of addresses: with 0, getconfigcomment is reset
        // while GetTD is held open, and with 1 the other way round. Both orders are tried because
        // a wait that looked at the requests one after another would pass one row and hang in the
        // other.
        m_service->on(failing == 0 ? QStringLiteral("getconfigcomment") : QStringLiteral("GetTD"),
                      {{}, 200, 0, FakeService::Behaviour::Reset});
        m_service->on(failing == 0 ? QStringLiteral("GetTD") : QStringLiteral("getconfigcomment"),
                      {"x<br>tid=9", 200, 0, FakeService::Behaviour::Hold});
        QElapsedTimer waited;
        waited.start();
        try {
            GetHttpTexts(QStringLiteral("UTF-8"), addresses);
            // Reached only if no exception was thrown; QFAIL records the failure and returns from
            // the test.
            QFAIL("no error raised");
        } catch (const ServiceError &error) {
            QCOMPARE(error.code(), 2);
            QCOMPARE(error.description(), QStringLiteral("服务器中断了连接"));
        }
        // Half of the 10000 ms limit set above, so a wait that ended through the time-out of the
        // held request cannot pass.
        QVERIFY2(waited.elapsed() < 5000, qPrintable(QString::number(waited.elapsed())));
        // The other request had reached the service and was still unanswered, which shows that the
        // two were under way together.
        QCOMPARE(m_service->held(), 1);
    }

    void theDeadlineCountsOnlyWhileTheReplyIsIncomplete_data()
    {
        // A replyMs of -1 means that no reply comes at all, and a heldMs of 0 that the caller is
        // not held.
        QTest::addColumn<int>("replyMs");
        QTest::addColumn<int>("heldMs");
        QTest::addColumn<bool>("answered");
        // The caller is held (as by a message box) inside the wait, past the 300 ms limit.
        QTest::newRow("reply in time, caller held past the limit") << 100 << 600 << true;
        QTest::newRow("reply in time, caller not held") << 100 << 0 << true;
        QTest::newRow("no reply within the limit, caller held") << -1 << 600 << false;
    }

    void theDeadlineCountsOnlyWhileTheReplyIsIncomplete()
    {
        QFETCH(int, replyMs);
        QFETCH(int, heldMs);
        QFETCH(bool, answered);
        SetRequestTimeoutMs(300);
        // The -1 of the last row selects Stall, and qMax turns it into a delay of 0, as a negative
        // delay would make no sense to the service.
        m_service->on(QStringLiteral("checkversion"),
                      {"x<br>nowversion=1.0", 200, qMax(replyMs, 0),
                       replyMs < 0 ? FakeService::Behaviour::Stall : FakeService::Behaviour::Answer});
        if (heldMs > 0) {
            // Fires as soon as the request starts waiting, and runs a second event loop inside
            // that wait. Network events still arrive there, but GetHttpText cannot go on until it
            // quits. In the first row the reply is complete at about 100 ms and the wait resumes
            // at about 600 ms: past the 300 ms limit, yet the text must be returned.
            QTimer::singleShot(0, this, [heldMs] {
                QEventLoop held;
                QTimer::singleShot(heldMs, &held, &QEventLoop::quit);
                held.exec();
            });
        }

        QString text;
        bool timedOut = false;
        try {
            text = GetHttpText(QStringLiteral("UTF-8"), url(QStringLiteral("/testfr/checkversion/N")));
        } catch (const ServiceError &error) {
            timedOut = error.code() == 4;
        }
        // On a time-out the assignment to text is not reached, so it stays empty. Comparing both
        // values also catches an error with another code, which would leave text empty and
        // timedOut false.
        QCOMPARE(text, answered ? QStringLiteral("x<br>nowversion=1.0") : QString());
        QCOMPARE(timedOut, !answered);
    }

    void repliesAreBounded_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("kept");
        // The limit is inclusive: a body of MaxTextBytes is kept whole, and a single byte more is
        // refused instead of being cut short.
        QTest::newRow("8 MB exactly") << MaxTextBytes << true;
        QTest::newRow("one byte more") << MaxTextBytes + 1 << false;
    }

    void repliesAreBounded()
    {
        QFETCH(qint64, size);
        QFETCH(bool, kept);
        m_service->on(QStringLiteral("checkversion"), {QByteArray(size, 'x')});
        const QString address = url(QStringLiteral("/testfr/checkversion/N"));
        if (kept) {
            // Characters can be compared with bytes here because the body is all "x", one byte
            // each in UTF-8.
            QCOMPARE(GetHttpText(QStringLiteral("UTF-8"), address).size(), size);
        } else {
            const ServiceError error = errorOf(address);
            QCOMPARE(error.description(), QStringLiteral("服务器的回复过大"));
            QVERIFY(error.message().startsWith(QStringLiteral("错误代码：")));
        }
    }

    // Faults of the network and of the service, each a failed request with its own words.
    void faultsAreFailedRequests_data()
    {
        // An empty location means a plain 200 reply, and any other makes it a 302. The description
        // may list several accepted texts separated by "|", for a fault that can end in more than
        // one way.
        QTest::addColumn<int>("behaviour");
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<QString>("description");
        using B = FakeService::Behaviour;
        // Cut off at 8 MB, or at the time limit when the body comes slower than that.
        QTest::newRow("a body that never ends")
            << int(B::Endless) << QByteArray() << "服务器的回复过大|服务器响应超时";
        QTest::newRow("one byte at a time past the time limit")
            << int(B::Trickle) << QByteArray() << "服务器响应超时";
        QTest::newRow("headers, then nothing")
            << int(B::HeadersThenStall) << QByteArray() << "服务器响应超时";
        QTest::newRow("reset in the middle of the body")
            << int(B::ResetMidBody) << QByteArray() << "服务器中断了连接";
        QTest::newRow("closed at once") << int(B::CloseAtOnce) << QByteArray() << "服务器中断了连接";
        QTest::newRow("redirected to itself")
            << int(B::Answer) << QByteArray("/testfr/checkversion/N") << "服务器重定向出错";
        QTest::newRow("redirected to a local file")
            << int(B::Answer) << QByteArray("file:///etc/passwd") << "服务器重定向出错";
        // Refused for its host, before any connection is tried: following it would most likely end
        // in the words for a failed connection instead.
        QTest::newRow("redirected to another host")
            << int(B::Answer) << QByteArray("http://localhost:1/x") << "服务器重定向出错";
    }

    void faultsAreFailedRequests()
    {
        QFETCH(int, behaviour);
        QFETCH(QByteArray, location);
        QFETCH(QString, description);
        // Short for the faults that only the time limit ends; the redirects end by themselves, and
        // must not run into it on a slow machine (under Wine, five redirects took more than 500 ms).
        const auto answers = FakeService::Behaviour(behaviour) == FakeService::Behaviour::Answer;
        // Three limits: 3000 ms for the endless body, giving it time to reach the size limit,
        // 10000 ms for the redirects and 500 ms for the rest.
        SetRequestTimeoutMs(behaviour == int(FakeService::Behaviour::Endless) ? 3000 : answers ? 10000 : 500);
        FakeService::Reply reply("x<br>nowversion=1.0", location.isEmpty() ? 200 : 302, 0,
                                 FakeService::Behaviour(behaviour));
        reply.location = location;
        // The body has 19 bytes, so at one byte every 50 ms it needs about 900 ms, well past the
        // 500 ms limit. Bytes that keep coming must not extend the deadline.
        reply.trickleMs = 50;
        m_service->on(QStringLiteral("checkversion"), reply);

        const ServiceError error = errorOf(url(QStringLiteral("/testfr/checkversion/N")));

        QVERIFY2(description.split(u'|').contains(error.description()), qPrintable(error.description()));
    }

    // A service that never stops sending must not hold up the requests after it.
    void theNextRequestAfterABodyWithoutEnd()
    {
        SetRequestTimeoutMs(500);
        m_service->on(QStringLiteral("checkversion"), {{}, 200, 0, FakeService::Behaviour::Endless});
        m_service->reply(QStringLiteral("getmainadconfig"), QStringLiteral("x<br>ok=1"));
        // The error itself does not matter here; the call is made to leave a broken-off transfer
        // behind. The next request has the same 500 ms limit and would time out if it had to wait
        // for that one.
        errorOf(url(QStringLiteral("/testfr/checkversion/N")));
        QCOMPARE(GetHttpText(QStringLiteral("UTF-8"), url(QStringLiteral("/testfr/getmainadconfig/N"))),
                 QStringLiteral("x<br>ok=1"));
    }

    void atMostFiveRedirectsAreFollowed()
    {
        // A chain in which /r0 leads to /r1, /r1 to /r2 and so on, longer than the client may
        // follow. Five redirects from /r0 end at /r5, which makes six different paths; a request
        // for /r6 would be the sixth redirect.
        for (int i = 0; i < 10; ++i) {
            FakeService::Reply moved({}, 302);
            moved.location = "/r" + QByteArray::number(i + 1);
            m_service->on(QStringLiteral("/r%1").arg(i), moved);
        }
        QCOMPARE(errorOf(url(QStringLiteral("/r0"))).description(), QStringLiteral("服务器重定向出错"));
        QStringList followed = m_service->paths();
        followed.removeDuplicates(); // Qt may send a request again on a connection the fake closed
        QVERIFY2(followed.size() <= 6 && !followed.contains(QStringLiteral("/r6")),
                 qPrintable(followed.join(u' ')));
    }

    void aRedirectOnTheSameHostIsFollowed()
    {
        FakeService::Reply moved({}, 301);
        // A location without a host is resolved against the address that was asked for, so it
        // stays on the same host and port.
        moved.location = "/testfr/checkversion/N";
        m_service->on(QStringLiteral("/old"), moved);
        m_service->reply(QStringLiteral("checkversion"), QStringLiteral("x<br>nowversion=1.0"));
        QCOMPARE(GetHttpText(QStringLiteral("UTF-8"), url(QStringLiteral("/old"))),
                 QStringLiteral("x<br>nowversion=1.0"));
    }

    void refusedConnection()
    {
        // Port 0 lets the system choose a free port, and closing the listener leaves nobody there
        // to answer. The number has to be read before close(), after which serverPort() gives 0.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        const ServiceError error =
            errorOf(QStringLiteral("http://127.0.0.1:%1/testfr/checkversion/N").arg(port));
        QCOMPARE(error.code(), 1);
        QCOMPARE(error.description(), QStringLiteral("无法连接到服务器"));
    }

    void onlyWebAddressesAreFetched_data()
    {
        // Two rows have a scheme that is not a web one, and two have no scheme at all.
        QTest::addColumn<QString>("address");
        QTest::newRow("local file") << "file:///etc/hostname";
        QTest::newRow("bare path") << "/etc/hostname";
        QTest::newRow("other scheme") << "ftp://127.0.0.1/x";
        QTest::newRow("empty") << "";
    }

    void onlyWebAddressesAreFetched()
    {
        QFETCH(QString, address);
        // This is an error code of the client, not the HTTP status for a redirect: no server takes
        // part in this test.
        QCOMPARE(errorOf(address).code(), 301);
    }

    void windowsKeepRunningWhileWaiting()
    {
        // The reply takes 600 ms, in which a 50 ms timer can fire about 12 times. Asking for 5
        // leaves room for a slow machine, while a wait that blocked the thread would give 0.
        m_service->on(QStringLiteral("checkversion"), {"x<br>nowversion=1.0", 200, 600});
        int ticks = 0;
        QTimer clock;
        clock.setInterval(50);
        connect(&clock, &QTimer::timeout, this, [&] { ++ticks; });
        clock.start();

        const QString text =
            GetHttpText(QStringLiteral("UTF-8"), url(QStringLiteral("/testfr/checkversion/N")));
        QCOMPARE(text, QStringLiteral("x<br>nowversion=1.0"));
        QVERIFY2(ticks >= 5, qPrintable(QStringLiteral("only %1 ticks during the wait").arg(ticks)));
    }

    void aLaterRequestCanFinishInsideAnEarlierWait()
    {
        AppState.DomainUrl = m_service->base();
        m_service->on(QStringLiteral("checkversion"), {"x<br>nowversion=1.0<br>tid=1", 200, 500});
        m_service->reply(QStringLiteral("getmainadconfig"),
                         QStringLiteral("x<br>tid=2<br>admainimageurl=a.gif"));
        QStringList finished;
        // Fires about 50 ms into the wait for checkversion, whose reply takes 500 ms. The second
        // request thus runs from start to finish inside the first one's wait, and the first
        // returns only after it.
        QTimer::singleShot(50, this, [&] {
            FetchReply(Requests::getmainadconfig());
            finished << QStringLiteral("second");
        });

        FetchReply(Requests::checkversion());
        finished << QStringLiteral("first");

        QCOMPARE(finished, (QStringList{QStringLiteral("second"), QStringLiteral("first")}));
        // The earlier caller reads the state both replies left.
        QCOMPARE(AppState.Tid, QStringLiteral("1"));
        // Replies are applied in the order they finish: the second sets Tid to 2 and the image,
        // then the first sets Tid to 1. The image survives because the first reply does not name
        // that field.
        QCOMPARE(AppState.AdMainImageUrl, QStringLiteral("a.gif"));
    }

    void unknownCharacterSetFallsBackToUtf8()
    {
        // The bytes C3 A9 are one character in UTF-8. A fallback to a single-byte set would turn
        // them into two.
        QCOMPARE(BytesToText(QByteArray("caf\xC3\xA9"), QStringLiteral("no-such-set")),
                 QStringLiteral("café"));
    }

    // The body is all there is: bytes of a character cut off at its end are not held back.
    void aCharacterCutOffAtTheEndBecomesReplacementCharacters_data()
    {
        // Each leftover byte in the UTF-8 rows gives one replacement character: two bytes of a
        // three-byte character give two, three bytes of a four-byte one give three. In UTF-16LE
        // the odd last byte is half a unit and gives one. That row passes its length, 5, because
        // the text contains zero bytes at which a plain literal would end.
        QTest::addColumn<QString>("charset");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::newRow("UTF-8") << "UTF-8" << QByteArray("x<br>provider=\xE6\xB3")
                               << QStringLiteral("x<br>provider=\uFFFD\uFFFD");
        QTest::newRow("unknown name, read as UTF-8")
            << "no-such-set" << QByteArray("ok\xF0\x9F\x98") << QStringLiteral("ok\uFFFD\uFFFD\uFFFD");
        QTest::newRow("UTF-16LE, odd last byte")
            << "UTF-16LE" << QByteArray("o\0k\0!", 5) << QStringLiteral("ok\uFFFD");
    }

    void aCharacterCutOffAtTheEndBecomesReplacementCharacters()
    {
        QFETCH(QString, charset);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        QCOMPARE(BytesToText(body, charset), text);
    }
};

// Provides main() with a QCoreApplication: the event loop that the requests need, but no display.
// The moc file is included below because a class with Q_OBJECT is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(tst_HttpText)
#include "tst_httptext.moc"
