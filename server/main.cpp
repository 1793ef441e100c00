// pravolo-server: the practice service that Pravolo talks to, with a sample question bank.

#include "AccessLog.h"
#include "Accounts.h"
#include "Bank.h"
#include "BankCommands.h"
#include "HttpServer.h"
#include "PracticeService.h"
#include "Protocol.h"
#include "SignIn.h"
#include "Stores.h"
#include "TlsContext.h"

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
#include <thread>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// A number option's value; false when it is not a whole number in range.
bool numberOption(const QCommandLineParser &options, const QCommandLineOption &option, qint64 lowest,
                  qint64 highest, qint64 *value)
{
    // A word, an empty value or a number too large for 64 bits leaves ok false and the value 0.
    // Only ok tells that 0 from a real one, which --port and --sign-in-delay-ms accept.
    bool ok = false;
    *value = options.value(option).toLongLong(&ok);
    // Both ends belong to the range: for --port 65535 passes and 65536 does not. The value is
    // written even when it is refused, so callers must go by the result.
    if (ok && *value >= lowest && *value <= highest)
        return true;
    std::fprintf(stderr, "pravolo-server: --%s takes a number from %lld to %lld\n",
                 qPrintable(option.names().constFirst()), lowest, highest);
    return false;
}

// Raises the open-file limit as far as allowed and keeps connections below it, leaving room for
// the database, its log and the listening socket: past the limit every client would be shut out.
int connectionsWithinFileLimit(int wanted)
{
    rlimit files{};
    // With the limit unknown there is nothing to reckon with, and the wanted number stands.
    if (getrlimit(RLIMIT_NOFILE, &files) != 0)
        return wanted;
    // A process may raise its soft limit up to the hard one without privileges. The limit is read
    // again afterwards because setrlimit may fail: what follows then works from the limit in
    // force, raised or not.
    if (files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
        getrlimit(RLIMIT_NOFILE, &files);
    }
    constexpr rlim_t reserved = 64;
    // A limit of 1024 leaves room for 960 connections, so the default of 1000 is cut to 960. At
    // 128 or below, taking off 64 would leave little or nothing, so half is used instead: 100
    // gives 50. The two rules meet without a jump, as 128 gives 64 and 129 gives 65.
    const rlim_t room = files.rlim_cur > reserved * 2 ? files.rlim_cur - reserved : files.rlim_cur / 2;
    // The comparison is made in rlim_t, since the room may be far beyond an int (an unlimited
    // process). It is narrowed only when it is below wanted, and so fits.
    return room < rlim_t(wanted) ? int(room) : wanted;
}

// The account page's mode, and the class code's digest: the code itself is kept off the command
// line, where every user of the machine could read it.
bool signUpSettings(const QString &mode, const QString &codeFile, PracticeService::Settings *settings)
{
    const QHash<QString, PracticeService::SignUp> modes{
        {QStringLiteral("open"), PracticeService::SignUp::Open},
        {QStringLiteral("code"), PracticeService::SignUp::Code},
        {QStringLiteral("off"), PracticeService::SignUp::Off}};
    // Looked up before it is used: value() on a missing key returns a default-constructed mode,
    // and a misspelt word would pass for a real setting. The match is exact, so "Open" is refused.
    if (!modes.contains(mode)) {
        std::fprintf(stderr, "pravolo-server: --signup takes open, code or off\n");
        return false;
    }
    settings->signUp = modes.value(mode);
    // Open and off need no code: a --signup-code-file given with them is not opened, and the
    // digest stays as it was.
    if (settings->signUp != PracticeService::SignUp::Code)
        return true;
    QFile file(codeFile);
    if (codeFile.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "pravolo-server: --signup code needs --signup-code-file, a readable file\n");
        return false;
    }
    struct stat status {};
    // The mode is taken from the open file rather than from its path, so it belongs to the very
    // file that is read below. This only warns: the service still starts, also when fstat fails
    // and nothing is known of the mode.
    if (::fstat(file.handle(), &status) == 0 && (status.st_mode & S_IROTH))
        std::fprintf(stderr,
                     "pravolo-server: warning: every user of this machine can read the class code in %s "
                     "(chmod o-r it)\n",
                     qPrintable(codeFile));
    // Only the first line counts. Trimming takes off the line end and the outer spaces but keeps
    // inner ones: "  blue door \n" gives "blue door". A code on the second line under a blank
    // first one is not found, and the start is refused.
    const QString code = QString::fromUtf8(file.readLine()).trimmed();
    if (code.isEmpty()) {
        std::fprintf(stderr, "pravolo-server: --signup-code-file: the first line of %s holds no class code\n",
                     qPrintable(codeFile));
        return false;
    }
    // The digest is taken over the trimmed text as UTF-8, so a line end left by an editor does not
    // change it. The settings carry only this digest, not the code.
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
        // The last "@" ends the password, which may itself hold one, and the first ":" after the
        // scheme begins it. In "user:p@ss@host:5432/db" that blanks "p@ss". In "user@host:5432/db"
        // the only colon comes after the "@", outside the searched span, and nothing is changed.
        char *at = std::strrchr(start, '@');
        char *colon = at ? static_cast<char *>(std::memchr(start, ':', std::size_t(at - start))) : nullptr;
        // Written over in place with the same number of characters, so the argument keeps its
        // length and its closing zero, and the user, host and database stay readable.
        if (colon)
            std::memset(colon + 1, 'x', std::size_t(at - colon - 1));
    }
}

} // namespace

// The first argument may hand the whole run to the bank or accounts tools, whose result becomes
// the exit status. Otherwise the steps build on each other: options, database, sign-in secret,
// listening socket, service, and then the signal loop until a stop. The status is 2 for an option
// value refused here, 1 when the database, the secret, the certificate or the listening address
// fails, and 0 after a stop by signal.
int main(int argc, char *argv[])
{
    // Blocks of 64 KB and more (large replies, request buffers) are mapped apart and given back to
    // the system when freed; else a burst of them would keep the heap at its peak for good.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);

    // The bank's tools run and end before the service's signal handling would keep Ctrl+C away.
    if (argc > 1 && std::strcmp(argv[1], "bank") == 0) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("pravolo-server"));
        // Drops the program's name and the word "bank": "pravolo-server bank check FILE" leaves
        // "check" and "FILE". The list must be taken before hidePasswords, because Qt builds it
        // from argv and would otherwise hand on the blanked password.
        const QStringList arguments = QCoreApplication::arguments().mid(2);
        hidePasswords(argc, argv);
        return BankCommands::run(arguments);
    }

    // Every thread leaves these signals to the sigwait at the end, which stops the service cleanly
    // or, on SIGHUP, reads the certificate and key again.
    sigset_t handledSignals;
    sigemptyset(&handledSignals);
    sigaddset(&handledSignals, SIGINT);
    sigaddset(&handledSignals, SIGTERM);
    sigaddset(&handledSignals, SIGHUP);
    // A new thread inherits the mask of the one that creates it, so this has to come before any
    // thread is started; one without the mask could take a SIGTERM and end the process at once. A
    // blocked signal stays pending: a SIGTERM during a slow start takes effect when the loop at
    // the end first waits.
    pthread_sigmask(SIG_BLOCK, &handledSignals, nullptr);
    // A write past the file-size limit (ulimit -f, LimitFSIZE=) then fails as on a full disk, and
    // is answered as a fault of the store, instead of ending the service.
    std::signal(SIGXFSZ, SIG_IGN);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pravolo-server"));
    // value(1) gives an empty string when there are no arguments, so a plain start needs no check
    // of the count.
    if (app.arguments().value(1) == u"accounts") {
        // Copied before the passwords are blanked, as for the bank's tools, but whole: this list
        // still begins with the program's name and "accounts".
        const QStringList arguments = app.arguments();
        hidePasswords(argc, argv);
        return Accounts::run(arguments);
    }

    // hardware_concurrency() may return 0 when the number is not known; at least one thread is
    // then the default.
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral(
        "The Pravolo practice service: the practice requests, the question media and the "
        "account page, over HTTP, or HTTPS with --tls-cert and --tls-key. One access-log line "
        "per request goes to standard output.\n"
        "A teacher's own questions: pravolo-server bank check FILE | bank import FILE --db DB | "
        "bank export DIR --db DB (pravolo-server bank --help). The service serves what an "
        "import brings within seconds, without a restart."));
    options.addHelpOption();
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("Address to listen on (default 127.0.0.1; 0.0.0.0 for "
                                                   "every network of the machine)."),
                                    QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(
        QStringLiteral("port"), QStringLiteral("Port (default 8765; 0 picks a free one, which is printed)."),
        QStringLiteral("port"), QStringLiteral("8765"));
    const QCommandLineOption publicUrl(
        QStringLiteral("public-url"),
        QStringLiteral("Address the clients reach this service at, for the banner links (default "
                       "http://<listen address>:<port>, https with --tls-cert)."),
        QStringLiteral("url"));
    const QCommandLineOption database(
        QStringLiteral("db"),
        QStringLiteral("SQLite database file (default in the user's data folder; the sign-in secret is "
                       "kept beside it, in <file>.signin-key), or a PostgreSQL database shared by several "
                       "instances: postgresql://user@host[:port]/dbname, the password from PGPASSWORD or "
                       "~/.pgpass (the sign-in secret is kept in the database)."),
        QStringLiteral("path|uri"));
    const QCommandLineOption threads(
        QStringLiteral("threads"),
        QStringLiteral("Threads serving requests (default: one per core, %1).").arg(cores),
        QStringLiteral("count"), QString::number(cores));
    const QCommandLineOption quiet(QStringLiteral("quiet"), QStringLiteral("No access log."));
    const QCommandLineOption maxConnections(
        QStringLiteral("max-connections"),
        QStringLiteral(
            "Open connections at most (default 1000, kept below the open-file limit). Near it, the "
            "connections that have waited longest for a request are closed to make room; with none "
            "waiting, more are refused at once."),
        QStringLiteral("count"), QStringLiteral("1000"));
    const QCommandLineOption maxPerAddress(
        QStringLiteral("max-connections-per-address"),
        QStringLiteral("Open connections from one client address (for IPv6 its /64) at most (default 200: a "
                       "class of 50 behind one school address with four at once each). At the cap, the "
                       "connection of that address that has waited longest for a request is closed to make "
                       "room; with none waiting, more are refused at once."),
        QStringLiteral("count"), QStringLiteral("200"));
    const QCommandLineOption idleTimeout(QStringLiteral("idle-timeout-ms"),
                                         QStringLiteral("A connection that sends no request for this long is "
                                                        "closed (default 30000)."),
                                         QStringLiteral("ms"), QStringLiteral("30000"));
    const QCommandLineOption requestTimeout(
        QStringLiteral("request-timeout-ms"),
        QStringLiteral("Longest time to receive one request, or to send one answer (default 30000)."),
        QStringLiteral("ms"), QStringLiteral("30000"));
    const QCommandLineOption signInDelay(
        QStringLiteral("sign-in-delay-ms"),
        QStringLiteral("A refused sign-in is answered after this long, and a name or address that keeps "
                       "failing is locked for this long, doubling up to 60 times as long (default 1000)."),
        QStringLiteral("ms"), QStringLiteral("1000"));
    const QCommandLineOption databaseTimeout(
        QStringLiteral("database-timeout-ms"),
        QStringLiteral("On PostgreSQL, a statement that the database does not answer within this long fails "
                       "(the request gets 503), and until it answers again the requests that need it get 503 "
                       "at once, while those that do not are served (default 5000)."),
        QStringLiteral("ms"), QStringLiteral("5000"));
    const QCommandLineOption signInQueue(
        QStringLiteral("sign-in-queue-ms"),
        QStringLiteral(
            "Key derivations queued for sign-ins (in processor time) past which a sign-in that needs "
            "one is refused at once, as a lock refuses it (default 5000)."),
        QStringLiteral("ms"), QStringLiteral("5000"));
    const QCommandLineOption signUps(
        QStringLiteral("sign-ups-per-address"),
        QStringLiteral("Attempts to create an account that the account page takes from one client address "
                       "in an hour (default 10; a class gets its accounts from 'accounts import'). Past it "
                       "the page answers 429 and says when to try again."),
        QStringLiteral("count"), QStringLiteral("10"));
    const QCommandLineOption failuresPerName(
        QStringLiteral("failures-per-name"),
        QStringLiteral(
            "Failed sign-ins of one name in 30 days (default 100) past which only the devices that "
            "signed in to it before get in, until 'accounts reset-password' sets a new password."),
        QStringLiteral("count"), QStringLiteral("100"));
    const QCommandLineOption signUpMode(
        QStringLiteral("signup"),
        QStringLiteral("Who may create an account on the account page: open (anyone, the default), code "
                       "(whoever types the class code of --signup-code-file) or off (nobody: the teacher "
                       "creates them with 'pravolo-server accounts import')."),
        QStringLiteral("open|code|off"), QStringLiteral("open"));
    const QCommandLineOption signUpCodeFile(
        QStringLiteral("signup-code-file"),
        QStringLiteral("File whose first line is the class code, with --signup code."),
        QStringLiteral("file"));
    const QCommandLineOption tlsCert(
        QStringLiteral("tls-cert"),
        QStringLiteral("Serve HTTPS (TLS 1.2 and later) with this PEM certificate, followed by the "
                       "certificates that lead to its authority; with --tls-key. Both files are read again "
                       "on SIGHUP, for the connections that come after."),
        QStringLiteral("file"));
    const QCommandLineOption noSample(
        QStringLiteral("no-sample"),
        QStringLiteral("A new database starts without the sample bank: no sample questions and no demo "
                       "account, for a school that imports only its own (pravolo-server bank import). A "
                       "database set up before keeps what it has."));
    const QCommandLineOption tlsKey(QStringLiteral("tls-key"),
                                    QStringLiteral("The PEM private key of --tls-cert (unencrypted)."),
                                    QStringLiteral("file"));
    const QCommandLineOption trustedProxy(
        QStringLiteral("trusted-proxy"),
        QStringLiteral("Address of a load balancer in front of this instance (may be given more than once): "
                       "for its requests, the client is the last address of X-Forwarded-For, for the "
                       "sign-in throttle and the access log. Others' X-Forwarded-For is ignored."),
        QStringLiteral("address"));
    // An option must be in this list as well as declared above. One left out would be rejected as
    // unknown on the command line, and reading its value would give an empty string.
    for (const QCommandLineOption *option :
         {&listen,         &port,           &publicUrl,       &database,
          &threads,        &quiet,          &maxConnections,  &maxPerAddress,
          &idleTimeout,    &requestTimeout, &signInDelay,     &databaseTimeout,
          &signInQueue,    &signUps,        &failuresPerName, &signUpMode,
          &signUpCodeFile, &tlsCert,        &tlsKey,          &trustedProxy,
          &noSample})
        options.addOption(*option);
    // This ends the program itself for --help and for an unknown option. It keeps its own copies
    // of the values, which is why argv may be blanked right after it but not before.
    options.process(app);
    hidePasswords(argc, argv);

    qint64 portNumber = 0, threadCount = 0, connections = 0, perAddress = 0, idleMs = 0, requestMs = 0,
           delayMs = 0, databaseMs = 0, queueMs = 0, signUpCount = 0, failureCount = 0;
    // The checks stop at the first bad value, so one message is printed. The upper ends also serve
    // the casts further on: the largest, 1000000000, still fits an int, and 65535 fits the quint16
    // port.
    if (!numberOption(options, port, 0, 65535, &portNumber)
        || !numberOption(options, threads, 1, 256, &threadCount)
        || !numberOption(options, maxConnections, 1, 1000000, &connections)
        || !numberOption(options, maxPerAddress, 1, 1000000, &perAddress)
        || !numberOption(options, idleTimeout, 1, 86400000, &idleMs)
        || !numberOption(options, requestTimeout, 1, 86400000, &requestMs)
        || !numberOption(options, signInDelay, 0, 3600000, &delayMs)
        || !numberOption(options, databaseTimeout, 100, 3600000, &databaseMs)
        || !numberOption(options, signInQueue, 100, 3600000, &queueMs)
        || !numberOption(options, signUps, 1, 1000000000, &signUpCount)
        || !numberOption(options, failuresPerName, 1, 1000000000, &failureCount))
        return 2;
    const QString certificateFile = options.value(tlsCert);
    const QString keyFile = options.value(tlsKey);
    // Refuses one file without the other. After this both are given or neither is, so looking at
    // the certificate alone decides whether TLS is on.
    if (certificateFile.isEmpty() != keyFile.isEmpty()) {
        std::fprintf(stderr, "pravolo-server: --tls-cert and --tls-key go together\n");
        return 2;
    }
    const bool tls = !certificateFile.isEmpty();
    PracticeService::Settings serviceSettings;
    if (!signUpSettings(options.value(signUpMode), options.value(signUpCodeFile), &serviceSettings))
        return 2;

    QString dbPath = options.value(database);
    if (dbPath.isEmpty()) {
        // The folder depends on the application name set above, so that must come first.
        // writableLocation only names the folder and does not create it, hence the mkpath.
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QDir().mkpath(dir);
        dbPath = dir + QStringLiteral("/practice.db");
    }

    Bank bank;
    QString error;
    Stores stores(dbPath);
    Store &store = stores.local();
    // The order matters: a bank that does not load ends the start before the schema lock is asked
    // for, so this way out has no lock to release.
    if (!loadBank(QStringLiteral(":/bank/bank.json"), &bank, &error) || !store.lockSchema(&error)) {
        std::fprintf(stderr, "pravolo-server: %s\n", qPrintable(error));
        return 1;
    }
    // One instance at a time creates the schema and seeds an empty database; the others wait.
    const bool prepared = BankCommands::setUpDatabase(store, bank, !options.isSet(noSample), &error);
    // Released before the result is looked at, so a failed setup does not leave the other
    // instances waiting for the lock.
    store.unlockSchema();
    if (!prepared) {
        std::fprintf(stderr, "pravolo-server: %s\n", qPrintable(error));
        return 1;
    }
    // Set up (which may wait for another instance's seeding) with no deadline; served with one.
    Store::setStatementDeadline(std::chrono::milliseconds(databaseMs));
    // Every instance on a shared database signs tags with the same secret, kept there.
    std::optional<QByteArray> secret;
    // Both ways end alike on failure: secret stays empty and error holds the reason. The exception
    // is turned into that form so that one check below serves both.
    if (stores.isShared()) {
        try {
            secret = store.sharedSecret(SignIn::newSecret());
        } catch (const StoreError &fault) {
            error = fault.message();
        }
    } else {
        // The suffix is added to the whole file name: practice.db has its secret in
        // practice.db.signin-key, in the same folder.
        secret = SignIn::secretFromFile(dbPath + QStringLiteral(".signin-key"), &error);
    }
    // Two failures meet here: no secret at all, reported with the reason in error, and one of the
    // wrong length, for which error holds no reason and a fixed text is printed.
    if (!secret || secret->size() != SignIn::SecretLength) {
        std::fprintf(stderr, "pravolo-server: %s\n",
                     secret ? "the stored sign-in secret is not one" : qPrintable(error));
        return 1;
    }

    HttpLimits limits;
    limits.idle = std::chrono::milliseconds(idleMs);
    limits.request = std::chrono::milliseconds(requestMs);
    // Besides reckoning the cap, this call raises the process's open-file limit, so it comes
    // before the server opens its socket.
    limits.maxConnections = connectionsWithinFileLimit(int(connections));
    limits.maxPerAddress = int(perAddress);
    for (const QString &proxy : options.values(trustedProxy))
        limits.trustedProxies.push_back(proxy.toStdString());
    HttpServer server(limits);
    if (tls) {
        std::shared_ptr<boost::asio::ssl::context> context =
            TlsContext::load(certificateFile, keyFile, &error);
        // At the start a pair that does not load is fatal, as there is no earlier one to fall back
        // on; on SIGHUP the same failure only leaves a message.
        if (!context) {
            std::fprintf(stderr, "pravolo-server: %s\n", qPrintable(error));
            return 1;
        }
        server.useTls(std::move(context));
    }
    std::string listenError;
    const std::string address = options.value(listen).toStdString();
    // The address is claimed before the rest of the service is built, so one already in use ends
    // the start here. It must also come before port() is asked below: with --port 0 the number is
    // known only once the socket is bound.
    if (!server.listen(address, quint16(portNumber), &listenError)) {
        std::fprintf(stderr, "pravolo-server: cannot listen on %s port %lld: %s\n", address.c_str(),
                     portNumber, listenError.c_str());
        return 1;
    }
    // An IPv6 address needs brackets in a URL, else its colons run into the one before the port:
    // "::1" becomes "[::1]".
    const QString host = address.find(':') != std::string::npos
                             ? QStringLiteral("[%1]").arg(QString::fromStdString(address))
                             : QString::fromStdString(address);
    const QString listening = QStringLiteral("%1://%2:%3")
                                  .arg(tls ? QStringLiteral("https") : QStringLiteral("http"), host)
                                  .arg(server.port());
    QString publicAddress = options.value(publicUrl);
    // Trailing slashes go, so that a path can be added with a single one: "/app//" at the end
    // becomes "/app". A value of nothing but slashes ends empty and counts as not given.
    while (publicAddress.endsWith(u'/'))
        publicAddress.chop(1);
    if (publicAddress.isEmpty()) {
        publicAddress = listening;
        // These addresses mean "every network of this machine" and name no host to a client. The
        // service still starts, with links that work only once --public-url is given. QUrl returns
        // an IPv6 host without its brackets, hence the plain "::".
        if (QUrl(publicAddress).host() == u"0.0.0.0" || QUrl(publicAddress).host() == u"::")
            std::fprintf(stderr, "pravolo-server: give --public-url: the clients cannot reach %s\n",
                         qPrintable(publicAddress));
    } else if (const QUrl url(publicAddress); !url.isValid() || url.host().isEmpty()
                                              || (url.scheme() != u"http" && url.scheme() != u"https")) {
        // A bare host name lands here too: without a scheme, QUrl reads it as a path and finds no
        // host.
        std::fprintf(stderr, "pravolo-server: --public-url takes an http or https address\n");
        return 2;
    }

    SignIn::Settings signInSettings;
    signInSettings.refusalDelay = std::chrono::milliseconds(delayMs);
    // Half the serving threads, rounded down but at least one: 8 gives 4, 5 gives 2 and 1 gives 1.
    signInSettings.workers = std::max(1, int(threadCount) / 2);
    signInSettings.signUpsPerHour = int(signUpCount);
    signInSettings.failuresPerName = int(failureCount);
    signInSettings.maxQueuedDerivations = std::chrono::milliseconds(queueMs);
    SignIn signIn(stores, *secret, signInSettings);
    Protocol protocol(stores, {}, publicAddress);
    try {
        // The first reads of the database for serving happen before any request is taken, so a
        // fault here ends the start. The result of refreshBank is not needed yet; the loop below
        // uses it to report a change.
        signIn.loadVerified();
        protocol.refreshBank();
        serviceSettings.providers = store.providers();
    } catch (const StoreError &fault) {
        std::fprintf(stderr, "pravolo-server: cannot read the database: %s\n", qPrintable(fault.message()));
        return 1;
    }
    serviceSettings.newUserAllowance = bank.newUserAllowance;
    // The settings must be complete by now: the sign-up mode and code digest came from the
    // options, the providers from the database and the allowance from the bank loaded at the
    // start.
    PracticeService service(protocol, signIn, serviceSettings);
    std::unique_ptr<AccessLog> log = options.isSet(quiet) ? nullptr : std::make_unique<AccessLog>();

    std::printf(
        "pravolo-server listening on %s (database %s)\n", qPrintable(listening),
        qPrintable(stores.isShared() ? Store::shownLocation(dbPath) : QFileInfo(dbPath).absoluteFilePath()));
    // Output to a pipe or a file is buffered in blocks. Without the flush, whoever started the
    // service could wait long for this line, which is where the port picked for --port 0 is told.
    std::fflush(stdout);
    // A null log means no access log. The threads started from here on inherit the signal mask set
    // at the top.
    server.start(service, log.get(), int(threadCount), &Stores::closeLocal);

    // Between signals, the bank's generation is looked at every two seconds: a bank that an import
    // changed, here or through another instance on the same database, is served from then on.
    const timespec bankCheckInterval{2, 0};
    for (;;) {
        // Returns the signal's number, or -1 with EAGAIN once two seconds pass without one. The
        // bank is looked at only on such a timeout, first about two seconds after the start.
        const int signal = sigtimedwait(&handledSignals, nullptr, &bankCheckInterval);
        if (signal < 0) {
            if (errno == EAGAIN) {
                try {
                    if (protocol.refreshBank())
                        std::fprintf(stderr, "pravolo-server: the question bank changed; serving it now\n");
                } catch (const StoreError &fault) {
                    // A database out of reach does not end the service: the fault is reported and
                    // the next timeout tries again.
                    std::fprintf(stderr, "pravolo-server: cannot read the question bank: %s\n",
                                 qPrintable(fault.message()));
                }
            }
            // Any other failure of the wait, such as EINTR when some other signal's handler ran,
            // just starts a new wait.
            continue;
        }
        // SIGINT and SIGTERM leave the loop and stop the service; SIGHUP is the only other signal
        // in the set.
        if (signal != SIGHUP)
            break;
        // Without TLS there is nothing to read again, and SIGHUP is ignored. Had it not been
        // blocked, its default action would end the process.
        if (!tls)
            continue;
        // A renewed certificate: the connections opened from now on get it. A pair that does not
        // load leaves the one in use, so that a mistake does not take the service down.
        if (std::shared_ptr<boost::asio::ssl::context> context =
                TlsContext::load(certificateFile, keyFile, &error)) {
            server.useTls(std::move(context));
            std::fprintf(stderr, "pravolo-server: certificate %s read again\n", qPrintable(certificateFile));
        } else {
            std::fprintf(stderr, "pravolo-server: keeping the certificate in use: %s\n", qPrintable(error));
        }
    }
    // The order matters: first no more requests, then the sign-in work still running, and only
    // then this thread's store is closed. The stop must be explicit, since the server is declared
    // before the service, the sign-in and the log, and so is destroyed after them.
    server.stop();
    signIn.waitForDone();
    Stores::closeLocal();
    return 0;
}
