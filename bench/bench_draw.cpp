// The draw cycle: from the press of "抽练习题" to the question shown and the counts refreshed,
// against pravolo-server on loopback, as a ratio to the same requests (the five requests and the
// picture) sent one after another by a bare keep-alive HTTP client in the same run. Then the
// client's resident memory over 500 question displays (draws and the tree's clicks, with
// pictures and clips), after the first 20.

#include "app/Startup.h"
#include "BenchSupport.h"
#include "practice/FrmTestMain.h"
#include "ServerProcess.h"
#include "service/HttpText.h"
#include "service/Requests.h"
#include "state/AppState.h"
#include "state/ParseReply.h"
#include "ui/KeyedTree.h"
#include "ui/MsgBox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <iostream>
#include <vector>

using namespace PublicFunc;

namespace {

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
    FetchReply(Requests::getuserconfig(AppState.credentials()));
    FetchReply(Requests::getadconfig(AppState.credentials()));
    FrmTestMain *window = FrmTestMain::open();
    QApplication::processEvents();

    // Grammar and reading questions of the practice bank at each level, the client and the bare
    // client taking turns, so that both meet the same machine.
    BareClient bare{QUrl(server.base())};
    std::vector<double> client, baseline;
    // Each question shown, wherever it is; the memory is read as the 20th is.
    int displays = 0;
    double after20 = 0;
    const auto displayed = [&] {
        if (++displays == 20)
            after20 = residentMegabytes();
    };
    for (int type : {2, 3}) {
        for (int level = 1; level <= 3; ++level) {
            window->setDrawRules({.level = level, .type = type, .bank = 0});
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
                displayed();
                client.push_back(ms);
                baseline.push_back(bareMs);
            }
        }
    }
    std::cout << "draw cycle over " << client.size() << " draws: client median " << median(client)
              << " ms, bare requests median " << median(baseline) << " ms, ratio "
              << median(client) / median(baseline) << "\n";

    // Memory: listening questions too, then the tree's clicks until 500 displays.
    for (int level = 1; level <= 3; ++level) {
        window->setDrawRules({.level = level, .type = 1, .bank = 3});
        do {
            boxes.clear();
            window->CmdGetshiti->click();
            QApplication::processEvents();
            if (boxes.isEmpty())
                displayed();
        } while (boxes.isEmpty());
    }
    QList<QTreeWidgetItem *> nodes;
    QTreeWidgetItem *root = window->TreeView->node(QStringLiteral("boot"));
    for (int i = 0; i < root->childCount(); ++i)
        nodes << root->child(i);
    for (int i = 0; displays < 500; ++i) {
        emit window->TreeView->nodeClicked(nodes[i % nodes.size()]);
        QApplication::processEvents();
        displayed();
    }
    std::cout << "resident memory: " << after20 << " MB after 20 displays, " << residentMegabytes()
              << " MB after 500 (growth " << residentMegabytes() - after20 << " MB); " << boxes.size()
              << " message boxes\n";
    delete window;
    return 0;
}
