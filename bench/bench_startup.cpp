// Process start to start screen shown, against a fake service on loopback that answers at once
// and against one that holds its reply for 5 s, as ratios to a bare Qt window program started
// the same way. Both run offscreen; medians of 15 starts.

#include "FakeService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>

#include <algorithm>
#include <iostream>
#include <vector>

namespace {

double medianMs(const QString &program, const QStringList &arguments)
{
    std::vector<double> runs;
    for (int i = 0; i < 15; ++i) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(environment);
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QElapsedTimer timer;
        timer.start();
        process.start(program, arguments);
        loop.exec(); // the fake service answers from this loop while the client waits
        runs.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    FakeService fast;
    fast.reply(QStringLiteral("getmainadconfig"), QStringLiteral("ok<br>admainimageurl="));
    FakeService slow;
    slow.on(QStringLiteral("getmainadconfig"), {"ok<br>admainimageurl=", 200, 5000});

    const double bare = medianMs(QStringLiteral(BARE_BINARY), {});
    const double client = medianMs(QStringLiteral(CLIENT_BINARY), {fast.base()});
    const double held = medianMs(QStringLiteral(CLIENT_BINARY), {slow.base()});
    std::cout << "bare Qt window shown after " << bare << " ms\n"
              << "start screen shown after " << client << " ms against a fast service (ratio "
              << client / bare << "), after " << held
              << " ms against one that holds its reply for 5 s (ratio " << held / bare << ")\n";
    return 0;
}
