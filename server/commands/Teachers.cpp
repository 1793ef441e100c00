/*
 * Adds, lists and removes teachers and replaces their passwords in an existing database. run
 * checks the words first, then gives Commands::onDatabase a lambda that picks the action;
 * onDatabase opens the store, turns a StoreError into status 1 and ends the connection. add holds
 * the typed name to the account rules, while remove and resetPassword turn it into a lookup key
 * with existingKey. The actions return 0 or 1, and the usage status 2 comes from run.
 */
#include "Teachers.h"

#include "AccountRules.h"
#include "Commands.h"
#include "Csv.h"
#include "Passwords.h"
#include "Store.h"
#include "Stores.h"
#include "Texts.h"

#include <QCommandLineParser>

namespace Teachers {
namespace {

using Commands::say;

int add(Store &store, const QString &typedName)
{
    QString name;
    QString password;
    // A teacher's name follows a student's rules; the providers' names are a student's concern.
    const QString fault = AccountRules::nameFault(typedName, {}, &name);
    if (!fault.isEmpty()) {
        say(stderr, fault);
        return 1;
    }
    if (!Commands::readNewPassword(name, &password))
        return 1;
    // The store decides whether the name is free as it adds it, so a taken name is reported only
    // after the password has been read. The store is given the hash, not the password.
    if (store.teachers.add(name, Passwords::hash(password)) == TeacherStore::Added::NameTaken) {
        say(stderr, QStringLiteral("已有名为“%1”（或与之相像）的老师。").arg(name));
        return 1;
    }
    say(stdout, QStringLiteral("已添加老师“%1”。").arg(name));
    return 0;
}

int list(Store &store)
{
    // Tab-separated, so that it pastes into a spreadsheet as it is.
    say(stdout, QStringLiteral("老师\t班级"));
    for (const TeacherStore::Teacher &teacher : store.teachers.list()) {
        QStringList classes;
        // Each name is guarded by itself, before the tabs and separators are added. A teacher
        // without classes gets an empty second column.
        for (const QString &name : teacher.classes)
            classes << Csv::guarded(name);
        say(stdout, Csv::guarded(teacher.name) + u'\t' + classes.join(QStringLiteral("、")));
    }
    return 0;
}

// Gives the key to search by and does not look in the store, so callers must still test whether
// the teacher exists. A name that cannot be normalised gives nullopt, which they report as an
// unknown teacher.
std::optional<QString> existingKey(const QString &typedName)
{
    Texts::NameFault fault;
    const QString name = Texts::normalizedName(typedName, &fault);
    if (fault != Texts::NameFault::None)
        return std::nullopt;
    return Texts::nameKey(name);
}

int remove(Store &store, const QString &typedName)
{
    QStringList classes;
    const std::optional<QString> key = existingKey(typedName);
    // The removal also fills classes, which the message needs because they can no longer be looked
    // up by this teacher afterwards.
    if (!key || !store.teachers.remove(*key, &classes)) {
        say(stderr, QStringLiteral("没有名为“%1”的老师。").arg(typedName));
        return 1;
    }
    say(stdout, classes.isEmpty() ? QStringLiteral("已删除老师“%1”。").arg(typedName)
                                  : QStringLiteral("已删除老师“%1”和她的班级：%2（学生帐号保留）。")
                                        .arg(typedName, classes.join(QStringLiteral("、"))));
    return 0;
}

int resetPassword(Store &store, const QString &typedName)
{
    const std::optional<QString> key = existingKey(typedName);
    // The credentials serve only as a test that the teacher exists, made before the prompt so that
    // nobody types a password for an unknown name.
    if (!key || !store.teachers.credentials(*key)) {
        say(stderr, QStringLiteral("没有名为“%1”的老师。").arg(typedName));
        return 1;
    }
    QString password;
    if (!Commands::readNewPassword(typedName, &password))
        return 1;
    store.teachers.resetPassword(*key, Passwords::hash(password));
    say(stdout, QStringLiteral("老师“%1”的密码已更改。").arg(typedName));
    return 0;
}

} // namespace

int run(const QStringList &arguments)
{
    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral(
        "The teachers' accounts: add NAME, list, remove NAME, reset-password NAME (a password is read "
        "from standard input)."));
    options.addHelpOption();
    options.addPositionalArgument(QStringLiteral("command"),
                                  QStringLiteral("add, list, remove or reset-password"));
    const QCommandLineOption database = Commands::databaseOption();
    options.addOption(database);
    // "pravolo-server teachers ..." reads as one command.
    QStringList words = arguments;
    // {"pravolo-server", "teachers", "add", "X"} becomes {"pravolo-server", "add", "X"}. The
    // program's name must stay first, because process() skips that entry; the list needs at least
    // two.
    words.removeAt(1);
    // On --help or an unknown option, process() prints its text and ends the program here.
    options.process(words);

    const QStringList positional = options.positionalArguments();
    const QString command = positional.value(0);
    const bool named = command == u"add" || command == u"remove" || command == u"reset-password";
    // Counts are exact: "add" without a name and "list X" are both refused.
    if (!(named ? positional.size() == 2 : command == u"list" && positional.size() == 1)) {
        say(stderr,
            QStringLiteral("pravolo-server: usage: pravolo-server teachers add NAME | list | remove NAME "
                           "| reset-password NAME --db DB"));
        return 2;
    }
    return Commands::onDatabase(options.value(database), [&](Store &store) {
        if (command == u"add")
            return add(store, positional.at(1));
        if (command == u"list")
            return list(store);
        if (command == u"remove")
            return remove(store, positional.at(1));
        // Only reset-password is left, since the check above lets no other command through.
        return resetPassword(store, positional.at(1));
    });
}

} // namespace Teachers
