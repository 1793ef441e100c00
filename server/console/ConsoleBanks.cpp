/*
 * Serves the pages on which a teacher lists, checks, imports, views, exports and deletes her
 * question banks. An import takes two requests: checkBank reads the uploaded archive and, when it
 * finds no fault, keeps it under the hash of a random key that goes into the page; importBank
 * fetches it with that key, checks it again and writes it. These two run as tasks of m_uploads and
 * answer through respond, while the other methods return their response. In the store the media
 * paths of an imported bank begin with the bank's own folder, which the import adds and the export
 * takes off.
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

// Banks.

WebResponse TeacherConsole::banksPage(const Session &session, Store &store, const QString &message, bool ok,
                                      int status)
{
    Data banks = list();
    for (const BankStore::TeacherBank &bank : store.bank.banksOf(session.teacher)) {
        Data one;
        one.set("id", number(bank.id));
        one.set("name", text(bank.name));
        one.set("questions", number(bank.questions));
        banks.push_back(one);
    }
    Data data;
    data.set("hasBanks", !banks.is_empty_list());
    data.set("banks", banks);
    data.set("token", text(session.token));
    data.set("used", number(store.bank.questionsOf(session.teacher)));
    data.set("share", number(m_settings.questionsPerTeacher));
    return page(&session, status, QStringLiteral("题库"), view(QStringLiteral("banks"), data), message, ok);
}
void TeacherConsole::checkBank(const Session &session, Form form, Respond respond)
{
    // The task may run after this method has returned, so the session is copied into it and the
    // form and callback are moved. The store is asked for inside the task, on the thread that uses
    // it.
    m_uploads.start([this, session, form = std::move(form), respond = std::move(respond)] {
        WebResponse response;
        try {
            Store &store = m_stores.local();
            Texts::NameFault fault;
            const QString name = Texts::normalizedName(form.field("bank-name"), &fault);
            if (fault != Texts::NameFault::None) {
                // An early refusal answers and returns at once, so that the respond at the end
                // does not answer a second time. The page is built before respond is called, so a
                // StoreError from building it still leads to the fault page.
                respond(banksPage(session, store,
                                  QStringLiteral("题库名称不能为空，最多 32 个字，不能含有看不见的字符。"),
                                  false, 400));
                return;
            }
            const BankZip::Checked read = BankZip::read(form.file);
            if (!read.refusal.isEmpty()) {
                respond(banksPage(session, store, read.refusal, false, 400));
                return;
            }
            QStringList lines = read.file.faults;
            // Nothing when she has no bank of this name yet. importFaults is told which case it
            // is, and the page gets it as a flag.
            const std::optional<qint64> existing = store.bank.bankNamed(session.teacher, name);
            // Whatever the import would refuse, said now.
            lines << store.bank.importFaults(read.file.bank.questions, session.teacher, existing,
                                             m_settings.questionsPerTeacher);
            // Counted before the summary is added to the same list, or the summary itself would
            // count as a fault and no upload would be kept.
            const qsizetype faults = lines.size();
            lines << (faults == 0
                          ? QStringLiteral("共 %1 个题目，没有错误").arg(n(read.file.entries))
                          : QStringLiteral("共 %1 个题目，%2 处错误").arg(n(read.file.entries), n(faults)));
            Data data;
            data.set("lines", text(lines.join(u'\n')));
            data.set("token", text(session.token));
            data.set("name", text(name));
            data.set("existing", existing.has_value());
            if (faults == 0) {
                // Only a file without faults gets a key, and without one the page offers no upload
                // to import. The page carries the key and the store gets its SHA-256, so what is
                // stored does not tell the key. The normalised name is kept along with the file's
                // bytes, for importBank to use both as they were checked.
                const QByteArray key = randomKey();
                store.bank.keepUpload(sha256(key), session.teacher, name, form.file);
                data.set("upload", text(QString::fromLatin1(key)));
            }
            const QString body = view(QStringLiteral("check"), data);
            response =
                page(&session, faults == 0 ? 200 : 400, QStringLiteral("检查题库“%1”").arg(name), body);
        } catch (const StoreError &fault) {
            logStoreFault("/teacher/banks/check", fault);
            response = storeFaultPage(&session, QStringLiteral("服务器出现故障，请稍后再试。"));
        }
        respond(response);
    });
}

void TeacherConsole::importBank(const Session &session, const Form &form, Respond respond)
{
    // Only the key is taken from this form. The name and the file come from the kept upload, so a
    // name changed in the second request has no effect.
    const QByteArray key = form.field("upload").toLatin1();
    m_uploads.start([this, session, key, respond = std::move(respond)] {
        WebResponse response;
        try {
            Store &store = m_stores.local();
            // Asked for with the same hash and teacher that keepUpload was given; when nothing is
            // found, no bank has been touched yet.
            const std::optional<BankStore::Upload> upload =
                store.bank.takeUpload(sha256(key), session.teacher);
            if (!upload) {
                respond(banksPage(session, store, QStringLiteral("这次上传已过期或已导入，请重新上传。"),
                                  false, 400));
                return;
            }
            // The store kept the archive's bytes, not what checkBank read from them, so they are
            // read again.
            const BankZip::Checked read = BankZip::read(upload->data);
            if (!read.refusal.isEmpty() || !read.file.faults.isEmpty()) {
                respond(banksPage(session, store, QStringLiteral("题库有错误，请重新上传。"), false, 400));
                return;
            }
            // Refused before the bank is made: a refusal leaves no empty bank behind.
            const std::optional<qint64> existing = store.bank.bankNamed(session.teacher, upload->name);
            // Time has passed since checkBank looked, and the teacher's banks may have changed
            // meanwhile, so the same check is made against the store as it is now.
            const QStringList faults = store.bank.importFaults(read.file.bank.questions, session.teacher,
                                                               existing, m_settings.questionsPerTeacher);
            if (!faults.isEmpty()) {
                respond(banksPage(session, store, QStringLiteral("没有导入任何题目：%1").arg(faults.first()),
                                  false, 400));
                return;
            }
            // The bank must exist before the paths are made, because its number gives the folder
            // they begin with.
            const qint64 bank = store.bank.bankFor(session.teacher, upload->name);
            const QString folder = mediaFolderOf(bank);
            QHash<QString, QByteArray> media;
            for (auto file = read.file.media.cbegin(); file != read.file.media.cend(); ++file)
                media.insert(folder + file.key(), file.value());
            QList<BankQuestion> questions = read.file.bank.questions;
            for (BankQuestion &q : questions) {
                // The questions must name their files by the same keys as the media map above:
                // "a.mp3" becomes the folder followed by "a.mp3" in both. An empty path means no
                // file and stays empty, or it would turn into the bare folder.
                if (!q.picture.isEmpty())
                    q.picture = folder + q.picture;
                if (!q.audio.isEmpty())
                    q.audio = folder + q.audio;
            }
            QList<BankStore::Imported> outcome;
            // Has a handler of its own so that a refusal is told in its own words and not as a
            // server fault. A StoreError raised inside that handler leaves it for the outer one,
            // which answers with the fault page.
            try {
                outcome = store.bank.importQuestions(questions, media, BankCommands::builtInMedia, bank,
                                                     m_settings.questionsPerTeacher);
            } catch (const StoreError &fault) {
                // What kept the bank out since the check above (another teacher's import meanwhile),
                // in the command's words: nothing of it was imported, and a bank made for it goes.
                if (!existing)
                    store.bank.forgetIfEmpty(bank);
                respond(banksPage(session, store, QStringLiteral("没有导入任何题目：%1").arg(fault.message()),
                                  false, 400));
                return;
            }
            // To the bank's page, which a reload then shows again without importing again.
            const auto count = [&outcome](BankStore::Imported what) {
                // Counts the equal entries: an outcome of Added, Added and Unchanged gives
                // added=2, updated=0 and unchanged=1 in the address.
                return QByteArray::number(outcome.count(what));
            };
            response = redirect("/teacher/bank?id=" + QByteArray::number(bank)
                                + "&added=" + count(BankStore::Imported::Added)
                                + "&updated=" + count(BankStore::Imported::Updated)
                                + "&unchanged=" + count(BankStore::Imported::Unchanged));
        } catch (const StoreError &fault) {
            logStoreFault("/teacher/banks/import", fault);
            response =
                storeFaultPage(&session, QStringLiteral("服务器出现故障，没有导入任何题目，请稍后再试。"));
        }
        respond(response);
    });
}

WebResponse TeacherConsole::bankPage(const Session &session, Store &store, qint64 bank,
                                     const QString &message)
{
    // This lookup is the one step that ties the bank to the session's teacher: drawCounts below
    // takes the bank's number alone. It has to stay first.
    const std::optional<QString> name = store.bank.bankName(session.teacher, bank);
    if (!name)
        return notFound(session, QStringLiteral("没有这个题库。"));
    Data questions = list();
    for (const BankStore::DrawnQuestion &q : store.bank.drawCounts(bank)) {
        Data one;
        one.set("id", number(q.id));
        one.set("type", text(typeName(q.type)));
        one.set("level", number(q.level));
        one.set("drawn", number(q.drawn));
        questions.push_back(one);
    }
    Data data;
    data.set("id", number(bank));
    data.set("token", text(session.token));
    data.set("questions", questions);
    return page(&session, 200, QStringLiteral("题库“%1”").arg(*name), view(QStringLiteral("bank"), data),
                message);
}
WebResponse TeacherConsole::exportBank(const Session &session, Store &store, qint64 bank)
{
    // As in bankPage, the teacher is checked here only, since the questions are then read by the
    // bank's number alone.
    const std::optional<QString> name = store.bank.bankName(session.teacher, bank);
    if (!name)
        return notFound(session, QStringLiteral("没有这个题库。"));
    // Written as she uploaded it: the paths without the bank's own folder.
    const QString folder = mediaFolderOf(bank);
    QList<BankQuestion> questions = store.bank.questions(bank);
    // Not limited to this bank, but keyed by the question's number; a question without an
    // explanation gets an empty text.
    const QHash<qint64, QString> explanations = store.bank.explanations();
    QHash<QString, QByteArray> media;
    for (BankQuestion &q : questions) {
        q.explanation = explanations.value(q.id);
        // Pointers, so that the one body can shorten both paths in the question itself.
        for (QString *path : {&q.picture, &q.audio}) {
            if (path->isEmpty())
                continue;
            // The lookup needs the path as stored, so it comes before the folder is taken off
            // below. The store is asked first and the program's own media only when it has
            // nothing.
            std::optional<QByteArray> bytes = store.bank.media(*path);
            if (!bytes)
                bytes = BankCommands::builtInMedia(*path);
            // A path outside the bank's folder, such as one of the built-in media, keeps its full
            // form.
            if (path->startsWith(folder))
                *path = path->mid(folder.size());
            // The key is the shortened path, the same that the question now holds. A file found in
            // neither place is left out, while the question keeps naming it.
            if (bytes)
                media.insert(*path, *bytes);
        }
    }
    QString error;
    const std::optional<QByteArray> zip = BankZip::write(questions, media, &error);
    // The text that write leaves in error is shown to the teacher as the page's message.
    if (!zip)
        return page(&session, 500, QStringLiteral("无法导出"), QString(), error, false);
    WebResponse response;
    response.contentType = "application/zip";
    response.body = *zip;
    // The plain filename holds only the bank's number, since it should be ASCII. The name itself
    // goes into filename*, percent-encoded as UTF-8, which also keeps quotes and line breaks in it
    // from ending the header's value early.
    response.headers.emplaceBack("Content-Disposition",
                                 QByteArray("attachment; filename=\"bank-") + QByteArray::number(bank)
                                     + ".zip\"; filename*=UTF-8''" + QUrl::toPercentEncoding(*name) + ".zip");
    return response;
}

WebResponse TeacherConsole::deleteBank(const Session &session, Store &store, qint64 bank)
{
    // The name is read before the deletion because the message afterwards still needs it. When
    // there is none, deleteBank is not called; when deleteBank itself gives false, the answer is
    // the same page.
    const std::optional<QString> name = store.bank.bankName(session.teacher, bank);
    if (!name || !store.bank.deleteBank(session.teacher, bank))
        return notFound(session, QStringLiteral("没有这个题库。"));
    return banksPage(session, store, QStringLiteral("题库“%1”已删除。").arg(*name));
}
