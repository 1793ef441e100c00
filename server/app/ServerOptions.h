#pragma once

#include "PracticeService.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>

// The service's command line, read and checked; the service itself starts from it in main().
struct ServerOptions {
    QString listen = QStringLiteral("127.0.0.1");
    quint16 port = 8765;
    QString publicUrl; // without a trailing "/"; empty: the listening address
    QString database;  // empty: practice.db in the user's data folder
    int threads = 1;
    bool quiet = false;
    int maxConnections = 1000;
    int maxPerAddress = 200;
    std::chrono::milliseconds idleTimeout{30000};
    std::chrono::milliseconds requestTimeout{30000};
    std::chrono::milliseconds headerTimeout{5000};
    qint64 minBodyRate = 16384; // bytes a second
    std::chrono::milliseconds signInDelay{1000};
    std::chrono::milliseconds databaseTimeout{5000};
    std::chrono::milliseconds signInQueue{5000};
    int signUpsPerHour = 10;
    int failuresPerName = 100;
    PracticeService::SignUp signUp = PracticeService::SignUp::Open;
    QString signUpCodeFile;
    QString tlsCert;
    QString tlsKey;
    QStringList trustedProxies;
    bool noSample = false;
    bool allowUnsafeCommit = false;
    std::chrono::minutes teacherIdle{30};
    std::chrono::hours teacherSession{12};
    int questionsPerTeacher = 5000;

    // What came instead of options: the help text to print, or a usage error; the process then
    // ends with exitStatus (0 for the help, 1 for an unknown option, 2 for a value out of place).
    QString help;
    QString error;
    int exitStatus = 0;

    // Reads the arguments as the process got them, the program's name first; cores is the
    // default number of threads.
    static ServerOptions parse(const QStringList &arguments, int cores);

    // One option as --help shows it: its name, its value's name (empty for a switch), its default
    // (empty: none) and one line of help. The manual page (docs/man/pravolo-server.1.md) gives each
    // a paragraph; a test holds the page, --help and this list together.
    struct Declaration {
        QString name;
        QString valueName;
        QString defaultValue;
        QString help;
    };
    // Every option the service takes, in the order --help lists them.
    static QList<Declaration> declarations(int cores);
};
