#include "Store.h"

#include "Passwords.h"

#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlRecord>
#include <QUuid>

namespace {

// Commits when told to, rolls back otherwise: every change is all or nothing.
class Transaction {
public:
    explicit Transaction(QSqlDatabase db) : m_db(db), m_open(db.transaction()) {}
    ~Transaction()
    {
        if (m_open)
            m_db.rollback();
    }
    bool commit()
    {
        if (!m_open)
            return false;
        m_open = false;
        return m_db.commit();
    }

private:
    QSqlDatabase m_db;
    bool m_open;
};

} // namespace

Store::~Store()
{
    m_statements.clear();
    if (!m_connection.isEmpty()) {
        QSqlDatabase::database(m_connection).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

QSqlQuery &Store::statement(const char *sql, const QVariantList &values)
{
    auto found = m_statements.find(sql);
    if (found == m_statements.end()) {
        QSqlQuery query(QSqlDatabase::database(m_connection));
        query.prepare(QLatin1String(sql));
        found = m_statements.insert(sql, query);
    }
    QSqlQuery &query = found.value();
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i));
    if (!query.exec())
        m_lastError = query.lastError().text();
    return query;
}

QList<Store::Row> Store::rows(const char *sql, const QVariantList &values)
{
    QSqlQuery &query = statement(sql, values);
    QList<Row> result;
    const int columns = query.record().count();
    while (query.next()) {
        Row row;
        for (int c = 0; c < columns; ++c)
            row << query.value(c);
        result << row;
    }
    query.finish(); // a statement left open would hold its read lock
    return result;
}

bool Store::execute(const char *sql, const QVariantList &values, qint64 *newId)
{
    QSqlQuery &query = statement(sql, values);
    const bool ok = !query.lastError().isValid();
    if (ok && newId)
        *newId = query.lastInsertId().toLongLong();
    query.finish();
    return ok;
}

bool Store::open(const QString &path, QString *error)
{
    m_connection = QUuid::createUuid().toString();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(path);
    if (!db.open()) {
        *error = db.lastError().text();
        return false;
    }
    m_cacheKey.resize(32);
    QRandomGenerator::system()->generate(m_cacheKey.begin(), m_cacheKey.end());
    QSqlQuery pragma(db);
    pragma.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    // With a write-ahead log a crash loses nothing committed; only a power cut may lose the
    // last moments. That spares a disk flush on every draw.
    pragma.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    pragma.exec(QStringLiteral("PRAGMA foreign_keys=ON"));
    return createSchema(error);
}

bool Store::createSchema(QString *error)
{
    const char *statements[] = {
        "CREATE TABLE IF NOT EXISTS users (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, "
        "salt BLOB NOT NULL, pbkdf2 BLOB NOT NULL, iterations INTEGER NOT NULL, "
        "score INTEGER NOT NULL DEFAULT 0)",
        "CREATE TABLE IF NOT EXISTS allowances (user_id INTEGER NOT NULL REFERENCES users(id), "
        "type INTEGER NOT NULL, remaining INTEGER NOT NULL, PRIMARY KEY (user_id, type))",
        "CREATE TABLE IF NOT EXISTS questions (id INTEGER PRIMARY KEY, type INTEGER NOT NULL, "
        "level INTEGER NOT NULL, free INTEGER NOT NULL, kaoyan INTEGER NOT NULL, "
        "provider TEXT NOT NULL, picture TEXT NOT NULL, audio TEXT NOT NULL)",
        "CREATE TABLE IF NOT EXISTS subquestions (question_id INTEGER NOT NULL REFERENCES questions(id), "
        "no INTEGER NOT NULL, title TEXT NOT NULL, text TEXT NOT NULL, a TEXT NOT NULL, b TEXT NOT NULL, "
        "c TEXT NOT NULL, d TEXT NOT NULL, score INTEGER NOT NULL, answer TEXT NOT NULL, "
        "PRIMARY KEY (question_id, no))",
        "CREATE TABLE IF NOT EXISTS history (seq INTEGER PRIMARY KEY AUTOINCREMENT, "
        "user_id INTEGER NOT NULL REFERENCES users(id), question_id INTEGER NOT NULL REFERENCES "
        "questions(id), "
        "UNIQUE (user_id, question_id))",
        "CREATE TABLE IF NOT EXISTS explanations (id INTEGER PRIMARY KEY, "
        "question_id INTEGER NOT NULL REFERENCES questions(id), user_id INTEGER REFERENCES users(id), "
        "author TEXT NOT NULL, text TEXT NOT NULL, UNIQUE (question_id, user_id))",
    };
    for (const char *sql : statements) {
        QSqlQuery query(QSqlDatabase::database(m_connection));
        if (!query.exec(QLatin1String(sql))) {
            *error = query.lastError().text();
            return false;
        }
    }
    return true;
}

bool Store::seed(const Bank &bank, QString *error)
{
    m_newUserAllowance = bank.newUserAllowance;
    if (rows("SELECT COUNT(*) FROM questions").value(0).value(0).toInt() > 0)
        return true;

    Transaction transaction(QSqlDatabase::database(m_connection));
    for (const BankQuestion &q : bank.questions) {
        bool ok =
            execute("INSERT INTO questions VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                    {q.id, q.type, q.level, int(q.free), int(q.kaoyan), q.provider, q.picture, q.audio});
        for (int no = 1; ok && no <= q.subQuestions.size(); ++no) {
            const BankSubQuestion &s = q.subQuestions.at(no - 1);
            ok = execute("INSERT INTO subquestions VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                         {q.id, no, s.title, s.text, s.options[0], s.options[1], s.options[2], s.options[3],
                          s.score, s.answer});
        }
        if (ok && !q.explanation.isEmpty())
            ok = execute(
                "INSERT INTO explanations (question_id, user_id, author, text) VALUES (?, NULL, ?, ?)",
                {q.id, q.provider, q.explanation});
        if (!ok) {
            *error = QStringLiteral("question %1: %2").arg(q.id).arg(m_lastError);
            return false;
        }
    }
    for (const BankAccount &account : bank.accounts) {
        if (insertUser(account.name, account.password, account.score, account.allowance)
            != NewUser::Created) {
            *error = QStringLiteral("cannot create the account %1").arg(account.name);
            return false;
        }
    }
    if (!transaction.commit()) {
        *error = QSqlDatabase::database(m_connection).lastError().text();
        return false;
    }
    return true;
}

std::optional<qint64> Store::authenticate(const QString &name, const QString &password)
{
    const QByteArray cacheKey = QMessageAuthenticationCode::hash(name.toUtf8() + '\0' + password.toUtf8(),
                                                                 m_cacheKey, QCryptographicHash::Sha256);
    if (const auto found = m_verified.constFind(cacheKey); found != m_verified.cend())
        return found.value();

    const QList<Row> found = rows("SELECT id, salt, pbkdf2, iterations FROM users WHERE name = ?", {name});
    if (found.isEmpty())
        return std::nullopt;
    const Row &row = found.first();
    if (!Passwords::verify(password, {row[1].toByteArray(), row[2].toByteArray(), row[3].toInt()}))
        return std::nullopt;
    const qint64 user = row[0].toLongLong();
    if (m_verified.size() > 10000)
        m_verified.clear();
    m_verified.insert(cacheKey, user);
    return user;
}

Store::NewUser Store::insertUser(const QString &name, const QString &password, int score,
                                 const std::array<int, 3> &allowance)
{
    if (!rows("SELECT 1 FROM users WHERE name = ?", {name}).isEmpty())
        return NewUser::NameTaken;
    const Passwords::Hashed hashed = Passwords::hash(password);
    qint64 user = 0;
    if (!execute("INSERT INTO users (name, salt, pbkdf2, iterations, score) VALUES (?, ?, ?, ?, ?)",
                 {name, hashed.salt, hashed.key, hashed.iterations, score}, &user))
        return NewUser::Failed;
    for (int type = 1; type <= 3; ++type) {
        if (!execute("INSERT INTO allowances VALUES (?, ?, ?)", {user, type, allowance[type - 1]}))
            return NewUser::Failed;
    }
    return NewUser::Created;
}

Store::NewUser Store::createUser(const QString &name, const QString &password, int score,
                                 const std::array<int, 3> &allowance)
{
    Transaction transaction(QSqlDatabase::database(m_connection));
    const NewUser result = insertUser(name, password, score, allowance);
    if (result == NewUser::Created && !transaction.commit())
        return NewUser::Failed;
    return result;
}

Store::UserConfig Store::userConfig(qint64 user)
{
    UserConfig config;
    config.score = rows("SELECT score FROM users WHERE id = ?", {user}).value(0).value(0).toLongLong();
    for (const Row &row : rows("SELECT type, remaining FROM allowances WHERE user_id = ?", {user})) {
        const int type = row[0].toInt();
        if (type >= 1 && type <= 3)
            config.remaining[type - 1] = row[1].toInt();
    }
    return config;
}

QList<Store::HistoryEntry> Store::history(qint64 user)
{
    QList<HistoryEntry> entries;
    for (const Row &row :
         rows("SELECT h.question_id, q.type FROM history h JOIN questions q ON q.id = h.question_id "
              "WHERE h.user_id = ? ORDER BY h.seq",
              {user}))
        entries.append({row[0].toLongLong(), row[1].toInt()});
    return entries;
}

qint64 Store::draw(qint64 user, int level, int type, bool kaoyanOnly, int bank)
{
    // Requests are served one at a time, and the history's unique pair keeps a question from
    // being recorded twice even so: the one write needs no transaction around the reads.
    if (rows("SELECT remaining FROM allowances WHERE user_id = ? AND type = ?", {user, type})
            .value(0)
            .value(0)
            .toInt()
        <= 0)
        return 0;

    // Bank 3 is every bank, 0 the practice bank, 1 the free-practice material.
    const QList<Row> pick = rows("SELECT id FROM questions WHERE level = ? AND type = ? "
                                 "AND (? = 0 OR kaoyan = 1) AND (? = 3 OR free = ?) "
                                 "AND id NOT IN (SELECT question_id FROM history WHERE user_id = ?) "
                                 "ORDER BY random() LIMIT 1",
                                 {level, type, int(kaoyanOnly), bank, bank, user});
    if (pick.isEmpty())
        return 0;
    const qint64 question = pick.first()[0].toLongLong();
    return execute("INSERT INTO history (user_id, question_id) VALUES (?, ?)", {user, question}) ? question
                                                                                                 : 0;
}

bool Store::useQuestion(qint64 user, int type)
{
    Transaction transaction(QSqlDatabase::database(m_connection));
    if (rows("SELECT remaining FROM allowances WHERE user_id = ? AND type = ?", {user, type})
            .value(0)
            .value(0)
            .toInt()
        <= 0)
        return false;
    return execute("UPDATE allowances SET remaining = remaining - 1 WHERE user_id = ? AND type = ?",
                   {user, type})
           && execute("UPDATE users SET score = score + ? WHERE id = ?", {PointsPerQuestion, user})
           && transaction.commit();
}

std::optional<Store::Question> Store::question(qint64 id)
{
    const QList<Row> found =
        rows("SELECT type, free, provider, picture, audio FROM questions WHERE id = ?", {id});
    if (found.isEmpty())
        return std::nullopt;
    const Row &row = found.first();
    Question q{id, row[0].toInt(), row[1].toBool(), row[2].toString(), row[3].toString(), row[4].toString(),
               {}};
    for (const Row &s : rows("SELECT title, text, a, b, c, d, score, answer FROM subquestions "
                             "WHERE question_id = ? ORDER BY no",
                             {id}))
        q.subQuestions.append({s[0].toString(),
                               s[1].toString(),
                               {s[2].toString(), s[3].toString(), s[4].toString(), s[5].toString()},
                               s[6].toInt(),
                               s[7].toString()});
    return q;
}

bool Store::hasDrawn(qint64 user, qint64 question)
{
    return !rows("SELECT 1 FROM history WHERE user_id = ? AND question_id = ?", {user, question}).isEmpty();
}

QList<Store::Explanation> Store::explanations(qint64 question)
{
    QList<Explanation> result;
    for (const Row &row :
         rows("SELECT author, text FROM explanations WHERE question_id = ? ORDER BY id", {question}))
        result.append({row[0].toString(), row[1].toString()});
    return result;
}

bool Store::addExplanation(qint64 user, qint64 question, const QString &text)
{
    Transaction transaction(QSqlDatabase::database(m_connection));
    const QList<Row> author = rows("SELECT name FROM users WHERE id = ?", {user});
    return !author.isEmpty()
           && execute("INSERT INTO explanations (question_id, user_id, author, text) VALUES (?, ?, ?, ?)",
                      {question, user, author.first()[0], text})
           && execute("UPDATE users SET score = score + ? WHERE id = ?", {PointsPerExplanation, user})
           && transaction.commit();
}
