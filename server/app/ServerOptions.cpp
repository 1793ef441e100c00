#include "ServerOptions.h"

#include <QCommandLineParser>
#include <QUrl>

namespace {

// A number option's value, or a usage error when it is not a whole number in range.
template <typename Value>
bool numberOption(const QCommandLineParser &parser, const QCommandLineOption &option, qint64 lowest,
                  qint64 highest, Value *value, QString *error)
{
    bool ok = false;
    const qint64 number = parser.value(option).toLongLong(&ok);
    if (ok && number >= lowest && number <= highest) {
        *value = Value(number);
        return true;
    }
    *error = QStringLiteral("--%1 takes a number from %2 to %3")
                 .arg(option.names().constFirst())
                 .arg(lowest)
                 .arg(highest);
    return false;
}

} // namespace

ServerOptions ServerOptions::parse(const QStringList &arguments, int cores)
{
    ServerOptions result;
    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral(
        "The Pravolo practice service: the practice requests, the question media and the "
        "account page, over HTTP, or HTTPS with --tls-cert and --tls-key. One access-log line "
        "per request goes to standard output.\n"
        "A teacher's own questions: pravolo-server bank check FILE | bank import FILE --db DB | "
        "bank export DIR --db DB (pravolo-server bank --help). The service serves what an "
        "import brings within seconds, without a restart."));
    const QCommandLineOption help = options.addHelpOption();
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
        QStringLiteral("Threads serving requests (default: one per processor this process may use, "
                       "as its affinity and its control group's quota allow: %1).")
            .arg(cores),
        QStringLiteral("count"), QString::number(cores));
    const QCommandLineOption quiet(QStringLiteral("quiet"), QStringLiteral("No access log."));
    const QCommandLineOption maxConnections(
        QStringLiteral("max-connections"),
        QStringLiteral(
            "Open connections at most (default 1000, kept below the open-file limit). Near it, the "
            "connections still receiving a request the longest, then those that have waited longest "
            "for one, are closed to make room; with none of either, more are refused at once. A "
            "twentieth of them at most carry the teachers' uploads, which are not closed to make room."),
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
        QStringLiteral("Longest time to receive one request, or to send one answer (default 30000). A body "
                       "may take longer while it comes at --min-body-rate over each such period."),
        QStringLiteral("ms"), QStringLiteral("30000"));
    const QCommandLineOption headerTimeout(
        QStringLiteral("header-timeout-ms"),
        QStringLiteral("Longest time from a request's first byte to the end of its fields (default 5000; "
                       "--request-timeout-ms if that is shorter)."),
        QStringLiteral("ms"), QStringLiteral("5000"));
    const QCommandLineOption minBodyRate(
        QStringLiteral("min-body-rate"),
        QStringLiteral("Bytes a second at least at which a request's body (a teacher's upload too) must "
                       "come, over each period of --request-timeout-ms; slower, the connection is closed "
                       "(default 16384)."),
        QStringLiteral("bytes"), QStringLiteral("16384"));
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
    const QCommandLineOption allowUnsafeCommit(
        QStringLiteral("allow-unsafe-commit"),
        QStringLiteral("Serve from a PostgreSQL database that acknowledges a commit before it is on disk "
                       "(synchronous_commit=off), which a crash of PostgreSQL or of its machine makes forget "
                       "the last moments' draws, answers, explanations and passwords that students were told "
                       "were kept. Without it the service refuses to start on such a database."));
    const QCommandLineOption tlsKey(QStringLiteral("tls-key"),
                                    QStringLiteral("The PEM private key of --tls-cert (unencrypted)."),
                                    QStringLiteral("file"));
    const QCommandLineOption trustedProxy(
        QStringLiteral("trusted-proxy"),
        QStringLiteral("Address of a load balancer in front of this instance (may be given more than once): "
                       "for its requests, the client is the last address of X-Forwarded-For, for the "
                       "sign-in throttle and the access log. Others' X-Forwarded-For is ignored."),
        QStringLiteral("address"));
    const QCommandLineOption teacherIdle(
        QStringLiteral("teacher-idle-minutes"),
        QStringLiteral("Minutes after which a teacher's session on the teachers' pages (/teacher/) that she "
                       "has not used ends (default 30)."),
        QStringLiteral("minutes"), QStringLiteral("30"));
    const QCommandLineOption teacherSession(
        QStringLiteral("teacher-session-hours"),
        QStringLiteral("Hours after its sign-in at which a teacher's session ends, however much she uses it "
                       "(default 12)."),
        QStringLiteral("hours"), QStringLiteral("12"));
    const QCommandLineOption questionsPerTeacher(
        QStringLiteral("questions-per-teacher"),
        QStringLiteral("Questions that each teacher's banks may hold together (default 5000); the built-in "
                       "bank and the administrator's bank import are outside it."),
        QStringLiteral("count"), QStringLiteral("5000"));
    for (const QCommandLineOption *option :
         {&listen,           &port,           &publicUrl,       &database,
          &threads,          &quiet,          &maxConnections,  &maxPerAddress,
          &idleTimeout,      &requestTimeout, &signInDelay,     &databaseTimeout,
          &signInQueue,      &signUps,        &failuresPerName, &signUpMode,
          &signUpCodeFile,   &tlsCert,        &tlsKey,          &trustedProxy,
          &noSample,         &teacherIdle,    &headerTimeout,   &minBodyRate,
          &allowUnsafeCommit, &teacherSession, &questionsPerTeacher})
        options.addOption(*option);

    if (!options.parse(arguments)) {
        result.error = options.errorText();
        result.exitStatus = 1;
        return result;
    }
    if (options.isSet(help)) {
        result.help = options.helpText();
        return result;
    }
    QString &error = result.error;
    result.exitStatus = 2; // until every value is checked
    qint64 idleMs = 0, requestMs = 0, headerMs = 0, delayMs = 0, databaseMs = 0, queueMs = 0,
           teacherMinutes = 0, teacherHours = 0;
    if (!numberOption(options, port, 0, 65535, &result.port, &error)
        || !numberOption(options, threads, 1, 256, &result.threads, &error)
        || !numberOption(options, maxConnections, 1, 1000000, &result.maxConnections, &error)
        || !numberOption(options, maxPerAddress, 1, 1000000, &result.maxPerAddress, &error)
        || !numberOption(options, idleTimeout, 1, 86400000, &idleMs, &error)
        || !numberOption(options, requestTimeout, 1, 86400000, &requestMs, &error)
        || !numberOption(options, headerTimeout, 1, 86400000, &headerMs, &error)
        || !numberOption(options, minBodyRate, 1, 1000000000, &result.minBodyRate, &error)
        || !numberOption(options, signInDelay, 0, 3600000, &delayMs, &error)
        || !numberOption(options, databaseTimeout, 100, 3600000, &databaseMs, &error)
        || !numberOption(options, signInQueue, 100, 3600000, &queueMs, &error)
        || !numberOption(options, signUps, 1, 1000000000, &result.signUpsPerHour, &error)
        || !numberOption(options, failuresPerName, 1, 1000000000, &result.failuresPerName, &error)
        || !numberOption(options, teacherIdle, 1, 24 * 60, &teacherMinutes, &error)
        || !numberOption(options, teacherSession, 1, 24, &teacherHours, &error)
        || !numberOption(options, questionsPerTeacher, 1, 50000, &result.questionsPerTeacher, &error))
        return result;
    result.teacherIdle = std::chrono::minutes(teacherMinutes);
    result.teacherSession = std::chrono::hours(teacherHours);
    result.idleTimeout = std::chrono::milliseconds(idleMs);
    result.requestTimeout = std::chrono::milliseconds(requestMs);
    result.headerTimeout = std::chrono::milliseconds(headerMs);
    result.signInDelay = std::chrono::milliseconds(delayMs);
    result.databaseTimeout = std::chrono::milliseconds(databaseMs);
    result.signInQueue = std::chrono::milliseconds(queueMs);

    result.tlsCert = options.value(tlsCert);
    result.tlsKey = options.value(tlsKey);
    if (result.tlsCert.isEmpty() != result.tlsKey.isEmpty()) {
        error = QStringLiteral("--tls-cert and --tls-key go together");
        return result;
    }
    const QString mode = options.value(signUpMode);
    if (mode == u"open") {
        result.signUp = PracticeService::SignUp::Open;
    } else if (mode == u"code") {
        result.signUp = PracticeService::SignUp::Code;
    } else if (mode == u"off") {
        result.signUp = PracticeService::SignUp::Off;
    } else {
        error = QStringLiteral("--signup takes open, code or off");
        return result;
    }
    result.signUpCodeFile = options.value(signUpCodeFile);
    if (result.signUp == PracticeService::SignUp::Code && result.signUpCodeFile.isEmpty()) {
        error = QStringLiteral("--signup code needs --signup-code-file, a readable file");
        return result;
    }

    result.publicUrl = options.value(publicUrl);
    while (result.publicUrl.endsWith(u'/'))
        result.publicUrl.chop(1);
    if (!result.publicUrl.isEmpty()) {
        const QUrl url(result.publicUrl);
        if (!url.isValid() || url.host().isEmpty() || (url.scheme() != u"http" && url.scheme() != u"https")) {
            error = QStringLiteral("--public-url takes an http or https address");
            return result;
        }
    }
    result.listen = options.value(listen);
    result.database = options.value(database);
    result.quiet = options.isSet(quiet);
    result.trustedProxies = options.values(trustedProxy);
    result.noSample = options.isSet(noSample);
    result.allowUnsafeCommit = options.isSet(allowUnsafeCommit);
    result.exitStatus = 0;
    return result;
}
