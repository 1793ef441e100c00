// The HTTP layer of pravolo-server as a careless or hostile client meets it: limits on what a
// request may hold, time-outs, the end of connections, methods, and what stays in memory.

#include "TestServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace {

// The status stays 0 when nothing was parsed, so value_or(Response{}).status turns a missing
// answer into a failed comparison with 200 or 503 instead of a crash. The head is lower-cased, so
// every text searched in it must be lower case too.
struct Response {
    int status = 0;
    QByteArray head; // status line and fields, lower-cased
    QByteArray body;
};

// Reads one response from the socket, the body only when it is not the answer to a HEAD.
std::optional<Response> readResponse(QTcpSocket &socket, QByteArray &buffer, bool head = false,
                                     int timeoutMs = 10000)
{
    // One deadline covers the whole call: bytes that trickle in do not start the time-out afresh.
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // The buffer belongs to the caller and outlives the call. Bytes of a following answer that
        // arrived together with this one stay in it, so the same buffer has to be passed again for
        // the next answer on that connection.
        buffer += socket.readAll();
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd >= 0) {
            Response response;
            // The cut falls before the blank line, so the last field has no line end here.
            // Searches therefore anchor on the line end before a field name, never on one after
            // its value.
            response.head = buffer.left(headEnd).toLower();
            // In "http/1.1 200 ok" the version and the space take 9 characters, so the three from
            // index 9 are "200". Text that is no number gives 0.
            response.status = response.head.mid(9, 3).toInt();
            static const QRegularExpression lengthField(QStringLiteral("\r\ncontent-length: *([0-9]+)"));
            const QRegularExpressionMatch length = lengthField.match(QString::fromLatin1(response.head));
            // The answer to a HEAD announces a length but carries no body; counting it would
            // swallow the start of the next answer. An answer without Content-Length counts as
            // having no body, and whatever follows its fields stays in the buffer.
            const qsizetype bodyLength = head || !length.hasMatch() ? 0 : length.captured(1).toLongLong();
            // The 4 is the blank line's "\r\n\r\n". With the fields ending at 100 and a length of
            // 40, the answer is complete at 144 bytes; until then the loop goes on reading.
            if (buffer.size() >= headEnd + 4 + bodyLength) {
                response.body = buffer.mid(headEnd + 4, bodyLength);
                // Only this answer is taken out, which is what lets pipelined answers be read one
                // call at a time.
                buffer.remove(0, headEnd + 4 + bodyLength);
                return response;
            }
        }
        // Tested only after the buffer was parsed, so an answer that came in together with the end
        // of the connection is still returned.
        if (deadline.hasExpired() || socket.state() != QAbstractSocket::ConnectedState)
            return std::nullopt;
        // At least 1 ms, because the deadline may pass between the test above and this call. The
        // result is not needed: the next round looks at the buffer and the state anyway.
        socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
}

// A connection from one of the loopback addresses, so that a test can play several clients.
std::unique_ptr<QTcpSocket> connectTo(const TestServer &server,
                                      const QString &source = QStringLiteral("127.0.0.1"))
{
    auto socket = std::make_unique<QTcpSocket>();
    if (!socket->bind(QHostAddress(source), 0))
        return nullptr;
    socket->connectToHost(QHostAddress::LocalHost, server.port());
    // Connected means only that the TCP handshake is done. A connection the server turns away for
    // its limits also gets this far and learns of it from the 503 it reads.
    return socket->waitForConnected(10000) ? std::move(socket) : nullptr;
}

// Each field in extra must bring its own line end, since the last "\r\n" here is the blank line
// that ends the request. Host is already set, so a Host in extra makes a second one.
QByteArray get(const QByteArray &path, const QByteArray &extra = {})
{
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

// Whether the server has ended the connection; a closed connection reads as the end of input.
bool closedByServer(QTcpSocket &socket)
{
    // The socket notices the end of a connection only while it is being served, and this short
    // wait does that, sending what is still queued as well. Callers repeat the check through
    // QTRY_VERIFY_WITH_TIMEOUT; a single call answers for this moment only.
    if (socket.state() == QAbstractSocket::ConnectedState)
        socket.waitForReadyRead(50);
    // What is read here is dropped, so an answer that matters has to be read before asking whether
    // the connection ended.
    socket.readAll();
    return socket.state() == QAbstractSocket::UnconnectedState;
}

// Kilobytes the process has held in memory at most, and holds now.
qint64 memoryField(qint64 pid, const char *field)
{
    // Linux only, as it reads the proc file system. A process that is gone, or a field that is not
    // there, gives -1.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The field is passed with its colon. "VmRSS:    5120 kB" loses the name, is trimmed to
        // "5120 kB" and split at the space, which leaves 5120.
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Clients that each send a request's first bytes and then one byte of a field at a time, every
// `pace`, to hold a place; whatever the server closes comes back at once.
class SlowClients {
public:
    SlowClients(quint16 port, const QStringList &addresses, int perAddress, std::chrono::milliseconds pace)
        : m_port(port), m_pace(pace)
    {
        for (const QString &address : addresses) {
            for (int i = 0; i < perAddress; ++i)
                m_clients.push_back(Client{address, nullptr, QDeadlineTimer(0), false});
        }
    }
    // One round: connects what is not connected, starts the requests of those just connected and
    // sends the next byte of those whose turn it is.
    void step()
    {
        for (Client &client : m_clients) {
            if (client.socket && client.socket->state() == QAbstractSocket::UnconnectedState) {
                if (client.started)
                    ++m_closed;
                client.socket.reset();
            }
            if (!client.socket) {
                client.socket = std::make_unique<QTcpSocket>();
                client.socket->bind(QHostAddress(client.address), 0);
                client.socket->connectToHost(QHostAddress::LocalHost, m_port);
                client.started = false;
            } else if (client.socket->state() == QAbstractSocket::ConnectedState) {
                client.socket->readAll();
                if (!client.started) {
                    client.socket->write("GET /testfr/checkversion/N HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
                    client.started = true;
                    client.next = QDeadlineTimer(m_pace);
                } else if (client.next.hasExpired()) {
                    client.socket->write("a");
                    client.next = QDeadlineTimer(m_pace);
                }
                client.socket->flush();
            }
        }
    }
    int connected() const
    {
        return int(std::count_if(m_clients.cbegin(), m_clients.cend(), [](const Client &client) {
            return client.started && client.socket->state() == QAbstractSocket::ConnectedState;
        }));
    }
    int closed() const { return m_closed; } // by the server, once they had begun

private:
    struct Client {
        QString address;
        std::unique_ptr<QTcpSocket> socket;
        QDeadlineTimer next;
        bool started;
    };
    quint16 m_port;
    std::chrono::milliseconds m_pace;
    std::vector<Client> m_clients;
    int m_closed = 0;
};

// A student from an address of its own who asks once on a new connection each round while slow
// clients attack the port for the given time; the share of the student's requests answered.
double servedDuringAttack(quint16 port, std::chrono::milliseconds attack, int *attackersConnected, int *attackersClosed)
{
    SlowClients attackers(port,
                          {QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.4"),
                           QStringLiteral("127.0.0.5"), QStringLiteral("127.0.0.6")},
                          10, std::chrono::milliseconds(1000));
    // The attack takes hold first.
    const QDeadlineTimer settle(2000);
    while (!settle.hasExpired()) {
        attackers.step();
        QTest::qWait(20);
    }
    *attackersConnected = attackers.connected();
    int asked = 0, served = 0;
    const QDeadlineTimer end(attack);
    while (!end.hasExpired()) {
        attackers.step();
        QTcpSocket student;
        student.bind(QHostAddress(QStringLiteral("127.0.0.20")), 0);
        student.connectToHost(QHostAddress::LocalHost, port);
        ++asked;
        if (student.waitForConnected(5000)) {
            student.write(get("/testfr/checkversion/N", "Connection: close\r\n"));
            QByteArray buffer;
            served += readResponse(student, buffer, false, 5000).value_or(Response{}).status == 200;
        }
        QTest::qWait(50);
    }
    *attackersClosed = attackers.closed();
    return asked ? double(served) / asked : 0;
}

} // namespace

class tst_ServerHttp : public QObject {
    Q_OBJECT

    std::unique_ptr<TestServer> m_server;

private slots:
    // Qt Test calls this before each test function and again before each of its data rows, with
    // cleanup() after each.
    void init()
    {
        m_server = std::make_unique<TestServer>(QStringList{QStringLiteral("--quiet")});
        QVERIFY(m_server->start());
    }
    void cleanup() { m_server.reset(); }

    // Each row goes over one limit only, and the status tells which: 414 for the request line, 431
    // for the fields, 413 for the body.
    void oversizedRequestsAreRefusedAndClosed_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::newRow("request line over 64 KB")
            << get("/testfr/checkversion/" + QByteArray(70000, 'a') + "/N") << 414;
        // With no line end in 300,000 bytes, the refusal has to come from the bytes counted so
        // far; a server that looked at the length only once the line was complete would never
        // answer.
        QTest::newRow("request line that never ends") << "GET /" + QByteArray(300000, 'a') << 414;
        QTest::newRow("a header over 64 KB")
            << get("/testfr/checkversion/N", "X-Big: " + QByteArray(70000, 'b') + "\r\n") << 431;
        QByteArray many;
        // No field is large by itself: "X-Field-2999: ", 20 characters and the line end make 36
        // bytes. All 3000 together come to 106,890 bytes, so only a limit on the sum refuses them.
        for (int i = 0; i < 3000; ++i)
            many += "X-Field-" + QByteArray::number(i) + ": " + QByteArray(20, 'v') + "\r\n";
        QTest::newRow("headers over 64 KB together") << get("/testfr/checkversion/N", many) << 431;
        // 400 MB are announced and 4000 bytes sent. The 413 has to follow from the announced
        // length, because the rest of the body never comes.
        QTest::newRow("a body announced over 16 KB")
            << QByteArray(
                   "POST /newspage/1/index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                   "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 400000000\r\n\r\n")
                   + QByteArray(4000, 'x')
            << 413;
        // Each chunk holds 0x2400 = 9216 bytes, which is under 16 KB, and both together hold
        // 18,432, which is over. The limit therefore has to count the body across its chunks.
        QTest::newRow("a chunked body over 16 KB")
            << QByteArray("POST /newspage/1/index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n")
                   + QByteArray("2400\r\n") + QByteArray(0x2400, 'x') + "\r\n" + QByteArray("2400\r\n")
                   + QByteArray(0x2400, 'x') + "\r\n0\r\n\r\n"
            << 413;
    }

    void oversizedRequestsAreRefusedAndClosed()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        const auto socket = connectTo(*m_server);
        QVERIFY(socket);
        socket->write(request);
        QByteArray buffer;
        const std::optional<Response> response = readResponse(*socket, buffer);
        QVERIFY(response);
        QCOMPARE(response->status, status);
        // After a refusal the server does not look for another request in what is left of this
        // one, so it has to announce the end of the connection and then carry it out.
        QVERIFY(response->head.contains("\r\nconnection: close"));
        QTRY_VERIFY_WITH_TIMEOUT(closedByServer(*socket), 10000);
        // The server goes on serving others.
        const auto other = connectTo(*m_server);
        other->write(get("/testfr/checkversion/N"));
        QByteArray otherBuffer;
        QCOMPARE(readResponse(*other, otherBuffer).value_or(Response{}).status, 200);
    }

    // Rows with 200 hold a body whose end is beyond doubt. In the others the end of the body could
    // be read in two ways, the Host field is missing or doubled, or the chunked framing itself
    // grows too large.
    void framingThatIsNotClearIsRefusedAndClosed_data()
    {
        QTest::addColumn<QByteArray>("fields");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        // What a server that ignored the coding would read as the next request.
        const QByteArray smuggled = get("/testfr/checkversion/N");
        const QByteArray host = "Host: 127.0.0.1\r\n";
        // "0\r\n\r\n" is a complete chunked body without data: the last chunk, then the blank line
        // that ends the trailers.
        QTest::newRow("chunked") << host + "Transfer-Encoding: chunked\r\n" << QByteArray("0\r\n\r\n") << 200;
        // Names of codings are compared without regard to case, and blanks around the value do not
        // count.
        QTest::newRow("Chunked, spaced") << host + "Transfer-Encoding:  Chunked \r\n"
                                         << QByteArray("0\r\n\r\n") << 200;
        // Only chunked standing alone is accepted; even "gzip, chunked", which does end in
        // chunked, gets 400. The text of the coding also names the row.
        for (const char *coding : {"xchunked", "chunked, identity", "gzip", "identity", "gzip, chunked"})
            QTest::newRow(coding) << host + "Transfer-Encoding: " + coding + "\r\n" << smuggled << 400;
        // Repeated fields count as one list, so this reads as "chunked, chunked" and not as one
        // field with a harmless copy.
        QTest::newRow("chunked twice")
            << host + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"
            << QByteArray("0\r\n\r\n") << 400;
        QTest::newRow("gzip, then chunked in another field")
            << host + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n"
            << QByteArray("0\r\n\r\n") << 400;
        // The length covers the inner request exactly. A reader that goes by the length takes it
        // as the body, one that goes by the coding may not, and this disagreement is why the two
        // fields together are refused.
        QTest::newRow("a length and a coding")
            << host + "Content-Length: " + QByteArray::number(smuggled.size())
                   + "\r\nTransfer-Encoding: gzip\r\n"
            << smuggled << 400;
        // Length 0 leaves no doubt about the body in this row and the next, so the 400 can only be
        // about the Host field.
        QTest::newRow("no host") << QByteArray("Content-Length: 0\r\n") << QByteArray() << 400;
        QTest::newRow("two hosts") << host + "Host: other.example\r\nContent-Length: 0\r\n"
                                   << QByteArray() << 400;
        // The chunk is well formed, with 4 bytes of data, "name". It is the 2000-byte note behind
        // the size that is refused, so bytes that never reach the body are limited as well.
        QTest::newRow("a chunk extension of 2 KB")
            << host + "Transfer-Encoding: chunked\r\n"
            << "4;note=" + QByteArray(2000, 'e') + "\r\nname\r\n0\r\n\r\n"
            << 400;
        QTest::newRow("a chunk extension that never ends") << host + "Transfer-Encoding: chunked\r\n"
                                                           << "4;note=" + QByteArray(300000, 'e') << 400;
        // The body is again only "name". What follows the last chunk is counted as fields, hence
        // 431 and not the 413 of a large body.
        QTest::newRow("trailers of 10 KB")
            << host + "Transfer-Encoding: chunked\r\n"
            << "4\r\nname\r\n0\r\nX-Note: " + QByteArray(10000, 't') + "\r\n\r\n"
            << 431;
        QTest::newRow("trailers that never end")
            << host + "Transfer-Encoding: chunked\r\n"
            << "4\r\nname\r\n0\r\nX-Note: " + QByteArray(300000, 't') << 431;
    }

    void framingThatIsNotClearIsRefusedAndClosed()
    {
        QFETCH(QByteArray, fields);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        const auto socket = connectTo(*m_server);
        QVERIFY(socket);
        // The fields bring their own line ends, so the "\r\n" after them is the blank line and the
        // body starts right behind it.
        socket->write("POST /newspage/1/index.html HTTP/1.1\r\n" + fields + "\r\n" + body);
        QByteArray buffer;
        const std::optional<Response> response = readResponse(*socket, buffer);
        QVERIFY(response);
        QCOMPARE(response->status, status);
        // The page asks for the missing user name, so the form was handled with an empty body. The
        // second request on the same connection is answered only if the server took exactly the
        // body's bytes and nothing of what follows.
        if (status == 200) {
            QVERIFY(QString::fromUtf8(response->body).contains(QStringLiteral("请填写用户名称")));
            socket->write(get("/testfr/checkversion/N"));
            QCOMPARE(readResponse(*socket, buffer).value_or(Response{}).status, 200);
            return;
        }
        QVERIFY(response->head.contains("\r\nconnection: close"));
        QTRY_VERIFY_WITH_TIMEOUT(closedByServer(*socket), 10000);
        // Nothing of the body was answered as a request of its own.
        buffer += socket->readAll();
        QVERIFY2(!buffer.contains("HTTP/1.1"), buffer.constData());
    }

    void aClientThatExpectsContinueIsToldToGoOn()
    {
        const auto socket = connectTo(*m_server);
        QVERIFY(socket);
        // The name is left empty on purpose: the message about it proves that the form sent after
        // the interim answer was the one read.
        const QByteArray form = "name=&password=abcd&confirm=abcd";
        socket->write("POST /newspage/1/index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
                      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                      + QByteArray::number(form.size()) + "\r\n\r\n");
        QByteArray buffer;
        // The expression runs again on each try, so pieces of the interim answer add up in the
        // buffer. Comparing the whole buffer also shows that no final answer came before the form
        // was sent.
        QTRY_VERIFY_WITH_TIMEOUT((buffer += socket->readAll()) == "HTTP/1.1 100 Continue\r\n\r\n", 10000);
        // Left in the buffer, the interim answer would be taken by readResponse() as the final
        // one, with status 100.
        buffer.clear();
        socket->write(form);
        const std::optional<Response> response = readResponse(*socket, buffer);
        QVERIFY(response);
        QCOMPARE(response->status, 200);
        QVERIFY(QString::fromUtf8(response->body).contains(QStringLiteral("请填写用户名称")));
    }

    void requestsUpToTheLimitsAreServed()
    {
        // A 60 KB request line (an explanation of 6,600 Chinese characters) and 60 KB of fields.
        const auto socket = connectTo(*m_server);
        QVERIFY(socket);
        // Line and fields each stay below 65,536 bytes but together pass 120,000, so this also
        // shows that the two limits are counted separately.
        socket->write(get("/testfr/checkversion/N?" + QByteArray(60000, 'q'),
                          "X-Big: " + QByteArray(60000, 'b') + "\r\n"));
        QByteArray buffer;
        const std::optional<Response> response = readResponse(*socket, buffer);
        QVERIFY(response);
        QCOMPARE(response->status, 200);
    }

    void onlyGetHeadAndTheAccountFormsPostAreAllowed_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("status");
        // The same path as in the next two rows, but served: this shows that their 405 is due to
        // the method and not to the file.
        QTest::newRow("GET of a media file")
            << QByteArray("GET") << QByteArray("/media/banners/small.gif") << 200;
        QTest::newRow("DELETE of a media file")
            << QByteArray("DELETE") << QByteArray("/media/banners/small.gif") << 405;
        QTest::newRow("POST to a media file")
            << QByteArray("POST") << QByteArray("/media/banners/small.gif") << 405;
        QTest::newRow("PUT of a request") << QByteArray("PUT") << QByteArray("/testfr/checkversion/N") << 405;
        QTest::newRow("POST of a request")
            << QByteArray("POST") << QByteArray("/testfr/checkversion/N") << 405;
        QTest::newRow("OPTIONS of a page")
            << QByteArray("OPTIONS") << QByteArray("/newspage/2/index.html") << 405;
        QTest::newRow("POST to another page")
            << QByteArray("POST") << QByteArray("/newspage/2/index.html") << 405;
        // A method nobody knows is treated like a known one that is not allowed here.
        QTest::newRow("a made-up method") << QByteArray("BREW") << QByteArray("/") << 405;
    }

    void onlyGetHeadAndTheAccountFormsPostAreAllowed()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(int, status);
        const auto socket = connectTo(*m_server);
        QVERIFY(socket);
        // Content-Length: 0 gives POST and PUT a clear, empty body, so that nothing but the method
        // can be the reason for a refusal.
        socket->write(method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
        QByteArray buffer;
        const std::optional<Response> response = readResponse(*socket, buffer);
        QVERIFY(response);
        QCOMPARE(response->status, status);
        if (status == 405) {
            // Only the start of the list is compared, which leaves room for a page that allows
            // more than these two.
            QVERIFY(response->head.contains("\r\nallow: get, head"));
            // GIF files begin with these three letters, so a refusal must not carry the file after
            // all.
            QVERIFY(!response->body.startsWith("GIF"));
        }
        // The connection stays usable.
        socket->write(get("/testfr/checkversion/N"));
        // Read from the same buffer as the first answer: bytes left over from a wrongly measured
        // body would come first and spoil the comparison.
        QCOMPARE(readResponse(*socket, buffer).value_or(Response{}).body,
                 QByteArray("Pravolo<br>nowversion=1.0<br>serverlive=1"));
    }

    void headGivesTheFieldsWithoutTheBody_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("media file") << QByteArray("/media/audio/q1203.mp3");
        QTest::newRow("request") << QByteArray("/testfr/checkversion/N");
        QTest::newRow("page") << QByteArray("/newspage/1/index.html");
    }

    void headGivesTheFieldsWithoutTheBody()
    {
        QFETCH(QByteArray, path);
        const auto socket = connectTo(*m_server);
        QVERIFY(socket);
        // HEAD then GET on one connection: if HEAD carried a body, the GET's answer would not follow its
        // fields.
        socket->write("HEAD " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + get(path));
        QByteArray buffer;
        // The flag tells readResponse() to stop at the blank line although a length is announced.
        const std::optional<Response> head = readResponse(*socket, buffer, true);
        QVERIFY(head);
        QCOMPARE(head->status, 200);
        // Whatever arrived behind the fields has to be the status line of the answer to the GET.
        // Empty is fine too, as that answer may still be on its way.
        QVERIFY(buffer.isEmpty() || buffer.startsWith("HTTP/1.1 200"));
        const std::optional<Response> full = readResponse(*socket, buffer);
        QVERIFY(full);
        QCOMPARE(full->status, 200);
        QVERIFY(!full->body.isEmpty());
        // HEAD has to announce the length that GET really delivers, so the expected number is
        // taken from the body received and not written down here.
        QVERIFY(head->head.contains("\r\ncontent-length: " + QByteArray::number(full->body.size())));
    }

    // HTTP/1.1 keeps a connection open unless told otherwise and HTTP/1.0 ends it unless told
    // otherwise; the rows cover both defaults and one exception to each.
    void theConnectionEndsWhenTheClientSaysSo_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("closes");
        QTest::newRow("Connection: close") << get("/testfr/checkversion/N", "Connection: close\r\n") << true;
        QTest::newRow("HTTP/1.0") << QByteArray("GET /testfr/checkversion/N HTTP/1.0\r\n\r\n") << true;
        QTest::newRow("HTTP/1.0 with keep-alive")
            << QByteArray("GET /testfr/checkversion/N HTTP/1.0\r\nConnection: keep-alive\r\n\r\n") << false;
        QTest::newRow("HTTP/1.1") << get("/testfr/checkversion/N") << false;
    }

    void theConnectionEndsWhenTheClientSaysSo()
    {
        QFETCH(QByteArray, request);
        QFETCH(bool, closes);
        const auto socket = connectTo(*m_server);
        QVERIFY(socket);
        socket->write(request);
        QByteArray buffer;
        const std::optional<Response> response = readResponse(*socket, buffer);
        QVERIFY(response);
        QCOMPARE(response->status, 200);
        // Compared in both directions: the field must be there when the connection ends and must
        // be missing when it stays.
        QCOMPARE(response->head.contains("\r\nconnection: close"), closes);
        if (closes) {
            // Well before the idle time-out of 30 s.
            QTRY_VERIFY_WITH_TIMEOUT(closedByServer(*socket), 5000);
        } else {
            socket->write(get("/testfr/checkversion/N"));
            QCOMPARE(readResponse(*socket, buffer).value_or(Response{}).status, 200);
        }
    }

    void idleConnectionsAreClosed()
    {
        TestServer server(
            {QStringLiteral("--quiet"), QStringLiteral("--idle-timeout-ms"), QStringLiteral("300")});
        QVERIFY(server.start());
        // One connection never asks for anything, the other waits after an answer. The idle
        // time-out has to end both, so it cannot depend on a first request.
        const auto silent = connectTo(server);
        const auto afterOne = connectTo(server);
        QVERIFY(silent && afterOne);
        afterOne->write(get("/testfr/checkversion/N"));
        QByteArray buffer;
        QCOMPARE(readResponse(*afterOne, buffer).value_or(Response{}).status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(closedByServer(*silent), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(closedByServer(*afterOne), 10000);
    }

    void aRequestSentTooSlowlyIsDropped()
    {
        TestServer server(
            {QStringLiteral("--quiet"), QStringLiteral("--request-timeout-ms"), QStringLiteral("500")});
        QVERIFY(server.start());
        const auto socket = connectTo(server);
        QVERIFY(socket);
        // The last field is left without its line end and nothing more is sent. The test waits 10
        // s at most, less than the usual idle time-out of 30 s, so the request time-out must be
        // what ends it.
        socket->write("GET /testfr/checkversion/N HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
        QTRY_VERIFY_WITH_TIMEOUT(closedByServer(*socket), 10000);
    }

    // The line and the fields of a request have a deadline of their own, far shorter than the
    // request's, which a client that keeps sending a byte now and then does not stretch.
    void aRequestsFieldsHaveADeadlineOfTheirOwn()
    {
        TestServer server(
            {QStringLiteral("--quiet"), QStringLiteral("--header-timeout-ms"), QStringLiteral("300")});
        QVERIFY(server.start());
        const auto slow = connectTo(server);
        QVERIFY(slow);
        slow->write("GET /testfr/checkversion/N HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
        const QDeadlineTimer closedWithin(10000);
        while (!closedByServer(*slow) && !closedWithin.hasExpired()) {
            slow->write("a"); // a byte each 50 ms: never idle, always late
            slow->flush();
        }
        QVERIFY(!closedWithin.hasExpired());
        // A request whose fields come in time is served.
        const auto prompt = connectTo(server);
        QVERIFY(prompt);
        prompt->write(get("/testfr/checkversion/N"));
        QByteArray buffer;
        QCOMPARE(readResponse(*prompt, buffer).value_or(Response{}).status, 200);
    }

    // Five addresses whose connections each hold a place by sending their fields a byte at a
    // time, as many as there are places (the per-address cap each): a student from another
    // address is still served, as the connections still receiving a request make room.
    void aFewSlowClientsNeverShutAStudentOut()
    {
        TestServer server({QStringLiteral("--quiet"), QStringLiteral("--max-connections"), QStringLiteral("50"),
                           QStringLiteral("--max-connections-per-address"), QStringLiteral("10")});
        QVERIFY(server.start());
        int connected = 0, closed = 0;
        const double served = servedDuringAttack(server.port(), std::chrono::seconds(8), &connected, &closed);
        QVERIFY2(connected >= 45, qPrintable(QString::number(connected))); // the attack held the places
        QVERIFY2(closed > 0, "no slow client was closed");
        QVERIFY2(served >= 0.95, qPrintable(QString::number(served)));
    }

    // The same attack on HAProxy in front, with the shipped configuration: it holds a request
    // until its fields are whole, for a few seconds at most, so the instance never sees the attack.
    void aFewSlowClientsNeverShutAStudentOutBehindHaproxy()
    {
        if (!QFile::exists(QStringLiteral("/usr/sbin/haproxy")))
            QSKIP("HAProxy is not installed (scripts/install-deps.sh)");
        TestServer instance({QStringLiteral("--quiet"), QStringLiteral("--trusted-proxy"), QStringLiteral("127.0.0.1")});
        QVERIFY(instance.start());
        QTemporaryDir scratch;
        QFile shipped(QStringLiteral(PRAVOLO_TEST_DATA "/../../packaging/haproxy/pravolo.cfg"));
        QVERIFY(shipped.open(QIODevice::ReadOnly));
        QByteArray config;
        for (const QByteArray &line : shipped.readAll().split('\n')) {
            if (!line.startsWith("    server instance"))
                config += line + '\n';
        }
        config += "    server instance1 127.0.0.1:" + QByteArray::number(instance.port()) + '\n';
        QFile written(scratch.filePath(QStringLiteral("haproxy.cfg")));
        QVERIFY(written.open(QIODevice::WriteOnly) && written.write(config) == config.size());
        written.close();
        QTcpServer probe; // a free port for the front end
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 front = probe.serverPort();
        probe.close();
        QProcess haproxy;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PRAVOLO_BIND"), QStringLiteral("127.0.0.1:%1").arg(front));
        haproxy.setProcessEnvironment(environment);
        haproxy.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        haproxy.start(QStringLiteral("/usr/sbin/haproxy"),
                      {QStringLiteral("-db"), QStringLiteral("-f"), written.fileName(), QStringLiteral("-f"),
                       QStringLiteral(PRAVOLO_TEST_DATA "/../../packaging/haproxy/pravolo-http.cfg")});
        auto stop = qScopeGuard([&haproxy] {
            haproxy.kill();
            haproxy.waitForFinished(10000);
        });
        QVERIFY(haproxy.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(
            exchangeFrom(QStringLiteral("127.0.0.1"), front, getClosing("/testfr/checkversion/N"), 2000)
                .contains("version"),
            20000);
        int connected = 0, closed = 0;
        const double served = servedDuringAttack(front, std::chrono::seconds(8), &connected, &closed);
        QVERIFY2(connected >= 45, qPrintable(QString::number(connected)));
        // HAProxy's own deadline for a request's fields is short: the slow clients were cut off.
        QVERIFY2(closed > 0, "HAProxy closed no slow client within 10 s");
        QVERIFY2(served >= 0.95, qPrintable(QString::number(served)));
    }

    void connectionsBeyondTheCapAreRefusedAtOnce()
    {
        TestServer server(
            {QStringLiteral("--quiet"), QStringLiteral("--max-connections"), QStringLiteral("3")});
        QVERIFY(server.start());
        std::vector<std::unique_ptr<QTcpSocket>> held;
        QByteArray buffer;
        for (int i = 0; i < 3; ++i) {
            held.push_back(connectTo(server));
            QVERIFY(held.back());
            // Then in the middle of the next request, sent with the first: a connection that waits
            // for a request would make room.
            held.back()->write(get("/testfr/checkversion/N") + "GET /testfr/checkversion/N HTTP/1.1\r\n");
            // The three connections share one buffer, which works because each answer is taken out
            // whole before the next connection is made.
            QCOMPARE(readResponse(*held.back(), buffer).value_or(Response{}).status, 200);
        }
        const auto extra = connectTo(server);
        QVERIFY(extra);
        // No request was sent on this connection: the 503 comes unasked, as soon as the server
        // sees that all three places are held by requests under way.
        const std::optional<Response> refused = readResponse(*extra, buffer, false, 5000);
        QVERIFY(refused);
        QCOMPARE(refused->status, 503);
        QTRY_VERIFY_WITH_TIMEOUT(closedByServer(*extra), 5000);

        // A place freed is a place taken again.
        held.front()->disconnectFromHost();
        held.erase(held.begin());
        // The status is 0 when no connection came about, which counts as not served. The socket
        // ends with the call, so every try gives back the place it took.
        const auto statusOfANewConnection = [&server] {
            const auto socket = connectTo(server);
            if (!socket)
                return 0;
            socket->write(get("/testfr/checkversion/N"));
            QByteArray received;
            return readResponse(*socket, received, false, 2000).value_or(Response{}).status;
        };
        // Each try takes a place itself until the server sees it closed, so the answer is kept
        // rather than asked again as QTRY_COMPARE would.
        bool served = false;
        const QDeadlineTimer deadline(10000);
        // The inner parentheses matter: served keeps the result of the last try, and the loop ends
        // with the first 200 or after 10 s.
        while (!(served = statusOfANewConnection() == 200) && !deadline.hasExpired())
            QTest::qWait(50);
        QVERIFY(served);
    }

    // Behind a load balancer, the client is the address it adds to X-Forwarded-For: the sign-in
    // throttle and the log see the student. No one else can name a client that way.
    void theClientBehindATrustedProxyIsTheOneItNames_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QByteArray>("forwardedFor");
        QTest::addColumn<QString>("client");
        QTest::newRow("the proxy") << "127.0.0.1" << QByteArray("X-Forwarded-For: 10.1.2.3\r\n") << "10.1.2.3";
        QTest::newRow("the proxy, after what the client claimed")
            << "127.0.0.1" << QByteArray("X-Forwarded-For: 6.6.6.6\r\nX-Forwarded-For: 6.6.6.7, 2001:db8::5\r\n")
            << "2001:db8::5";
        QTest::newRow("the proxy, nothing forwarded") << "127.0.0.1" << QByteArray() << "127.0.0.1";
        QTest::newRow("the proxy, not an address") << "127.0.0.1" << QByteArray("X-Forwarded-For: me\r\n")
                                                   << "127.0.0.1";
        QTest::newRow("anyone else") << "127.0.0.2" << QByteArray("X-Forwarded-For: 10.1.2.3\r\n") << "127.0.0.2";
    }

    void theClientBehindATrustedProxyIsTheOneItNames()
    {
        QFETCH(QString, from);
        QFETCH(QByteArray, forwardedFor);
        QFETCH(QString, client);
        // Started without --quiet, unlike the other servers here, because the log line is what
        // this test reads.
        TestServer server({QStringLiteral("--trusted-proxy"), QStringLiteral("127.0.0.1")});
        QVERIFY(server.start());
        const auto socket = connectTo(server, from);
        QVERIFY(socket);
        socket->write(get("/testfr/checkversion/N", forwardedFor));
        QByteArray buffer;
        QCOMPARE(readResponse(*socket, buffer).value_or(Response{}).status, 200);
        // The line may arrive after the answer, hence the repeated try. One request has to give
        // exactly one line.
        QTRY_COMPARE_WITH_TIMEOUT(server.logLines().size(), 1, 5000);
        // Parts are counted from 0, so this is the second word of the line: "a b c" gives "b".
        QCOMPARE(server.logLines().first().section(u' ', 1, 1), client);
    }

    void oneAddressCannotTakeEveryPlace()
    {
        TestServer server({QStringLiteral("--quiet"), QStringLiteral("--max-connections-per-address"),
                           QStringLiteral("3")});
        QVERIFY(server.start());
        // Three connections from one address, each sending its second request slowly.
        std::vector<std::unique_ptr<QTcpSocket>> slow;
        QByteArray buffer;
        for (int i = 0; i < 3; ++i) {
            slow.push_back(connectTo(server));
            QVERIFY(slow.back());
            // The second request lacks only its blank line. It counts as under way, so these
            // connections cannot be ended to make room the way waiting ones are.
            slow.back()->write(get("/testfr/checkversion/N")
                               + "GET /testfr/checkversion/N HTTP/1.1\r\nHost: 127.0.0.1\r\n");
            buffer.clear();
            QCOMPARE(readResponse(*slow.back(), buffer).value_or(Response{}).status, 200);
        }
        const auto fourth = connectTo(server);
        QVERIFY(fourth);
        QCOMPARE(readResponse(*fourth, buffer, false, 5000).value_or(Response{}).status, 503);
        QTRY_VERIFY_WITH_TIMEOUT(closedByServer(*fourth), 5000);
        // Another address is served meanwhile, more than three times over.
        std::vector<std::unique_ptr<QTcpSocket>> others;
        // Four connections stay open against a cap of three for each address. These have had their
        // answers and merely wait, so the oldest can give up its place to the fourth.
        for (int i = 0; i < 4; ++i) {
            others.push_back(connectTo(server, QStringLiteral("127.0.0.2")));
            QVERIFY(others.back());
            others.back()->write(get("/testfr/checkversion/N"));
            buffer.clear();
            QCOMPARE(readResponse(*others.back(), buffer).value_or(Response{}).status, 200);
        }
        // The slow ones are still served when they finish.
        for (const auto &socket : slow) {
            // The blank line completes the request begun at the start, which shows that the
            // refusals in between left it untouched.
            socket->write("\r\n");
            buffer.clear();
            QCOMPARE(readResponse(*socket, buffer).value_or(Response{}).status, 200);
        }
    }

    void connectionsWaitingForARequestMakeRoom()
    {
        TestServer server({QStringLiteral("--quiet"), QStringLiteral("--max-connections"),
                           QStringLiteral("4"), QStringLiteral("--max-connections-per-address"),
                           QStringLiteral("3")});
        QVERIFY(server.start());
        QByteArray buffer;
        // Clearing the buffer first keeps an answer from another connection out of the result. A
        // connection that was closed gives false, so this also tests whether one is still alive.
        const auto served = [&buffer](QTcpSocket &socket) {
            socket.write(get("/testfr/checkversion/N"));
            buffer.clear();
            return readResponse(socket, buffer).value_or(Response{}).status == 200;
        };
        // Three connections of one address that each asked once and now wait.
        std::vector<std::unique_ptr<QTcpSocket>> first;
        // The order of connecting matters, as the checks below expect first[0] to go first and
        // first[1] next.
        for (int i = 0; i < 3; ++i) {
            first.push_back(connectTo(server));
            QVERIFY(first.back() && served(*first.back()));
        }
        // A fourth of that address is served; the one that waited longest makes room.
        const auto fourth = connectTo(server);
        QVERIFY(fourth && served(*fourth));
        QTRY_VERIFY_WITH_TIMEOUT(closedByServer(*first[0]), 5000);
        QVERIFY(!closedByServer(*first[1]));
        // Another address takes the last place; then the server is full, and a third address is
        // served while the connection that waited longest makes room.
        const auto second = connectTo(server, QStringLiteral("127.0.0.2"));
        QVERIFY(second && served(*second));
        QVERIFY(!closedByServer(*first[1]));
        // The third address has no connection of its own that could go, so the cap on all
        // connections decides, and the longest waiting one goes whatever its address. This leaves
        // first[2], fourth, second and third.
        const auto third = connectTo(server, QStringLiteral("127.0.0.3"));
        QVERIFY(third && served(*third));
        QTRY_VERIFY_WITH_TIMEOUT(closedByServer(*first[1]), 5000);
        QVERIFY(!closedByServer(*first[2]));
        QVERIFY(served(*fourth));
        QVERIFY(served(*second));
    }

    void theOneThatWaitedLongestMakesRoomWhateverItsThread_data()
    {
        QTest::addColumn<int>("longest");
        QTest::newRow("first opened") << 0;
        QTest::newRow("second opened") << 1;
        QTest::newRow("third opened") << 2;
    }

    void theOneThatWaitedLongestMakesRoomWhateverItsThread()
    {
        QFETCH(int, longest);
        // On three serving threads, three connections opened one after another are each served by
        // a thread of its own.
        TestServer server({QStringLiteral("--quiet"), QStringLiteral("--threads"), QStringLiteral("3"),
                           QStringLiteral("--max-connections-per-address"), QStringLiteral("3")});
        QVERIFY(server.start());
        QByteArray buffer;
        const auto served = [&buffer](QTcpSocket &socket) {
            socket.write(get("/testfr/checkversion/N"));
            buffer.clear();
            return readResponse(socket, buffer).value_or(Response{}).status == 200;
        };
        std::vector<std::unique_ptr<QTcpSocket>> open;
        for (int i = 0; i < 3; ++i) {
            open.push_back(connectTo(server));
            QVERIFY(open.back() && served(*open.back()));
        }
        // All but one ask again: that one has waited longest.
        for (int i = 0; i < 3; ++i) {
            if (i != longest)
                QVERIFY(served(*open[std::size_t(i)]));
        }
        const auto fourth = connectTo(server);
        QVERIFY(fourth && served(*fourth));
        QTRY_VERIFY_WITH_TIMEOUT(closedByServer(*open[std::size_t(longest)]), 5000);
        for (int i = 0; i < 3; ++i) {
            if (i != longest)
                QVERIFY(served(*open[std::size_t(i)]));
        }
    }

    void bannerLinksIgnoreTheHostField_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("another host") << get("/testfr/getmainadconfig/N", "Host: attacker.example\r\n");
        // HTTP/1.0, because a request of version 1.1 without Host would be refused before any link
        // is made.
        QTest::newRow("no host") << QByteArray("GET /testfr/getmainadconfig/N HTTP/1.0\r\n\r\n");
    }

    void bannerLinksIgnoreTheHostField()
    {
        QFETCH(QByteArray, request);
        // get() has already written a Host field, and two of them would be refused with 400. The
        // pair is reduced to the foreign one; the row without Host does not contain this text and
        // stays as it is.
        request.replace("Host: 127.0.0.1\r\nHost: attacker.example", "Host: attacker.example");
        const auto socket = connectTo(*m_server);
        QVERIFY(socket);
        socket->write(request);
        QByteArray buffer;
        const std::optional<Response> response = readResponse(*socket, buffer);
        QVERIFY(response);
        // The link has to begin with the server's own address, and the "<br>" that ends it makes
        // sure the whole link is compared.
        QVERIFY2(response->body.contains("admainimageurl=" + m_server->base().toLatin1()
                                         + "/media/banners/main.gif<br>"),
                 response->body.constData());
    }

    void aClientThatNeverReadsHoldsLittleMemory()
    {
        const qint64 pid = m_server->processId();
        const qint64 before = memoryField(pid, "VmRSS:");
        // Also catches the -1 of a value that could not be read, which would distort the
        // difference below.
        QVERIFY(before > 0);
        // Two thousand requests for a 72 KB clip in one go, none of the answers read for now.
        constexpr int Requests = 2000;
        const auto greedy = connectTo(*m_server);
        QVERIFY(greedy);
        QByteArray pipelined;
        for (int i = 0; i < Requests; ++i)
            pipelined += get("/media/audio/q1203.mp3");
        greedy->write(pipelined);
        // Meanwhile the others are served.
        const auto other = connectTo(*m_server);
        QByteArray buffer;
        for (int i = 0; i < 20; ++i) {
            other->write(get("/testfr/checkversion/N"));
            QCOMPARE(readResponse(*other, buffer).value_or(Response{}).status, 200);
        }
        // Every answer comes, in order, and the server never held many of them at once.
        buffer.clear();
        for (int i = 0; i < Requests; ++i) {
            const std::optional<Response> response = readResponse(*greedy, buffer);
            QVERIFY2(response, qPrintable(QString::number(i)));
            // The exact size of the clip; an answer cut short or mixed with the next would differ.
            QCOMPARE(response->body.size(), 72900);
        }
        // VmHWM is the highest VmRSS the process ever had, so a peak that is over by now still
        // counts. Both values are in KB, which makes the limit 64 MB.
        const qint64 peak = memoryField(pid, "VmHWM:");
        QVERIFY2(peak - before < 64 * 1024,
                 qPrintable(QStringLiteral("%1 KB, then at most %2 KB").arg(before).arg(peak)));
    }
};

QTEST_GUILESS_MAIN(tst_ServerHttp)
#include "tst_server_http.moc"
