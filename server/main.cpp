// pravolo-server: the practice service that Pravolo talks to, with a sample question bank.

#include "Bank.h"
#include "PracticeServer.h"
#include "Store.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTcpServer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pravolo-server"));

    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral("The Pravolo practice service."));
    options.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Port on 127.0.0.1 (default 8765; 0 picks a free one)."),
                                  QStringLiteral("port"), QStringLiteral("8765"));
    const QCommandLineOption database(QStringLiteral("db"), QStringLiteral("SQLite database file."),
                                      QStringLiteral("path"));
    options.addOption(port);
    options.addOption(database);
    options.process(app);

    QString dbPath = options.value(database);
    if (dbPath.isEmpty()) {
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QDir().mkpath(dir);
        dbPath = dir + QStringLiteral("/practice.db");
    }
    bool portOk = false;
    const uint portNumber = options.value(port).toUInt(&portOk);
    if (!portOk || portNumber > 65535) {
        std::fprintf(stderr, "pravolo-server: --port takes a number from 0 to 65535\n");
        return 2;
    }

    Bank bank;
    QString error;
    Store store;
    if (!loadBank(QStringLiteral(":/bank/bank.json"), &bank, &error) || !store.open(dbPath, &error)
        || !store.seed(bank, &error)) {
        std::fprintf(stderr, "pravolo-server: %s\n", qPrintable(error));
        return 1;
    }

    PracticeServer server(store);
    auto *listener = new QTcpServer(&server);
    if (!listener->listen(QHostAddress::LocalHost, quint16(portNumber))) {
        std::fprintf(stderr, "pravolo-server: cannot listen on port %u: %s\n", portNumber,
                     qPrintable(listener->errorString()));
        return 1;
    }
    server.bind(listener);
    std::printf("pravolo-server listening on http://127.0.0.1:%u (database %s)\n", listener->serverPort(),
                qPrintable(QFileInfo(dbPath).absoluteFilePath()));
    std::fflush(stdout);
    return app.exec();
}
