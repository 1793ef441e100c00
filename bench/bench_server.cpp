// Load figures of pravolo-server on loopback, each next to the rate of a static file of the
// same server measured in the same run: GetTD and real draws (fresh accounts, every draw gives
// a question) with 32 connections; GetTD while 8 connections guess the demo user's password;
// the server's memory while one connection pipelines 1,000 requests without reading; and the
// rate right after a restart with many known users; GetTD in seconds that begin with a class
// of 200 reporting its answers at once, against the quiet seconds between. Not a test: it prints
// figures.
//   bench_server [users-for-the-restart-figure, default 1500]

#include "HttpResponse.h"
#include "TestServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
#include <utility>
#include <vector>

namespace {

struct Figures {
    double perSecond = 0;
    double medianMs = 0;
};

// One keep-alive connection that sends the next GET as soon as the last answer is complete.
class Client : public QObject {
public:
    using NextPath = std::function<QByteArray(const QByteArray &lastBody)>;
    Client(quint16 port, NextPath next, std::vector<double> *latencies)
        : m_next(std::move(next)), m_latencies(latencies)
    {
        connect(&m_socket, &QTcpSocket::connected, this, [this] { send({}); });
        connect(&m_socket, &QTcpSocket::readyRead, this, &Client::read);
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    }
    void stop() { m_stopped = true; }
    // Sends this request now, beside the ones its NextPath chooses.
    void ask(const QByteArray &path)
    {
        m_clock.start();
        m_socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    int answers() const { return m_answers; }
    bool finished() const { return m_finished; }

private:
    void send(const QByteArray &lastBody)
    {
        const QByteArray path = m_next(lastBody);
        m_finished = path.isEmpty();
        if (m_stopped || m_finished)
            return;
        m_clock.start();
        m_socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    void read()
    {
        m_buffer += m_socket.readAll();
        // Several answers may come in one read: requests that ask() sent beside the others.
        while (const std::optional<QByteArray> body = takeResponse(m_buffer)) {
            ++m_answers;
            if (m_latencies && !m_stopped)
                m_latencies->push_back(m_clock.nsecsElapsed() / 1e6);
            send(*body);
        }
    }

    QTcpSocket m_socket;
    NextPath m_next;
    QByteArray m_buffer;
    QElapsedTimer m_clock;
    std::vector<double> *m_latencies;
    int m_answers = 0;
    bool m_stopped = false;
    bool m_finished = false;
};

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the connections for a while and gives the rate and median latency of their answers.
Figures measure(quint16 port, int connections, const std::function<Client::NextPath(int)> &paths,
                int ms = 3000)
{
    std::vector<double> latencies;
    std::vector<std::unique_ptr<Client>> clients;
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < connections; ++i)
        clients.push_back(std::make_unique<Client>(port, paths(i), &latencies));
    runFor(ms);
    const double seconds = wall.nsecsElapsed() / 1e9;
    for (auto &client : clients)
        client->stop();
    std::sort(latencies.begin(), latencies.end());
    return {latencies.size() / seconds, latencies.empty() ? 0 : latencies[latencies.size() / 2]};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

Client::NextPath always(const QByteArray &path)
{
    return [path](const QByteArray &) { return path; };
}

qint64 statusField(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Minor page faults of the process so far (field 10 of /proc/<pid>/stat).
qint64 pageFaults(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2).split(' ').value(7).toLongLong();
}

// Creates accounts through the account page, a few at a time.
bool createAccounts(quint16 port, const QByteArray &prefix, int count)
{
    int created = 0, next = 0;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    QByteArray failure;
    const auto sendNext = [&](QTcpSocket *socket) {
        if (next >= count)
            return;
        const QByteArray body =
            "name=" + prefix + QByteArray::number(next++) + "&password=violon2025&confirm=violon2025";
        socket->write("POST /newspage/1/index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    };
    for (int i = 0; i < 8; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket *raw = socket.get();
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(raw, &QTcpSocket::connected, [&, raw] { sendNext(raw); });
        QObject::connect(raw, &QTcpSocket::readyRead, [&, raw, buffer] {
            *buffer += raw->readAll();
            if (!buffer->contains("</html>"))
                return;
            if (buffer->contains("class=\"ok\""))
                ++created;
            else
                failure = *buffer;
            buffer->clear();
            sendNext(raw);
        });
        raw->connectToHost(QStringLiteral("127.0.0.1"), port);
        sockets.push_back(std::move(socket));
    }
    QElapsedTimer clock;
    clock.start();
    while (created < count && failure.isEmpty() && clock.elapsed() < 600000)
        runFor(50);
    if (!failure.isEmpty())
        std::cerr << "account not created: " << failure.left(2000).constData() << '\n';
    return created == count;
}

// Draws of fresh accounts: each account draws its thirty questions (ten per type, the levels in
// turn), then the connection goes on with its next account. Every draw gives a question.
constexpr int Connections = 32;

Client::NextPath drawsOf(const QByteArray &prefix, int first, int accounts)
{
    struct State {
        int account = 0;
        int draw = 0;
    };
    auto state = std::make_shared<State>();
    state->account = first;
    return [=](const QByteArray &) {
        if (state->draw == 30) {
            state->draw = 0;
            state->account += Connections;
        }
        if (state->account >= accounts)
            return QByteArray();
        const int type = state->draw / 10 + 1;
        const int level = state->draw % 3 + 1;
        ++state->draw;
        return "/testfr/GetRandTD/" + QByteArray::number(level) + '/' + QByteArray::number(type) + "/0/3/"
               + prefix + QByteArray::number(state->account) + "/violon2025/N";
    };
}

// Real draws on 32 connections, the accounts [first, end) shared among them, until they are
// used up or for three seconds.
Figures measureDraws(quint16 port, int first, int end, int *draws)
{
    std::vector<double> latencies;
    std::vector<std::unique_ptr<Client>> clients;
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < Connections; ++i)
        clients.push_back(std::make_unique<Client>(port, drawsOf("draw", first + i, end), &latencies));
    const auto allFinished = [&] {
        return std::all_of(clients.begin(), clients.end(), [](const auto &c) { return c->finished(); });
    };
    while (wall.elapsed() < 3000 && !allFinished())
        runFor(5);
    const double seconds = wall.nsecsElapsed() / 1e9;
    for (auto &client : clients) {
        client->stop();
        *draws += client->answers();
    }
    std::sort(latencies.begin(), latencies.end());
    return {latencies.size() / seconds, latencies.empty() ? 0 : latencies[latencies.size() / 2]};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int restartUsers = argc > 1 ? QByteArray(argv[1]).toInt() : 1500;
    // Hundreds of accounts from one address, and a class's 200 connections beside the readers'.
    TestServer server({QStringLiteral("--quiet"), QStringLiteral("--sign-ups-per-address"),
                       QStringLiteral("100000"), QStringLiteral("--max-connections-per-address"),
                       QStringLiteral("1000")});
    if (!server.start()) {
        std::cerr << "pravolo-server did not start\n";
        return 1;
    }
    const quint16 port = server.port();
    const qint64 pid = server.processId();

    // Accounts for the draws (32 connections, each with its own accounts) and a reader who has
    // drawn a question for GetTD.
    constexpr int DrawAccounts = Connections * 16;
    std::cout << "creating " << DrawAccounts + 1 << " accounts..." << std::endl;
    if (!createAccounts(port, "draw", DrawAccounts) || !createAccounts(port, "reader", 1)) {
        std::cerr << "cannot create the accounts\n";
        return 1;
    }
    QByteArray readerTid;
    {
        Client draw(
            port,
            [&](const QByteArray &body) {
                if (!body.isEmpty()) {
                    readerTid = body.mid(body.indexOf("tid=") + 4);
                    return QByteArray();
                }
                return QByteArray("/testfr/GetRandTD/1/2/0/0/reader0/violon2025/N");
            },
            nullptr);
        while (readerTid.isEmpty())
            runFor(20);
    }
    const QByteArray getTd = "/testfr/GetTD/" + readerTid + "/reader0/violon2025/N";

    std::cout << "measuring..." << std::endl;
    const Figures file = measure(port, Connections, [](int) { return always("/media/banners/small.gif"); });
    const Figures question = measure(port, Connections, [&](int) { return always(getTd); });
    const qint64 faultsBefore = pageFaults(pid);
    int draws = 0;
    const Figures draw = measureDraws(port, 0, DrawAccounts / 2, &draws);
    const qint64 faultsPerThousandDraws = draws > 0 ? (pageFaults(pid) - faultsBefore) * 1000 / draws : -1;

    // GetTD alone again, then GetTD and draws while eight guessers of the demo user's password
    // are refused late.
    const Figures questionAgain = measure(port, Connections, [&](int) { return always(getTd); });
    std::vector<std::unique_ptr<Client>> guessers;
    auto guess = std::make_shared<int>(0);
    for (int i = 0; i < 8; ++i)
        guessers.push_back(std::make_unique<Client>(
            port,
            [guess](const QByteArray &) {
                return "/testfr/checkuserlogin/demo/guess" + QByteArray::number(++*guess) + "/N";
            },
            nullptr));
    const Figures underGuessing = measure(port, Connections, [&](int) { return always(getTd); });
    int drawsUnderGuessing = 0;
    const Figures drawUnderGuessing = measureDraws(port, DrawAccounts / 2, DrawAccounts, &drawsUnderGuessing);
    int guesses = 0;
    for (auto &guesser : guessers) {
        guesser->stop();
        guesses += guesser->answers();
    }
    guessers.clear();

    // GetTD while a class of 200 reports its answers: all of them at once, as when the teacher
    // says "now answer". A report is written to the database; GetTD is answered from
    // memory, and should not wait for the reports.
    constexpr int Students = 200;
    std::cout << "creating " << Students << " accounts for the reports..." << std::endl;
    if (!createAccounts(port, "class", Students)) {
        std::cerr << "cannot create the accounts\n";
        return 1;
    }
    std::vector<QByteArray> reports;
    {
        std::vector<std::unique_ptr<Client>> drawers;
        for (int i = 0; i < Students; ++i) {
            const QByteArray who = "class" + QByteArray::number(i) + "/violon2025/N";
            drawers.push_back(std::make_unique<Client>(
                port,
                [&reports, who](const QByteArray &body) {
                    if (body.isEmpty())
                        return "/testfr/GetRandTD/1/2/0/3/" + who;
                    reports.push_back("/testfr/writeanswer/" + body.mid(body.indexOf("tid=") + 4).trimmed()
                                      + "/1/A/1/" + who);
                    return QByteArray();
                },
                nullptr));
        }
        while (int(reports.size()) < Students)
            runFor(20);
    }
    // Each student's client keeps its connection, as the program's does.
    std::vector<std::unique_ptr<Client>> reporters;
    std::vector<double> reportMs;
    for (int i = 0; i < Students; ++i)
        reporters.push_back(std::make_unique<Client>(
            port, [](const QByteArray &) { return QByteArray(); }, &reportMs));
    runFor(500);
    // GetTD runs throughout; seconds that begin with the class's reports alternate with quiet
    // ones, so that the machine's own drift from one moment to the next weighs on both alike.
    std::vector<double> underReportsMs;
    std::vector<std::unique_ptr<Client>> readers;
    for (int i = 0; i < Connections; ++i)
        readers.push_back(std::make_unique<Client>(port, always(getTd), &underReportsMs));
    runFor(500);
    constexpr int Rounds = 8;
    double quiet = 0, reporting = 0; // GetTD answers a second, summed over the rounds
    QElapsedTimer second;
    for (int round = 0; round < Rounds; ++round) {
        for (const bool withReports : {false, true}) {
            if (withReports) {
                for (int i = 0; i < Students; ++i)
                    reporters[i]->ask(reports[i]);
            }
            const std::size_t before = underReportsMs.size();
            second.start();
            runFor(1000);
            (withReports ? reporting : quiet) +=
                (underReportsMs.size() - before) / (second.nsecsElapsed() / 1e9);
        }
    }
    readers.clear();
    const Figures quietSeconds{quiet / Rounds, 0};
    const Figures underReports{reporting / Rounds, median(underReportsMs)};
    runFor(500);
    int reported = 0;
    for (auto &reporter : reporters)
        reported += reporter->answers();
    reporters.clear();

    // One connection pipelines 1,000 requests for the 72 KB clip and reads nothing.
    qint64 peakKb = 0;
    const qint64 residentBefore = statusField(pid, "VmRSS:");
    {
        QTcpSocket greedy;
        greedy.connectToHost(QStringLiteral("127.0.0.1"), port);
        greedy.waitForConnected(10000);
        QByteArray pipelined;
        for (int i = 0; i < 1000; ++i)
            pipelined += "GET /media/audio/q1203.mp3 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        greedy.write(pipelined);
        for (int i = 0; i < 30; ++i) {
            runFor(100);
            peakKb = std::max(peakKb, statusField(pid, "VmRSS:"));
        }
    }

    std::cout << "32 connections, 3 s each (draws: until 256 fresh accounts have drawn 30 each)\n"
              << "static file:        " << file.perSecond << " requests/s, median " << file.medianMs
              << " ms\n"
              << "GetTD:              " << question.perSecond << " requests/s, median " << question.medianMs
              << " ms (" << question.perSecond / file.perSecond << " of the static rate)\n"
              << "GetRandTD:          " << draw.perSecond << " draws/s, median " << draw.medianMs << " ms ("
              << draw.perSecond / file.perSecond << " of the static rate), " << faultsPerThousandDraws
              << " page faults per 1,000 draws\n"
              << "GetTD, 8 guessing:  " << underGuessing.perSecond << " requests/s, median "
              << underGuessing.medianMs << " ms (" << underGuessing.perSecond / questionAgain.perSecond
              << " of GetTD alone just before, " << questionAgain.perSecond << "/s; " << guesses
              << " guesses answered)\n"
              << "GetRandTD, 8 guessing: " << drawUnderGuessing.perSecond << " draws/s, median "
              << drawUnderGuessing.medianMs << " ms (" << drawUnderGuessing.perSecond / draw.perSecond
              << " of the draws alone)\n"
              << "GetTD, 200 reporting: " << underReports.perSecond << " requests/s, median of all seconds "
              << underReports.medianMs << " ms (" << underReports.perSecond / quietSeconds.perSecond
              << " of GetTD in the quiet seconds between, " << quietSeconds.perSecond << "/s; " << reported
              << " reports answered, 200 every other second sent, in a median " << median(reportMs)
              << " ms, at most "
              << (reportMs.empty() ? 0 : *std::max_element(reportMs.begin(), reportMs.end())) << " ms)\n"
              << "pipelining 1,000 requests unread: resident " << residentBefore / 1024
              << " MB before, at most " << peakKb / 1024 << " MB during (peak of the run "
              << statusField(pid, "VmHWM:") / 1024 << " MB)\n"
              << std::flush;

    // Many users known before a restart: how fast they are served right after it.
    if (restartUsers > 0) {
        std::cout << "creating " << restartUsers << " accounts for the restart..." << std::endl;
        if (!createAccounts(port, "known", restartUsers)) {
            std::cerr << "cannot create the accounts\n";
            return 1;
        }
        const auto everyone = [&](int connection) -> Client::NextPath {
            auto next = std::make_shared<int>(connection);
            return [=](const QByteArray &) {
                const int user = *next % restartUsers;
                *next += Connections;
                return "/testfr/getuserconfig/known" + QByteArray::number(user) + "/violon2025/N";
            };
        };
        server.stop();
        if (!server.start()) {
            std::cerr << "pravolo-server did not start again\n";
            return 1;
        }
        const Figures cold = measure(server.port(), Connections, everyone, 5000);
        const Figures warm = measure(server.port(), Connections, everyone, 3000);
        std::cout << "restart with " << restartUsers << " users: first 5 s " << cold.perSecond
                  << " requests/s (median " << cold.medianMs << " ms), then " << warm.perSecond
                  << " requests/s (" << cold.perSecond / warm.perSecond << " of the warm rate)\n";
    }
    return 0;
}
