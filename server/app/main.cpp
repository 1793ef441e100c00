// pravolo-server: the practice service that Pravolo talks to, with a sample question bank.

#include "AccessLog.h"
#include "Accounts.h"
#include "Bank.h"
#include "BankCommands.h"
#include "HttpServer.h"
#include "PracticeService.h"
#include "Protocol.h"
#include "ServerOptions.h"
#include "SignIn.h"
#include "Site.h"
#include "Stores.h"
#include "TeacherConsole.h"
#include "Teachers.h"
#include "TlsContext.h"
#include "UsableCpus.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Raises the open-file limit as far as allowed and keeps connections below it, leaving room for
// the database, its log and the listening socket: past the limit every client would be shut out.
int connectionsWithinFileLimit(int wanted)
{
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0)
        return wanted;
    if (files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
        getrlimit(RLIMIT_NOFILE, &files);
    }
    constexpr rlim_t reserved = 64;
    const rlim_t room = files.rlim_cur > reserved * 2 ? files.rlim_cur - reserved : files.rlim_cur / 2;
    return room < rlim_t(wanted) ? int(room) : wanted;
}

// The class code's digest, from the first line of its file: the code itself is kept off the
// command line, where every user of the machine could read it.
bool readClassCode(const QString &codeFile, PracticeService::Settings *settings)
{
    QFile file(codeFile);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "pravolo-server: --signup code needs --signup-code-file, a readable file\n");
        return false;
    }
    struct stat status {};
    if (::fstat(file.handle(), &status) == 0 && (status.st_mode & S_IROTH))
        std::fprintf(stderr,
                     "pravolo-server: warning: every user of this machine can read the class code in %s "
                     "(chmod o-r it)\n",
                     qPrintable(codeFile));
    const QString code = QString::fromUtf8(file.readLine()).trimmed();
    if (code.isEmpty()) {
        std::fprintf(stderr, "pravolo-server: --signup-code-file: the first line of %s holds no class code\n",
                     qPrintable(codeFile));
        return false;
    }
    settings->classCodeDigest = QCryptographicHash::hash(code.toUtf8(), QCryptographicHash::Sha256);
    return true;
}

// A password given in the database address is blanked in the process's arguments once read, so
// that ps and /proc do not show it to the machine's other users for the life of the service.
void hidePasswords(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        char *scheme = std::strstr(argv[i], "postgresql://");
        if (!scheme)
            scheme = std::strstr(argv[i], "postgres://");
        if (!scheme)
            continue;
        char *start = std::strstr(scheme, "://") + 3;
        char *at = std::strrchr(start, '@');
        char *colon = at ? static_cast<char *>(std::memchr(start, ':', std::size_t(at - start))) : nullptr;
        if (colon)
            std::memset(colon + 1, 'x', std::size_t(at - colon - 1));
    }
}

// Every thread leaves these signals to the sigwait of the serving loop, which stops the service
// cleanly or, on SIGHUP, reads the certificate and key again.
sigset_t blockServiceSignals()
{
    sigset_t handledSignals;
    sigemptyset(&handledSignals);
    sigaddset(&handledSignals, SIGINT);
    sigaddset(&handledSignals, SIGTERM);
    sigaddset(&handledSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &handledSignals, nullptr);
    return handledSignals;
}

// The database's path: the one given, or practice.db in the user's data folder.
QString databasePath(const ServerOptions &options)
{
    if (!options.database.isEmpty())
        return options.database;
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dir);
    return dir + QStringLiteral("/practice.db");
}

// Opens the database, refuses one that may forget what it acknowledged (unless allowed), and
// sets up its schema and the built-in bank; false, said why, when it cannot serve.
bool openDatabase(Store &store, const ServerOptions &options, Bank *bank)
{
    // What the service answers a student is kept: a database that may forget it after a crash of
    // its own is served only when whoever starts the service accepts that.
    try {
        const QString risk = store.database.commitRisk();
        if (!risk.isEmpty() && !options.allowUnsafeCommit) {
            std::fprintf(
                stderr,
                "pravolo-server: %s. Set synchronous_commit=on (PostgreSQL's default), or start with "
                "--allow-unsafe-commit to accept that.\n",
                qPrintable(risk));
            return false;
        }
        if (!risk.isEmpty())
            std::fprintf(stderr, "pravolo-server: warning: %s (--allow-unsafe-commit)\n", qPrintable(risk));
    } catch (const StoreError &fault) {
        std::fprintf(stderr, "pravolo-server: cannot read the database: %s\n", qPrintable(fault.message()));
        return false;
    }
    QString error;
    if (!loadBank(QStringLiteral(":/bank/bank.json"), bank, &error) || !store.database.lockSchema(&error)) {
        std::fprintf(stderr, "pravolo-server: %s\n", qPrintable(error));
        return false;
    }
    // One instance at a time creates the schema and seeds an empty database; the others wait.
    const bool prepared = BankCommands::setUpDatabase(store, *bank, !options.noSample, &error);
    store.database.unlockSchema();
    if (!prepared) {
        std::fprintf(stderr, "pravolo-server: %s\n", qPrintable(error));
        return false;
    }
    return true;
}

// The secret that signs the sign-in tags: every instance on a shared database uses the same, kept
// there; a database file has it in a file beside it. Empty, said why, when there is none.
QByteArray signInSecret(Stores &stores, const QString &dbPath)
{
    QString error;
    std::optional<QByteArray> secret;
    if (stores.isShared()) {
        try {
            secret = stores.local().signIns.sharedSecret(SignIn::newSecret());
        } catch (const StoreError &fault) {
            error = fault.message();
        }
    } else {
        secret = SignIn::secretFromFile(dbPath + QStringLiteral(".signin-key"), &error);
    }
    if (!secret || secret->size() != SignIn::SecretLength) {
        std::fprintf(stderr, "pravolo-server: %s\n",
                     secret ? "the stored sign-in secret is not one" : qPrintable(error));
        return {};
    }
    return *secret;
}

HttpLimits httpLimits(const ServerOptions &options)
{
    HttpLimits limits;
    limits.idle = options.idleTimeout;
    limits.request = options.requestTimeout;
    limits.header = options.headerTimeout;
    limits.minBodyRate = std::size_t(options.minBodyRate);
    limits.maxConnections = connectionsWithinFileLimit(options.maxConnections);
    limits.maxPerAddress = options.maxPerAddress;
    for (const QString &proxy : options.trustedProxies)
        limits.trustedProxies.push_back(proxy.toStdString());
    return limits;
}

SignIn::Settings signInSettings(const ServerOptions &options)
{
    SignIn::Settings settings;
    settings.refusalDelay = options.signInDelay;
    settings.workers = std::max(1, options.threads / 2);
    settings.signUpsPerHour = options.signUpsPerHour;
    settings.failuresPerName = options.failuresPerName;
    settings.maxQueuedDerivations = options.signInQueue;
    return settings;
}

TeacherConsole::Settings consoleSettings(const ServerOptions &options, const Bank &bank,
                                         const QStringList &providers)
{
    TeacherConsole::Settings settings;
    settings.idle = options.teacherIdle;
    settings.lifetime = options.teacherSession;
    settings.questionsPerTeacher = options.questionsPerTeacher;
    settings.newUserAllowance = bank.newUserAllowance;
    settings.providers = providers;
    return settings;
}

// Loads the certificate, if any, and listens; the address listened on, or empty, said why.
QString listen(HttpServer &server, const ServerOptions &options)
{
    const bool tls = !options.tlsCert.isEmpty();
    if (tls) {
        QString error;
        std::shared_ptr<boost::asio::ssl::context> context =
            TlsContext::load(options.tlsCert, options.tlsKey, &error);
        if (!context) {
            std::fprintf(stderr, "pravolo-server: %s\n", qPrintable(error));
            return {};
        }
        server.useTls(std::move(context));
    }
    std::string listenError;
    const std::string address = options.listen.toStdString();
    if (!server.listen(address, options.port, &listenError)) {
        std::fprintf(stderr, "pravolo-server: cannot listen on %s port %d: %s\n", address.c_str(),
                     int(options.port), listenError.c_str());
        return {};
    }
    const QString host = address.find(':') != std::string::npos
                             ? QStringLiteral("[%1]").arg(QString::fromStdString(address))
                             : QString::fromStdString(address);
    return QStringLiteral("%1://%2:%3")
        .arg(tls ? QStringLiteral("https") : QStringLiteral("http"), host)
        .arg(server.port());
}

// The address the banner links give: --public-url, else the one listened on.
QString publicAddress(const ServerOptions &options, const QString &listening)
{
    if (!options.publicUrl.isEmpty())
        return options.publicUrl;
    if (QUrl(listening).host() == u"0.0.0.0" || QUrl(listening).host() == u"::")
        std::fprintf(stderr, "pravolo-server: give --public-url: the clients cannot reach %s\n",
                     qPrintable(listening));
    return listening;
}

// Waits for a signal to stop. Between signals, the bank's generation is looked at every two
// seconds: a bank that an import changed, here or through another instance on the same database,
// is served from then on. SIGHUP reads the certificate and its key again.
void serveUntilStopped(const sigset_t &handledSignals, Protocol &protocol, HttpServer &server,
                       const ServerOptions &options)
{
    const timespec bankCheckInterval{2, 0};
    for (;;) {
        const int signal = sigtimedwait(&handledSignals, nullptr, &bankCheckInterval);
        if (signal < 0) {
            if (errno == EAGAIN) {
                try {
                    if (protocol.refreshBank())
                        std::fprintf(stderr, "pravolo-server: the question bank changed; serving it now\n");
                } catch (const StoreError &fault) {
                    std::fprintf(stderr, "pravolo-server: cannot read the question bank: %s\n",
                                 qPrintable(fault.message()));
                }
            }
            continue;
        }
        if (signal != SIGHUP)
            return;
        if (options.tlsCert.isEmpty())
            continue;
        // A renewed certificate: the connections opened from now on get it. A pair that does not
        // load leaves the one in use, so that a mistake does not take the service down.
        QString error;
        if (std::shared_ptr<boost::asio::ssl::context> context =
                TlsContext::load(options.tlsCert, options.tlsKey, &error)) {
            server.useTls(std::move(context));
            std::fprintf(stderr, "pravolo-server: certificate %s read again\n", qPrintable(options.tlsCert));
        } else {
            std::fprintf(stderr, "pravolo-server: keeping the certificate in use: %s\n", qPrintable(error));
        }
    }
}

// Opens the store, listens, serves until a signal stops it, and ends cleanly; the exit status.
int serve(const ServerOptions &options, const sigset_t &handledSignals)
{
    PracticeService::Settings serviceSettings;
    serviceSettings.signUp = options.signUp;
    if (options.signUp == PracticeService::SignUp::Code
        && !readClassCode(options.signUpCodeFile, &serviceSettings))
        return 2;

    const QString dbPath = databasePath(options);
    Bank bank;
    Stores stores(dbPath);
    Store &store = stores.local();
    if (!openDatabase(store, options, &bank))
        return 1;
    // Set up (which may wait for another instance's seeding) with no deadline; served with one.
    Database::setStatementDeadline(options.databaseTimeout);
    const QByteArray secret = signInSecret(stores, dbPath);
    if (secret.isEmpty())
        return 1;

    HttpServer server(httpLimits(options));
    const QString listening = listen(server, options);
    if (listening.isEmpty())
        return 1;

    SignIn signIn(stores, secret, signInSettings(options));
    Protocol protocol(stores, {}, publicAddress(options, listening));
    try {
        signIn.loadVerified();
        protocol.refreshBank();
        serviceSettings.providers = store.bank.providers();
    } catch (const StoreError &fault) {
        std::fprintf(stderr, "pravolo-server: cannot read the database: %s\n", qPrintable(fault.message()));
        return 1;
    }
    serviceSettings.newUserAllowance = bank.newUserAllowance;
    TeacherConsole console(stores, signIn, secret, consoleSettings(options, bank, serviceSettings.providers));
    PracticeService practice(protocol, signIn, serviceSettings);
    Site service(practice, &console);
    std::unique_ptr<AccessLog> log = options.quiet ? nullptr : std::make_unique<AccessLog>();

    std::printf("pravolo-server listening on %s (database %s)\n", qPrintable(listening),
                qPrintable(stores.isShared() ? Database::shownLocation(dbPath)
                                             : QFileInfo(dbPath).absoluteFilePath()));
    std::fflush(stdout);
    server.start(service, log.get(), options.threads, &Stores::closeLocal);
    serveUntilStopped(handledSignals, protocol, server, options);
    server.stop();
    signIn.waitForDone();
    Stores::closeLocal();
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Blocks of 64 KB and more (large replies, request buffers) are mapped apart and given back to
    // the system when freed; else a burst of them would keep the heap at its peak for good.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);

    // The bank's tools run and end before the service's signal handling would keep Ctrl+C away.
    if (argc > 1 && std::strcmp(argv[1], "bank") == 0) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("pravolo-server"));
        const QStringList arguments = QCoreApplication::arguments().mid(2);
        hidePasswords(argc, argv);
        return BankCommands::run(arguments);
    }

    const sigset_t handledSignals = blockServiceSignals();
    // A write past the file-size limit (ulimit -f, LimitFSIZE=) then fails as on a full disk, and
    // is answered as a fault of the store, instead of ending the service.
    std::signal(SIGXFSZ, SIG_IGN);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pravolo-server"));
    if (app.arguments().value(1) == u"accounts" || app.arguments().value(1) == u"teachers") {
        const QStringList arguments = app.arguments();
        hidePasswords(argc, argv);
        return arguments.at(1) == u"accounts" ? Accounts::run(arguments) : Teachers::run(arguments);
    }

    const ServerOptions options = ServerOptions::parse(app.arguments(), usableCpus());
    hidePasswords(argc, argv);
    if (!options.help.isEmpty()) {
        std::fputs(options.help.toUtf8().constData(), stdout);
        return 0;
    }
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "pravolo-server: %s\n", qPrintable(options.error));
        return options.exitStatus;
    }
    return serve(options, handledSignals);
}
