// A class's accounts: importing 300 of them, against 300 key derivations one after another on
// one thread; and an existing student's first sign-in (a derivation) during a flood of sign-ups
// from many addresses, against the same sign-in without the flood. Not a test: it prints figures.

#include "Passwords.h"
#include "TestServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <iostream>
#include <memory>
#include <vector>

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The time of one sign-in that needs its key derived: an account never signed in before.
double timedSignIn(quint16 port, int student)
{
    QElapsedTimer clock;
    clock.start();
    const QByteArray body = exchangeFrom(QStringLiteral("127.0.0.1"), port,
                                         getClosing("/testfr/checkuserlogin/student" + QByteArray::number(student)
                                                    + "/motdepasse" + QByteArray::number(student) + "/N"));
    const double ms = clock.nsecsElapsed() / 1e6;
    if (!body.endsWith("useruid=" + QByteArray::number(student + 1)) && !body.contains("allowuserlogin=1"))
        std::cerr << "sign-in refused: " << body.constData() << "\n";
    return ms;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    constexpr int Class = 300;
    QTemporaryDir dir;
    QByteArray csv;
    for (int i = 0; i < Class; ++i)
        csv += "student" + QByteArray::number(i) + ",motdepasse" + QByteArray::number(i) + "\n";
    const QString csvPath = dir.filePath(QStringLiteral("class.csv"));
    QFile file(csvPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(csv) != csv.size())
        return 1;
    file.close();

    TestServer server({QStringLiteral("--quiet"), QStringLiteral("--sign-in-delay-ms"), QStringLiteral("0"),
                       QStringLiteral("--sign-ups-per-address"), QStringLiteral("100000")});
    if (!server.start())
        return 1;

    QElapsedTimer clock;
    clock.start();
    QProcess import;
    import.start(QStringLiteral(PRAVOLO_SERVER_BINARY),
                 {QStringLiteral("accounts"), QStringLiteral("import"), csvPath, QStringLiteral("--db"),
                  server.databasePath()});
    if (!import.waitForFinished(600000) || import.exitCode() != 0) {
        std::cerr << import.readAllStandardError().constData();
        return 1;
    }
    const double importMs = clock.nsecsElapsed() / 1e6;
    clock.start();
    for (int i = 0; i < Class; ++i)
        Passwords::hash(QStringLiteral("motdepasse%1").arg(i));
    const double oneThreadMs = clock.nsecsElapsed() / 1e6;
    std::cout << "importing " << Class << " accounts: " << importMs << " ms; " << Class
              << " derivations on one thread: " << oneThreadMs << " ms; ratio " << importMs / oneThreadMs << " ("
              << QThread::idealThreadCount() << " cores)\n";

    // Sign-ins alone, then during a flood of 200 sign-ups from 20 addresses.
    std::vector<double> alone, during;
    int student = 0;
    for (int i = 0; i < 15; ++i)
        alone.push_back(timedSignIn(server.port(), student++));
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    for (int i = 0; i < 200; ++i) {
        flood.push_back(connectFrom(QStringLiteral("127.0.2.%1").arg(1 + i % 20), server.port()));
        if (!flood.back())
            return 1;
        flood.back()->write(accountForm(QStringLiteral("flood%1").arg(i)));
        flood.back()->waitForBytesWritten(10000);
    }
    for (int i = 0; i < 15; ++i)
        during.push_back(timedSignIn(server.port(), student++));
    int waiting = 0;
    for (const auto &socket : flood) {
        socket->waitForReadyRead(0); // takes in what has come, without waiting
        waiting += socket->bytesAvailable() == 0 && socket->state() == QAbstractSocket::ConnectedState;
    }
    std::cout << "a student's first sign-in: alone " << median(alone) << " ms, during a flood of 200 sign-ups "
              << median(during) << " ms (" << waiting << " sign-ups still waiting after), ratio "
              << median(during) / median(alone) << "\n";
    return 0;
}
