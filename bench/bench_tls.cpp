// GetTD over HTTPS against plain HTTP, on two pravolo-server processes measured one after the
// other in the same run with the same keep-alive clients, and the new TLS connections (handshake
// included) a second against new plain ones. Not a test: it prints figures.
//   bench_tls [seconds per figure, default 3]

#include "BenchSupport.h"
#include "HttpResponse.h"
#include "TestServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <iostream>
#include <memory>
#include <vector>

namespace {

constexpr int Connections = 8;

// Sockets make progress only while an event loop runs, so the clients of measure() read their
// answers inside this call.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A keep-alive connection that sends the same GET again as soon as the last answer is complete;
// or, with fresh, one that opens a new connection (and handshake) for each GET.
class Client : public QObject {
public:
    Client(quint16 port, bool tls, QByteArray path, bool fresh)
        : m_port(port), m_tls(tls), m_path(std::move(path)), m_fresh(fresh)
    {
        // QSslSocket emits connected on a TLS connection too, before the handshake, so there the
        // first GET waits for encrypted. A plain connection never emits encrypted; either way one
        // first GET goes out per connection.
        connect(&m_socket, &QSslSocket::connected, this, [this] {
            if (!m_tls)
                send();
        });
        connect(&m_socket, &QSslSocket::encrypted, this, &Client::send);
        connect(&m_socket, &QSslSocket::readyRead, this, &Client::read);
        open();
    }
    // Sends nothing itself and leaves the socket open: it only bars further requests and keeps
    // later answers out of the count.
    void stop() { m_stopped = true; }
    int answers() const { return m_answers; }

private:
    void open()
    {
        // Bytes left from the previous connection would otherwise be taken for the start of the
        // next answer.
        m_buffer.clear();
        if (m_tls)
            m_socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_port);
        else
            m_socket.connectToHost(QStringLiteral("127.0.0.1"), m_port);
    }
    void send()
    {
        if (!m_stopped)
            m_socket.write("GET " + m_path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    void read()
    {
        m_buffer += m_socket.readAll();
        // An answer may arrive in several reads; until it is complete the buffer is kept for the
        // next readyRead. One request at most is outstanding, so a single check is enough, without
        // a loop.
        if (!takeResponse(m_buffer))
            return;
        if (!m_stopped)
            ++m_answers;
        if (!m_fresh) {
            send();
            return;
        }
        // abort() closes at once and leaves the socket unconnected, so open() can reuse the same
        // object straight away.
        m_socket.abort();
        if (!m_stopped)
            open();
    }

    QSslSocket m_socket;
    quint16 m_port;
    bool m_tls;
    QByteArray m_path;
    bool m_fresh;
    QByteArray m_buffer;
    int m_answers = 0;
    bool m_stopped = false;
};

// Answers a second over a few connections.
double measure(quint16 port, bool tls, const QByteArray &path, bool fresh, int ms)
{
    // The clients are destroyed on return, which closes their connections before the next figure
    // begins.
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < Connections; ++i)
        clients.push_back(std::make_unique<Client>(port, tls, path, fresh));
    QElapsedTimer wall;
    wall.start();
    runFor(ms);
    int answers = 0;
    for (auto &client : clients) {
        client->stop();
        answers += client->answers();
    }
    // Divides by the time really elapsed, as the loop may end later than ms: 24,000 answers in 3.2
    // s give 7,500 a second.
    return answers / (wall.nsecsElapsed() / 1e9);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // This length applies to each of the six measure() calls below, so the default of 3 means
    // about 18 s of measuring.
    const int ms = (argc > 1 ? QByteArray(argv[1]).toInt() : 3) * 1000;

    // A certificate for 127.0.0.1 that the clients trust as their own authority.
    QTemporaryDir dir;
    QProcess openssl;
    openssl.setWorkingDirectory(dir.path());
    // -x509 makes the certificate self-signed, -nodes leaves the key without a passphrase, and
    // subjectAltName carries the IP address that the clients connect to and check.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                   QStringLiteral("server.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1")});
    // waitForFinished() also returns false when openssl cannot be started at all.
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        std::cerr << "openssl could not make the certificate\n";
        return 1;
    }
    // A QSslSocket takes the default configuration when it is constructed, so this must come
    // before the first one. Without the added authority the handshake would fail verification,
    // encrypted would not come and no GET would be sent.
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    trusting.addCaCertificates(dir.filePath(QStringLiteral("server.pem")));
    QSslConfiguration::setDefaultConfiguration(trusting);

    // dir is declared before both servers and so destroyed after them; the certificate and key
    // files last as long as they do.
    TestServer plain({QStringLiteral("--quiet")});
    TestServer tls({QStringLiteral("--quiet"), QStringLiteral("--tls-cert"),
                    dir.filePath(QStringLiteral("server.pem")), QStringLiteral("--tls-key"),
                    dir.filePath(QStringLiteral("server.key"))});
    if (!plain.start() || !tls.start()) {
        std::cerr << "pravolo-server did not start\n";
        return 1;
    }
    // Index 0 is the plain server, 1 the TLS one. Each gets its own account and draws its own
    // question, whose tid goes into the path measured on that server.
    QByteArray paths[2];
    TestServer *servers[2] = {&plain, &tls};
    for (int i = 0; i < 2; ++i) {
        if (!createAccount(servers[i]->base(), QStringLiteral("reader"))) {
            std::cerr << "cannot create the account\n";
            return 1;
        }
        QSslSocket socket;
        if (i == 1) {
            socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), servers[i]->port());
            socket.waitForEncrypted(10000);
        } else {
            socket.connectToHost(QStringLiteral("127.0.0.1"), servers[i]->port());
            socket.waitForConnected(10000);
        }
        // Connection: close asks the server to hang up after the answer, which ends the read loop
        // below without its 10 s timeout.
        socket.write("GET /testfr/GetRandTD/1/2/0/0/reader/motdepasse/N HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     "Connection: close\r\n\r\n");
        QByteArray answer;
        while (socket.waitForReadyRead(10000))
            answer += socket.readAll();
        answer += socket.readAll();
        // The body starts 4 bytes after the start of the blank line, the length of "\r\n\r\n".
        const QString tid = valueOf(answer.mid(answer.indexOf("\r\n\r\n") + 4), "tid");
        if (tid.isEmpty()) {
            std::cerr << "no question drawn: " << answer.constData() << "\n";
            return 1;
        }
        paths[i] = "/testfr/GetTD/" + tid.toLatin1() + "/reader/motdepasse/N";
    }

    // Alternated, so that the other engineer's load or a warm cache favours neither.
    double plainRate = 0, tlsRate = 0;
    // Each round adds half its rate, so the sum is the mean: 8,000 and 9,000 give 4,000 + 4,500 =
    // 8,500.
    for (int round = 0; round < 2; ++round) {
        plainRate += measure(plain.port(), false, paths[0], false, ms) / 2;
        tlsRate += measure(tls.port(), true, paths[1], false, ms) / 2;
    }
    // With fresh set, each answer costs one connection, so the answers a second are also the
    // connections a second.
    const double plainConnections = measure(plain.port(), false, "/testfr/checkversion/N", true, ms);
    const double tlsConnections = measure(tls.port(), true, "/testfr/checkversion/N", true, ms);

    std::cout << "GetTD, " << Connections << " keep-alive connections:\n"
              << "  HTTP:  " << plainRate << " requests/s\n"
              << "  HTTPS: " << tlsRate << " requests/s, " << tlsRate / plainRate << " of HTTP\n"
              << "New connections, one request each, " << Connections << " at once:\n"
              << "  HTTP:  " << plainConnections << " /s\n"
              << "  HTTPS: " << tlsConnections << " /s (handshake included)\n";
    return 0;
}
