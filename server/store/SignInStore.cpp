/*
 * Keeps the state of sign-ins as rows that several processes may change at once, so its rules are
 * settled in the database: by one conditional statement, or by a transaction where a read must
 * agree with a write. A failure is counted first, and a lock is then set on the row that the count
 * made; locksSince() and latestLock() read it back. A claimed password check needs no release, as
 * its claim runs out by its time.
 */
#include "SignInStore.h"

#include "Database.h"
#include "WriteTransaction.h"

QList<SignInStore::Verified> SignInStore::verifiedTags()
{
    QList<Verified> tags;
    for (const Database::Row &row : m_db.rows("SELECT tag, user_id, address FROM verified"))
        tags.append({row[0].toByteArray(), row[1].toLongLong(), row[2].toString()});
    return tags;
}

void SignInStore::rememberVerified(qint64 user, const QByteArray &tag, const QString &address)
{
    m_db.retried([&] {
        WriteTransaction transaction(m_db);
        // One row per user: a new tag replaces the former one, which verified() then no longer
        // finds.
        m_db.execute("INSERT INTO verified (user_id, tag, address) VALUES (?, ?, ?) ON CONFLICT (user_id) "
                     "DO UPDATE SET tag = excluded.tag, address = excluded.address",
                     {user, tag, address});
        transaction.commit();
    });
}

std::optional<SignInStore::Verified> SignInStore::verified(const QByteArray &tag)
{
    const QList<Database::Row> found =
        m_db.rows("SELECT user_id, address FROM verified WHERE tag = ?", {tag});
    if (found.isEmpty())
        return std::nullopt;
    return Verified{tag, found.first()[0].toLongLong(), found.first()[1].toString()};
}

QByteArray SignInStore::sharedSecret(const QByteArray &candidate)
{
    return m_db.retried([&] {
        WriteTransaction transaction(m_db);
        // Inserting first and reading afterwards settles a race: of two instances that bring
        // different candidates, one insert does nothing, and both read the same stored value.
        m_db.execute("INSERT INTO secrets (name, value) VALUES ('sign-in', ?) ON CONFLICT (name) DO NOTHING",
                     {candidate});
        const QList<Database::Row> found = m_db.rows("SELECT value FROM secrets WHERE name = 'sign-in'");
        transaction.commit();
        return found.isEmpty() ? QByteArray() : found.first()[0].toByteArray();
    });
}

// In the CASE, throttle.last_failure is still the row's old value. A row with 4 failures, the last
// at 1000, becomes 1 when forgetBefore is 2000, and 5 when it is 500.
int SignInStore::countFailure(const QString &kind, const QString &key, qint64 now, qint64 forgetBefore)
{
    // One statement, so that failures counted at once in several instances all count. Never sent
    // again on a new connection: a lost answer may be to a failure that was counted.
    return int(
        m_db.single("INSERT INTO throttle (kind, key, failures, last_failure) VALUES (?, ?, 1, ?) "
                    "ON CONFLICT (kind, key) DO UPDATE SET failures = CASE WHEN throttle.last_failure < ? "
                    "THEN 1 ELSE throttle.failures + 1 END, last_failure = excluded.last_failure "
                    "RETURNING failures",
                    {kind, key, now, forgetBefore}, Database::Resend::Never)
            .value_or(1));
}

void SignInStore::lockKey(const QString &kind, const QString &key, qint64 until)
{
    // A lock only ever moves later here: one that ends at 5000 stays when 4000 is asked. A key
    // without a row is not locked at all, so countFailure() has to come first.
    m_db.execute("UPDATE throttle SET locked_until = ? WHERE kind = ? AND key = ? AND locked_until < ?",
                 {until, kind, key, until});
}

QList<SignInStore::Lock> SignInStore::locksSince(qint64 since, qint64 now)
{
    QList<Lock> locks;
    for (const Database::Row &row :
         m_db.rows("SELECT kind, key, locked_until FROM throttle WHERE last_failure >= ? "
                   "AND locked_until > ?",
                   {since, now}))
        locks.append({row[0].toString(), row[1].toString(), row[2].toLongLong()});
    return locks;
}

qint64 SignInStore::latestLock(const QList<std::pair<QString, QString>> &keys)
{
    // One statement for every sign-in's look: the last key asked stands in for those not asked.
    Q_ASSERT(!keys.isEmpty() && keys.size() <= 3);
    QVariantList values;
    // Two keys A and B are asked as A, B, B; the repeat cannot change the maximum.
    for (qsizetype i = 0; i < 3; ++i) {
        const auto &[kind, key] = keys.at(std::min(i, keys.size() - 1));
        values << kind << key;
    }
    return m_db
        .single("SELECT COALESCE(MAX(locked_until), 0) FROM throttle WHERE (kind = ? AND key = ?) "
                "OR (kind = ? AND key = ?) OR (kind = ? AND key = ?)",
                values)
        .value_or(0);
}

void SignInStore::forgetFailures(const QString &kind, const QString &key)
{
    m_db.execute("DELETE FROM throttle WHERE kind = ? AND key = ?", {kind, key});
}

void SignInStore::forgetOldFailures(const QString &kind, qint64 before, qint64 now)
{
    // A row whose lock still runs stays, however old its last failure, as deleting it would lift
    // the lock.
    m_db.execute("DELETE FROM throttle WHERE kind = ? AND last_failure < ? AND locked_until <= ?",
                 {kind, before, now});
}

bool SignInStore::isKnownDevice(qint64 user, const QByteArray &device)
{
    return !m_db.rows("SELECT 1 FROM known_devices WHERE user_id = ? AND device = ?", {user, device})
                .isEmpty();
}

bool SignInStore::rememberDevice(qint64 user, const QByteArray &device, int keep)
{
    return m_db.retried([&] {
        WriteTransaction transaction(m_db);
        // A device already known returns no row and keeps its old seq, so signing in from it again
        // does not make it newer.
        const bool added =
            m_db.single("INSERT INTO known_devices (user_id, device, seq) VALUES (?, ?, "
                        "(SELECT COALESCE(MAX(seq), 0) + 1 FROM known_devices WHERE user_id = ?)) "
                        "ON CONFLICT (user_id, device) DO NOTHING RETURNING user_id",
                        {user, device, user})
                .has_value();
        bool forgot = false;
        if (added) {
            // With keep 3 and seqs 4, 5, 6 and 7, the device with seq 4 goes and the result is
            // true.
            forgot =
                m_db.changed("DELETE FROM known_devices WHERE user_id = ? AND device NOT IN "
                             "(SELECT device FROM known_devices WHERE user_id = ? ORDER BY seq DESC LIMIT ?)",
                             {user, user, keep})
                > 0;
        }
        transaction.commit();
        return forgot;
    });
}

// A new name changes one row, and so does a claim that has ended; a running one changes none. With
// a stored until of 9000, a claim at 8000 is refused and one at 9000 succeeds.
bool SignInStore::claimCheck(const QString &nameKey, qint64 now, qint64 until)
{
    // One statement, so that two instances claiming at once cannot both have it. Never sent again
    // on a new connection: it would find its own claim, made before the answer was lost, and
    // refuse the sign-in for the longest check's time.
    return m_db.changed("INSERT INTO checks (name_key, until) VALUES (?, ?) ON CONFLICT (name_key) "
                        "DO UPDATE SET until = excluded.until WHERE checks.until <= ?",
                        {nameKey, until, now}, Database::Resend::Never)
           == 1;
}

void SignInStore::holdCheck(const QString &nameKey, qint64 until)
{
    // Sets the end without comparing, so it can shorten a claim as well as extend it.
    m_db.execute("UPDATE checks SET until = ? WHERE name_key = ?", {until, nameKey});
}

// claimCheck() may already take over these rows, so deleting them only keeps the table small.
void SignInStore::forgetEndedChecks(qint64 now) { m_db.execute("DELETE FROM checks WHERE until < ?", {now}); }

qint64 SignInStore::countSignUp(const QString &address, int perHour)
{
    constexpr qint64 Hour = 3600;
    return m_db.retried([&]() -> qint64 {
        // Seconds, unlike the other times here.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        WriteTransaction transaction(m_db);
        // Attempts from every instance are counted one at a time, so that none passes the limit.
        transaction.serializeAccounts();
        m_db.execute("DELETE FROM sign_ups WHERE at <= ?", {now - Hour});
        const QList<Database::Row> recent = m_db.rows(
            "SELECT COUNT(*), MIN(at) FROM sign_ups WHERE address = ? AND at > ?", {address, now - Hour});
        // With perHour 5, the oldest attempt at 1000 and now 4000, the wait is 1000 + 3600 - 4000
        // = 600 seconds. It is at least 1, as 0 means the attempt may go on. A refused attempt is
        // not inserted, so trying again does not lengthen the wait.
        if (!recent.isEmpty() && recent.first()[0].toLongLong() >= perHour)
            return std::max<qint64>(1, recent.first()[1].toLongLong() + Hour - now);
        m_db.execute("INSERT INTO sign_ups (address, at) VALUES (?, ?)", {address, now});
        transaction.commit();
        return 0;
    });
}
