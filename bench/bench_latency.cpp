// A draw over a slow network: a proxy in front of pravolo-server holds every chunk for half a
// round trip in each direction, and a new connection's first bytes one round trip more (its TCP
// handshake). For round trips of 0, 20 and 80 ms: from the press of "抽练习题" to the question on
// screen, to its picture and to the counts refreshed, and from a click on a tree node to its
// question on screen, in round trips and against the dependency limit: what must come before
// what, each step one round trip on a connection already open.

#include "app/Startup.h"
#include "BenchSupport.h"
#include "media/PictureBox.h"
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
                forward(client, service, true);
                forward(service, client);
                connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            }
        });
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    void setDelayMs(int ms) { m_delayMs = ms; }

private:
    // A connection's first bytes reach the service no sooner than a round trip after it was made.
    void forward(QTcpSocket *from, QTcpSocket *to, bool fromClient = false)
    {
        const QPointer<QTcpSocket> target(to);
        QElapsedTimer opened;
        opened.start();
        connect(from, &QTcpSocket::readyRead, from, [this, from, target, opened, fromClient] {
            const QByteArray chunk = from->readAll();
            const qint64 handshakeLeft =
                fromClient ? std::max<qint64>(0, 2 * m_delayMs - opened.elapsed()) : 0;
            QTimer::singleShot(int(handshakeLeft) + m_delayMs, from, [target, chunk] {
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
    std::vector<double> shown, pictured, counted;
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
        // Reading questions with pictures.
        Times client, clicks;
        QStringList drawn;
        for (int level = 1; level <= 3 && client.shown.size() < 4; ++level) {
            for (int i = 0; i < 2; ++i) {
                window->setDrawRules({.level = level, .type = 3, .bank = 3});
                boxes.clear();
                window->lbl_TInfo->setText(QString());
                window->PicShowImage->setPicture(QPixmap());
                QElapsedTimer clock;
                double shown = -1, pictured = -1, counted = -1;
                // The count of reading questions left goes down by the one drawn.
                const QString countBefore = window->lbltype3->text();
                QTimer watch;
                QObject::connect(&watch, &QTimer::timeout, [&] {
                    if (shown < 0 && !window->lbl_TInfo->text().isEmpty())
                        shown = clock.nsecsElapsed() / 1e6;
                    if (pictured < 0 && !window->PicShowImage->picture().isNull())
                        pictured = clock.nsecsElapsed() / 1e6;
                    if (counted < 0 && window->lbltype3->text() != countBefore)
                        counted = clock.nsecsElapsed() / 1e6;
                });
                watch.start(1);
                clock.start();
                window->CmdGetshiti->click();
                const double done = clock.nsecsElapsed() / 1e6;
                // The picture comes after the press is over.
                QElapsedTimer limit;
                limit.start();
                while (pictured < 0 && limit.elapsed() < 5000 + 10 * rtt)
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
                watch.stop();
                if (!boxes.isEmpty() || pictured < 0)
                    break;
                client.shown.push_back(shown < 0 ? done : shown);
                client.pictured.push_back(pictured);
                client.counted.push_back(counted < 0 ? done : counted);
                drawn << AppState.Tid;
            }
        }
        // The tree's click on the questions drawn.
        for (const QString &id : drawn) {
            QTreeWidgetItem *node = window->TreeView->node(QStringLiteral("key_") + id);
            if (!node)
                continue;
            QElapsedTimer clock;
            clock.start();
            emit window->TreeView->nodeClicked(node);
            clicks.shown.push_back(clock.nsecsElapsed() / 1e6);
        }

        // limit: the round trips that must follow one another (a draw whole: 1, its picture after
        // it: 2, the counts with the draw: 1; a click: the question and its explanations side by side, 1).
        const auto report = [rtt](const char *what, const std::vector<double> &times, int limit) {
            const double ms = median(times);
            std::cout << "  " << what << ": " << ms << " ms (min "
                      << *std::min_element(times.begin(), times.end()) << ", max "
                      << *std::max_element(times.begin(), times.end()) << ")";
            if (rtt > 0)
                std::cout << ", " << ms / rtt << " round trips against a limit of " << limit << ", ratio "
                          << ms / (limit * rtt);
            std::cout << "\n";
        };
        std::cout << "round trip " << rtt << " ms, " << client.shown.size() << " draws:\n";
        if (client.shown.empty() || clicks.shown.empty()) {
            std::cerr << "no draw was measured\n";
            return 1;
        }
        report("press to question on screen", client.shown, 1);
        report("press to its picture on screen", client.pictured, 2);
        report("press to counts refreshed", client.counted, 1);
        report("node click to question on screen", clicks.shown, 1);
        delete window.data();
    }
    return 0;
}
