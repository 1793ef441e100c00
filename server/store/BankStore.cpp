// The question bank's statements hold nothing one engine alone knows (upserts by ON CONFLICT, blobs
// through bound values), so they serve SQLite and PostgreSQL alike.

#include "BankStore.h"

#include "AccountStore.h"
#include "Database.h"
#include "Texts.h"
#include "WriteTransaction.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>

namespace {

// Tells importQuestions whether a write would change anything. The id is left out because the two
// are already matched by it. Both sides must carry their explanation and sub-questions, or a
// question that is the same would count as updated.
bool sameQuestion(const BankQuestion &a, const BankQuestion &b)
{
    return a.type == b.type && a.level == b.level && a.free == b.free && a.kaoyan == b.kaoyan
           && a.provider == b.provider && a.picture == b.picture && a.audio == b.audio
           && a.explanation == b.explanation && a.subQuestions == b.subQuestions;
}

} // namespace

// Fills a database that holds no questions yet and leaves any other as it is, accounts included.
// Questions and accounts share one commit, reached only when every one of them went in. A fault of
// the store comes back through `error` with false rather than as an exception, so `error` must not
// be null.
bool BankStore::seed(const Bank &bank, QString *error)
{
    qint64 question = 0; // the one being written, to name in the error
    try {
        // Rows marked deleted count too, so a database whose questions were all deleted is not
        // seeded again.
        if (m_db.single("SELECT COUNT(*) FROM questions", {}).value_or(0) > 0)
            return true;

        WriteTransaction transaction(m_db);
        for (const BankQuestion &q : bank.questions) {
            question = q.id;
            writeQuestion(q); // as an import writes it: a text left out is empty, never NULL
        }
        // A fault from here on belongs to no question, so the message must not name the last one
        // written.
        question = 0;
        m_db.afterSeeding();
        for (const BankAccount &account : bank.accounts) {
            qint64 user = 0;
            // The name goes in with its case-folded form and its lookalike key. The key comes from
            // the same function that importFaults uses to compare a provider's name with the
            // accounts.
            if (AccountStore(m_db).insertUser(
                    account.name, account.name.toCaseFolded(), Texts::lookalikeKey(account.name),
                    Passwords::hash(account.password), account.score, account.allowance, &user)
                != AccountStore::NewUser::Created) {
                *error = QStringLiteral("cannot create the account %1").arg(account.name);
                return false;
            }
        }
        transaction.commit();
    } catch (const StoreError &fault) {
        *error =
            question ? QStringLiteral("question %1: %2").arg(question).arg(fault.message()) : fault.message();
        return false;
    }
    return true;
}

// Can run on a database that has the tables already, since each statement creates only what is
// absent. It stops at the first statement that fails, with the reason left in `error` by define.
bool BankStore::prepareSchema(QString *error)
{
    // The media's data column is BYTEA on PostgreSQL.
    const char *statements[] = {
        "CREATE TABLE IF NOT EXISTS media (path TEXT PRIMARY KEY, data {blob} NOT NULL)",
        "CREATE TABLE IF NOT EXISTS bank_state (id {rowid}, generation {int} NOT NULL)",
    };
    for (const char *sql : statements) {
        if (!m_db.define(QLatin1String(sql), error))
            return false;
    }
    return true;
}

// The count that an import or a deletion raises when it changes the bank. It is empty until the
// row with id 1 exists, which markSetUp or the first such change inserts.
std::optional<qint64> BankStore::generation()
{
    return m_db.single("SELECT generation FROM bank_state WHERE id = 1", {});
}

// Starts the generation at 1 and leaves a row that is there alone, so a second call does not set a
// later generation back.
void BankStore::markSetUp()
{
    m_db.writing([this] {
        m_db.execute("INSERT INTO bank_state (id, generation) VALUES (1, 1) ON CONFLICT (id) DO NOTHING");
    });
}

// No value means that no row has this path, which differs from a stored file of no bytes.
// importQuestions turns to the built-in files only in the first case.
std::optional<QByteArray> BankStore::media(const QString &path)
{
    const QList<Database::Row> found = m_db.rows("SELECT data FROM media WHERE path = ?", {path});
    if (found.isEmpty())
        return std::nullopt;
    return found.first()[0].toByteArray();
}

// Reads the questions that are not deleted, of one bank or of all, in two statements and joins
// them in memory. The explanations are not read here: a caller that needs them takes them from
// explanations().
QList<BankQuestion> BankStore::questions(std::optional<qint64> bank)
{
    QList<BankQuestion> result;
    QHash<qint64, qsizetype> index;
    const QList<Database::Row> rows =
        bank ? m_db.rows("SELECT id, type, level, free, kaoyan, provider, picture, audio FROM questions "
                         "WHERE bank_id = ? AND deleted = 0 ORDER BY id",
                         {*bank})
             : m_db.rows("SELECT id, type, level, free, kaoyan, provider, picture, audio FROM questions "
                         "WHERE deleted = 0 ORDER BY id");
    for (const Database::Row &row : rows) {
        BankQuestion q;
        q.id = row[0].toLongLong();
        q.type = row[1].toInt();
        q.level = row[2].toInt();
        q.free = row[3].toBool();
        q.kaoyan = row[4].toBool();
        q.provider = row[5].toString();
        q.picture = row[6].toString();
        q.audio = row[7].toString();
        // The position in the list rather than a pointer, which a growing list could leave
        // dangling.
        index.insert(q.id, result.size());
        result.append(q);
    }
    for (const Database::Row &s :
         m_db.rows("SELECT question_id, title, text, a, b, c, d, score, answer FROM subquestions "
                   "ORDER BY question_id, no")) {
        const auto at = index.constFind(s[0].toLongLong());
        // The second statement reads the sub-questions of the whole database, so those of another
        // bank or of a deleted question find no place here and are passed over. Its order by `no`
        // keeps each question's sub-questions in sequence.
        if (at == index.cend())
            continue;
        result[at.value()].subQuestions.append(
            {s[1].toString(),
             s[2].toString(),
             {s[3].toString(), s[4].toString(), s[5].toString(), s[6].toString()},
             s[7].toInt(),
             s[8].toString()});
    }
    return result;
}

QStringList BankStore::providers()
{
    QStringList names;
    for (const Database::Row &row : m_db.rows("SELECT DISTINCT provider FROM questions"))
        names << row[0].toString();
    return names;
}

// The bank's own explanations by question: a row with no user is the bank's, one with a user is
// that user's. A question without one is absent, and value() then gives the empty text that
// sameQuestion compares.
QHash<qint64, QString> BankStore::explanations()
{
    QHash<qint64, QString> texts;
    for (const Database::Row &row :
         m_db.rows("SELECT question_id, text FROM explanations WHERE user_id IS NULL"))
        texts.insert(row[0].toLongLong(), row[1].toString());
    return texts;
}

// Writes a question over whatever is stored under its id, in several statements, so the callers
// run it inside a transaction. The upsert keeps the row and its bank_id, which importQuestions
// sets afterwards, and brings a deleted question back by setting `deleted` to 0.
void BankStore::writeQuestion(const BankQuestion &q)
{
    // A text that a bank leaves out is empty, which a null QString would bind as NULL.
    const auto text = [](const QString &value) { return value.isNull() ? QStringLiteral("") : value; };
    m_db.execute(
        "INSERT INTO questions (id, type, level, free, kaoyan, provider, picture, audio) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET type = excluded.type, "
        "level = excluded.level, free = excluded.free, kaoyan = excluded.kaoyan, "
        "provider = excluded.provider, picture = excluded.picture, audio = excluded.audio, deleted = 0",
        {q.id, q.type, q.level, int(q.free), int(q.kaoyan), text(q.provider), text(q.picture),
         text(q.audio)});
    // Taken out and written anew, as the new version may have fewer: when five become three,
    // numbers 4 and 5 must not stay behind.
    m_db.execute("DELETE FROM subquestions WHERE question_id = ?", {q.id});
    for (int no = 1; no <= q.subQuestions.size(); ++no) {
        const BankSubQuestion &s = q.subQuestions.at(no - 1);
        m_db.execute("INSERT INTO subquestions (question_id, no, title, text, a, b, c, d, score, answer) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     {q.id, no, text(s.title), text(s.text), text(s.options[0]), text(s.options[1]),
                      text(s.options[2]), text(s.options[3]), s.score, text(s.answer)});
    }
    // The bank's explanation only: the users' own, and their history, stay with the question.
    m_db.execute("DELETE FROM explanations WHERE question_id = ? AND user_id IS NULL", {q.id});
    if (!q.explanation.isEmpty())
        m_db.execute("INSERT INTO explanations (question_id, user_id, author, text) VALUES (?, NULL, ?, ?)",
                     {q.id, text(q.provider), q.explanation});
}

// Collects every reason to turn an import down, and writes nothing. Without a teacher, neither the
// check on who holds an id nor the share per teacher applies. importQuestions calls it inside its
// own transaction, so the counts still hold when the questions are written.
QStringList BankStore::importFaults(const QList<BankQuestion> &questions, std::optional<qint64> teacher,
                                    std::optional<qint64> bank, int perTeacher)
{
    QStringList faults;
    QList<qint64> ids;
    for (const BankQuestion &q : questions)
        ids << q.id;
    if (teacher) {
        for (const qint64 id : questionsElsewhere(ids, bank))
            faults << QStringLiteral("题目 %1：这个编号已属于另一个题库，请换一个编号。").arg(id);
    }
    const QList<qint64> stored = m_db.numbers("SELECT id FROM questions", {});
    const QSet<qint64> existing(stored.cbegin(), stored.cend());
    // Only ids that are not stored add a row. Deleted questions keep theirs, so they count towards
    // the limit and writing over one adds nothing.
    const qsizetype added =
        std::count_if(ids.cbegin(), ids.cend(), [&](qint64 id) { return !existing.contains(id); });
    if (existing.size() + added > BankLimits::MaxStoredQuestions)
        faults << QStringLiteral("数据库已有 %1 个题目，再添加 %2 个就超过了 %3 个的上限。")
                      .arg(existing.size())
                      .arg(added)
                      .arg(BankLimits::MaxStoredQuestions);
    // Each teacher has a share of her own, so that one cannot take every other's room.
    if (teacher && perTeacher > 0) {
        const qint64 hers = questionsOf(*teacher);
        // With a share of 100 and 90 stored, a file of 15 questions of which 5 are stored adds 10
        // and passes at exactly 100; one more new question is refused.
        if (hers + added > perTeacher)
            faults << QStringLiteral("你的题库已有 %1 个题目，再添加 %2 个就超过了每位老师 %3 个的上限。")
                          .arg(hers)
                          .arg(added)
                          .arg(perTeacher);
    }
    // A student's explanation must not pass for the bank's under a provider's heading.
    QSet<QString> providers;
    for (const BankQuestion &q : questions)
        providers.insert(q.provider);
    QStringList sorted(providers.cbegin(), providers.cend());
    // A set has no fixed order, and importQuestions reports only the first fault, so sorting keeps
    // the message the same from one try to the next.
    sorted.sort();
    for (const QString &provider : std::as_const(sorted)) {
        const QList<Database::Row> taken =
            m_db.rows("SELECT name FROM users WHERE lookalike = ? ORDER BY id LIMIT 1",
                      {Texts::lookalikeKey(provider)});
        if (!taken.isEmpty())
            faults << QStringLiteral(
                          "提供者“%1”与帐号“%2”的名称相像，学生的解析会被当作题库的：请给提供者换一个名称。")
                          .arg(provider, taken.first()[0].toString());
    }
    return faults;
}

// Counts over all her banks together. Questions of a bank she deleted no longer count, since
// deleteBank clears their bank_id.
qint64 BankStore::questionsOf(qint64 teacher)
{
    return m_db
        .single("SELECT COUNT(*) FROM questions q JOIN banks b ON b.id = q.bank_id WHERE b.teacher_id = ?",
                {teacher})
        .value_or(0);
}

// False for an id that is not stored at all as well as for a live question.
bool BankStore::isDeleted(qint64 question)
{
    return m_db.single("SELECT 1 FROM questions WHERE id = ? AND deleted = 1", {question}).has_value();
}

// Returns false and changes nothing when the bank does not exist or is another teacher's. The
// order matters: the sub-questions, explanations and answers are found through the questions' rows
// and must go before them, and the questions that stay must let go of the bank before its own row
// is deleted.
bool BankStore::deleteBank(qint64 teacher, qint64 bank)
{
    bool deleted = false;
    m_db.writing([&] {
        deleted =
            m_db.single("SELECT 1 FROM banks WHERE id = ? AND teacher_id = ?", {bank, teacher}).has_value();
        if (!deleted)
            return;
        // What no student drew goes whole; what some drew stays for their draws and answers,
        // never drawn or shown again.
        m_db.execute(
            "DELETE FROM subquestions WHERE question_id IN (SELECT id FROM questions q WHERE q.bank_id = ? "
            "AND NOT EXISTS (SELECT 1 FROM history h WHERE h.question_id = q.id))",
            {bank});
        m_db.execute(
            "DELETE FROM explanations WHERE question_id IN (SELECT id FROM questions q WHERE q.bank_id = ? "
            "AND NOT EXISTS (SELECT 1 FROM history h WHERE h.question_id = q.id))",
            {bank});
        m_db.execute(
            "DELETE FROM answers WHERE question_id IN (SELECT id FROM questions q WHERE q.bank_id = ? "
            "AND NOT EXISTS (SELECT 1 FROM history h WHERE h.question_id = q.id))",
            {bank});
        m_db.execute("DELETE FROM questions WHERE bank_id = ? AND NOT EXISTS "
                     "(SELECT 1 FROM history h WHERE h.question_id = questions.id)",
                     {bank});
        m_db.execute("UPDATE questions SET deleted = 1, bank_id = NULL WHERE bank_id = ?", {bank});
        // For bank 12 the pattern is "b12/%". The slash keeps the deletion of bank 1 from taking
        // the files of bank 12.
        m_db.execute("DELETE FROM media WHERE path LIKE ?", {QStringLiteral("b%1/%").arg(bank)});
        m_db.execute("DELETE FROM class_banks WHERE bank_id = ?", {bank});
        m_db.execute("DELETE FROM banks WHERE id = ?", {bank});
        // The first change inserts generation 1, and each later one adds 1 to the stored number.
        // `bank_state.generation` names the stored value, where `excluded` would name the 1
        // offered for insertion.
        m_db.execute("INSERT INTO bank_state (id, generation) VALUES (1, 1) "
                     "ON CONFLICT (id) DO UPDATE SET generation = bank_state.generation + 1");
    });
    return deleted;
}

// Removes a bank that has no questions, and its links to classes. It does not ask whose bank it
// is, so that is for the caller to settle. False means that the bank still has questions or was
// not there.
bool BankStore::forgetIfEmpty(qint64 bank)
{
    bool forgotten = false;
    m_db.writing([&] {
        // The change may run again after a conflict, and the early return below would otherwise
        // leave the answer of the first try.
        forgotten = false;
        if (m_db.single("SELECT 1 FROM questions WHERE bank_id = ? LIMIT 1", {bank}))
            return;
        m_db.execute("DELETE FROM class_banks WHERE bank_id = ?", {bank});
        forgotten = m_db.changed("DELETE FROM banks WHERE id = ?", {bank}) > 0;
    });
    return forgotten;
}

// Imports all the questions and media or none, with one outcome per question in the order given. A
// fault is thrown as a StoreError before anything is written. Media go first, because a question
// whose own fields are the same still counts as updated when its picture or audio changed.
QList<BankStore::Imported>
BankStore::importQuestions(const QList<BankQuestion> &questions, const QHash<QString, QByteArray> &media,
                           const std::function<std::optional<QByteArray>(const QString &)> &builtIn,
                           std::optional<qint64> bank, int perTeacher)
{
    QList<Imported> outcome;
    m_db.writing([&] {
        // A conflict runs the whole change again: what the first try told is forgotten with it.
        outcome.clear();
        const QStringList faults = importFaults(
            questions,
            bank ? m_db.single("SELECT teacher_id FROM banks WHERE id = ?", {*bank}) : std::nullopt, bank,
            perTeacher);
        if (!faults.isEmpty())
            throw StoreError(faults.first());
        QHash<qint64, BankQuestion> existing;
        // Deleted questions are not in this list, so importing one again takes the path of a new
        // question: it is written, which restores it, and reported as Added.
        for (BankQuestion &q : this->questions())
            existing.insert(q.id, std::move(q));
        const QHash<qint64, QString> explanations = this->explanations();

        QSet<QString> changedMedia;
        for (auto file = media.cbegin(); file != media.cend(); ++file) {
            std::optional<QByteArray> served = this->media(file.key());
            if (!served)
                served = builtIn(file.key());
            // Compared with what is served now, the stored file before the built-in one. A file
            // equal to the built-in one is therefore not copied into the database, and one found
            // in neither place is unequal and gets stored.
            if (served == file.value())
                continue;
            m_db.execute(
                "INSERT INTO media (path, data) VALUES (?, ?) ON CONFLICT (path) DO UPDATE SET data = "
                "excluded.data",
                {file.key(), file.value()});
            changedMedia.insert(file.key());
        }

        for (const BankQuestion &q : questions) {
            const auto before = existing.constFind(q.id);
            if (before == existing.cend()) {
                writeQuestion(q);
                outcome << Imported::Added;
                continue;
            }
            BankQuestion stored = before.value();
            // questions() leaves the explanation empty, so without this line each question that
            // has one would seem changed.
            stored.explanation = explanations.value(q.id);
            const bool same = sameQuestion(stored, q);
            if (!same)
                writeQuestion(q);
            outcome << (same && !changedMedia.contains(q.picture) && !changedMedia.contains(q.audio)
                            ? Imported::Unchanged
                            : Imported::Updated);
        }
        if (bank) {
            // writeQuestion does not set the bank, so it is set here, also for questions that were
            // unchanged. An import without a bank leaves each question's bank as it was.
            for (const BankQuestion &q : questions)
                m_db.execute("UPDATE questions SET bank_id = ? WHERE id = ?", {*bank, q.id});
        }
        // An import that changed nothing keeps the generation, so repeating the same file does not
        // make the bank look new.
        if (!changedMedia.isEmpty() || outcome.contains(Imported::Added)
            || outcome.contains(Imported::Updated))
            m_db.execute("INSERT INTO bank_state (id, generation) VALUES (1, 1) "
                         "ON CONFLICT (id) DO UPDATE SET generation = bank_state.generation + 1");
    });
    return outcome;
}

QList<BankStore::TeacherBank> BankStore::banksOf(qint64 teacher)
{
    QList<TeacherBank> banks;
    for (const Database::Row &row :
         m_db.rows("SELECT b.id, b.name, (SELECT COUNT(*) FROM questions q WHERE q.bank_id = b.id) FROM banks b "
                   "WHERE b.teacher_id = ? ORDER BY b.name_key",
                   {teacher}))
        banks.append({row[0].toLongLong(), row[1].toString(), row[2].toInt()});
    return banks;
}

// Empty both for a bank that does not exist and for another teacher's, so a caller cannot tell the
// two apart.
std::optional<QString> BankStore::bankName(qint64 teacher, qint64 bank)
{
    const QList<Database::Row> found =
        m_db.rows("SELECT name FROM banks WHERE id = ? AND teacher_id = ?", {bank, teacher});
    if (found.isEmpty())
        return std::nullopt;
    return found.first()[0].toString();
}

std::optional<qint64> BankStore::bankNamed(qint64 teacher, const QString &name)
{
    return m_db.single("SELECT id FROM banks WHERE teacher_id = ? AND name_key = ?", {teacher, Texts::nameKey(name)});
}

// Finds the teacher's bank by the key of its name or makes it. The search and the insertion share
// one transaction, so that no other writer adds the same name between them. A bank that is found
// keeps the name it was stored with, even if `name` is spelled otherwise but has the same key.
qint64 BankStore::bankFor(qint64 teacher, const QString &name)
{
    qint64 id = 0;
    m_db.writing([&] {
        if (const std::optional<qint64> found = bankNamed(teacher, name)) {
            id = *found;
            return;
        }
        m_db.execute("INSERT INTO banks (teacher_id, name, name_key) VALUES (?, ?, ?)",
                     {teacher, name, Texts::nameKey(name)}, &id);
    });
    return id;
}

// The ids that are stored but not in `bank`, in ascending order and each once. If 5 is in the
// bank, 7 is in none and 9 is not stored, only 7 is returned. Without a bank, every stored id
// among them is returned.
QList<qint64> BankStore::questionsElsewhere(const QList<qint64> &ids, std::optional<qint64> bank)
{
    QSet<qint64> wanted(ids.cbegin(), ids.cend());
    QList<qint64> elsewhere;
    // One statement for the whole database rather than one per id: a bank holds thousands.
    for (const Database::Row &row : m_db.rows("SELECT id, bank_id FROM questions ORDER BY id")) {
        const qint64 id = row[0].toLongLong();
        if (wanted.contains(id) && (!bank || row[1].isNull() || row[1].toLongLong() != *bank))
            elsewhere << id;
    }
    return elsewhere;
}

// Counts the history rows of each question in the bank; a question that nobody drew is listed with
// 0.
QList<BankStore::DrawnQuestion> BankStore::drawCounts(qint64 bank)
{
    QList<DrawnQuestion> result;
    for (const Database::Row &row :
         m_db.rows("SELECT q.id, q.type, q.level, (SELECT COUNT(*) FROM history h WHERE h.question_id = q.id) "
                   "FROM questions q WHERE q.bank_id = ? ORDER BY q.id",
                   {bank}))
        result.append({row[0].toLongLong(), row[1].toInt(), row[2].toInt(), row[3].toInt()});
    return result;
}

// Keeps one upload per teacher: a new one replaces hers, and everyone's expired ones go at the
// same time.
void BankStore::keepUpload(const QByteArray &id, qint64 teacher, const QString &name, const QByteArray &data)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    m_db.writing([&] {
        m_db.execute("DELETE FROM bank_uploads WHERE at < ? OR teacher_id = ?", {now - UploadKeptMs, teacher});
        m_db.execute("INSERT INTO bank_uploads (id, teacher_id, name, data, at) VALUES (?, ?, ?, ?, ?)",
                     {id, teacher, name, data, now});
    });
}

// Hands an upload out once, to the teacher who sent it. Another teacher's request gets nothing and
// leaves the row in place.
std::optional<BankStore::Upload> BankStore::takeUpload(const QByteArray &id, qint64 teacher)
{
    std::optional<Upload> upload;
    m_db.writing([&] {
        upload.reset();
        const QList<Database::Row> found =
            m_db.rows("SELECT name, data, at FROM bank_uploads WHERE id = ? AND teacher_id = ?", {id, teacher});
        if (found.isEmpty())
            return;
        // Deleted before its age is looked at, so an expired upload is removed too, though nothing
        // is returned for it.
        m_db.execute("DELETE FROM bank_uploads WHERE id = ?", {id});
        if (found.first()[2].toLongLong() >= QDateTime::currentMSecsSinceEpoch() - UploadKeptMs)
            upload = Upload{found.first()[0].toString(), found.first()[1].toByteArray()};
    });
    return upload;
}
