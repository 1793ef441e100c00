// A listening draw against a reading draw with a picture: from the press of "抽练习题" to the
// question on screen, against pravolo-server on loopback, with the real audio device; the ratio
// of their medians in the same run. Then the client's resident memory after 20 draws with clips,
// and once the practice window has closed.

#include "app/Startup.h"
#include "BenchSupport.h"
#include "media/Audio.h"
#include "practice/FrmTestMain.h"
#include "ServerProcess.h"
#include "service/HttpText.h"
#include "service/Requests.h"
#include "state/AppState.h"
#include "ui/KeyedTree.h"
#include "ui/MsgBox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <iostream>
#include <vector>

using namespace PublicFunc;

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
    Requests::SetDefaultBaseAddress(server.base());
    AppState.AppTitle = QStringLiteral("Pravolo");
    AppState.DomainUrl = server.base();
    AppState.UserName = QStringLiteral("demo");
    AppState.Password = QStringLiteral("bonjour2024");
    FetchReply(Requests::getuserconfig(AppState.credentials()));
    QPointer<FrmTestMain> window = FrmTestMain::open();
    QApplication::processEvents();
    const double atStart = residentMegabytes();

    // A draw's press returns once the question is on screen and the counts are refreshed; the
    // counts cost the same for both kinds, so what differs is the wait for the question.
    const auto drawMs = [&](int type, int level) -> double {
        window->setDrawRules({.level = level, .type = type, .bank = 3});
        boxes.clear();
        QElapsedTimer clock;
        clock.start();
        window->CmdGetshiti->click();
        const double ms = clock.nsecsElapsed() / 1e6;
        QApplication::processEvents();
        return boxes.isEmpty() ? ms : -1;
    };

    // Listening and reading draws taking turns at each level, until either type runs out there.
    std::vector<double> listening, reading;
    int clips = 0;
    for (int level = 1; level <= 3; ++level) {
        for (;;) {
            const double heard = drawMs(1, level);
            const double read = heard < 0 ? -1 : drawMs(3, level);
            if (heard >= 0) {
                listening.push_back(heard);
                ++clips;
            }
            if (read >= 0)
                reading.push_back(read);
            if (heard < 0 || read < 0)
                break;
        }
    }
    std::cout << "press to question on screen: listening median " << median(listening) << " ms over "
              << listening.size() << " draws, reading with picture median " << median(reading) << " ms over "
              << reading.size() << " draws, ratio " << median(listening) / median(reading) << "\n";

    // Memory: the listening questions shown again from the tree until 20 clips have played.
    QList<QTreeWidgetItem *> heard;
    QTreeWidgetItem *root = window->TreeView->node(QStringLiteral("boot"));
    for (int i = 0; root && i < root->childCount(); ++i) {
        if (root->child(i)->data(0, Qt::AccessibleDescriptionRole).toString() == QStringLiteral("听力题"))
            heard << root->child(i);
    }
    for (int i = 0; clips < 20 && !heard.isEmpty(); ++i, ++clips) {
        emit window->TreeView->nodeClicked(heard[i % heard.size()]);
        // The clip comes after the question: give it the time to arrive and start playing.
        QEventLoop playing;
        QTimer::singleShot(50, &playing, &QEventLoop::quit);
        playing.exec();
    }
    const double after20 = residentMegabytes();
    window->close();
    if (!QTest::qWaitFor([&] { return window.isNull(); }, 5000))
        std::cerr << "the practice window did not close\n";
    std::cout << "resident memory: " << atStart << " MB with the window open, " << after20 << " MB after "
              << clips << " questions with clips, " << residentMegabytes()
              << " MB once the window has closed\n";
    return 0;
}
