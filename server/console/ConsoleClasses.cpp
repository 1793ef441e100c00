/*
 * Answers a teacher's requests about her classes: listing and creating them, showing one with its
 * students, importing students from a file, resetting passwords and setting allowances. An import
 * has two stages: a task of m_uploads reads and checks the file, then m_classImports makes the
 * accounts while the browser is sent to an address with the job's number. The job's outcome is
 * kept in m_importResults, under a mutex, and importedPage shows either the progress or that
 * outcome. Class ids come from the browser, so each lookup, job and kept result is tied to the
 * session's teacher.
 */
#include "TeacherConsole.h"

#include "ConsolePages.h"

#include "AccountRules.h"
#include "Accounts.h"
#include "BankCommands.h"
#include "BankZip.h"
#include "Csv.h"
#include "Passwords.h"
#include "SignIn.h"
#include "Stores.h"
#include "Texts.h"

#include <QLocale>
#include <QUrl>

using namespace ConsolePages;

// Classes.

WebResponse TeacherConsole::classesPage(const Session &session, Store &store, const QString &message, bool ok)
{
    // The list is read anew on each call, and ok alone picks the status, so createClass refuses a
    // name by returning this page with its message and gets a 400.
    Data classes = list();
    for (const TeacherStore::ClassSummary &c : store.teachers.classesOf(session.teacher)) {
        Data one;
        one.set("id", number(c.id));
        one.set("name", text(c.name));
        one.set("students", number(c.students));
        classes.push_back(one);
    }
    Data data;
    data.set("hasClasses", !classes.is_empty_list());
    data.set("classes", classes);
    data.set("token", text(session.token));
    return page(&session, ok ? 200 : 400, QStringLiteral("班级"), view(QStringLiteral("classes"), data),
                message, ok);
}
WebResponse TeacherConsole::createClass(const Session &session, Store &store, const Form &form)
{
    Texts::NameFault fault;
    const QString name = Texts::normalizedName(form.field("class-name"), &fault);
    if (fault != Texts::NameFault::None)
        return classesPage(session, store,
                           QStringLiteral("班级名称不能为空，最多 32 个字，不能含有看不见的字符。"), false);
    // addClass itself reports a name this teacher already uses, so no separate lookup goes before
    // it.
    if (store.teachers.addClass(session.teacher, name) == TeacherStore::NewClass::NameTaken)
        return classesPage(session, store, QStringLiteral("你已有名为“%1”的班级，请换一个名称。").arg(name),
                           false);
    // A 303 makes the browser fetch the list with a GET, so a reload does not send the form a
    // second time.
    return redirect("/teacher/classes");
}

WebResponse TeacherConsole::classPage(const Session &session, Store &store, qint64 classId,
                                      const QString &message, bool ok, const QStringList &faults, int status,
                                      const QString &chosen)
{
    // Takes the progress as it stands now. importedPage goes to classPageWith directly instead,
    // because it has already read the progress and must show the same reading it based its choice
    // on.
    return classPageWith(session, store, classId, m_classImports.progress(classId), message, ok, faults,
                         status, chosen);
}

WebResponse TeacherConsole::classPageWith(const Session &session, Store &store, qint64 classId,
                                          const std::optional<ClassImports::Progress> &progress,
                                          const QString &message, bool ok, const QStringList &faults,
                                          int status, const QString &chosen)
{
    // Looked up by teacher and id together: a class of another teacher gets the same answer as one
    // that does not exist.
    const std::optional<QString> name = store.teachers.className(session.teacher, classId);
    if (!name)
        return notFound(session, QStringLiteral("没有这个班级。"));
    Data students = list();
    for (const AccountStore::Account &a : store.accounts.list(classId)) {
        Data one;
        one.set("name", text(a.name));
        one.set("score", number(a.score));
        // The order in remaining is listening, grammar, reading, the same as in the fields of
        // setAllowance; changing one without the other would show or save the numbers under the
        // wrong type.
        one.set("listening", number(a.remaining[0]));
        one.set("grammar", number(a.remaining[1]));
        one.set("reading", number(a.remaining[2]));
        one.set("last", text(when(a.lastPractice)));
        // The student she chose stays chosen: after a refusal, the next press is for her again.
        one.set("selected", Texts::nameKey(a.name) == Texts::nameKey(chosen));
        students.push_back(one);
    }
    Data faultList = list();
    for (const QString &fault : faults)
        faultList.push_back(text(fault));
    Data data;
    data.set("id", number(classId));
    data.set("token", text(session.token));
    data.set("hasFaults", !faults.isEmpty());
    data.set("faults", faultList);
    data.set("hasStudents", !students.is_empty_list());
    data.set("students", students);
    data.set("maxAllowance", number(AccountRules::MaxAllowance));
    // While its accounts are made, the page comes again by itself, and at the end shows the outcome.
    QString refresh;
    if (progress) {
        const QLocale english(QLocale::English); // 1,500
        Data shown;
        shown.set("done", text(english.toString(progress->done)));
        shown.set("total", text(english.toString(progress->total)));
        data.set("progress", shown);
        // The address carries the job's number, so the reload that comes after the job has ended
        // finds its kept outcome. Class 7 with job 12 gives /teacher/class?id=7&import=12.
        refresh = QStringLiteral("/teacher/class?id=%1&import=%2").arg(n(classId), n(progress->job));
    }
    return page(&session, status, *name, view(QStringLiteral("class"), data), message, ok, refresh);
}
QSet<QString> TeacherConsole::reservedNames(Store &store) const
{
    // Holds lookalike keys, not names, so a candidate has to be turned into its own key before it
    // is looked up here. A provider found both in the settings and in the bank is held once.
    QSet<QString> reserved;
    for (const QString &provider : m_settings.providers)
        reserved.insert(Texts::lookalikeKey(provider));
    for (const QString &provider : store.bank.providers())
        reserved.insert(Texts::lookalikeKey(provider));
    return reserved;
}

void TeacherConsole::importStudents(const Session &session, qint64 classId, Form form, Respond respond)
{
    // The task owns copies of the session, the form and the responder, since the caller's
    // references may be gone by the time it runs. Each path through it must answer once.
    m_uploads.start([this, session, classId, form = std::move(form), respond = std::move(respond)] {
        WebResponse response;
        try {
            Store &store = m_stores.local();
            if (!store.teachers.className(session.teacher, classId)) {
                respond(notFound(session, QStringLiteral("没有这个班级。")));
                return;
            }
            // Each line costs a check and a key's derivation: a file of many thousands would keep
            // every other teacher's import waiting for minutes.
            const qsizetype fileLines = form.file.count('\n') + (form.file.endsWith('\n') ? 0 : 1);
            // An unfinished last line counts too: "a\nb" has one line break and gives 2, as does
            // "a\nb\n". Blank lines are counted as well. The test stands before readClass, so an
            // oversized file is not parsed at all.
            if (fileLines > MaxClassLines) {
                respond(classPage(
                    session, store, classId,
                    QStringLiteral("没有添加任何学生：文件有 %1 行，一次最多 %2 行，请分成几个文件。")
                        .arg(n(fileLines), QLocale(QLocale::English).toString(MaxClassLines)),
                    false, {}, 400));
                return;
            }
            QStringList faults;
            const QString fileName = form.fileName.isEmpty() ? QStringLiteral("CSV") : form.fileName;
            const QList<Accounts::ClassLine> lines = Accounts::readClass(
                fileName, form.file, reservedNames(store), m_settings.newUserAllowance, &faults);
            const bool skip = !form.field("skip").isEmpty();
            // Without skip a single fault refuses the whole file, and no job is started. With skip
            // the import goes on, and the same faults are handed to the callback below, to be
            // listed with the outcome.
            if (!faults.isEmpty() && !skip) {
                respond(classPage(session, store, classId,
                                  QStringLiteral("没有添加任何学生：%1 行有错误（可以选择跳过有错误的行）。")
                                      .arg(faults.size()),
                                  false, faults, 400));
                return;
            }
            // The keys are derived a few lines at a time, other teachers' files in turn; she is
            // answered now, with the class's page, which shows how far it has come meanwhile.
            const std::optional<qint64> job = m_classImports.start(
                session.teacher, classId, session.id, lines,
                [this, session, classId, fileName, lines, faults](const ClassImports::Outcome &outcome) {
                    keepImportResult(outcome.job, importResultOf(session.teacher, classId, fileName, lines,
                                                                 faults, outcome));
                });
            // No job number means that this class already has an import under way; the file is
            // refused with 409 rather than queued behind it.
            if (!job) {
                respond(classPage(session, store, classId,
                                  QStringLiteral("这个班级正在创建帐号，请等它完成后再添加。"), false, {},
                                  409));
                return;
            }
            // To the page of this file's outcome, which a reload shows again without importing again.
            respond(redirect("/teacher/class?id=" + QByteArray::number(classId)
                             + "&import=" + QByteArray::number(*job)));
            return;
        } catch (const StoreError &fault) {
            // Reached when the store fails before the job has been started, so no account has been
            // made from this file. A store fault during the job arrives in its outcome instead,
            // and importResultOf reports it.
            logStoreFault("/teacher/class/import", fault);
            response =
                storeFaultPage(&session, QStringLiteral("服务器出现故障，没有添加任何学生，请稍后再试。"));
        }
        // Only the catch leads here: the paths inside the try have answered and returned.
        respond(response);
    });
}

TeacherConsole::ImportResult TeacherConsole::importResultOf(qint64 teacher, qint64 classId,
                                                            const QString &fileName,
                                                            const QList<Accounts::ClassLine> &lines,
                                                            const QStringList &faults,
                                                            const ClassImports::Outcome &outcome)
{
    // Starts as a success with the faults of the reading, which come before those found while the
    // accounts were made.
    ImportResult result{teacher, classId, {}, true, faults};
    int added = 0;
    // Outcomes match lines by index and may be fewer than the lines when the job ended early, so
    // the loop runs over the outcomes. A line whose account was not created becomes a fault with
    // its line number in the file.
    for (qsizetype i = 0; i < outcome.outcomes.size(); ++i) {
        if (outcome.outcomes.at(i) == AccountStore::NewUser::Created)
            ++added;
        else
            result.faults << QStringLiteral("%1:%2: 用户名称“%3”已被使用，未添加。")
                                 .arg(fileName, n(lines.at(i).number), lines.at(i).name);
    }
    // A store fault is tested before a stop, so if both are set the teacher reads about the fault.
    if (outcome.fault) {
        logStoreFault("/teacher/class/import", *outcome.fault);
        result.message =
            QStringLiteral("服务器出现故障，已添加 %1 个学生，其余的没有添加，请稍后再试。").arg(added);
        result.ok = false;
    } else if (outcome.stopped) {
        // The remainder counts lines never tried, not refused ones. With 10 lines, 6 outcomes and
        // 5 of them created, it says 5 added and 10 - 6 = 4 left; the sixth is in the faults.
        result.message = QStringLiteral("已停止：已添加 %1 个学生，其余 %2 行没有添加。")
                             .arg(n(added), n(lines.size() - outcome.outcomes.size()));
        result.ok = false;
    } else {
        // Names already in use do not make this a failure: ok stays true, and they are listed
        // under the message.
        result.message = QStringLiteral("已添加 %1 个学生。").arg(added);
    }
    return result;
}

void TeacherConsole::keepImportResult(qint64 job, ImportResult result)
{
    const std::lock_guard lock(m_importResults.mutex);
    std::map<qint64, ImportResult> &results = m_importResults.byJob;
    // The map is ordered by job number, so begin() is the oldest job as long as the numbers grow.
    // The 501st result pushes out the lowest.
    results.insert_or_assign(job, std::move(result));
    while (results.size() > 500) // the oldest go: a page opened that late shows the class as it is
        results.erase(results.begin());
}

WebResponse TeacherConsole::importedPage(const Session &session, Store &store, qint64 classId, qint64 job)
{
    // Its progress first, its outcome after: the outcome is kept before the job leaves the list,
    // so that the page always finds one of the two.
    const std::optional<ClassImports::Progress> progress = m_classImports.progress(classId);
    std::optional<ImportResult> result;
    if (!progress) {
        // The job's number comes from the address, so the result must also match this teacher and
        // this class; otherwise the plain class page is shown. The result is copied out, and the
        // lock is released before the page is built.
        const std::lock_guard lock(m_importResults.mutex);
        const auto found = m_importResults.byJob.find(job);
        if (found != m_importResults.byJob.end() && found->second.teacher == session.teacher
            && found->second.classId == classId)
            result = found->second;
    }
    // Under way, or known to another instance only: the class's page as it is.
    if (!result)
        return classPageWith(session, store, classId, progress);
    // progress is empty here, so the page has no refresh address and stops reloading itself.
    return classPageWith(session, store, classId, progress, result->message, result->ok, result->faults);
}

WebResponse TeacherConsole::stopImport(const Session &session, qint64 classId)
{
    // Read before the stop, because the job's number is needed for the redirect and the job may be
    // gone from the list afterwards. With nothing to stop, the teacher goes to the plain class
    // page.
    const std::optional<ClassImports::Progress> progress = m_classImports.progress(classId);
    if (!progress || !m_classImports.stop(session.teacher, classId))
        return redirect("/teacher/class?id=" + QByteArray::number(classId));
    return redirect("/teacher/class?id=" + QByteArray::number(classId)
                    + "&import=" + QByteArray::number(progress->job));
}

WebResponse TeacherConsole::resetPassword(const Session &session, Store &store, qint64 classId,
                                          const Form &form)
{
    if (!store.teachers.className(session.teacher, classId))
        return notFound(session, QStringLiteral("没有这个班级。"));
    Texts::NameFault fault;
    const QString name = Texts::normalizedName(form.field("student"), &fault);
    const QString password = form.field("new-password");
    // This check ties the student to the class: the reset below goes by the name's key alone and
    // would accept a student of any class.
    if (fault != Texts::NameFault::None || !store.teachers.studentIn(classId, Texts::nameKey(name)))
        return classPage(session, store, classId, QStringLiteral("班级里没有这个学生。"), false, {}, 400);
    const QString problem = AccountRules::passwordFault(password, name);
    // An empty problem means the password is accepted. The name goes along so that the student
    // stays selected for the next try.
    if (!problem.isEmpty())
        return classPage(session, store, classId, problem, false, {}, 400, name);
    store.accounts.resetPassword(Texts::nameKey(name), Passwords::hash(password));
    return classPage(session, store, classId, QStringLiteral("学生“%1”的密码已重设。").arg(name), true, {},
                     200, name);
}

WebResponse TeacherConsole::setAllowance(const Session &session, Store &store, qint64 classId,
                                         const Form &form)
{
    if (!store.teachers.className(session.teacher, classId))
        return notFound(session, QStringLiteral("没有这个班级。"));
    Texts::NameFault fault;
    const QString name = Texts::normalizedName(form.field("allow-student"), &fault);
    // All three numbers are checked before the store is called, so a bad third one leaves the
    // first two unsaved as well.
    std::array<int, 3> remaining{};
    const char *fields[3] = {"listening", "grammar", "reading"};
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const int value = form.field(fields[i]).trimmed().toInt(&ok);
        // toInt clears ok for an empty field or for "12a", so neither is taken for 0. Both 0 and
        // MaxAllowance are allowed.
        if (!ok || value < 0 || value > AccountRules::MaxAllowance)
            return classPage(
                session, store, classId,
                QStringLiteral("剩余题数是 0 到 %1 之间的整数。").arg(AccountRules::MaxAllowance), false, {},
                400, name);
        remaining[i] = value;
    }
    // setAllowance is given the class as well as the key, and its false is answered as a student
    // who is not in this class.
    if (fault != Texts::NameFault::None
        || !store.teachers.setAllowance(classId, Texts::nameKey(name), remaining))
        return classPage(session, store, classId, QStringLiteral("班级里没有这个学生。"), false, {}, 400);
    return classPage(session, store, classId, QStringLiteral("学生“%1”的剩余题数已保存。").arg(name), true,
                     {}, 200, name);
}
