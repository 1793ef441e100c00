// The draw cycle: from the press of "抽练习题" to the question shown and the counts refreshed,
// against pravolo-server on loopback, as a ratio to the same requests (the five requests and the
// picture) sent one after another by a bare keep-alive HTTP client in the same run. Then the
// client's resident memory over 500 question displays (draws and the tree's clicks, with
// pictures and clips), after the first 20.

#include "practice/FrmTestMain.h"
#include "ServerProcess.h"
#include "service/HttpText.h"
#include "service/Requests.h"
#include "state/AppState.h"
#include "state/ParseReply.h"
#include "ui/KeyedTree.h"
#include "ui/MsgBox.h"
#include "ui/Startup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <vector>

using namespace PublicFunc;

namespace {

double residentMegabytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * double(sysconf(_SC_PAGESIZE)) / (1024 * 1024);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// One keep-alive connection that sends a GET and waits for its whole reply, nothing more.
class BareClient {
public:
    explicit BareClient(const QUrl &base) : m_base(base) {}

    QByteArray get(const QString &path)
    {
        if (m_socket.state() != QAbstractSocket::ConnectedState) {
            m_socket.connectToHost(m_base.host(), quint16(m_base.port()));
            m_socket.waitForConnected(5000);
        }
        m_socket.write("GET " + path.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QByteArray buffer;
        for (;;) {
            const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
            if (headEnd >= 0) {
                const QByteArray head = buffer.left(headEnd).toLower();
                const qsizetype at = head.indexOf("content-length:");
                const qsizetype length =
                    at < 0 ? 0 : head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
                if (buffer.size() >= headEnd + 4 + length)
                    return buffer.mid(headEnd + 4, length);
            }
            if (!m_socket.waitForReadyRead(5000))
                return {};
            buffer += m_socket.readAll();
        }
    }

private:
    QUrl m_base;
    QTcpSocket m_socket;
};

QString valueOf(const QByteArray &reply, const char *key)
{
    return ReplyValue(QString::fromUtf8(reply), QLatin1String(key)).value_or(QString());
}

bool createAccount(const QString &base, const QString &name)
{
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("name"), name);
    form.addQueryItem(QStringLiteral("password"), QStringLiteral("motdepasse"));
    form.addQueryItem(QStringLiteral("confirm"), QStringLiteral("motdepasse"));
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(base + QStringLiteral("/newspage/1/index.html")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
    QNetworkReply *reply = manager.post(request, form.toString(QUrl::FullyEncoded).toUtf8());
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const bool created = QString::fromUtf8(reply->readAll()).contains(QStringLiteral("已创建"));
    delete reply;
    return created;
}

// The bare client's draw under the same rules: the five requests and the picture. Gives false
// when nothing is left to draw.
bool bareDraw(BareClient &client, int level, int type, double *ms)
{
    const QString user = QStringLiteral("bench/motdepasse/N");
    QElapsedTimer clock;
    clock.start();
    const QByteArray drawn =
        client.get(QStringLiteral("/testfr/GetRandTD/%1/%2/0/0/").arg(level).arg(type) + user);
    const QString id = valueOf(drawn, "tid");
    if (id.isEmpty() || id == u"0")
        return false;
    client.get(QStringLiteral("/testfr/getconfigcomment/%1/").arg(id) + user);
    const QByteArray question = client.get(QStringLiteral("/testfr/GetTD/%1/").arg(id) + user);
    const QString picture = valueOf(question, "picurl");
    if (!picture.isEmpty())
        client.get(u'/' + picture);
    client.get(QStringLiteral("/testfr/getopuserconfig/%1/").arg(type) + user);
    client.get(QStringLiteral("/testfr/getuserconfig/") + user);
    *ms = clock.nsecsElapsed() / 1e6;
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    ui::PrepareApplication(app);
    QStringList boxes;
    ui::SetMessageBoxHandler([&boxes](const ui::MessageBoxRequest &box) {
        boxes << box.text;
        return ui::Answer::Ok;
    });
    ServerProcess server;
    if (!server.start() || !createAccount(server.base(), QStringLiteral("bench"))) {
        std::cerr << "pravolo-server did not start\n";
        return 1;
    }

    // Signed in as the demo account, as the sign-in dialog leaves things.
    Requests::SetDefaultBaseAddress(server.base());
    AppState.AppTitle = QStringLiteral("Pravolo");
    AppState.DomainUrl = server.base();
    AppState.UserName = QStringLiteral("demo");
    AppState.Password = QStringLiteral("bonjour2024");
    FetchReply(Requests::getuserconfig());
    FetchReply(Requests::getadconfig());
    FrmTestMain *window = FrmTestMain::open();
    QApplication::processEvents();

    // Grammar and reading questions of the practice bank at each level, the client and the bare
    // client taking turns, so that both meet the same machine.
    BareClient bare{QUrl(server.base())};
    std::vector<double> client, baseline;
    int displays = 0;
    for (int type : {2, 3}) {
        for (int level = 1; level <= 3; ++level) {
            AppState.RuleType = type;
            AppState.RuleLevel = level;
            AppState.RuleFreeFlag = 0;
            for (;;) {
                boxes.clear();
                QElapsedTimer clock;
                clock.start();
                window->CmdGetshiti->click();
                const double ms = clock.nsecsElapsed() / 1e6;
                QApplication::processEvents();
                double bareMs = 0;
                if (!boxes.isEmpty() || !bareDraw(bare, level, type, &bareMs))
                    break;
                ++displays;
                client.push_back(ms);
                baseline.push_back(bareMs);
            }
        }
    }
    std::cout << "draw cycle over " << client.size() << " draws: client median " << median(client)
              << " ms, bare requests median " << median(baseline) << " ms, ratio "
              << median(client) / median(baseline) << "\n";

    // Memory: listening questions too, then the tree's clicks until 500 displays.
    AppState.RuleType = 1;
    for (int level = 1; level <= 3; ++level) {
        AppState.RuleLevel = level;
        AppState.RuleFreeFlag = 3;
        do {
            boxes.clear();
            window->CmdGetshiti->click();
            QApplication::processEvents();
            displays += boxes.isEmpty();
        } while (boxes.isEmpty());
    }
    QList<QTreeWidgetItem *> nodes;
    QTreeWidgetItem *root = window->TreeView->node(QStringLiteral("boot"));
    for (int i = 0; i < root->childCount(); ++i)
        nodes << root->child(i);
    double after20 = 0;
    for (int i = 0; displays < 500; ++i) {
        emit window->TreeView->nodeClicked(nodes[i % nodes.size()]);
        QApplication::processEvents();
        if (++displays == 20 || (after20 == 0 && displays > 20))
            after20 = residentMegabytes();
    }
    std::cout << "resident memory: " << after20 << " MB after 20 displays, " << residentMegabytes()
              << " MB after 500 (growth " << residentMegabytes() - after20 << " MB); " << boxes.size()
              << " message boxes\n";
    delete window;
    return 0;
}
