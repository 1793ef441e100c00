// pravolo-server over HTTPS, as a school runs it with its own certificate authority: who gets
// through the handshake, what happens to clients that do not speak TLS or stall it, and the
// certificate read again on SIGHUP.

#include "TestServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace {

// Without output, a failure is unexpected and is logged with what the program printed. With
// output, the caller judges the text itself and a failure may be the wanted result, so nothing is
// logged.
bool openssl(const QString &folder, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    // The file names in the arguments are relative to this folder.
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("openssl"), arguments);
    // Input ends at once. s_client would otherwise keep the connection open after the handshake
    // and wait for something to send.
    process.closeWriteChannel();
    // Also false when the program could not be started, so a machine without openssl fails here
    // rather than hanging.
    if (!process.waitForFinished(30000))
        return false;
    const QByteArray all = process.readAllStandardOutput() + process.readAllStandardError();
    if (output)
        *output = all;
    else if (process.exitCode() != 0)
        qWarning("openssl %s: %s", qPrintable(arguments.join(u' ')), all.constData());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The school's authority: ca.pem and ca.key in the folder.
bool makeAuthority(const QString &folder)
{
    // A self-signed certificate, valid for two days, as it is made anew in each run. The key has
    // no passphrase (-nodes), since nobody is there to type one when issue() signs with it.
    return openssl(folder, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                            QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                            QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                            QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                            QStringLiteral("-subj"), QStringLiteral("/CN=Test school authority")});
}

// <name>.pem and <name>.key: a server certificate for 127.0.0.1 and localhost that the authority
// signed, its common name the name.
bool issue(const QString &folder, const QString &name)
{
    // Two steps: a new key with a signing request, then the authority's signature, which needs the
    // ca.pem and ca.key of makeAuthority(). Signing a request drops its extensions unless told to
    // copy them, and without subjectAltName no client would accept the certificate for localhost.
    // -CAcreateserial leaves ca.srl behind, which the bad pairs below use as a file that is not
    // PEM.
    return openssl(folder,
                   {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                    QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                    QStringLiteral("-nodes"), QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                    QStringLiteral("-out"), name + QStringLiteral(".csr"), QStringLiteral("-subj"),
                    QStringLiteral("/CN=") + name, QStringLiteral("-addext"),
                    QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost")})
           && openssl(folder,
                      {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                       name + QStringLiteral(".csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                       QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                       QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-copy_extensions"),
                       QStringLiteral("copy"), QStringLiteral("-out"), name + QStringLiteral(".pem")});
}

// Writes into the file in place, creating it when it is missing. A partial write counts as a
// failure.
bool replace(const QString &target, const QByteArray &contents)
{
    QFile file(target);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

// A file that cannot be read and an empty one look the same to the caller.
QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A client that trusts the authority, with the handshake done; none when it failed.
std::unique_ptr<QSslSocket> connectTrusting(const QString &authority, quint16 port)
{
    auto socket = std::make_unique<QSslSocket>();
    QSslConfiguration configuration = socket->sslConfiguration();
    // This replaces the system's list of authorities, so a certificate passes only if the test's
    // own authority signed it.
    configuration.setCaCertificates(QSslCertificate::fromPath(authority));
    socket->setSslConfiguration(configuration);
    // The connection goes to the address, but the certificate is checked against the name
    // localhost, which issue() put into subjectAltName.
    socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port, QStringLiteral("localhost"));
    // Errors in the certificate are not ignored, so a wrong authority or name ends here just like
    // a refused handshake.
    if (!socket->waitForEncrypted(10000)) {
        qWarning("handshake: %s", qPrintable(socket->errorString()));
        return nullptr;
    }
    return socket;
}

// One answer, its status line and fields up to the end of its body (by its Content-Length).
QByteArray readAnswer(QTcpSocket &socket, int timeoutMs = 10000)
{
    // The fields are kept as received, so the case is ignored in the search instead.
    static const QRegularExpression lengthField(QStringLiteral("\r\ncontent-length: *([0-9]+)"),
                                                QRegularExpression::CaseInsensitiveOption);
    // The buffer lives only as long as the call. Bytes of a second answer would be handed out with
    // the first, so requests are sent one at a time and each answer is read before the next.
    QByteArray buffer;
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        buffer += socket.readAll();
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd >= 0) {
            const QRegularExpressionMatch length =
                lengthField.match(QString::fromLatin1(buffer.left(headEnd)));
            // The 4 is the blank line; without a Content-Length the answer counts as complete at
            // the end of its fields.
            if (buffer.size() >= headEnd + 4 + (length.hasMatch() ? length.captured(1).toLongLong() : 0))
                return buffer;
        }
        // On a time-out or a closed connection the caller gets what came so far, maybe nothing.
        // Callers test for the status line, so an empty answer fails there.
        if (deadline.hasExpired() || socket.state() != QAbstractSocket::ConnectedState)
            return buffer;
        socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
}

// Each field in extra must end with its own line end, as the last "\r\n" is the blank line.
QByteArray get(const QByteArray &path, const QByteArray &extra = {})
{
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

// Whether the server has ended the connection; a closed connection reads as the end of input.
bool closedByServer(QTcpSocket &socket, QByteArray *received)
{
    // The wait lets the socket send what is queued and notice the end of the connection. What
    // arrives is added to received, so that a test can still judge it after several tries.
    if (socket.state() == QAbstractSocket::ConnectedState)
        socket.waitForReadyRead(50);
    *received += socket.readAll();
    return socket.state() == QAbstractSocket::UnconnectedState;
}

// The common name of the certificate the server shows a new client now.
QString servedName(const QString &authority, quint16 port)
{
    // Makes a new connection each time, since the certificate is fixed at the handshake. A failed
    // handshake gives an empty name, which matches neither "first" nor "second".
    const auto socket = connectTrusting(authority, port);
    return socket ? socket->peerCertificate().subjectInfo(QSslCertificate::CommonName).value(0) : QString();
}

} // namespace

// The authority and the pairs "first" and "second" are made once for all tests. The server never
// gets those files but copies named served.pem and served.key, which init() sets back to "first"
// before each test and data row, so a reload test may ruin them freely.
class tst_ServerTls : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // The path of ca.pem, by which the clients know the authority.
    QString m_authority;
    QString m_certificate; // the files the server is given, replaced by the reload tests
    QString m_key;
    std::unique_ptr<TestServer> m_server;

    // Starts a server on the current certificate files and leaves m_server alone, so a test can
    // run one with other options beside it. Null when the server did not start.
    std::unique_ptr<TestServer> startServer(const QStringList &extra = {})
    {
        auto server =
            std::make_unique<TestServer>(QStringList{QStringLiteral("--quiet"), QStringLiteral("--tls-cert"),
                                                     m_certificate, QStringLiteral("--tls-key"), m_key}
                                         + extra);
        return server->start() ? std::move(server) : nullptr;
    }

    // The server still answers a client of the school.
    void verifyStillServing()
    {
        // A failed check here ends only this function and marks the test as failed; the calling
        // test runs on. Called last, it shows that a client turned away did not take the server
        // down with it.
        const auto socket = connectTrusting(m_authority, m_server->port());
        QVERIFY(socket);
        socket->write(get("/testfr/checkversion/N"));
        QVERIFY(readAnswer(*socket).startsWith("HTTP/1.1 200 "));
    }

private slots:
    void initTestCase()
    {
        // Qt may be built or run without TLS, and every later failure would then be misleading.
        QVERIFY(QSslSocket::supportsSsl());
        QVERIFY(m_dir.isValid());
        QVERIFY(makeAuthority(m_dir.path()));
        // Has to follow makeAuthority(), whose key signs both pairs. Their common names are how
        // servedName() tells them apart.
        QVERIFY(issue(m_dir.path(), QStringLiteral("first")));
        QVERIFY(issue(m_dir.path(), QStringLiteral("second")));
        m_authority = m_dir.filePath(QStringLiteral("ca.pem"));
        // Only the paths are set here; the files come into being in init().
        m_certificate = m_dir.filePath(QStringLiteral("served.pem"));
        m_key = m_dir.filePath(QStringLiteral("served.key"));
    }

    void init()
    {
        // What a reload test put in a file's place, which no write could open without waiting.
        for (const QString &file : {m_certificate, m_key}) {
            // Folders need their own way of removal. The second branch catches what exists but is
            // neither folder nor regular file, such as a named pipe; opening that for writing
            // would wait for a reader.
            if (const QFileInfo info(file); info.isDir())
                QDir(file).removeRecursively();
            else if (info.exists() && !info.isFile())
                QFile::remove(file);
        }
        // Both files have to be in place before the server starts, since it is given their paths
        // on its command line.
        QVERIFY(replace(m_certificate, contentsOf(m_dir.filePath(QStringLiteral("first.pem")))));
        QVERIFY(replace(m_key, contentsOf(m_dir.filePath(QStringLiteral("first.key")))));
        m_server = startServer();
        QVERIFY(m_server);
    }

    void cleanup() { m_server.reset(); }

    void aClientTrustingTheSchoolAuthorityIsAnswered_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("version") << QByteArray("/testfr/checkversion/N") << QStringLiteral("serverlive=1");
        // The links handed out follow the scheme the clients came by.
        QTest::newRow("banner links") << QByteArray("/testfr/getmainadconfig/N")
                                      << QStringLiteral("admainimageurl=https://127.0.0.1:%1/media/");
    }

    void aClientTrustingTheSchoolAuthorityIsAnswered()
    {
        QFETCH(QByteArray, path);
        QFETCH(QString, expected);
        // The banner row expects https links, so the server's own address has to use that scheme
        // as well.
        QVERIFY(m_server->base().startsWith(u"https://"));
        const auto socket = connectTrusting(m_authority, m_server->port());
        QVERIFY(socket);
        // Two requests on one connection: keep-alive holds over TLS.
        for (int i = 0; i < 2; ++i) {
            socket->write(get(path));
            const QByteArray answer = readAnswer(*socket);
            QVERIFY2(answer.startsWith("HTTP/1.1 200 "), answer.constData());
            // The port is known only now, so it is filled in here. The replacement changes
            // expected itself: the second round finds no "%1" left and compares the same text
            // again.
            QVERIFY2(
                answer.contains(
                    expected.replace(QStringLiteral("%1"), QString::number(m_server->port())).toLatin1()),
                answer.constData());
        }
    }

    void onlyTls12AndLaterAreAccepted_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("TLS 1.3") << QStringLiteral("-tls1_3") << true;
        QTest::newRow("TLS 1.2") << QStringLiteral("-tls1_2") << true;
        QTest::newRow("TLS 1.1") << QStringLiteral("-tls1_1") << false;
        QTest::newRow("TLS 1.0") << QStringLiteral("-tls1") << false;
    }

    void onlyTls12AndLaterAreAccepted()
    {
        QFETCH(QString, version);
        QFETCH(bool, accepted);
        // The client's own floor lowered, so that only the server can refuse the old versions.
        QStringList arguments{QStringLiteral("s_client"),
                              QStringLiteral("-connect"),
                              QStringLiteral("127.0.0.1:%1").arg(m_server->port()),
                              version,
                              QStringLiteral("-CAfile"),
                              m_authority,
                              QStringLiteral("-verify_return_error"),
                              QStringLiteral("-verify_hostname"),
                              QStringLiteral("localhost")};
        // At its usual security level OpenSSL may refuse the old versions by itself, and the test
        // would pass whatever the server did.
        if (!accepted)
            arguments << QStringLiteral("-cipher") << QStringLiteral("DEFAULT@SECLEVEL=0");
        QByteArray output;
        // The exit code is compared with the expectation in both directions. Passing output keeps
        // the expected failures out of the log.
        QCOMPARE(openssl(m_dir.path(), arguments, &output), accepted);
        if (accepted)
            QVERIFY2(output.contains("Verify return code: 0 (ok)"), output.constData());
        verifyStillServing();
    }

    void plainHttpOnTheTlsPortGetsNoAnswer()
    {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), m_server->port());
        QVERIFY(socket.waitForConnected(10000));
        // The text arrives where the server expects a TLS handshake, so it can never become a
        // request.
        socket.write(get("/testfr/checkversion/N"));
        QByteArray received;
        QTRY_VERIFY_WITH_TIMEOUT(closedByServer(socket, &received), 10000);
        // Something may still be received, such as a TLS alert; only an answer in plain HTTP would
        // be wrong.
        QVERIFY2(!received.contains("HTTP/"), received.constData());
        verifyStillServing();
    }

    void aStalledHandshakeIsClosedInTime_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("nothing") << QByteArray();
        // The first bytes of a ClientHello record, the rest never coming.
        QTest::newRow("half a hello") << QByteArray::fromHex("160301020001fc0303");
    }

    // The time a request may take has to include the handshake, or a client that never finishes it
    // would hold its connection for as long as idle ones are kept.
    void aStalledHandshakeIsClosedInTime()
    {
        QFETCH(QByteArray, sent);
        // Idle connections are kept long: only the request time-out can end this one.
        const auto server = startServer({QStringLiteral("--request-timeout-ms"), QStringLiteral("300"),
                                         QStringLiteral("--idle-timeout-ms"), QStringLiteral("600000")});
        // The options set 300 ms against 600 s, and the wait below ends after 10 s, so the idle
        // time-out cannot be what closes the connection.
        QVERIFY(server);
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), server->port());
        QVERIFY(socket.waitForConnected(10000));
        socket.write(sent);
        QByteArray received;
        QTRY_VERIFY_WITH_TIMEOUT(closedByServer(socket, &received), 10000);
    }

    void theLimitsOfRequestsHoldOverTls()
    {
        const auto socket = connectTrusting(m_authority, m_server->port());
        QVERIFY(socket);
        // 70 * 1024 = 71,680 bytes in one field, over the limit of 65,536.
        socket->write(get("/testfr/checkversion/N", "X-Big: " + QByteArray(70 * 1024, 'a') + "\r\n"));
        const QByteArray answer = readAnswer(*socket);
        // The message is cut to 200 bytes, enough for the status line and the first fields.
        QVERIFY2(answer.startsWith("HTTP/1.1 431 "), answer.left(200).constData());
        QByteArray rest;
        QTRY_VERIFY_WITH_TIMEOUT(closedByServer(*socket, &rest), 10000);
    }

    void anIdleTlsConnectionIsClosed()
    {
        const auto server = startServer({QStringLiteral("--idle-timeout-ms"), QStringLiteral("300")});
        QVERIFY(server);
        const auto socket = connectTrusting(m_authority, server->port());
        QVERIFY(socket);
        socket->write(get("/testfr/checkversion/N"));
        // The answer comes first, so what runs out afterwards is the time of an idle connection
        // and not that of a handshake or request.
        QVERIFY(readAnswer(*socket).startsWith("HTTP/1.1 200 "));
        QByteArray rest;
        QTRY_VERIFY_WITH_TIMEOUT(closedByServer(*socket, &rest), 10000);
    }

    void sighupServesTheRenewedCertificate()
    {
        // Makes sure of the starting point, so that "second" below can only come from the reload.
        QCOMPARE(servedName(m_authority, m_server->port()), QStringLiteral("first"));
        const auto before = connectTrusting(m_authority, m_server->port());
        QVERIFY(before);
        // Both files are replaced before the signal. A reload between the two writes would meet a
        // certificate and a key that do not belong together.
        QVERIFY(replace(m_certificate, contentsOf(m_dir.filePath(QStringLiteral("second.pem")))));
        QVERIFY(replace(m_key, contentsOf(m_dir.filePath(QStringLiteral("second.key")))));
        // A result of 0 says only that the signal was sent. The server reads the files some time
        // later, so the test waits for its message before it connects again.
        QCOMPARE(::kill(pid_t(m_server->processId()), SIGHUP), 0);
        QTRY_VERIFY_WITH_TIMEOUT(m_server->errorLines().join(u'\n').contains(u"read again"), 10000);
        QCOMPARE(servedName(m_authority, m_server->port()), QStringLiteral("second"));
        // A connection made before goes on with the certificate it was given.
        before->write(get("/testfr/checkversion/N"));
        QVERIFY(readAnswer(*before).startsWith("HTTP/1.1 200 "));
    }

    void aBadNewPairIsKeptOut_data()
    {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QString>("key");
        QTest::newRow("key of another certificate")
            << QStringLiteral("second.pem") << QStringLiteral("first.key");
        // ca.srl is the serial number file that openssl wrote while signing, so it exists and can
        // be read but holds no PEM.
        QTest::newRow("certificate not PEM") << QStringLiteral("ca.srl") << QStringLiteral("first.key");
        QTest::newRow("key not PEM") << QStringLiteral("first.pem") << QStringLiteral("ca.srl");
        // An empty name means that the file is removed.
        QTest::newRow("key missing") << QStringLiteral("first.pem") << QString();
        // Files that no read may wait on: the reload must neither hang nor keep SIGTERM out.
        QTest::newRow("key a FIFO") << QStringLiteral("first.pem") << QStringLiteral("|fifo");
        QTest::newRow("certificate a FIFO") << QStringLiteral("|fifo") << QStringLiteral("first.key");
        QTest::newRow("key a folder") << QStringLiteral("first.pem") << QStringLiteral("|folder");
    }

    void aBadNewPairIsKeptOut()
    {
        QFETCH(QString, certificate);
        QFETCH(QString, key);
        // "|fifo" and "|folder" put a named pipe or a folder in the file's place.
        const auto put = [this](const QString &target, const QString &source) {
            if (!source.startsWith(u'|'))
                return source.isEmpty() ? QFile::remove(target)
                                        : replace(target, contentsOf(m_dir.filePath(source)));
            const QByteArray path = QFile::encodeName(target);
            // The file has to go first, because mkfifo and mkdir fail on a path that exists. Both
            // return 0 on success, so one comparison serves them.
            return QFile::remove(target)
                   && (source == u"|fifo" ? ::mkfifo(path.constData(), 0600)
                                          : ::mkdir(path.constData(), 0700))
                          == 0;
        };
        QVERIFY(put(m_certificate, certificate));
        QVERIFY(put(m_key, key));
        QCOMPARE(::kill(pid_t(m_server->processId()), SIGHUP), 0);
        // The reload has to report the failure, not just survive it; waiting for the message also
        // makes sure that the checks below run after the attempt.
        QTRY_VERIFY_WITH_TIMEOUT(
            m_server->errorLines().join(u'\n').contains(u"keeping the certificate in use"), 10000);
        QVERIFY(m_server->isRunning());
        // A new handshake still gets the old certificate, so certificate and key are taken over
        // together or not at all.
        QCOMPARE(servedName(m_authority, m_server->port()), QStringLiteral("first"));
        // And it still ends when asked to.
        QCOMPARE(::kill(pid_t(m_server->processId()), SIGTERM), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->isRunning(), 10000);
    }
};

QTEST_GUILESS_MAIN(tst_ServerTls)
#include "tst_server_tls.moc"
