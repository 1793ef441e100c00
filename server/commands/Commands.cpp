#include "Commands.h"

#include "AccountRules.h"
#include "Engine.h"
#include "Schema.h"
#include "Stores.h"

#include <QTextStream>

#include <termios.h>
#include <unistd.h>

namespace Commands {

void say(FILE *to, const QString &text) { std::fprintf(to, "%s\n", text.toUtf8().constData()); }

// The store the command works on: an existing database only, so that a mistyped path does not
// quietly start a new one beside the service's.
Store *openExistingStore(Stores &stores, const QString &path)
{
    if (path.isEmpty()) {
        say(stderr, QStringLiteral("pravolo-server: 请用 --db 指定数据库文件。"));
        return nullptr;
    }
    if (!Engine::forLocation(path)->isThere(path)) {
        say(stderr, QStringLiteral("pravolo-server: 数据库 %1 不存在（请先在它上面启动 pravolo-server）。")
                        .arg(path));
        return nullptr;
    }
    Store &store = stores.local();
    QString error;
    // As a starting instance does: on a new shared database, one sets it up, the others wait.
    bool prepared = store.database.lockSchema(&error);
    if (prepared) {
        prepared = Schema::prepare(store.database, &error);
        store.database.unlockSchema();
    }
    if (!prepared) {
        say(stderr, QStringLiteral("pravolo-server: %1").arg(error));
        return nullptr;
    }
    return &store;
}

namespace {

// A line of standard input; at a terminal it is not shown as it is typed.
QString readSecretLine(const QString &prompt)
{
    const bool terminal = isatty(STDIN_FILENO);
    termios saved{};
    if (terminal) {
        std::fprintf(stderr, "%s", prompt.toUtf8().constData());
        std::fflush(stderr);
        tcgetattr(STDIN_FILENO, &saved);
        termios silent = saved;
        silent.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &silent);
    }
    QTextStream in(stdin);
    in.setEncoding(QStringConverter::Utf8);
    QString line = in.readLine();
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::fprintf(stderr, "\n");
    }
    if (line.endsWith(u'\r'))
        line.chop(1);
    return line;
}

} // namespace

QCommandLineOption databaseOption()
{
    return {QStringLiteral("db"),
            QStringLiteral("The service's SQLite database file, or its PostgreSQL address "
                           "(postgresql://user@host[:port]/dbname)."),
            QStringLiteral("path")};
}

int onDatabase(const QString &path, const std::function<int(Store &)> &work)
{
    Stores stores(path);
    Store *store = openExistingStore(stores, path);
    if (!store)
        return 1;
    int status = 1;
    try {
        status = work(*store);
    } catch (const StoreError &fault) {
        say(stderr, QStringLiteral("pravolo-server: %1").arg(fault.message()));
    }
    Stores::closeLocal();
    return status;
}

bool readNewPassword(const QString &name, QString *password)
{
    *password = readSecretLine(QStringLiteral("新密码："));
    if (isatty(STDIN_FILENO) && readSecretLine(QStringLiteral("再次输入新密码：")) != *password) {
        say(stderr, QStringLiteral("两次输入的密码不一致。"));
        return false;
    }
    // The password follows the rules of a new account's.
    const QString message = AccountRules::passwordFault(*password, name);
    if (!message.isEmpty()) {
        say(stderr, message);
        return false;
    }
    return true;
}

} // namespace Commands
