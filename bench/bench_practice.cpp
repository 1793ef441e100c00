// The practice window's load step with a history of 2,000 questions, as a ratio to the same
// load step with an empty history; and the peak memory of the client with the window open,
// next to the same process before any window existed.

#include "app/Startup.h"
#include "FakeService.h"
#include "practice/FrmTestMain.h"
#include "service/Requests.h"
#include "state/AppState.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <sys/resource.h>

#include <algorithm>
#include <iostream>
#include <vector>

namespace {

long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double medianLoadMs(FakeService &service, const QString &history)
{
    service.reply(QStringLiteral("Gethistorytidlist"), history);
    std::vector<double> runs;
    for (int i = 0; i < 9; ++i) {
        QElapsedTimer timer;
        timer.start();
        FrmTestMain *window = FrmTestMain::open();
        runs.push_back(timer.nsecsElapsed() / 1e6);
        delete window;
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    ui::PrepareApplication(app);
    const long before = peakKilobytes();
    FakeService service;
    PublicFunc::AppState.DomainUrl = service.base();
    service.reply(QStringLiteral("getmainadconfig"), QStringLiteral("ok"));

    // Memory first, before the timing runs have made and dropped windows of their own.
    service.reply(QStringLiteral("Gethistorytidlist"),
                  QStringLiteral("ok<br>nottidlist=<br>nottidtypelist="));
    FrmTestMain *window = FrmTestMain::open();
    QApplication::processEvents();
    std::cout << "peak memory: " << before / 1024.0 << " MB before any window, " << peakKilobytes() / 1024.0
              << " MB with the practice window open\n";
    delete window;

    QStringList ids, types;
    for (int i = 1; i <= 2000; ++i) {
        ids << QString::number(1000 + i);
        types << QString::number(i % 3 + 1);
    }
    const double empty = medianLoadMs(service, QStringLiteral("ok<br>nottidlist=<br>nottidtypelist="));
    const double full = medianLoadMs(
        service,
        QStringLiteral("ok<br>nottidlist=%1<br>nottidtypelist=%2").arg(ids.join(u','), types.join(u',')));
    std::cout << "load step: empty history " << empty << " ms, 2,000 questions " << full << " ms, ratio "
              << full / empty << "\n";
    return 0;
}
