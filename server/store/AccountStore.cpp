/*
 * Reads and writes the account tables through one Database. A password key is spread over four
 * columns, and keyValues, keyMatch and keyIn are the one place that knows their layout; the
 * statements that store, compare or load a key go through them. Changes that touch several tables
 * run in a WriteTransaction inside retried, whose lambda may run more than once, so results are
 * built within it. Leaving the lambda before commit is the way out when nothing is to be changed.
 */
#include "AccountStore.h"

#include "Database.h"
#include "WriteTransaction.h"

QVariantList AccountStore::keyValues(const Passwords::Hashed &hashed)
{
    // An earlier key fills the first three columns and leaves password_key NULL, typed as a
    // string; that NULL is what tells the two kinds apart.
    if (hashed.encoded.isEmpty())
        return {hashed.salt, hashed.key, hashed.iterations, QVariant(QMetaType::fromType<QString>())};
    return {QByteArray(""), QByteArray("-"), 0, QString::fromLatin1(hashed.encoded)};
}

QVariantList AccountStore::keyMatch(const Passwords::Hashed &hashed)
{
    QVariantList values = keyValues(hashed);
    // The statement's COALESCE turns a NULL column into '', so the value compared must be '' as
    // well. Bound as NULL it would equal nothing, and replaceKey would never replace an earlier
    // key.
    values[3] = values[3].toString().isNull() ? QStringLiteral("") : values[3];
    return values;
}

Passwords::Hashed AccountStore::keyIn(const QVariantList &row, int first)
{
    Passwords::Hashed hashed;
    // NULL reads as an empty string, which means an earlier key. The other three columns are read
    // only then, so the placeholders beside an Argon2id key never end up in hashed.
    hashed.encoded = row[first + 3].toString().toLatin1();
    if (hashed.encoded.isEmpty()) {
        hashed.salt = row[first].toByteArray();
        hashed.key = row[first + 1].toByteArray();
        hashed.iterations = row[first + 2].toInt();
    }
    return hashed;
}

std::optional<AccountStore::Credentials> AccountStore::credentials(const QString &nameKey)
{
    const QList<Database::Row> found = m_db.rows(
        "SELECT id, salt, pbkdf2, iterations, password_key FROM users WHERE name_key = ? ORDER BY id LIMIT 1",
        {nameKey});
    if (found.isEmpty())
        return std::nullopt;
    // Column 0 is the id, so the key's four columns start at 1.
    return Credentials{found.first()[0].toLongLong(), keyIn(found.first(), 1)};
}

bool AccountStore::replaceKey(qint64 user, const Passwords::Hashed &old, const Passwords::Hashed &renewed)
{
    // One statement, which compares and writes at once: a new password committed meanwhile by
    // another instance no longer matches, even on PostgreSQL, which checks the row again after
    // waiting for that transaction.
    return m_db.changed(
               "UPDATE users SET salt = ?, pbkdf2 = ?, iterations = ?, password_key = ? WHERE id = ? AND "
               "salt = ? AND pbkdf2 = ? AND iterations = ? AND COALESCE(password_key, '') = ?",
               keyValues(renewed) + QVariantList{user} + keyMatch(old))
           > 0;
}

QList<qint64> AccountStore::verifiedWithOutdatedKeys()
{
    // NULL needs its own test: NOT LIKE on NULL yields NULL, which would leave out the users with
    // the earliest kind of key.
    return m_db.numbers("SELECT u.id FROM users u JOIN verified v ON v.user_id = u.id "
                        "WHERE u.password_key IS NULL OR u.password_key NOT LIKE ?",
                        {QString::fromLatin1(Passwords::currentPrefix()) + u'%'});
}

// Looks for a clash, then inserts, in two statements: the caller must hold a write transaction,
// and both callers here call serializeAccounts first, so that no other account slips in between.
// When the name is taken, nothing is written and *user keeps its value. Question types run from 1
// to 3 and the allowance array from 0, so type 1 takes allowance[0].
AccountStore::NewUser AccountStore::insertUser(const QString &name, const QString &nameKey,
                                               const QString &lookalikeKey, const Passwords::Hashed &hashed,
                                               int score, const std::array<int, 3> &allowance, qint64 *user)
{
    if (!m_db.rows("SELECT 1 FROM users WHERE name_key = ? OR name = ? OR lookalike = ?",
                   {nameKey, name, lookalikeKey})
             .isEmpty())
        return NewUser::NameTaken;
    *user =
        m_db.single("INSERT INTO users (name, name_key, lookalike, salt, pbkdf2, iterations, password_key, "
                    "score, created) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id",
                    QVariantList{name, nameKey, lookalikeKey} + keyValues(hashed)
                        + QVariantList{score, QDateTime::currentSecsSinceEpoch()})
            .value_or(0);
    for (int type = 1; type <= 3; ++type)
        m_db.execute("INSERT INTO allowances VALUES (?, ?, ?)", {*user, type, allowance[type - 1]});
    return NewUser::Created;
}

AccountStore::NewUser AccountStore::createUser(const QString &name, const QString &nameKey,
                                               const QString &lookalikeKey, const QString &password,
                                               int score, const std::array<int, 3> &allowance,
                                               const QByteArray &verifiedTag, const QString &address,
                                               qint64 *user)
{
    const Passwords::Hashed hashed = Passwords::hash(password); // costly: before taking the write turn
    return m_db.retried([&] {
        WriteTransaction transaction(m_db);
        transaction.serializeAccounts();
        const NewUser result = insertUser(name, nameKey, lookalikeKey, hashed, score, allowance, user);
        // Nothing has been written yet, so the transaction is left without a commit.
        if (result != NewUser::Created)
            return result;
        m_db.execute("INSERT INTO verified (user_id, tag, address) VALUES (?, ?, ?) ON CONFLICT (user_id) "
                     "DO UPDATE SET tag = excluded.tag, address = excluded.address",
                     {*user, verifiedTag, address});
        transaction.commit();
        return result;
    });
}

AccountStore::UserConfig AccountStore::userConfig(qint64 user)
{
    UserConfig config;
    // An unknown user is no error: the score and the remaining questions come out as 0.
    config.score = m_db.single("SELECT score FROM users WHERE id = ?", {user}).value_or(0);
    for (const Database::Row &row :
         m_db.rows("SELECT type, remaining FROM allowances WHERE user_id = ?", {user})) {
        const int type = row[0].toInt();
        // A type outside 1 to 3 would index past the array.
        if (type >= 1 && type <= 3)
            config.remaining[type - 1] = row[1].toInt();
    }
    return config;
}

QList<AccountStore::NewUser> AccountStore::importUsers(const QList<NewAccount> &accounts,
                                                       std::optional<qint64> classId)
{
    return m_db.retried([&] {
        // Declared inside the lambda, so that a retry starts with an empty list and the outcomes
        // still match the accounts one for one.
        QList<NewUser> results;
        WriteTransaction transaction(m_db);
        transaction.serializeAccounts();
        for (const NewAccount &account : accounts) {
            qint64 user = 0;
            // Earlier accounts of the list are already visible in this transaction, so a name that
            // occurs twice is created once and then reported as NameTaken.
            results << insertUser(account.name, account.nameKey, account.lookalikeKey, account.hashed, 0,
                                  account.allowance, &user);
            if (classId && results.last() == NewUser::Created)
                m_db.execute("UPDATE users SET class_id = ? WHERE id = ?", {*classId, user});
        }
        transaction.commit();
        return results;
    });
}

QList<AccountStore::Account> AccountStore::list(std::optional<qint64> classId)
{
    QList<Account> result;
    // From user id to position in result: the list keeps the order by name while the allowances,
    // read afterwards in no set order, still find their account.
    QHash<qint64, qsizetype> index;
    // The last practice: the latest of her sign-in, her draws and her answers.
    const QList<Database::Row> users =
        classId ? m_db.rows(
            "SELECT u.id, u.name, u.score, s.at, (SELECT MAX(a.at) FROM answers a WHERE a.user_id = "
            "u.id), (SELECT MAX(h.drawn_at) FROM history h WHERE h.user_id = u.id) FROM users u "
            "LEFT JOIN sign_ins s ON s.user_id = u.id WHERE u.class_id = ? ORDER BY u.name_key, u.id",
            {*classId})
                : m_db.rows(
                    "SELECT u.id, u.name, u.score, s.at, (SELECT MAX(a.at) FROM answers a WHERE a.user_id = "
                    "u.id), (SELECT MAX(h.drawn_at) FROM history h WHERE h.user_id = u.id) FROM users u "
                    "LEFT JOIN sign_ins s ON s.user_id = u.id ORDER BY u.name_key, u.id");
    for (const Database::Row &row : users) {
        Account account;
        account.name = row[1].toString();
        account.score = row[2].toLongLong();
        if (!row[3].isNull())
            account.lastSignIn = QDateTime::fromSecsSinceEpoch(row[3].toLongLong());
        // Columns 3, 4 and 5 are the sign-in, the latest answer and the latest draw, in seconds,
        // each NULL if there was none. With 100, 250 and NULL the last practice is 250; with three
        // NULLs it stays unset.
        for (const int column : {3, 4, 5}) {
            if (!row[column].isNull()
                && (!account.lastPractice
                    || row[column].toLongLong() > account.lastPractice->toSecsSinceEpoch()))
                account.lastPractice = QDateTime::fromSecsSinceEpoch(row[column].toLongLong());
        }
        index.insert(row[0].toLongLong(), result.size());
        result << account;
    }
    const QList<Database::Row> allowances =
        classId ? m_db.rows("SELECT a.user_id, a.type, a.remaining FROM allowances a JOIN users u ON u.id = a.user_id "
                            "WHERE u.class_id = ?",
                            {*classId})
                : m_db.rows("SELECT user_id, type, remaining FROM allowances");
    for (const Database::Row &row : allowances) {
        const auto at = index.constFind(row[0].toLongLong());
        const int type = row[1].toInt();
        // The two queries are separate, so an allowance may belong to a user the first did not
        // return; it is skipped.
        if (at != index.cend() && type >= 1 && type <= 3)
            result[at.value()].remaining[type - 1] = row[2].toInt();
    }
    return result;
}

bool AccountStore::resetPassword(const QString &nameKey, const Passwords::Hashed &hashed)
{
    return m_db.retried([&] {
        WriteTransaction transaction(m_db);
        const std::optional<qint64> user = m_db.single("SELECT id FROM users WHERE name_key = ?", {nameKey});
        // An unknown name ends here, before any write.
        if (!user)
            return false;
        m_db.execute("UPDATE users SET salt = ?, pbkdf2 = ?, iterations = ?, password_key = ? WHERE id = ?",
                     keyValues(hashed) + QVariantList{*user});
        // A tag answers a sign-in without reading the key, so one left behind would go on
        // accepting the old password.
        m_db.execute("DELETE FROM verified WHERE user_id = ?", {*user});
        // A device that signed in with the old password (a thief's, with a leaked one) is no
        // longer spared the locks.
        m_db.execute("DELETE FROM known_devices WHERE user_id = ?", {*user});
        // The name starts afresh: its lock, its budget of failures and any check in flight.
        m_db.execute("DELETE FROM throttle WHERE key = ? AND kind IN ('name', 'budget')", {nameKey});
        m_db.execute("DELETE FROM checks WHERE name_key = ?", {nameKey});
        // Milliseconds, as passwordResetsSince expects, whereas sign_ins holds seconds.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // Each reset clears out the notes older than ResetsKeptMs, so the table stays small, but a
        // service that asks for resets further back than that may miss some.
        m_db.execute("DELETE FROM password_resets WHERE at < ?", {now - ResetsKeptMs});
        // Committed together with the new key, so whoever reads this note can also read the new
        // password.
        m_db.execute("INSERT INTO password_resets (user_id, at) VALUES (?, ?)", {*user, now});
        transaction.commit();
        return true;
    });
}

// The bound is inclusive: a caller that passes the time of a reset it has already seen gets that
// reset again rather than missing another of the same millisecond.
QList<AccountStore::Reset> AccountStore::passwordResetsSince(qint64 sinceMs)
{
    QList<Reset> resets;
    for (const Database::Row &row :
         m_db.rows("SELECT r.user_id, u.name_key FROM password_resets r JOIN users u ON u.id = r.user_id "
                   "WHERE r.at >= ?",
                   {sinceMs}))
        resets.append({row[0].toLongLong(), row[1].toString()});
    return resets;
}

void AccountStore::noteSignIn(qint64 user)
{
    m_db.retried([&] {
        WriteTransaction transaction(m_db);
        // One row per user, overwritten at each sign-in: only the latest time is kept, in seconds,
        // as list reads it.
        m_db.execute("INSERT INTO sign_ins (user_id, at) VALUES (?, ?) "
                     "ON CONFLICT (user_id) DO UPDATE SET at = excluded.at",
                     {user, QDateTime::currentSecsSinceEpoch()});
        transaction.commit();
    });
}
