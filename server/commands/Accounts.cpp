/*
 * Carries out the accounts command: importing a class from a CSV file, listing the accounts, and
 * resetting one password. run parses the words and hands the open Store to one of three handlers,
 * whose int result says how it went. Import has two stages: readClass turns the file's bytes into
 * checked lines and fault messages without touching the database, then importClass hashes the
 * passwords in parallel and gives the whole batch to the account store in one call.
 */
#include "Accounts.h"

#include "AccountRules.h"
#include "Bank.h"
#include "Commands.h"
#include "Csv.h"
#include "Engine.h"
#include "Passwords.h"
#include "Schema.h"
#include "Stores.h"
#include "Texts.h"
#include "UsableCpus.h"
#include "WorkerPool.h"

#include <QCommandLineParser>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QStringDecoder>
#include <QTextStream>

#include <cstdio>

#include <termios.h>
#include <unistd.h>

namespace Accounts {
namespace {

using Commands::say;

using AccountRules::MaxAllowance;

// A first line that names the columns, as a spreadsheet's export often has: in English or in
// the teachers' page's own words ("名称,密码,听力,语法,阅读").
bool isHeading(const QStringList &fields)
{
    const QString first = fields.value(0).trimmed().toCaseFolded();
    return first == u"name" || first == u"名称" || first == u"用户名称" || first == u"用户名"
           || first == u"姓名";
}

} // namespace

// Good lines are returned and faulty ones described in faults, so both can hold something and the
// caller decides whether the good ones count. Only wrong encoding rejects the file outright, at
// its first bad line. faults must come in empty, since the heading test below reads it.
QList<ClassLine> readClass(const QString &path, const QByteArray &content, const QSet<QString> &reserved,
                           const std::array<int, 3> &defaultAllowance, QStringList *faults)
{
    // A file saved in another encoding (Latin-1, GBK) would make names of replacement characters.
    const QList<QByteArray> rawLines = content.split('\n');
    // Splitting at the newline byte cannot cut a character in two, as no byte of a multi-byte
    // UTF-8 sequence has that value. It is done only to give the message a line number; the
    // records are parsed from the whole text further down.
    for (qsizetype i = 0; i < rawLines.size(); ++i) {
        // Stateless makes a sequence cut off at the line's end an error instead of waiting for
        // more bytes. decode does its work only when converted to a QString, hence the discarded
        // conversion before hasError.
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        (void)QString(utf8.decode(rawLines.at(i)));
        if (utf8.hasError()) {
            *faults << QStringLiteral("%1:%2: 不是 UTF-8 文本：请在电子表格中另存为“CSV UTF-8”。")
                           .arg(path)
                           .arg(i + 1);
            return {};
        }
    }
    QString text = QString::fromUtf8(content);
    // A byte order mark left in place would become part of the first cell, and a heading would no
    // longer match.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QList<ClassLine> result;
    QHash<QString, int> seen; // look-alike key -> line
    for (const Csv::Record &record : Csv::records(text)) {
        const QStringList &fields = record.fields;
        if (fields.size() == 1 && fields.first().trimmed().isEmpty())
            continue;
        // Headings are skipped only until a line has been accepted or found faulty. After that, a
        // row whose first cell is "name" is read as an account.
        if (result.isEmpty() && faults->isEmpty() && isHeading(fields))
            continue;
        const auto fault = [&](const QString &what) {
            *faults << QStringLiteral("%1:%2: %3").arg(path).arg(record.line).arg(what);
        };
        if (fields.size() != 2 && fields.size() != 5) {
            fault(QStringLiteral("每行应为“名称,密码”，或再加三种题型的题量“名称,密码,听力,语法,阅读”。"));
            continue;
        }
        ClassLine line;
        line.number = record.line;
        line.password = fields.at(1);
        const QString message = AccountRules::fault(fields.at(0), line.password, reserved, &line.name);
        if (!message.isEmpty()) {
            fault(message);
            continue;
        }
        line.allowance = defaultAllowance;
        bool allowanceOk = true;
        // Two-field lines never enter the loop and keep the default. With a default of 10, 10, 10,
        // the last three cells "5,,0" give 5, 10, 0.
        for (int type = 0; type < 3 && fields.size() == 5; ++type) {
            // A cell left empty keeps the default, as a missing column does.
            const QString cell = fields.at(2 + type).trimmed();
            if (cell.isEmpty())
                continue;
            bool ok = false;
            const int value = cell.toInt(&ok);
            // toInt gives 0 for text that is no number, so ok must be tested too, or "abc" would
            // pass as an allowance of 0. The flag gathers all three cells, so a line with two bad
            // ones is reported once.
            allowanceOk = allowanceOk && ok && value >= 0 && value <= MaxAllowance;
            line.allowance[type] = value;
        }
        if (!allowanceOk) {
            fault(QStringLiteral("题量应为 0 到 %1 的整数。").arg(MaxAllowance));
            continue;
        }
        const QString key = Texts::lookalikeKey(line.name);
        if (const auto earlier = seen.constFind(key); earlier != seen.cend()) {
            fault(QStringLiteral("用户名称“%1”与第 %2 行的重复。").arg(line.name).arg(earlier.value()));
            continue;
        }
        // Reached only by lines that passed every check: a faulty line does not claim its name,
        // and a later correct line may still use it.
        seen.insert(key, line.number);
        result << line;
    }
    return result;
}

namespace {

// Everything that can refuse the import (class, file, sample bank, faulty lines) comes before the
// costly hashing and the single write, so a return of 1 leaves the accounts as they were.
int importClass(Store &store, const QString &path, bool skipFaulty, const QString &className)
{
    std::optional<qint64> classId;
    // Null means that no class was asked for; a name that is empty but not null is still looked
    // up.
    if (!className.isNull()) {
        const QList<qint64> classes = store.teachers.classesNamed(className);
        if (classes.isEmpty()) {
            say(stderr, QStringLiteral("pravolo-server: 没有名为“%1”的班级（老师在教师页面上建立班级）。")
                            .arg(className));
            return 1;
        }
        // Two teachers may each have a class of the name: which one is hers alone to say.
        if (classes.size() > 1) {
            say(stderr,
                QStringLiteral(
                    "pravolo-server: 有 %1 个名为“%2”的班级（属于不同的老师），请老师在教师页面上添加学生。")
                    .arg(classes.size())
                    .arg(className));
            return 1;
        }
        classId = classes.first();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        say(stderr, QStringLiteral("pravolo-server: 无法读取 %1：%2").arg(path, file.errorString()));
        return 1;
    }
    // Loaded only for newUserAllowance, the allowance of lines that give none.
    Bank sample;
    QString error;
    if (!loadBank(QStringLiteral(":/bank/bank.json"), &sample, &error)) {
        say(stderr, QStringLiteral("pravolo-server: %1").arg(error));
        return 1;
    }
    QSet<QString> reserved;
    for (const QString &provider : store.bank.providers())
        reserved.insert(Texts::lookalikeKey(provider));

    QStringList faults;
    const QList<ClassLine> lines =
        readClass(path, file.readAll(), reserved, sample.newUserAllowance, &faults);
    for (const QString &fault : faults)
        say(stderr, fault);
    if (!faults.isEmpty() && !skipFaulty) {
        say(stderr, QStringLiteral("没有导入任何帐号：%1 行有错误（--skip-faulty 可只导入正确的行）。")
                        .arg(faults.size()));
        return 1;
    }

    // The derivations are what costs: each line's on a worker thread of its own (each holding its
    // 19 MiB of Argon2id memory while it runs).
    QList<AccountStore::NewAccount> accounts(lines.size());
    {
        WorkerPool workers(usableCpus(), nullptr,
                           WorkerPool::Normal);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const ClassLine &line = lines.at(i);
            // Each job writes its hash through this reference, to an element no other job touches,
            // so no lock is needed. The list already has its full size and must not be resized or
            // copied until waitForDone returns, or the references could dangle.
            AccountStore::NewAccount &account = accounts[i];
            account.name = line.name;
            account.nameKey = Texts::nameKey(line.name);
            account.lookalikeKey = Texts::lookalikeKey(line.name);
            account.allowance = line.allowance;
            workers.start(
                [&account, password = line.password] { account.hashed = Passwords::hash(password); });
        }
        // importUsers reads the hashes, so every job must have finished first.
        workers.waitForDone();
    }
    // Outcomes are matched to lines by position below, so accounts, lines and outcomes must keep
    // one order.
    const QList<AccountStore::NewUser> outcomes = store.accounts.importUsers(accounts, classId);
    int created = 0;
    for (qsizetype i = 0; i < outcomes.size(); ++i) {
        if (outcomes.at(i) == AccountStore::NewUser::Created)
            ++created;
        else
            say(stdout, QStringLiteral("%1:%2: 用户名称“%3”已被使用，未改动。")
                            .arg(path)
                            .arg(lines.at(i).number)
                            .arg(lines.at(i).name));
    }
    // With 30 account lines, 2 faulty and 3 names taken, this reports 25, 3 and 2. Names already
    // taken do not make the import fail: it still returns 0.
    say(stdout, QStringLiteral("已创建 %1 个帐号；%2 个名称已被使用；%3 行有错误，未导入。")
                    .arg(created)
                    .arg(outcomes.size() - created)
                    .arg(faults.size()));
    return 0;
}

int listAccounts(Store &store)
{
    // Tab-separated, so that it pastes into a spreadsheet as it is.
    say(stdout, QStringLiteral("名称\t积分\t听力剩余\t语法剩余\t阅读剩余\t最近登录"));
    for (const AccountStore::Account &account : store.accounts.list()) {
        // The name is the one cell of free text, so it alone goes through Csv::guarded. An account
        // that never signed in shows a dash, which keeps six columns in each row.
        say(stdout,
            QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6")
                .arg(Csv::guarded(account.name))
                .arg(account.score)
                .arg(account.remaining[0])
                .arg(account.remaining[1])
                .arg(account.remaining[2])
                .arg(account.lastSignIn ? account.lastSignIn->toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                                        : QStringLiteral("-")));
    }
    return 0;
}

int resetPassword(Store &store, const QString &typedName)
{
    Texts::NameFault fault;
    const QString name = Texts::normalizedName(typedName, &fault);
    QString password;
    if (!Commands::readNewPassword(name, &password))
        return 1;
    // An unusable name and an unknown one get the same answer, and only after the password is
    // read. For an unusable name, the short circuit skips both the hashing and the store.
    if (fault != Texts::NameFault::None
        || !store.accounts.resetPassword(Texts::nameKey(name), Passwords::hash(password))) {
        say(stderr, QStringLiteral("没有名为“%1”的帐号。").arg(typedName));
        return 1;
    }
    say(stdout, QStringLiteral("帐号“%1”的密码已更改。").arg(name));
    return 0;
}

} // namespace

int run(const QStringList &arguments)
{
    QCommandLineParser options;
    options.setApplicationDescription(
        QStringLiteral("A class's accounts: import FILE.csv (lines \"name,password\" or "
                       "\"name,password,listening,grammar,reading\"), "
                       "list, or reset-password NAME (the new password read from standard input)."));
    options.addHelpOption();
    options.addPositionalArgument(QStringLiteral("command"),
                                  QStringLiteral("import, list or reset-password"));
    const QCommandLineOption database = Commands::databaseOption();
    const QCommandLineOption skipFaulty(
        QStringLiteral("skip-faulty"),
        QStringLiteral("Import the good lines of a file that has faulty ones."));
    const QCommandLineOption inClass(QStringLiteral("class"),
                                     QStringLiteral("Put the accounts made in this class (a teacher's)."),
                                     QStringLiteral("name"));
    options.addOption(database);
    options.addOption(skipFaulty);
    options.addOption(inClass);
    // "pravolo-server accounts ..." reads as one command.
    QStringList words = arguments;
    // The program's name stays first, where the parser expects it, and "accounts" goes, so that
    // the command becomes positional word 0. The caller must therefore pass at least two words.
    words.removeAt(1);
    // process ends the program itself on an unknown option or --help.
    options.process(words);

    const QStringList positional = options.positionalArguments();
    const QString command = positional.value(0);
    // The count must match exactly, so a stray word gives the usage line and 2 instead of being
    // ignored. It also makes positional.at(1) below valid for the two commands that use it.
    const bool known = (command == u"import" || command == u"reset-password") ? positional.size() == 2
                       : command == u"list"                                   ? positional.size() == 1
                                                                              : false;
    if (!known) {
        say(stderr,
            QStringLiteral("pravolo-server: usage: pravolo-server accounts import FILE.csv --db DB "
                           "[--skip-faulty] [--class NAME] | list --db DB | reset-password NAME --db DB"));
        return 2;
    }
    return Commands::onDatabase(options.value(database), [&](Store &store) {
        if (command == u"import")
            return importClass(store, positional.at(1), options.isSet(skipFaulty),
                               options.isSet(inClass) ? options.value(inClass) : QString());
        if (command == u"list")
            return listAccounts(store);
        // Only reset-password is left here, as known has ruled out other words.
        return resetPassword(store, positional.at(1));
    });
}

} // namespace Accounts
