/*
 * Shows how a class has done, as a page or as a CSV download. Both check that the class is the
 * teacher's and then read the same classReport; the page turns counts into percentages, while the
 * CSV keeps the raw counts. Students' figures are laid out by type and then by level in both, and
 * the headings rely on that order.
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

// Reports.

WebResponse TeacherConsole::reportPage(const Session &session, Store &store, std::optional<qint64> classId)
{
    // Without a class id the answer is a list of her classes to choose from.
    if (!classId) {
        Data classes = list();
        for (const TeacherStore::ClassSummary &c : store.teachers.classesOf(session.teacher)) {
            Data one;
            one.set("id", number(c.id));
            one.set("name", text(c.name));
            classes.push_back(one);
        }
        Data data;
        data.set("hasClasses", !classes.is_empty_list());
        data.set("classes", classes);
        return page(&session, 200, QStringLiteral("报告"), view(QStringLiteral("reports"), data));
    }
    const std::optional<QString> name = store.teachers.className(session.teacher, *classId);
    if (!name)
        return notFound(session, QStringLiteral("没有这个班级。"));
    const AnswerStore::ClassReport report = store.answers.classReport(*classId);

    // One tally as drawn / answered / accuracy: 8 drawn, 5 answered and an accuracy of 0.8 give "8
    // / 5 / 80%". With nothing answered there is no share to show, so a dash stands in its place.
    const auto cell = [](const AnswerStore::Tally &t) {
        return text(
            QStringLiteral("%1 / %2 / %3")
                .arg(n(t.drawn), n(t.answered), t.answered ? percent(t.accuracy()) : QStringLiteral("-")));
    };
    Data types = list();
    for (const QString &type : TypeNames)
        types.push_back(text(type));
    Data students = list();
    for (const AnswerStore::StudentRow &s : report.students) {
        // Ten cells: three levels for each of the three types, then the total over them. The order
        // of types must stay that of TypeNames, which supplies the headings.
        Data cells = list();
        for (int type = 0; type < 3; ++type)
            for (int level = 0; level < 3; ++level)
                cells.push_back(cell(s.tally[type][level]));
        cells.push_back(cell(s.total()));
        Data one;
        one.set("name", text(s.name));
        one.set("cells", cells);
        one.set("points", number(s.points));
        one.set("last", text(when(s.lastPractice)));
        one.set("reviewsDone", number(s.reviewsDone));
        one.set("reviewsDue", number(s.reviewsDue));
        students.push_back(one);
    }
    Data questions = list();
    for (const AnswerStore::QuestionRow &q : report.questions) {
        Data one;
        one.set("id", number(q.question));
        // A question's type counts from 1, as typeName expects, unlike the tally's indexes above,
        // which count from 0.
        one.set("type", text(typeName(q.type)));
        one.set("level", number(q.level));
        one.set("drawn", number(q.drawn));
        one.set("answered", number(q.answered));
        one.set("accuracy", text(q.answered ? percent(q.accuracy()) : QStringLiteral("-")));
        // A null character means there is no commonest wrong option.
        one.set("wrong", text(q.commonestWrong.isNull() ? QStringLiteral("-") : QString(q.commonestWrong)));
        questions.push_back(one);
    }
    Data data;
    data.set("id", number(*classId));
    data.set("types", types);
    data.set("students", students);
    data.set("questions", questions);
    return page(&session, 200, QStringLiteral("报告：%1").arg(*name), view(QStringLiteral("report"), data));
}
WebResponse TeacherConsole::reportCsv(const Session &session, Store &store, qint64 classId)
{
    const std::optional<QString> name = store.teachers.className(session.teacher, classId);
    if (!name)
        return notFound(session, QStringLiteral("没有这个班级。"));
    const AnswerStore::ClassReport report = store.answers.classReport(classId);
    QStringList lines;
    QStringList header{QStringLiteral("名称")};
    // Gives 3 x 3 x 3 = 27 headings, in the order in which the rows below write their counts.
    // Levels run from 1 here but from 0 in the tally: the headings for level 1 stand over
    // tally[type][0].
    for (int type = 0; type < 3; ++type)
        for (int level = 1; level <= 3; ++level)
            for (const QString &what :
                 {QStringLiteral("抽题"), QStringLiteral("作答"), QStringLiteral("正确")})
                header << QStringLiteral("%1%2级%3").arg(TypeNames[type], n(level), what);
    header << QStringLiteral("积分") << QStringLiteral("最近练习");
    lines << header.join(u',');
    for (const AnswerStore::StudentRow &s : report.students) {
        // Only the name and the time go through Csv::cell; the other values are plain digits,
        // which hold no comma or quote.
        QStringList row{Csv::cell(s.name)};
        for (int type = 0; type < 3; ++type)
            for (int level = 0; level < 3; ++level) {
                const AnswerStore::Tally &t = s.tally[type][level];
                row << QString::number(t.drawn) << QString::number(t.answered) << QString::number(t.right);
            }
        // Never practised: an empty cell, which a spreadsheet sorts and filters as one.
        row << QString::number(s.points) << (s.lastPractice ? Csv::cell(when(s.lastPractice)) : QString());
        lines << row.join(u',');
    }
    // An empty line parts the two tables, whose columns differ.
    lines << QString();
    lines << QStringLiteral("题目,类型,等级,抽到,作答,正确,最常选的错误选项");
    // The arguments must follow the order of the headings above. An absent wrong option is an
    // empty cell here, not the page's dash.
    for (const AnswerStore::QuestionRow &q : report.questions)
        lines << QStringLiteral("%1,%2,%3,%4,%5,%6,%7")
                     .arg(n(q.question), typeName(q.type), n(q.level), n(q.drawn), n(q.answered), n(q.right),
                          q.commonestWrong.isNull() ? QString() : QString(q.commonestWrong));
    WebResponse response;
    response.contentType = "text/csv; charset=utf-8";
    // With a byte-order mark: a spreadsheet then reads the Chinese as UTF-8.
    response.body = "\xEF\xBB\xBF" + lines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n";
    // Two names for the file: a plain ASCII one with the id, such as report-12.csv, and the
    // class's own name for browsers that read filename*. Percent-encoding keeps that header in
    // ASCII: 一班 becomes %E4%B8%80%E7%8F%AD.
    response.headers.emplaceBack("Content-Disposition",
                                 QByteArray("attachment; filename=\"report-") + QByteArray::number(classId)
                                     + ".csv\"; filename*=UTF-8''" + QUrl::toPercentEncoding(*name) + ".csv");
    return response;
}
