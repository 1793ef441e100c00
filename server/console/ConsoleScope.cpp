/*
 * Shows and saves which of a teacher's banks each of her classes draws from. scopePage builds a
 * nested list for the view, each class with one checkbox per bank; setScope reads the ticked boxes
 * back, stores them and answers with scopePage, so the saved state is read afresh from the store.
 * The form's token has been checked by route before setScope runs.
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

// The banks each class draws from.

WebResponse TeacherConsole::scopePage(const Session &session, Store &store, const QString &message)
{
    // Her banks are read once for the whole page, the chosen ids once per class: 4 classes and 6
    // banks give 24 boxes.
    const QList<BankStore::TeacherBank> banks = store.bank.banksOf(session.teacher);
    Data classes = list();
    for (const TeacherStore::ClassSummary &c : store.teachers.classesOf(session.teacher)) {
        const QList<qint64> chosen = store.teachers.classBanks(c.id);
        Data boxes = list();
        for (const BankStore::TeacherBank &bank : banks) {
            Data box;
            box.set("bank", number(bank.id));
            box.set("name", text(bank.name));
            box.set("checked", chosen.contains(bank.id));
            boxes.push_back(box);
        }
        Data one;
        one.set("id", number(c.id));
        one.set("name", text(c.name));
        one.set("chosen", !chosen.isEmpty());
        one.set("banks", boxes);
        classes.push_back(one);
    }
    Data data;
    data.set("classes", classes);
    data.set("token", text(session.token));
    return page(&session, 200, QStringLiteral("练习范围"), view(QStringLiteral("scope"), data), message);
}
WebResponse TeacherConsole::setScope(const Session &session, Store &store, qint64 classId, const Form &form)
{
    // className is asked with her own id as well as the class's, and without a name nothing is
    // written.
    const std::optional<QString> name = store.teachers.className(session.teacher, classId);
    if (!name)
        return notFound(session, QStringLiteral("没有这个班级。"));
    // Browsers send nothing for an unticked box, so a form with none ticked saves an empty list. A
    // value that is no number becomes 0.
    QList<qint64> banks;
    for (const QString &bank : form.values("bank"))
        banks << bank.toLongLong();
    store.teachers.setClassBanks(classId, session.teacher, banks);
    return scopePage(session, store, QStringLiteral("班级“%1”的练习范围已保存。").arg(*name));
}
