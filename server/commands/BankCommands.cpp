/*
 * Checks a bank file, imports it into a database, or writes a database's questions and media out
 * again. run parses the arguments and picks the path; check and import both begin by printing the
 * file's faults, and a faulty file ends an import before a database is opened. Import and export
 * then prepare the tables between lockSchema and unlockSchema before they import or read
 * questions. The store reports failure by a false with an error text or by a thrown StoreError,
 * and both end as a message on standard error and status 1. setUpDatabase offers the same
 * preparation to other code.
 */
#include "BankCommands.h"

#include "Engine.h"
#include "Schema.h"
#include "Store.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BankCommands {
namespace {

void say(const QString &line) { std::printf("%s\n", line.toUtf8().constData()); }
// Goes to standard error, so output redirected from say() holds the faults found in a bank file
// and the results, but not the command's own failures.
void complain(const QString &line)
{
    std::fprintf(stderr, "pravolo-server: %s\n", line.toUtf8().constData());
}

// Reads and checks the bank, printing every fault; false when there was one.
bool checked(const QString &path, BankFile *file)
{
    *file = readBank(path, path);
    for (const QString &fault : file->faults)
        say(fault);
    return file->faults.isEmpty();
}

// Without its full stop, which the caller adds or follows with more.
QString summary(const QString &path, const BankFile &file)
{
    // With 12 entries and 2 faults, a.json gives "a.json: 共 12 个题目，2 处错误".
    return file.faults.isEmpty() ? QStringLiteral("%1: 共 %2 个题目，没有错误").arg(path).arg(file.entries)
                                 : QStringLiteral("%1: 共 %2 个题目，%3 处错误")
                                       .arg(path)
                                       .arg(file.entries)
                                       .arg(file.faults.size());
}

int check(const QString &path)
{
    BankFile file;
    // file is filled in even when this is false, so the summary below can give its counts either
    // way.
    const bool ok = checked(path, &file);
    say(summary(path, file) + QStringLiteral("。"));
    return ok ? 0 : 1;
}

// Prints the reason itself, so a caller that gets false returns without a message of its own.
bool openStore(Store &store, const QString &database)
{
    QString error;
    if (store.database.open(database, &error))
        return true;
    complain(QStringLiteral("无法打开数据库 %1：%2").arg(Database::shownLocation(database), error));
    return false;
}

// The questions that the database holds with more sub-questions than a student is shown (an
// older version let up to eight in): named each time, kept whole until the teacher splits them.
void nameOverlongQuestions(Store &store)
{
    // Reading the questions can throw StoreError, which is left to the callers: import ignores it,
    // setUpDatabase fails on it.
    for (const BankQuestion &q : store.bank.questions()) {
        if (q.subQuestions.size() > BankLimits::MaxSubQuestions)
            complain(QStringLiteral("题目 %1 有 %2 个小题，而学生最多只能看到 %3 个：请用 bank export "
                                    "导出题库，把它拆成两个题目后再导入。")
                         .arg(q.id)
                         .arg(q.subQuestions.size())
                         .arg(BankLimits::MaxSubQuestions));
    }
}

// Takes no schema lock itself; import holds one around the call. Tables come first, because the
// generation, the sample and the mark are read from or written to them.
bool prepareDatabase(Store &store, const Bank &sample, bool withSample, QString *error)
{
    if (!Schema::prepare(store.database, error) || !store.bank.prepareSchema(error))
        return false;
    try {
        // A database already marked as set up stops here, so the sample is not seeded a second
        // time, even if the teacher has since changed or removed its questions.
        if (store.bank.generation())
            return true;
        if (withSample && !store.bank.seed(sample, error))
            return false;
        // Runs with or without the sample, which is why a database first set up without it does
        // not get it later. A failed seed returns before this line.
        store.bank.markSetUp();
    } catch (const StoreError &fault) {
        *error = fault.message();
        return false;
    }
    return true;
}

// The order matters: the whole file is checked first, then the database is opened and prepared,
// and only then are questions imported. One fault in the file therefore means that nothing is
// imported.
int import(const QString &path, const QString &database, bool withSample)
{
    BankFile file;
    if (!checked(path, &file)) {
        say(summary(path, file) + QStringLiteral("；没有导入任何题目。"));
        return 1;
    }
    Bank sample;
    QString error;
    Store store;
    if (!loadBank(QStringLiteral(":/bank/bank.json"), &sample, &error) || !openStore(store, database)
        || !store.database.lockSchema(&error)) {
        // loadBank and lockSchema leave their reason in error, whereas openStore has printed its
        // own and leaves error empty; the test avoids a second, blank message.
        if (!error.isEmpty())
            complain(error);
        return 1;
    }
    // As a starting instance does: on a new shared database, one sets it up, the others wait.
    const bool prepared = prepareDatabase(store, sample, withSample, &error);
    // Released before prepared is looked at, so that a failed preparation also lets waiting
    // instances go on.
    store.database.unlockSchema();
    if (!prepared) {
        complain(error);
        return 1;
    }
    QList<BankStore::Imported> outcome;
    try {
        // outcome answers the questions in their order, and the loop below pairs the two lists by
        // index. builtInMedia is passed as a function, which lets the store ask for built-in files
        // by path.
        outcome = store.bank.importQuestions(file.bank.questions, file.media, builtInMedia);
    } catch (const StoreError &fault) {
        complain(QStringLiteral("没有导入任何题目：%1").arg(fault.message()));
        return 1;
    }
    try {
        nameOverlongQuestions(store);
    } catch (const StoreError &) {
        // The import is done; the next start names them.
    }
    for (qsizetype i = 0; i < outcome.size(); ++i) {
        const BankStore::Imported what = outcome.at(i);
        say(QStringLiteral("题目 %1：%2")
                .arg(file.bank.questions.at(i).id)
                .arg(what == BankStore::Imported::Added     ? QStringLiteral("已添加")
                     : what == BankStore::Imported::Updated ? QStringLiteral("已更新")
                                                            : QStringLiteral("没有变化")));
    }
    say(QStringLiteral("%1: 添加 %2 个，更新 %3 个，%4 个没有变化。")
            .arg(path)
            .arg(outcome.count(BankStore::Imported::Added))
            .arg(outcome.count(BankStore::Imported::Updated))
            .arg(outcome.count(BankStore::Imported::Unchanged)));
    return 0;
}

// The folder that export writes into: made by the command itself, so that no one else has had
// a chance to put a link in it, and written only relative to it, without following links.
class NewFolder {
public:
    explicit NewFolder(const QString &path) : m_path(path)
    {
        // Makes the parents only. Its result is not needed: if a parent is still absent, the mkdir
        // that follows fails and leaves m_fd at -1.
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (::mkdir(QFile::encodeName(path).constData(), 0755) == 0)
            m_fd =
                ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Has a meaning only while isOpen() is false, since a successful call does not reset
        // errno. It is copied here because later calls may change errno before errorString() is
        // asked for.
        m_error = errno;
    }
    ~NewFolder()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would hold the same descriptor, and the two destructors would close it twice.
    NewFolder(const NewFolder &) = delete;
    NewFolder &operator=(const NewFolder &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    QString errorString() const { return QString::fromLocal8Bit(std::strerror(m_error)); }

    // Writes a new file at the relative path (a media path: no "..", no leading "/"), making the
    // folders on its way.
    bool write(const QString &relative, const QByteArray &bytes)
    {
        // For "a/b/c.png" this gives three names: the loop makes and enters a, then b, and c.png
        // is created after it. A path without a slash skips the loop.
        const QStringList names = relative.split(u'/');
        // The loop closes each folder as it moves down, so it starts from a duplicate; m_fd itself
        // must stay open for the next write.
        int dir = ::dup(m_fd);
        bool ok = dir >= 0;
        for (qsizetype i = 0; ok && i + 1 < names.size(); ++i) {
            const QByteArray name = QFile::encodeName(names.at(i));
            // EEXIST is accepted because an earlier file may have made the same folder. If the
            // name is a link or a plain file instead, the openat below refuses it.
            if (::mkdirat(dir, name.constData(), 0755) != 0 && errno != EEXIST)
                ok = false;
            const int next =
                ok ? ::openat(dir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
            ::close(dir);
            // After a failed step next is -1, which ends the loop and also keeps the closing code
            // below from closing the parent a second time.
            dir = next;
            ok = dir >= 0;
        }
        // O_EXCL in the call below makes an existing file an error, so nothing is overwritten and
        // the same path cannot be written twice.
        int fd = -1;
        if (ok)
            fd = ::openat(dir, QFile::encodeName(names.last()).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (dir >= 0)
            ::close(dir);
        // Once open succeeds, the QFile owns fd and closes it in its destructor. The flush in the
        // condition pushes out buffered bytes, so that a full disk, say, shows up as a failure
        // here and not unnoticed in that destructor.
        QFile file;
        if (fd >= 0 && file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)
            && file.write(bytes) == bytes.size() && file.flush())
            return true;
        // Saved first, because the close and the building of the message may change errno.
        const int error = errno;
        // Closed by hand only if the QFile did not take it over; otherwise it would be closed
        // twice.
        if (fd >= 0 && !file.isOpen())
            ::close(fd);
        complain(QStringLiteral("无法写入 %1：%2")
                     .arg(m_path + u'/' + relative, QString::fromLocal8Bit(std::strerror(error))));
        return false;
    }

private:
    QString m_path;
    int m_fd = -1;
    int m_error = 0;
};

// Collects all questions and media in memory before NewFolder creates anything, so an unreadable
// database or a missing picture leaves no half-filled folder. A write that fails later does leave
// behind what was written before it.
int exportBank(const QString &folder, const QString &database)
{
    // Into a folder of its own, so that nothing of the teacher's (or anyone's) is written over.
    if (QFileInfo(folder).exists() || QFileInfo(folder).isSymLink()) {
        // exists() follows links and is false for a link whose target is gone, so isSymLink() is
        // asked as well.
        complain(
            QStringLiteral("%1 已存在：请导出到一个新的文件夹（bank export 会自己创建它）。").arg(folder));
        return 1;
    }
    if (!Engine::forLocation(database)->isThere(database)) {
        complain(QStringLiteral("数据库 %1 不存在（请先在它上面启动 pravolo-server）。").arg(database));
        return 1;
    }
    Store store;
    QString error;
    if (!openStore(store, database))
        return 1;
    if (!store.database.lockSchema(&error)) {
        complain(error);
        return 1;
    }
    // Only the table steps, not prepareDatabase: an export neither seeds the sample nor marks the
    // database as set up.
    const bool prepared = Schema::prepare(store.database, &error) && store.bank.prepareSchema(&error);
    store.database.unlockSchema();
    if (!prepared) {
        complain(error);
        return 1;
    }
    QList<BankQuestion> questions;
    QHash<QString, QByteArray> media;
    try {
        // Explanations come from a separate query and are merged in by question id; a question
        // without one gets an empty string.
        const QHash<qint64, QString> explanations = store.bank.explanations();
        questions = store.bank.questions();
        for (BankQuestion &q : questions) {
            q.explanation = explanations.value(q.id);
            for (const QString &path : {q.picture, q.audio}) {
                // media is keyed by path, so a file that several questions share is loaded and
                // written once, and counted once in the final message.
                if (path.isEmpty() || media.contains(path))
                    continue;
                // A path is written under the folder only if it stays there.
                std::optional<QByteArray> bytes = isMediaPath(path) ? store.bank.media(path) : std::nullopt;
                // The database's own copy wins; the built-in file is used only when it has none. A
                // path that fails isMediaPath skips both lookups and is reported as missing.
                if (!bytes && isMediaPath(path))
                    bytes = builtInMedia(path);
                if (!bytes) {
                    complain(QStringLiteral("题目 %1：数据库中没有文件“%2”。").arg(q.id).arg(path));
                    return 1;
                }
                media.insert(path, *bytes);
            }
        }
    } catch (const StoreError &fault) {
        complain(QStringLiteral("无法读取数据库：%1").arg(fault.message()));
        return 1;
    }
    NewFolder out(folder);
    if (!out.isOpen()) {
        complain(QStringLiteral("无法创建 %1：%2").arg(folder, out.errorString()));
        return 1;
    }
    if (!out.write(QStringLiteral("bank.json"), bankJson(questions)))
        return 1;
    for (auto file = media.cbegin(); file != media.cend(); ++file) {
        if (!out.write(file.key(), file.value()))
            return 1;
    }
    say(QStringLiteral("%1: 已写出 %2 个题目和 %3 个图片或音频文件。")
            .arg(QDir(folder).filePath(QStringLiteral("bank.json")))
            .arg(questions.size())
            .arg(media.size()));
    return 0;
}

} // namespace

std::optional<QByteArray> builtInMedia(const QString &path)
{
    // The path is appended to a resource prefix, so it is checked before it is joined. An existing
    // but empty file gives an empty array, not nullopt.
    if (!isMediaPath(path))
        return std::nullopt;
    QFile file(QStringLiteral(":/media/") + path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

bool setUpDatabase(Store &store, const Bank &sample, bool withSample, QString *error)
{
    if (!prepareDatabase(store, sample, withSample, error))
        return false;
    // Unlike in import, a failure to read the questions here fails the whole set-up.
    try {
        nameOverlongQuestions(store);
    } catch (const StoreError &fault) {
        *error = fault.message();
        return false;
    }
    return true;
}

int run(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A teacher's own questions.\n"
        "  bank check FILE               checks a bank file and its media; prints every fault\n"
        "  bank import FILE --db DB      checks, then adds and updates the file's questions in DB\n"
        "  bank export DIR --db DB       writes DB's questions and media into DIR, which it creates"));
    parser.addHelpOption();
    const QCommandLineOption database(QStringLiteral("db"), QStringLiteral("The service's database."),
                                      QStringLiteral("path"));
    const QCommandLineOption noSample(
        QStringLiteral("no-sample"),
        QStringLiteral("A database that import creates gets no sample questions and no demo account."));
    parser.addOption(database);
    parser.addOption(noSample);
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("check, import or export"));
    parser.addPositionalArgument(QStringLiteral("path"),
                                 QStringLiteral("The bank file, or the export's folder."));
    // parse() takes the first entry for the program's name, so one is put in front. Unlike
    // process(), it does not exit on an error, which lets run return 2 itself.
    if (!parser.parse(QStringList{QStringLiteral("pravolo-server bank")} + arguments)) {
        complain(parser.errorText());
        return 2;
    }
    // Handled before the words are counted, so that --help works without a command or a path.
    if (parser.isSet(QStringLiteral("help"))) {
        QString help = parser.helpText();
        // The parser's own first line names the program alone, without "bank".
        help.replace(0, help.indexOf(u'\n'),
                     QStringLiteral("Usage: pravolo-server bank check FILE | bank import FILE --db DB "
                                    "[--no-sample] | bank export DIR --db DB"));
        std::fputs(help.toUtf8().constData(), stdout);
        return 0;
    }
    const QStringList words = parser.positionalArguments();
    // value(0) gives an empty string when there are no words, which the test below rejects as a
    // usage error.
    const QString command = words.value(0);
    if (words.size() != 2 || (command != u"check" && command != u"import" && command != u"export")) {
        complain(
            QStringLiteral("用法：bank check FILE | bank import FILE --db DB | bank export DIR --db DB"));
        return 2;
    }
    if (command == u"check")
        return check(words.at(1));
    // check has already returned, as it needs no database.
    if (!parser.isSet(database)) {
        complain(QStringLiteral("bank %1：请用 --db 指定数据库。").arg(command));
        return 2;
    }
    if (command == u"import")
        return import(words.at(1), parser.value(database), !parser.isSet(noSample));
    return exportBank(words.at(1), parser.value(database));
}

} // namespace BankCommands
