// CPU time of the client while one reply is held back for 3 seconds, next to the CPU time of
// an event loop that merely sleeps for the same 3 seconds.

#include "FakeService.h"
#include "service/HttpText.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <ctime>
#include <functional>
#include <iostream>

namespace {

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Fraction of one core that `work` used over its wall time.
double coreShare(const std::function<void()> &work)
{
    QElapsedTimer wall;
    const double cpuStart = cpuSeconds();
    wall.start();
    work();
    return (cpuSeconds() - cpuStart) / (wall.nsecsElapsed() / 1e9);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    FakeService service;
    service.on(QStringLiteral("checkversion"), {"x<br>nowversion=1.0", 200, 3000});
    const QString address = service.base() + QStringLiteral("/testfr/checkversion/N");

    const double waiting = coreShare([&] { PublicFunc::GetHttpText(QStringLiteral("UTF-8"), address); });
    const double sleeping = coreShare([] {
        QEventLoop loop;
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        loop.exec();
    });

    std::cout << "reply held back 3 s: client used " << waiting * 100 << " % of one core\n"
              << "baseline, an event loop sleeping 3 s: " << sleeping * 100 << " % of one core\n"
              << (waiting < 0.05 ? "under" : "NOT under") << " the 5 % limit\n";
    return waiting < 0.05 ? 0 : 1;
}
