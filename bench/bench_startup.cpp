// Process start to start screen shown, against a fake service on loopback, as a ratio to a
// bare Qt window program started the same way. Both run offscreen; medians of 15 starts.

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
    FakeService service;
    service.reply(QStringLiteral("getmainadconfig"), QStringLiteral("ok<br>admainimageurl="));

    const double client = medianMs(QStringLiteral(CLIENT_BINARY), {service.base()});
    const double bare = medianMs(QStringLiteral(BARE_BINARY), {});
    std::cout << "start screen shown after " << client << " ms; bare Qt window after " << bare
              << " ms; ratio " << client / bare << "\n";
    return 0;
}
