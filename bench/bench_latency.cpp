// A draw over a slow network: a proxy in front of pravolo-server holds every chunk for half a
// round trip in each direction. For round trips of 0, 20 and 80 ms: from the press of "抽练习题"
// to the question on screen and to the counts refreshed, and from a click on a tree node to its
// question on screen, in round trips and as ratios to a bare keep-alive client that sends the
// same requests one after another through the same proxy in the same run.

#include "app/Startup.h"
#include "BenchSupport.h"
#include "practice/FrmTestMain.h"
#include "ServerProcess.h"
#include "service/HttpText.h"
#include "service/Requests.h"
#include "state/AppState.h"
#include "state/ParseReply.h"
#include "ui/KeyedTree.h"
#include "ui/Label.h"
#include "ui/MsgBox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <iostream>
#include <vector>

using namespace PublicFunc;

namespace {

// Forwards every connection to the service, each chunk held for the delay in each direction.
class DelayingProxy : public QObject {
public:
    DelayingProxy(quint16 target) : m_target(target)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection()) {
                auto *service = new QTcpSocket(client);
                service->connectToHost(QHostAddress::LocalHost, m_target);
                forward(client, service);
                forward(service, client);
                connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            }
        });
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    void setDelayMs(int ms) { m_delayMs = ms; }

private:
    void forward(QTcpSocket *from, QTcpSocket *to)
    {
        const QPointer<QTcpSocket> target(to);
        connect(from, &QTcpSocket::readyRead, from, [this, from, target] {
            const QByteArray chunk = from->readAll();
            QTimer::singleShot(m_delayMs, from, [target, chunk] {
                if (target)
                    target->write(chunk);
            });
        });
    }

    QTcpServer m_server;
    quint16 m_target;
    int m_delayMs = 0;
};

struct Times {
    std::vector<double> shown, counted;
};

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
    if (!server.start()) {
        std::cerr << "pravolo-server did not start\n";
        return 1;
    }
    DelayingProxy proxy(quint16(QUrl(server.base()).port()));
    Requests::SetDefaultBaseAddress(proxy.base());
    AppState.AppTitle = QStringLiteral("Pravolo");
    AppState.DomainUrl = proxy.base();

    int account = 0;
    for (const int rtt : {0, 20, 80}) {
        proxy.setDelayMs(rtt / 2);
        const QString name = QStringLiteral("latency%1").arg(++account);
        if (!createAccount(server.base(), name)) {
            std::cerr << "no account\n";
            return 1;
        }
        AppState.UserName = name;
        AppState.Password = QStringLiteral("motdepasse");
        FetchReply(Requests::getuserconfig(AppState.credentials()));
        QPointer<FrmTestMain> window = FrmTestMain::open();
        BareClient bare{QUrl(proxy.base())};
        const QString user = name + QStringLiteral("/motdepasse/N");

        // Reading questions with pictures, the window and the bare client taking turns.
        Times client, baseline, clicks, bareClicks;
        QStringList drawn;
        for (int level = 1; level <= 3 && client.shown.size() < 4; ++level) {
            for (int i = 0; i < 2; ++i) {
                window->setDrawRules({.level = level, .type = 3, .bank = 3});
                boxes.clear();
                window->lbl_TInfo->setText(QString());
                QElapsedTimer clock;
                double shown = -1, counted = -1;
                // The count of reading questions left goes down by the one drawn.
                const QString countBefore = window->lbltype3->text();
                QTimer watch;
                QObject::connect(&watch, &QTimer::timeout, [&] {
                    if (shown < 0 && !window->lbl_TInfo->text().isEmpty())
                        shown = clock.nsecsElapsed() / 1e6;
                    if (counted < 0 && window->lbltype3->text() != countBefore)
                        counted = clock.nsecsElapsed() / 1e6;
                });
                watch.start(1);
                clock.start();
                window->CmdGetshiti->click();
                const double done = clock.nsecsElapsed() / 1e6;
                watch.stop();
                if (!boxes.isEmpty())
                    break;
                client.shown.push_back(shown < 0 ? done : shown);
                client.counted.push_back(counted < 0 ? done : counted);
                drawn << AppState.Tid;

                clock.start();
                const QByteArray reply =
                    bare.get(QStringLiteral("/testfr/GetRandTD/%1/3/0/3/").arg(level) + user);
                const QString id = valueOf(reply, "tid");
                if (id.isEmpty() || id == u"0")
                    break;
                bare.get(QStringLiteral("/testfr/getconfigcomment/%1/").arg(id) + user);
                const QByteArray question = bare.get(QStringLiteral("/testfr/GetTD/%1/").arg(id) + user);
                if (const QString picture = valueOf(question, "picurl"); !picture.isEmpty())
                    bare.get(u'/' + picture);
                baseline.shown.push_back(clock.nsecsElapsed() / 1e6);
                bare.get(QStringLiteral("/testfr/getopuserconfig/3/") + user);
                bare.get(QStringLiteral("/testfr/getuserconfig/") + user);
                baseline.counted.push_back(clock.nsecsElapsed() / 1e6);
            }
        }
        // The tree's click on the questions drawn, and the bare client's same requests.
        for (const QString &id : drawn) {
            QTreeWidgetItem *node = window->TreeView->node(QStringLiteral("key_") + id);
            if (!node)
                continue;
            QElapsedTimer clock;
            clock.start();
            emit window->TreeView->nodeClicked(node);
            clicks.shown.push_back(clock.nsecsElapsed() / 1e6);
            clock.start();
            bare.get(QStringLiteral("/testfr/getconfigcomment/%1/").arg(id) + user);
            const QByteArray question = bare.get(QStringLiteral("/testfr/GetTD/%1/").arg(id) + user);
            if (const QString picture = valueOf(question, "picurl"); !picture.isEmpty())
                bare.get(u'/' + picture);
            bareClicks.shown.push_back(clock.nsecsElapsed() / 1e6);
        }

        const auto report = [rtt](const char *what, double ms, double bareMs) {
            std::cout << "  " << what << ": " << ms << " ms";
            if (rtt > 0)
                std::cout << " (" << ms / rtt << " round trips)";
            std::cout << ", bare one after another " << bareMs << " ms";
            if (rtt > 0)
                std::cout << " (" << bareMs / rtt << ")";
            std::cout << ", ratio " << ms / bareMs << "\n";
        };
        std::cout << "round trip " << rtt << " ms, " << client.shown.size() << " draws:\n";
        report("press to question on screen", median(client.shown), median(baseline.shown));
        report("press to counts refreshed", median(client.counted), median(baseline.counted));
        report("node click to question on screen", median(clicks.shown), median(bareClicks.shown));
        delete window.data();
    }
    return 0;
}
