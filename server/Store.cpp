#include "Store.h"

#include "Passwords.h"

#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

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
    bool open() const { return m_open; }

private:
    QSqlDatabase m_db;
    bool m_open;
};

QSqlQuery prepared(const QSqlDatabase &db, const QString &sql, const QVariantList &values = {})
{
    QSqlQuery query(db);
    query.prepare(sql);
    for (const QVariant &value : values)
        query.addBindValue(value);
    query.exec();
    return query;
}

// Adds a user with the three remaining counts, inside the caller's transaction.
Store::NewUser insertUser(const QSqlDatabase &db, const QString &name, const QString &password, int score,
                          const std::array<int, 3> &allowance)
{
    QSqlQuery taken = prepared(db, QStringLiteral("SELECT 1 FROM users WHERE name = ?"), {name});
    if (taken.next())
        return Store::NewUser::NameTaken;

    const Passwords::Hashed hashed = Passwords::hash(password);
    QSqlQuery insert = prepared(
        db, QStringLiteral("INSERT INTO users (name, salt, pbkdf2, iterations, score) VALUES (?, ?, ?, ?, ?)"),
        {name, hashed.salt, hashed.key, hashed.iterations, score});
    if (insert.lastError().isValid())
        return Store::NewUser::Failed;
    const qint64 user = insert.lastInsertId().toLongLong();
    for (int type = 1; type <= 3; ++type) {
        QSqlQuery count = prepared(db, QStringLiteral("INSERT INTO allowances VALUES (?, ?, ?)"),
                                   {user, type, allowance[type - 1]});
        if (count.lastError().isValid())
            return Store::NewUser::Failed;
    }
    return Store::NewUser::Created;
}

} // namespace

Store::~Store()
{
    if (!m_connection.isEmpty()) {
        QSqlDatabase::database(m_connection).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

bool Store::exec(const QString &sql)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    return query.exec(sql);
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
    exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    exec(QStringLiteral("PRAGMA foreign_keys=ON"));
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
        "user_id INTEGER NOT NULL REFERENCES users(id), question_id INTEGER NOT NULL REFERENCES questions(id), "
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
    const QSqlDatabase db = QSqlDatabase::database(m_connection);
    QSqlQuery count = prepared(db, QStringLiteral("SELECT COUNT(*) FROM questions"));
    if (count.next() && count.value(0).toInt() > 0)
        return true;

    Transaction transaction(db);
    const auto fail = [&](const QSqlQuery &query) {
        *error = query.lastError().text();
        return false;
    };
    for (const BankQuestion &q : bank.questions) {
        QSqlQuery insert = prepared(
            db, QStringLiteral("INSERT INTO questions VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
            {q.id, q.type, q.level, int(q.free), int(q.kaoyan), q.provider, q.picture, q.audio});
        if (insert.lastError().isValid())
            return fail(insert);
        for (int no = 1; no <= q.subQuestions.size(); ++no) {
            const BankSubQuestion &s = q.subQuestions.at(no - 1);
            QSqlQuery sub = prepared(db,
                                     QStringLiteral("INSERT INTO subquestions VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                                     {q.id, no, s.title, s.text, s.options[0], s.options[1], s.options[2],
                                      s.options[3], s.score, s.answer});
            if (sub.lastError().isValid())
                return fail(sub);
        }
        if (!q.explanation.isEmpty()) {
            QSqlQuery text = prepared(
                db, QStringLiteral("INSERT INTO explanations (question_id, user_id, author, text) VALUES (?, NULL, ?, ?)"),
                {q.id, q.provider, q.explanation});
            if (text.lastError().isValid())
                return fail(text);
        }
    }
    for (const BankAccount &account : bank.accounts) {
        if (insertUser(db, account.name, account.password, account.score, account.allowance)
            != NewUser::Created) {
            *error = QStringLiteral("cannot create the account %1").arg(account.name);
            return false;
        }
    }
    if (!transaction.commit()) {
        *error = db.lastError().text();
        return false;
    }
    return true;
}

std::optional<qint64> Store::authenticate(const QString &name, const QString &password)
{
    const QByteArray cacheKey = QMessageAuthenticationCode::hash(
        name.toUtf8() + '\0' + password.toUtf8(), m_cacheKey, QCryptographicHash::Sha256);
    if (const auto found = m_verified.constFind(cacheKey); found != m_verified.cend())
        return found.value();

    QSqlQuery query = prepared(QSqlDatabase::database(m_connection),
                               QStringLiteral("SELECT id, salt, pbkdf2, iterations FROM users WHERE name = ?"),
                               {name});
    if (!query.next())
        return std::nullopt;
    const Passwords::Hashed stored{query.value(1).toByteArray(), query.value(2).toByteArray(),
                                   query.value(3).toInt()};
    if (!Passwords::verify(password, stored))
        return std::nullopt;
    const qint64 user = query.value(0).toLongLong();
    if (m_verified.size() > 10000)
        m_verified.clear();
    m_verified.insert(cacheKey, user);
    return user;
}

Store::NewUser Store::createUser(const QString &name, const QString &password, int score,
                                 const std::array<int, 3> &allowance)
{
    const QSqlDatabase db = QSqlDatabase::database(m_connection);
    Transaction transaction(db);
    const NewUser result = insertUser(db, name, password, score, allowance);
    if (result == NewUser::Created && !transaction.commit())
        return NewUser::Failed;
    return result;
}

Store::UserConfig Store::userConfig(qint64 user)
{
    const QSqlDatabase db = QSqlDatabase::database(m_connection);
    UserConfig config;
    QSqlQuery score = prepared(db, QStringLiteral("SELECT score FROM users WHERE id = ?"), {user});
    if (score.next())
        config.score = score.value(0).toLongLong();
    QSqlQuery counts = prepared(db, QStringLiteral("SELECT type, remaining FROM allowances WHERE user_id = ?"), {user});
    while (counts.next()) {
        const int type = counts.value(0).toInt();
        if (type >= 1 && type <= 3)
            config.remaining[type - 1] = counts.value(1).toInt();
    }
    return config;
}

QList<Store::HistoryEntry> Store::history(qint64 user)
{
    QList<HistoryEntry> entries;
    QSqlQuery query = prepared(QSqlDatabase::database(m_connection),
                               QStringLiteral("SELECT h.question_id, q.type FROM history h "
                                              "JOIN questions q ON q.id = h.question_id "
                                              "WHERE h.user_id = ? ORDER BY h.seq"),
                               {user});
    while (query.next())
        entries.append({query.value(0).toLongLong(), query.value(1).toInt()});
    return entries;
}

qint64 Store::draw(qint64 user, int level, int type, bool kaoyanOnly, int bank)
{
    const QSqlDatabase db = QSqlDatabase::database(m_connection);
    Transaction transaction(db);
    QSqlQuery left = prepared(db, QStringLiteral("SELECT remaining FROM allowances WHERE user_id = ? AND type = ?"),
                              {user, type});
    if (!left.next() || left.value(0).toInt() <= 0)
        return 0;

    // Bank 3 is every bank, 0 the practice bank, 1 the free-practice material.
    QSqlQuery pick = prepared(db,
                              QStringLiteral("SELECT id FROM questions WHERE level = ? AND type = ? "
                                             "AND (? = 0 OR kaoyan = 1) AND (? = 3 OR free = ?) "
                                             "AND id NOT IN (SELECT question_id FROM history WHERE user_id = ?) "
                                             "ORDER BY random() LIMIT 1"),
                              {level, type, int(kaoyanOnly), bank, bank, user});
    if (!pick.next())
        return 0;
    const qint64 question = pick.value(0).toLongLong();
    QSqlQuery record = prepared(db, QStringLiteral("INSERT INTO history (user_id, question_id) VALUES (?, ?)"),
                                {user, question});
    if (record.lastError().isValid() || !transaction.commit())
        return 0;
    return question;
}

bool Store::useQuestion(qint64 user, int type)
{
    const QSqlDatabase db = QSqlDatabase::database(m_connection);
    Transaction transaction(db);
    QSqlQuery use = prepared(db,
                             QStringLiteral("UPDATE allowances SET remaining = remaining - 1 "
                                            "WHERE user_id = ? AND type = ? AND remaining > 0"),
                             {user, type});
    if (use.lastError().isValid() || use.numRowsAffected() != 1)
        return false;
    QSqlQuery earn = prepared(db, QStringLiteral("UPDATE users SET score = score + ? WHERE id = ?"),
                              {PointsPerQuestion, user});
    return !earn.lastError().isValid() && transaction.commit();
}

std::optional<Store::Question> Store::question(qint64 id)
{
    const QSqlDatabase db = QSqlDatabase::database(m_connection);
    QSqlQuery query = prepared(
        db, QStringLiteral("SELECT type, free, provider, picture, audio FROM questions WHERE id = ?"), {id});
    if (!query.next())
        return std::nullopt;
    Question q{id,
               query.value(0).toInt(),
               query.value(1).toBool(),
               query.value(2).toString(),
               query.value(3).toString(),
               query.value(4).toString(),
               {}};
    QSqlQuery subs = prepared(db,
                              QStringLiteral("SELECT title, text, a, b, c, d, score, answer FROM subquestions "
                                             "WHERE question_id = ? ORDER BY no"),
                              {id});
    while (subs.next()) {
        q.subQuestions.append({subs.value(0).toString(),
                               subs.value(1).toString(),
                               {subs.value(2).toString(), subs.value(3).toString(), subs.value(4).toString(),
                                subs.value(5).toString()},
                               subs.value(6).toInt(),
                               subs.value(7).toString()});
    }
    return q;
}

bool Store::hasDrawn(qint64 user, qint64 question)
{
    QSqlQuery query = prepared(QSqlDatabase::database(m_connection),
                               QStringLiteral("SELECT 1 FROM history WHERE user_id = ? AND question_id = ?"),
                               {user, question});
    return query.next();
}

QList<Store::Explanation> Store::explanations(qint64 question)
{
    QList<Explanation> result;
    QSqlQuery query = prepared(QSqlDatabase::database(m_connection),
                               QStringLiteral("SELECT author, text FROM explanations WHERE question_id = ? ORDER BY id"),
                               {question});
    while (query.next())
        result.append({query.value(0).toString(), query.value(1).toString()});
    return result;
}

bool Store::addExplanation(qint64 user, qint64 question, const QString &text)
{
    const QSqlDatabase db = QSqlDatabase::database(m_connection);
    Transaction transaction(db);
    QSqlQuery author = prepared(db, QStringLiteral("SELECT name FROM users WHERE id = ?"), {user});
    if (!author.next())
        return false;
    QSqlQuery insert = prepared(
        db, QStringLiteral("INSERT INTO explanations (question_id, user_id, author, text) VALUES (?, ?, ?, ?)"),
        {question, user, author.value(0).toString(), text});
    if (insert.lastError().isValid())
        return false;
    QSqlQuery earn = prepared(db, QStringLiteral("UPDATE users SET score = score + ? WHERE id = ?"),
                              {PointsPerExplanation, user});
    return !earn.lastError().isValid() && transaction.commit();
}
