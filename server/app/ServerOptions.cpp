/*
 * Turns the command line into one checked ServerOptions value. declarations() is the table of the
 * service's own options; declareOptions hands it to the Qt parser, and the read functions then
 * fetch values by name, check them and store them. parse() runs these steps in order and stops at
 * the first fault, leaving its message in error and the status in exitStatus. An option that is
 * not given goes through the same checks with its declared default.
 */
#include "ServerOptions.h"

#include <QCommandLineParser>
#include <QUrl>

namespace {

using Declaration = ServerOptions::Declaration;

// A number option's value, or a usage error when it is not a whole number in range.
template <typename Value>
bool numberOption(const QCommandLineParser &parser, const QString &name, qint64 lowest, qint64 highest,
                  Value *value, QString *error)
{
    // toLongLong clears ok for empty text, for "80x" and for a number beyond 64 bits, so these end
    // in the same usage error as a value out of range.
    bool ok = false;
    const qint64 number = parser.value(name).toLongLong(&ok);
    // Both ends are allowed: with 0 to 65535, "65535" passes and "65536" fails. The range must fit
    // Value, as the cast does not check it; on failure *value keeps what it held.
    if (ok && number >= lowest && number <= highest) {
        *value = Value(number);
        return true;
    }
    *error = QStringLiteral("--%1 takes a number from %2 to %3").arg(name).arg(lowest).arg(highest);
    return false;
}

// The parser of the service's own options, made from their declarations.
void declareOptions(QCommandLineParser &parser, int cores)
{
    parser.setApplicationDescription(QStringLiteral(
        "The Pravolo practice service: the practice requests, the question media, the account page and "
        "the teachers' pages (/teacher/), over HTTP, or HTTPS with --tls-cert and --tls-key. One "
        "access-log line per request goes to standard output.\n"
        "Commands (each with --help): pravolo-server bank check FILE | bank import FILE --db DB | bank "
        "export DIR --db DB; accounts import FILE.csv | list | reset-password NAME --db DB; teachers add "
        "NAME | list | remove NAME | reset-password NAME --db DB. The service serves what an import "
        "brings within seconds, without a restart. The manual: man pravolo-server."));
    parser.addHelpOption();
    for (const Declaration &option : ServerOptions::declarations(cores)) {
        // A help text with a default has no full stop of its own, since the suffix brings it:
        // "Port; 0 picks a free one, which is printed" gains " (default 8765).". A text without a
        // default must end with its own.
        const QString help = option.defaultValue.isEmpty()
                                 ? option.help
                                 : QStringLiteral("%1 (default %2).").arg(option.help, option.defaultValue);
        parser.addOption(QCommandLineOption(option.name, help, option.valueName, option.defaultValue));
    }
}

// The numbers and durations, each in its range.
bool readNumbers(const QCommandLineParser &parser, ServerOptions *result)
{
    QString *error = &result->error;
    // Durations wait here as plain counts until every number has passed, and get their units
    // below. The other numbers go straight into result, so a later fault leaves the earlier ones
    // already set.
    qint64 idleMs = 0, requestMs = 0, headerMs = 0, delayMs = 0, databaseMs = 0, queueMs = 0,
           teacherMinutes = 0, teacherHours = 0;
    // day and hour are in milliseconds (24 * 3600000 = 86400000). billion is below 2147483647, so
    // it fits the int fields it bounds.
    constexpr qint64 day = 86400000, hour = 3600000, billion = 1000000000;
    // The chain stops at the first fault, so error names one option, the first bad one in this
    // order. Zero is accepted only for the port and the sign-in delay.
    if (!numberOption(parser, QStringLiteral("port"), 0, 65535, &result->port, error)
        || !numberOption(parser, QStringLiteral("threads"), 1, 256, &result->threads, error)
        || !numberOption(parser, QStringLiteral("max-connections"), 1, 1000000, &result->maxConnections,
                         error)
        || !numberOption(parser, QStringLiteral("max-connections-per-address"), 1, 1000000,
                         &result->maxPerAddress, error)
        || !numberOption(parser, QStringLiteral("idle-timeout-ms"), 1, day, &idleMs, error)
        || !numberOption(parser, QStringLiteral("request-timeout-ms"), 1, day, &requestMs, error)
        || !numberOption(parser, QStringLiteral("header-timeout-ms"), 1, day, &headerMs, error)
        || !numberOption(parser, QStringLiteral("min-body-rate"), 1, billion, &result->minBodyRate, error)
        || !numberOption(parser, QStringLiteral("sign-in-delay-ms"), 0, hour, &delayMs, error)
        || !numberOption(parser, QStringLiteral("database-timeout-ms"), 100, hour, &databaseMs, error)
        || !numberOption(parser, QStringLiteral("sign-in-queue-ms"), 100, hour, &queueMs, error)
        || !numberOption(parser, QStringLiteral("sign-ups-per-address"), 1, billion, &result->signUpsPerHour,
                         error)
        || !numberOption(parser, QStringLiteral("failures-per-name"), 1, billion, &result->failuresPerName,
                         error)
        || !numberOption(parser, QStringLiteral("teacher-idle-minutes"), 1, 24 * 60, &teacherMinutes, error)
        || !numberOption(parser, QStringLiteral("teacher-session-hours"), 1, 24, &teacherHours, error)
        || !numberOption(parser, QStringLiteral("questions-per-teacher"), 1, 50000,
                         &result->questionsPerTeacher, error))
        return false;
    // Each unit must match the one in the option's name: 12 for teacher-session-hours becomes
    // hours(12), 30000 for idle-timeout-ms becomes 30 seconds.
    result->teacherIdle = std::chrono::minutes(teacherMinutes);
    result->teacherSession = std::chrono::hours(teacherHours);
    result->idleTimeout = std::chrono::milliseconds(idleMs);
    result->requestTimeout = std::chrono::milliseconds(requestMs);
    result->headerTimeout = std::chrono::milliseconds(headerMs);
    result->signInDelay = std::chrono::milliseconds(delayMs);
    result->databaseTimeout = std::chrono::milliseconds(databaseMs);
    result->signInQueue = std::chrono::milliseconds(queueMs);
    return true;
}

// The certificate and its key, which go together.
bool readTls(const QCommandLineParser &parser, ServerOptions *result)
{
    result->tlsCert = parser.value(QStringLiteral("tls-cert"));
    result->tlsKey = parser.value(QStringLiteral("tls-key"));
    // Equal emptiness means that both files are named, or neither; one alone is refused. Whether
    // they can be read is not looked at here.
    if (result->tlsCert.isEmpty() == result->tlsKey.isEmpty())
        return true;
    result->error = QStringLiteral("--tls-cert and --tls-key go together");
    return false;
}

// Who may create an account, and the class code's file when it takes one.
bool readSignUp(const QCommandLineParser &parser, ServerOptions *result)
{
    // Matched exactly, case included: "Open" is a usage error.
    const QString mode = parser.value(QStringLiteral("signup"));
    if (mode == u"open") {
        result->signUp = PracticeService::SignUp::Open;
    } else if (mode == u"code") {
        result->signUp = PracticeService::SignUp::Code;
    } else if (mode == u"off") {
        result->signUp = PracticeService::SignUp::Off;
    } else {
        result->error = QStringLiteral("--signup takes open, code or off");
        return false;
    }
    // Kept in every mode but required only with code; the check is that a name is given, not that
    // the file can be read.
    result->signUpCodeFile = parser.value(QStringLiteral("signup-code-file"));
    if (result->signUp == PracticeService::SignUp::Code && result->signUpCodeFile.isEmpty()) {
        result->error = QStringLiteral("--signup code needs --signup-code-file, a readable file");
        return false;
    }
    return true;
}

// The address the clients reach the service at, without its trailing slashes.
bool readPublicUrl(const QCommandLineParser &parser, ServerOptions *result)
{
    result->publicUrl = parser.value(QStringLiteral("public-url"));
    // Stripped before the test for empty, so a value of slashes alone counts as no address given.
    while (result->publicUrl.endsWith(u'/'))
        result->publicUrl.chop(1);
    if (result->publicUrl.isEmpty())
        return true;
    // QUrl also accepts relative text as valid, so host and scheme are tested apart: a bare host
    // name without a scheme is refused.
    const QUrl url(result->publicUrl);
    if (url.isValid() && !url.host().isEmpty() && (url.scheme() == u"http" || url.scheme() == u"https"))
        return true;
    result->error = QStringLiteral("--public-url takes an http or https address");
    return false;
}

} // namespace

// The read functions repeat these names as plain strings, so a renaming must be made in both
// places: the parser answers an undeclared name with an empty value and a warning, not with a
// fault that stops the start.
QList<ServerOptions::Declaration> ServerOptions::declarations(int cores)
{
    const auto text = [](const char *utf8) { return QString::fromUtf8(utf8); };
    // As a value name it makes the option a switch (quiet, no-sample, allow-unsafe-commit); as a
    // default it makes the parser return empty text when the option is not given.
    const QString none;
    // The defaults are text and are range-checked like typed values. When parse() succeeds they
    // replace the member initialisers of ServerOptions, so a default changed only there has no
    // effect on a normal start.
    return {
        {text("listen"), text("address"), text("127.0.0.1"),
         text("Address to listen on; 0.0.0.0 for every network of the machine")},
        {text("port"), text("port"), text("8765"), text("Port; 0 picks a free one, which is printed")},
        {text("public-url"), text("url"), none,
         text("Address the clients reach this service at, for the banner links (default http://<listen "
              "address>:<port>, https with --tls-cert).")},
        {text("db"), text("path|uri"), none,
         text("SQLite database file (default practice.db in the user's data folder), or a PostgreSQL "
              "database shared by several instances: postgresql://user@host[:port]/dbname.")},
        {text("threads"), text("count"), QString::number(cores),
         text("Threads serving requests; by default one per CPU this process may use, as its affinity "
              "and its control group's quota allow")},
        {text("quiet"), none, none, text("No access log.")},
        {text("max-connections"), text("count"), text("1000"),
         text("Open connections at most, kept below the open-file limit")},
        {text("max-connections-per-address"), text("count"), text("200"),
         text("Open connections from one client address (for IPv6 its /64) at most")},
        {text("idle-timeout-ms"), text("ms"), text("30000"),
         text("A connection that sends no request for this long is closed")},
        {text("request-timeout-ms"), text("ms"), text("30000"),
         text("Longest time to receive one request, or to send one answer")},
        {text("header-timeout-ms"), text("ms"), text("5000"),
         text("Longest time from a request's first byte to the end of its fields")},
        {text("min-body-rate"), text("bytes"), text("16384"),
         text("Bytes a second at least at which a request's body must come")},
        {text("sign-in-delay-ms"), text("ms"), text("1000"),
         text("A refused sign-in is answered after this long; a name or address that keeps failing is "
              "locked for this long, doubling")},
        {text("sign-in-queue-ms"), text("ms"), text("5000"),
         text("Key derivations queued (in processor time) past which a sign-in that needs one is refused")},
        {text("failures-per-name"), text("count"), text("100"),
         text("Failed sign-ins of one name in 30 days past which only its known devices get in")},
        {text("database-timeout-ms"), text("ms"), text("5000"),
         text("On PostgreSQL, a statement not answered within this long fails, and the requests that "
              "need the database get 503 until it answers")},
        {text("allow-unsafe-commit"), none, none,
         text("Serve from a PostgreSQL database with synchronous_commit=off, which may forget the last "
              "moments' answers after a crash.")},
        {text("no-sample"), none, none,
         text("A new database starts without the sample bank and the demo account.")},
        {text("signup"), text("open|code|off"), text("open"),
         text("Who may create an account on the account page: anyone, whoever types the class code, or "
              "nobody")},
        {text("signup-code-file"), text("file"), none,
         text("File whose first line is the class code, with --signup code.")},
        {text("sign-ups-per-address"), text("count"), text("10"),
         text("Attempts to create an account from one client address in an hour")},
        {text("tls-cert"), text("file"), none,
         text("Serve HTTPS with this PEM certificate and its chain, with --tls-key; read again on SIGHUP.")},
        {text("tls-key"), text("file"), none, text("The unencrypted PEM private key of --tls-cert.")},
        {text("trusted-proxy"), text("address"), none,
         text("Address of a load balancer whose X-Forwarded-For names the client (may be given more than "
              "once).")},
        {text("teacher-idle-minutes"), text("minutes"), text("30"),
         text("Minutes after which an unused session on the teachers' pages ends")},
        {text("teacher-session-hours"), text("hours"), text("12"),
         text("Hours after its sign-in at which a teacher's session ends, however much it is used")},
        {text("questions-per-teacher"), text("count"), text("5000"),
         text("Questions that each teacher's banks may hold together")},
    };
}

ServerOptions ServerOptions::parse(const QStringList &arguments, int cores)
{
    ServerOptions result;
    QCommandLineParser parser;
    declareOptions(parser, cores);
    // parse() reports a fault by its return value, where process() would print it and end the
    // program; here the caller does both.
    if (!parser.parse(arguments)) {
        result.error = parser.errorText();
        result.exitStatus = 1;
        return result;
    }
    // Asked before the values are checked, so --help beside a port out of range still gives the
    // help, with the initial exitStatus of 0. An unknown option has already ended the parsing
    // above.
    if (parser.isSet(QStringLiteral("help"))) {
        result.help = parser.helpText();
        return result;
    }
    result.exitStatus = 2; // until every value is checked
    // Each reader sets error when it returns false, and those after it are skipped. Fields read so
    // far stay set, so the caller must look at error before using any of them.
    if (!readNumbers(parser, &result) || !readTls(parser, &result) || !readSignUp(parser, &result)
        || !readPublicUrl(parser, &result))
        return result;
    // The values from here on are taken as given, with no check.
    result.listen = parser.value(QStringLiteral("listen"));
    result.database = parser.value(QStringLiteral("db"));
    result.quiet = parser.isSet(QStringLiteral("quiet"));
    // values() gathers every occurrence of the option; value(), used for the others that take one,
    // returns the last.
    result.trustedProxies = parser.values(QStringLiteral("trusted-proxy"));
    result.noSample = parser.isSet(QStringLiteral("no-sample"));
    result.allowUnsafeCommit = parser.isSet(QStringLiteral("allow-unsafe-commit"));
    result.exitStatus = 0;
    return result;
}
